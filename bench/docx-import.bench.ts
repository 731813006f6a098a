// DOCX import as the conversion worker runs it (the strict archive read, the XML guard, the parse
// and the mapping). On the program's own exports of three documents: a typical ten-page article,
// close to 2,000,000 UTF-16 units in 4,000 lines, the editor's largest document in 9,000 lines, and
// 50,000 lines with headings, both kinds of list and a bold word in every tenth line (the import's
// share of the budget beside it).
// On long Word files of other writers: python-docx's 2,000 and 10,000 paragraphs of five runs (a
// bold and an italic word among them), 8,000 and 10,000 of them saved again by LibreOffice (through
// ODT), about 300 pages written the way Word writes (revision ids, proofing marks, bookmarks,
// every run's fonts and language), and two files at the editor's own limits. Also the page's half of an opened file's bytes: the JSON array of
// numbers the back end answers for 8,000,000 bytes, parsed and checked into a byte array. Figures
// are medians; the worker's budget is `DOCX_BUDGET_MS`. A file the import refuses is timed to its refusal.
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { performance } from "node:perf_hooks";

import { strToU8, unzipSync, zipSync } from "fflate";

import { exportDocxPortable, importDocxPortable } from "../web/src/workers/docx-portable.ts";
import { DOCX_BUDGET_MS } from "../web/src/model/docx-archive.ts";
import { MAX_DOCUMENT_LINES } from "../web/src/model/print-document.ts";
import { largestForDocx, longWordFile, resavedByLibreOffice, structuredForDocx, typicalForDocx } from "./docx-documents.ts";

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)]!;
}

function time(runs: number, action: () => unknown): number[] {
  const times: number[] = [];
  for (let run = 0; run < runs; run += 1) {
    const start = performance.now();
    action();
    times.push(performance.now() - start);
  }
  return times;
}

const folder = mkdtempSync(join(tmpdir(), "penwise-docx-import-bench-"));
const read = (path: string) => new Uint8Array(readFileSync(path));

const LINES = 4_000;
const line = "Uzun belgenin satırı, içe aktarmanın sınırda da süresi içinde bittiğini gösterir. ".repeat(7).slice(0, 2_000_000 / LINES - 5);
const nearTextLimit = { ...largestForDocx(), delta: { ops: [{ insert: `${line}\n`.repeat(LINES) }] } };

/** A Word file of nothing but its document part, whose body is the markup `paragraphs`. */
function bareWordFile(paragraphs: string): Uint8Array {
  const types =
    '<?xml version="1.0" encoding="UTF-8"?><Types><Override PartName="/word/document.xml" ' +
    'ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/></Types>';
  const body = `<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body>${paragraphs}</w:body></w:document>`;
  return zipSync({ "[Content_Types].xml": strToU8(types), "word/document.xml": strToU8(body) }, { level: 1 });
}
const run = (text: string, properties = "") => `<w:r>${properties === "" ? "" : `<w:rPr>${properties}</w:rPr>`}<w:t xml:space="preserve">${text}</w:t></w:r>`;
const fiveRuns = [
  run("Paragraf: uzun bir belgenin sıradan cümlesi, "),
  run("kalın", "<w:b/>"),
  run(" bir söz ve "),
  run("eğik", "<w:i/>"),
  run(" bir söz ile biter."),
].join("");

try {
  const [plain2000, plain8000, plain10000] = [2_000, 8_000, 10_000].map((paragraphs) => longWordFile("plain", paragraphs, folder));
  const [resaved8000, resaved10000] = resavedByLibreOffice([plain8000!, plain10000!], folder);
  const cases: [string, Uint8Array, number][] = [
    ["own export, typical 10 pages", (await exportDocxPortable(typicalForDocx())).bytes, 15],
    [`own export, ${LINES} lines of ${line.length + 1} units`, (await exportDocxPortable(nearTextLimit)).bytes, 5],
    ["own export, the editor's largest (9,000 lines)", (await exportDocxPortable(largestForDocx())).bytes, 5],
    [`own export, ${structuredForDocx(MAX_DOCUMENT_LINES).title}`, (await exportDocxPortable(structuredForDocx(MAX_DOCUMENT_LINES))).bytes, 9],
    ["python-docx, 2,000 paragraphs", read(plain2000!), 5],
    ["python-docx, 10,000 paragraphs", read(plain10000!), 5],
    // LibreOffice names the font of every run, so its paragraph of five runs is six operations.
    ["LibreOffice's save of python-docx's 8,000 paragraphs", read(resaved8000!), 5],
    ["LibreOffice's save of python-docx's 10,000 paragraphs", read(resaved10000!), 5],
    ["Word's way, 1,400 paragraphs (about 300 pages)", read(longWordFile("word", 1_400, folder)), 5],
    // At the editor's own limits: its 50,000 operations and 50,000 lines, a part past four MB.
    ["12,499 paragraphs of five runs, a bold and an italic word among them", bareWordFile(`<w:p>${fiveRuns}</w:p>`.repeat(12_499)), 5],
    ["50,000 lines of two million characters", bareWordFile(`<w:p>${run("x".repeat(39))}</w:p>`.repeat(50_000)), 5],
  ];
  for (const [name, bytes, runs] of cases) {
    const xml = unzipSync(bytes, { filter: (file) => file.name === "word/document.xml" })["word/document.xml"]!;
    let outcome = "";
    const times = time(runs, () => {
      try {
        outcome = `${importDocxPortable(bytes, "Rapor.docx").document.delta.ops.length} operations`;
      } catch (error) {
        outcome = `refused: ${error instanceof Error ? error.message : String(error)}`;
      }
    });
    console.log(
      `docx import, ${name}, ${bytes.length} bytes, document.xml ${xml.length} bytes: ` +
        `median ${median(times).toFixed(0)} ms (${((median(times) / DOCX_BUDGET_MS) * 100).toFixed(0)} % of the budget), ` +
        `max ${Math.max(...times).toFixed(0)} ms, ${outcome}`,
    );
  }
} finally {
  rmSync(folder, { recursive: true, force: true });
}

const reply = JSON.stringify({ kind: "value", value: { name: "Rapor.docx", bytes: Array.from({ length: 8_000_000 }, (_, i) => (i * 2_654_435_761) >>> 24) } });
const parse = time(5, () => {
  const numbers = (JSON.parse(reply) as { value: { bytes: number[] } }).value.bytes;
  const checked = new Uint8Array(numbers.length);
  for (let i = 0; i < numbers.length; i += 1) {
    const byte = numbers[i]!;
    if (!Number.isInteger(byte) || byte < 0 || byte > 255) throw new Error("byte");
    checked[i] = byte;
  }
});
console.log(`open_document reply of 8,000,000 bytes, page side (JSON parse + byte check): median ${median(parse).toFixed(0)} ms, ${reply.length} characters`);
