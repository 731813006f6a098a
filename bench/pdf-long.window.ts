// The PDF export of the editor's longest documents (50,000 short lines, a bold word in every tenth;
// and the same with headings and both kinds of list among them) in the real window, beside
// LibreOffice turning the same document's Word file into a PDF, in one run on the same machine.
// The window's time runs from choosing "PDF" to the saved-file message, with the moments the
// message bar reached each step of the export, and the longest the page went without running a
// task meanwhile (its keys and the bar's seconds wait that long); LibreOffice's is one headless
// conversion, its start included. Pages are counted by pdfinfo. Runs: PDF_LONG_ROUNDS (default 3).
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { performance } from "node:perf_hooks";

import { LibreOffice } from "../tests/e2e/libreoffice.ts";
import { longDocumentLine } from "../tests/e2e/long-document.ts";
import { validateWorkspace } from "../web/src/model/document-codec.ts";
import { MAX_DOCUMENT_LINES } from "../web/src/renderer/editing-session.ts";
import { OUTPUT_STEPS, outputProgressMessage } from "../web/src/renderer/output-progress.ts";
import { exportDocxPortable } from "../web/src/workers/docx-portable.ts";
import { longForDocx, structuredForDocx } from "./docx-documents.ts";
import { median, openBenchSession } from "./window-session.ts";

const IDENTIFIER = "com.morvane.penwisedesktop.preview";
const ROUNDS = Number(process.env["PDF_LONG_ROUNDS"] ?? 3);

const home = mkdtempSync(join(tmpdir(), "penwise-pdf-long-bench-"));
const files = join(home, "files");
mkdirSync(join(home, "config", IDENTIFIER), { recursive: true });
mkdirSync(files);
const documents = [longForDocx(MAX_DOCUMENT_LINES, true), structuredForDocx(MAX_DOCUMENT_LINES)];
writeFileSync(
  join(home, "config", IDENTIFIER, "workspace.json"),
  JSON.stringify(validateWorkspace({ version: 1, activeId: documents[0]!.id, documents })),
);

const pagesOf = (pdf: string) => /Pages:\s+(\d+)/.exec(execFileSync("pdfinfo", [pdf], { encoding: "utf8" }))?.[1] ?? "?";
/** The step of the PDF export a message shows, or none. */
const stepOf = (text: string) =>
  OUTPUT_STEPS.pdf.map((_, at) => at + 1).find((step) => Array.from({ length: 900 }, (_, s) => outputProgressMessage("pdf", step, s)).includes(text));
const seconds = (ms: number) => `${(ms / 1000).toFixed(1)} s`;

const session = await openBenchSession(home);
const driver = session.driver;
await driver.manage().setTimeouts({ script: 900_000 });
const windowMedians = new Map<string, number>();
try {
  for (const doc of documents) {
    await driver.executeScript(`document.querySelector('.document-item[data-document-id="' + arguments[0] + '"]').click()`, doc.id);
    const shown = async () =>
      (await driver.executeScript<boolean>(
        `return document.querySelector(".document-item.is-active").dataset.documentId === arguments[0] &&
           document.querySelector(".ql-editor").lastElementChild.textContent === arguments[1]`,
        doc.id,
        longDocumentLine(MAX_DOCUMENT_LINES),
      )) === true;
    await driver.wait(shown, 300_000);
    const times: number[] = [];
    const pauses: number[] = [];
    let pages = "?";
    for (let round = 0; round < ROUNDS; round += 1) {
      const location = join(files, `window-${round}.pdf`);
      // Each text the bar is given, with the milliseconds since the choice; the longest gap between
      // two runs of a timer that asks to run every 20 ms.
      const [elapsed, shownTexts, pause] = await driver.executeAsyncScript<[number, [string, number][], number]>(
        `const [location, done] = [arguments[0], arguments[arguments.length - 1]];
         const text = document.getElementById("message-text");
         const shown = [];
         let start = 0;
         let last = performance.now();
         let pause = 0;
         const ticking = setInterval(() => {
           const now = performance.now();
           pause = Math.max(pause, now - last);
           last = now;
         }, 20);
         const watch = new MutationObserver((records) => {
           for (const record of records) for (const node of record.addedNodes) shown.push([node.textContent, performance.now() - start]);
           if (!shown.at(-1)[0].includes("kaydedildi") && !shown.at(-1)[0].startsWith("İşlem tamamlanamadı")) return;
           watch.disconnect();
           clearInterval(ticking);
           done([performance.now() - start, shown, pause]);
         });
         watch.observe(text, { childList: true });
         window.webkit.messageHandlers.penwiseIpc.postMessage(JSON.stringify({ cmd: "e2e_choose", args: { location } })).then(() => {
           start = performance.now();
           last = start;
           pause = 0;
           const select = document.getElementById("export-format");
           select.value = "pdf";
           select.dispatchEvent(new Event("change"));
         });`,
        location,
      );
      const last = shownTexts.at(-1)![0];
      assert.ok(last.includes("kaydedildi"), last);
      times.push(elapsed);
      pauses.push(pause);
      pages = pagesOf(location);
      const reached = new Map<number, number>();
      for (const [message, at] of shownTexts) {
        const step = stepOf(message);
        if (step !== undefined && !reached.has(step)) reached.set(step, at);
      }
      const steps = [...reached].map(([step, at]) => `step ${step} at ${seconds(at)}, `).join("");
      console.log(`  window round ${round + 1}: ${seconds(elapsed)} (${steps}saved at ${seconds(elapsed)}); the page's longest pause ${pause.toFixed(0)} ms`);
      rmSync(location);
    }
    windowMedians.set(doc.id, median(times));
    console.log(
      `window PDF export, ${doc.title}: ${pages} pages; median ${seconds(median(times))}, ` +
        `min ${seconds(Math.min(...times))}, max ${seconds(Math.max(...times))} over ${ROUNDS} rounds; ` +
        `the page's longest pause: median ${median(pauses).toFixed(0)} ms, max ${Math.max(...pauses).toFixed(0)} ms`,
    );
  }
} finally {
  await session.close();
}

const office = new LibreOffice();
try {
  for (const doc of documents) {
    const docx = join(files, `${doc.id}.docx`);
    writeFileSync(docx, (await exportDocxPortable(doc)).bytes);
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
    console.log(
      `LibreOffice, soffice --headless --convert-to pdf of the Word file of ${doc.title}: ${pages} pages; ` +
        `median ${seconds(theirs)} over ${ROUNDS} rounds; the window's export takes ${(windowMedians.get(doc.id)! / theirs).toFixed(2)}× its time`,
    );
  }
} finally {
  office.dispose();
  rmSync(home, { recursive: true, force: true, maxRetries: 5 });
}
