// DOCX export in the real window: the time from choosing "Word belgesi (.docx)" to the saved-file
// message (the workspace store, the conversion worker, the `save_docx` call with its check, the
// scripted save panel and the write), for a typical ten-page document and the largest one; and
// the round trip of an 8,000,000-byte `save_docx` argument (the JSON text of the call, the IPC,
// the back end's parse and Base64 decoding, refused at once for its document id). Runs the
// program's test build under scripts/test-env.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { validateWorkspace } from "../web/src/model/document-codec.ts";
import { largestForDocx, typicalForDocx } from "./docx-documents.ts";
import { median, openBenchSession } from "./window-session.ts";

const IDENTIFIER = "com.morvane.penwisedesktop.preview";
const ROUNDS = Number(process.env["DOCX_ROUNDS"] ?? 5);

const home = mkdtempSync(join(tmpdir(), "penwise-docx-bench-"));
const files = join(home, "files");
mkdirSync(join(home, "config", IDENTIFIER), { recursive: true });
mkdirSync(files);
const documents = [typicalForDocx(), largestForDocx()];
const workspace = validateWorkspace({ version: 1, activeId: documents[0]!.id, documents });
writeFileSync(join(home, "config", IDENTIFIER, "workspace.json"), JSON.stringify(workspace));

const session = await openBenchSession(home);
const driver = session.driver;
const script = async <T>(code: string, ...args: unknown[]) => (await driver.executeScript(code, ...args)) as T;

try {
  for (const doc of documents) {
    await script(`document.querySelector('.document-item[data-document-id="' + arguments[0] + '"]').click()`, doc.id);
    await driver.wait(async () => (await script<string>('return document.querySelector(".document-item.is-active").dataset.documentId')) === doc.id, 60_000);
    const times: number[] = [];
    const failures: string[] = [];
    for (let round = 0; round < ROUNDS; round += 1) {
      const location = join(files, `${doc.id}-${round}.docx`);
      const elapsed = await driver.executeAsyncScript<number | string>(
        `const [location, done] = [arguments[0], arguments[arguments.length - 1]];
         const bar = document.getElementById("message-bar");
         bar.hidden = true;
         window.webkit.messageHandlers.penwiseIpc.postMessage(JSON.stringify({ cmd: "e2e_choose", args: { location } })).then(() => {
           const start = performance.now();
           const select = document.getElementById("export-format");
           select.value = "docx";
           select.dispatchEvent(new Event("change"));
           const watch = setInterval(() => {
             if (bar.hidden) return;
             clearInterval(watch);
             const message = document.getElementById("message-text").textContent;
             done(message.includes("dosyası kaydedildi") ? performance.now() - start : message);
           }, 5);
         });`,
        location,
      );
      if (typeof elapsed === "number") times.push(elapsed);
      else failures.push(elapsed);
    }
    const units = doc.delta.ops.reduce((sum, op) => sum + op.insert.length, 0);
    const timing = times.length > 0 ? `median ${median(times).toFixed(0)} ms, max ${Math.max(...times).toFixed(0)} ms` : "no export finished";
    const failed = failures.length > 0 ? `; ${failures.length} of ${ROUNDS} failed: ${failures[0]}` : "";
    console.log(`window DOCX export, ${doc.title} (${units} units): ${timing}${failed}`);
  }

  const trips: number[] = [];
  for (let round = 0; round < ROUNDS; round += 1) {
    const answer = await driver.executeAsyncScript<[number, string]>(
      `const done = arguments[arguments.length - 1];
       const bytes = new Uint8Array(8_000_000);
       for (let i = 0; i < bytes.length; i += 1) bytes[i] = (i * 2654435761) >>> 24;
       let binary = "";
       for (let at = 0; at < bytes.length; at += 4096) binary += String.fromCharCode.apply(null, bytes.subarray(at, at + 4096));
       const base64 = btoa(binary);
       const start = performance.now();
       const text = JSON.stringify({ cmd: "save_docx", args: { bytes: base64, suggestedName: "Rapor", documentId: "bad_id" } });
       window.webkit.messageHandlers.penwiseIpc.postMessage(text).then((reply) => done([performance.now() - start, reply]));`,
    );
    assert.match(answer[1], /DOCX kayıt isteği geçersiz\./);
    trips.push(answer[0]);
  }
  console.log(`window save_docx round trip of an 8,000,000-byte argument as Base64: median ${median(trips).toFixed(0)} ms`);
} finally {
  await session.close();
  rmSync(home, { recursive: true, force: true, maxRetries: 5 });
}
