// DOCX export in the real window: the time from choosing "Word belgesi (.docx)" to the saved-file
// message (the workspace store, the conversion worker, the `save_docx` call with its check, the
// scripted save panel and the write), for a typical ten-page document, the largest one, and
// documents of 12,000 and 50,000 short lines, plain and with a bold word in every tenth line, 50,000
// with headings, both kinds of list and a bold word in every tenth line, and the time to the refusal
// of one line more; the conversion worker alone (a fresh DOCX worker in the page, from the export
// request to its reply) for the documents of 50,000 lines, and for the structured one again with other
// work running on all cores but two; LibreOffice reading the window's file of 50,000 lines, with the paragraphs it finds; and the round
// trip of an 8,000,000-byte `save_docx` argument (the JSON text of the call, the IPC, the back end's
// parse and Base64 decoding, refused at once for its document id). Runs the program's test build
// under scripts/test-env.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { performance } from "node:perf_hooks";

import { LibreOffice } from "../tests/e2e/libreoffice.ts";
import { validateWorkspace } from "../web/src/model/document-codec.ts";
import { MAX_DOCUMENT_LINES } from "../web/src/renderer/editing-session.ts";
import { largestForDocx, longForDocx, structuredForDocx, typicalForDocx } from "./docx-documents.ts";
import { OTHER_WORK, docxWorkerTime, median, openBenchSession, timings, withOtherWork } from "./window-session.ts";

const IDENTIFIER = "com.morvane.penwisedesktop.preview";
const ROUNDS = Number(process.env["DOCX_ROUNDS"] ?? 5);

const home = mkdtempSync(join(tmpdir(), "penwise-docx-bench-"));
const files = join(home, "files");
mkdirSync(join(home, "config", IDENTIFIER), { recursive: true });
mkdirSync(files);
const LONGEST = longForDocx(MAX_DOCUMENT_LINES, true);
const STRUCTURED = structuredForDocx(MAX_DOCUMENT_LINES);
const AT_THE_LIMIT = [longForDocx(MAX_DOCUMENT_LINES, false), LONGEST, STRUCTURED];
const documents = [
  typicalForDocx(),
  largestForDocx(),
  longForDocx(12_000, false),
  longForDocx(12_000, true),
  ...AT_THE_LIMIT,
  longForDocx(MAX_DOCUMENT_LINES + 1, false),
];
const workspace = validateWorkspace({ version: 1, activeId: documents[0]!.id, documents });
writeFileSync(join(home, "config", IDENTIFIER, "workspace.json"), JSON.stringify(workspace));

const session = await openBenchSession(home);
const driver = session.driver;
const script = async <T>(code: string, ...args: unknown[]) => (await driver.executeScript(code, ...args)) as T;

/** The worker alone: a fresh DOCX worker in the page, from the export request to its reply, or its refusal. */
function workerExport(doc: (typeof AT_THE_LIMIT)[number]): Promise<number | string> {
  const request = `(text) => [{ ticket: 1, operation: "export", document: JSON.parse(text) }, []]`;
  return docxWorkerTime(driver, request, JSON.stringify(doc));
}

try {
  await driver.manage().setTimeouts({ script: 60_000 });
  for (const doc of AT_THE_LIMIT) {
    console.log(`window DOCX export, the worker alone, ${doc.title}: ${await timings(ROUNDS, () => workerExport(doc))}`);
  }
  const busy = await withOtherWork(() => timings(ROUNDS, () => workerExport(STRUCTURED)));
  console.log(`window DOCX export, the worker alone with ${OTHER_WORK} cores of other work running, ${STRUCTURED.title}: ${busy}`);
  for (const doc of documents) {
    await script(`document.querySelector('.document-item[data-document-id="' + arguments[0] + '"]').click()`, doc.id);
    await driver.wait(async () => (await script<string>('return document.querySelector(".document-item.is-active").dataset.documentId')) === doc.id, 60_000);
    const rounds: [number, string][] = [];
    for (let round = 0; round < ROUNDS; round += 1) {
      const location = join(files, `${doc.id}-${round}.docx`);
      const answer = await driver.executeAsyncScript<[number, string]>(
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
             done([performance.now() - start, document.getElementById("message-text").textContent]);
           }, 5);
         });`,
        location,
      );
      rounds.push(answer);
    }
    const times = rounds.filter(([, message]) => message.includes("dosyası kaydedildi")).map(([elapsed]) => elapsed);
    const failures = rounds.filter(([, message]) => !message.includes("dosyası kaydedildi"));
    const units = doc.delta.ops.reduce((sum, op) => sum + op.insert.length, 0);
    const timing = times.length > 0 ? `median ${median(times).toFixed(0)} ms, max ${Math.max(...times).toFixed(0)} ms` : "no export finished";
    const failed = failures.length > 0
      ? `; ${failures.length} of ${ROUNDS} failed, in median ${median(failures.map(([elapsed]) => elapsed)).toFixed(0)} ms: ${failures[0]![1]}`
      : "";
    console.log(`window DOCX export, ${doc.title} (${units} units): ${timing}${failed}`);
  }

  const office = new LibreOffice();
  try {
    const start = performance.now();
    const [text] = office.convert([join(files, `${LONGEST.id}-0.docx`)], "txt:Text (encoded):UTF8", files);
    const elapsed = performance.now() - start;
    const paragraphs = readFileSync(text!, "utf8").split(/\r?\n/).length - 1;
    console.log(`LibreOffice reading the window's DOCX of ${LONGEST.title}: ${elapsed.toFixed(0)} ms, ${paragraphs} paragraphs`);
  } finally {
    office.dispose();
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
