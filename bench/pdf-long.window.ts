// The PDF export of the editor's longest document (50,000 short lines, a bold word in every tenth)
// in the real window, beside LibreOffice turning the same document's Word file into a PDF, in one
// run on the same machine. The window's time runs from choosing "PDF" to the saved-file message,
// with the moments the message bar reached each step of the export; LibreOffice's is one headless
// conversion, its start included. Pages are counted by pdfinfo. Runs: PDF_LONG_ROUNDS (default 3).
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { performance } from "node:perf_hooks";

import { LibreOffice } from "../tests/e2e/libreoffice.ts";
import { validateWorkspace } from "../web/src/model/document-codec.ts";
import { MAX_DOCUMENT_LINES } from "../web/src/renderer/editing-session.ts";
import { OUTPUT_STEPS, outputProgressMessage } from "../web/src/renderer/output-progress.ts";
import { exportDocxPortable } from "../web/src/workers/docx-portable.ts";
import { longForDocx } from "./docx-documents.ts";
import { median, openBenchSession } from "./window-session.ts";

const IDENTIFIER = "com.morvane.penwisedesktop.preview";
const ROUNDS = Number(process.env["PDF_LONG_ROUNDS"] ?? 3);

const home = mkdtempSync(join(tmpdir(), "penwise-pdf-long-bench-"));
const files = join(home, "files");
mkdirSync(join(home, "config", IDENTIFIER), { recursive: true });
mkdirSync(files);
const doc = longForDocx(MAX_DOCUMENT_LINES, true);
writeFileSync(join(home, "config", IDENTIFIER, "workspace.json"), JSON.stringify(validateWorkspace({ version: 1, activeId: doc.id, documents: [doc] })));

const pagesOf = (pdf: string) => /Pages:\s+(\d+)/.exec(execFileSync("pdfinfo", [pdf], { encoding: "utf8" }))?.[1] ?? "?";
/** The step of the PDF export a message shows, or none. */
const stepOf = (text: string) =>
  OUTPUT_STEPS.pdf.map((_, at) => at + 1).find((step) => Array.from({ length: 900 }, (_, s) => outputProgressMessage("pdf", step, s)).includes(text));

const session = await openBenchSession(home);
const driver = session.driver;
await driver.manage().setTimeouts({ script: 900_000 });
let windowMedian = 0;
try {
  await driver.wait(async () => (await driver.executeScript<number>('return document.querySelectorAll(".ql-editor > p").length')) >= MAX_DOCUMENT_LINES, 120_000);
  const times: number[] = [];
  let pages = "?";
  for (let round = 0; round < ROUNDS; round += 1) {
    const location = join(files, `window-${round}.pdf`);
    // Each text the bar is given, with the milliseconds since the choice.
    const [elapsed, shown] = await driver.executeAsyncScript<[number, [string, number][]]>(
      `const [location, done] = [arguments[0], arguments[arguments.length - 1]];
       const text = document.getElementById("message-text");
       const shown = [];
       let start = 0;
       const watch = new MutationObserver((records) => {
         for (const record of records) for (const node of record.addedNodes) shown.push([node.textContent, performance.now() - start]);
         if (!shown.at(-1)[0].includes("kaydedildi") && !shown.at(-1)[0].startsWith("İşlem tamamlanamadı")) return;
         watch.disconnect();
         done([performance.now() - start, shown]);
       });
       watch.observe(text, { childList: true });
       window.webkit.messageHandlers.penwiseIpc.postMessage(JSON.stringify({ cmd: "e2e_choose", args: { location } })).then(() => {
         start = performance.now();
         const select = document.getElementById("export-format");
         select.value = "pdf";
         select.dispatchEvent(new Event("change"));
       });`,
      location,
    );
    const last = shown.at(-1)![0];
    assert.ok(last.includes("kaydedildi"), last);
    times.push(elapsed);
    pages = pagesOf(location);
    const reached = new Map<number, number>();
    for (const [message, at] of shown) {
      const step = stepOf(message);
      if (step !== undefined && !reached.has(step)) reached.set(step, at);
    }
    const steps = [...reached].map(([step, at]) => `step ${step} at ${(at / 1000).toFixed(1)} s, `).join("");
    console.log(`  window round ${round + 1}: ${(elapsed / 1000).toFixed(1)} s (${steps}saved at ${(elapsed / 1000).toFixed(1)} s)`);
    rmSync(location);
  }
  windowMedian = median(times);
  console.log(`window PDF export, ${doc.title}: ${pages} pages; median ${(windowMedian / 1000).toFixed(1)} s, ` +
    `min ${(Math.min(...times) / 1000).toFixed(1)} s, max ${(Math.max(...times) / 1000).toFixed(1)} s over ${ROUNDS} rounds`);
} finally {
  await session.close();
}

const docx = join(files, `${doc.id}.docx`);
writeFileSync(docx, (await exportDocxPortable(doc)).bytes);
const office = new LibreOffice();
try {
  const times: number[] = [];
  let pages = "?";
  for (let round = 0; round < ROUNDS; round += 1) {
    const start = performance.now();
    const [pdf] = office.convert([docx], "pdf", files);
    times.push(performance.now() - start);
    pages = pagesOf(pdf!);
    rmSync(pdf!);
  }
  const theirs = median(times);
  console.log(`LibreOffice, soffice --headless --convert-to pdf of the same document's Word file: ${pages} pages; ` +
    `median ${(theirs / 1000).toFixed(1)} s over ${ROUNDS} rounds; the window's export takes ${(windowMedian / theirs).toFixed(2)}× its time`);
} finally {
  office.dispose();
  rmSync(home, { recursive: true, force: true, maxRetries: 5 });
}
