// DOCX import in the real window, on long Word files of other writers: python-docx's 2,000 and
// 10,000 paragraphs of five runs, LibreOffice's save of 8,000 of them, and about 300 pages written
// the way Word writes; and on the program's own export of 50,000 lines with headings, both kinds of
// list and a bold word in every tenth line. For each, the conversion worker alone (a fresh DOCX worker in the page,
// from the import request to its reply), and the whole open (from the open button, through the
// `open_document` reply, its check, the worker and the editor, to the new document), beside the open
// of the same document from a Penwise file, which is the editor's share; the worker alone again on
// the program's own export with other work running on all cores but two, and its whole open with
// every core busy. A program of its own for each file, since each round adds documents to the
// workspace. Then a hostile part, two million
// empty paragraphs in an 18 KB file: the time to its refusal and the web process's resident size
// before, at its peak and after. Runs the program's test build under scripts/test-env.
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { availableParallelism, tmpdir } from "node:os";
import { basename, join } from "node:path";

import { strToU8, zipSync } from "fflate";

import type { WebDriver } from "selenium-webdriver";

import { residentBytes, webProcessOf, type Session } from "../tests/e2e/driver.ts";
import { exportDocument } from "../web/src/model/document-codec.ts";
import { MAX_DOCUMENT_LINES } from "../web/src/model/print-document.ts";
import { exportDocxPortable, importDocxPortable } from "../web/src/workers/docx-portable.ts";
import { longWordFile, resavedByLibreOffice, structuredForDocx } from "./docx-documents.ts";
import { OTHER_WORK, docxWorkerTime, openBenchSession, openThroughButton, timings, withOtherWork } from "./window-session.ts";

const ROUNDS = Number(process.env["DOCX_ROUNDS"] ?? 3);

const home = mkdtempSync(join(tmpdir(), "penwise-docx-import-window-"));
const [resaved] = resavedByLibreOffice([longWordFile("plain", 8_000, home)], home);
const cases: [string, string][] = [
  ["python-docx, 2,000 paragraphs", longWordFile("plain", 2_000, home)],
  ["python-docx, 10,000 paragraphs", longWordFile("plain", 10_000, home)],
  ["LibreOffice's save of python-docx's 8,000 paragraphs", resaved!],
  ["Word's way, 1,400 paragraphs (about 300 pages)", longWordFile("word", 1_400, home)],
];
const structured = structuredForDocx(MAX_DOCUMENT_LINES);
const ownExport = join(home, `${structured.title}.docx`);
const ownBytes = Buffer.from((await exportDocxPortable(structured)).bytes);
writeFileSync(ownExport, ownBytes);
cases.push([`the program's own export of ${structured.title}`, ownExport]);

/** `action` on a program of its own, in a fresh profile under `home`. */
async function inProgram<T>(profile: string, action: (driver: WebDriver, session: Session) => Promise<T>): Promise<T> {
  mkdirSync(join(home, profile));
  const session = await openBenchSession(join(home, profile));
  try {
    await session.driver.manage().setTimeouts({ script: 60_000 });
    return await action(session.driver, session);
  } finally {
    await session.close();
  }
}

/** The worker alone: a fresh DOCX worker in the page, from the import request to its reply, or its refusal. */
function workerImport(driver: WebDriver, bytes: Buffer, name: string): Promise<number | string> {
  const request = `(base64) => {
    const bytes = Uint8Array.from(atob(base64), (c) => c.charCodeAt(0));
    return [{ ticket: 1, operation: "import", bytes, name: ${JSON.stringify(name)} }, [bytes.buffer]];
  }`;
  return docxWorkerTime(driver, request, bytes.toString("base64"));
}

const rounds = (measure: () => Promise<number | string>) => timings(ROUNDS, measure);

try {
  for (const [n, [name, path]] of cases.entries()) {
    const bytes = readFileSync(path);
    const penwise = path.replace(/\.docx$/, ".penwise");
    writeFileSync(penwise, exportDocument(importDocxPortable(new Uint8Array(bytes), basename(path)).document, "penwise"));
    const [worker, whole] = await inProgram(`docx-${n}`, async (driver) => [
      await rounds(() => workerImport(driver, bytes, basename(path))),
      await rounds(() => openThroughButton(driver, path)),
    ]);
    const native = await inProgram(`penwise-${n}`, (driver) => rounds(() => openThroughButton(driver, penwise)));
    console.log(
      `window DOCX import, ${name} (${bytes.length} bytes): worker ${worker}; whole open ${whole}; ` +
        `the same document from a Penwise file ${native}`,
    );
  }
  const busy = await inProgram("busy", (driver) => withOtherWork(() => rounds(() => workerImport(driver, ownBytes, basename(ownExport)))));
  console.log(`window DOCX import, the program's own export of ${structured.title}, with ${OTHER_WORK} cores of other work running: worker ${busy}`);
  const everyCore = await inProgram("every-core", (driver) =>
    withOtherWork(() => rounds(() => openThroughButton(driver, ownExport)), availableParallelism()),
  );
  console.log(`window DOCX import, the program's own export of ${structured.title}, every core busy: whole open ${everyCore}`);

  const hostile = join(home, "hostile.docx");
  const types =
    '<Types><Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>';
  const body = "<w:p/>".repeat(1_999_990);
  const xml = `<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>${body}</w:body></w:document>`;
  writeFileSync(hostile, zipSync({ "[Content_Types].xml": strToU8(types), "word/document.xml": strToU8(xml) }));
  await inProgram("hostile", async (driver, session) => {
    const web = webProcessOf(session);
    for (let round = 0; round < ROUNDS; round += 1) {
      const before = residentBytes(web);
      let peak = before;
      const watch = setInterval(() => (peak = Math.max(peak, residentBytes(web))), 25);
      const start = performance.now();
      const outcome = await openThroughButton(driver, hostile);
      const elapsed = performance.now() - start;
      clearInterval(watch);
      await new Promise((resolve) => setTimeout(resolve, 3_000));
      const MB = 1_000_000;
      console.log(
        `window DOCX import, two million empty paragraphs: ${elapsed.toFixed(0)} ms to "${outcome}"; web process ` +
          `${(before / MB).toFixed(0)} MB before, ${(peak / MB).toFixed(0)} MB at its peak, ${(residentBytes(web) / MB).toFixed(0)} MB 3 s after`,
      );
    }
  });
} finally {
  rmSync(home, { recursive: true, force: true, maxRetries: 5 });
}
