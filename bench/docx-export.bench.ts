// DOCX export as the conversion worker runs it (model, packing, and the strict read-back of its
// own output) on two documents: a typical ten-page article with headings, lists, links and inline
// formats, and the largest the editor holds (2,000,000 UTF-16 units in 9,000 lines, every tenth a
// heading); and documents of 12,000 and 50,000 short lines, the most the editor holds, plain and
// with a bold word in every tenth line, and 50,000 with headings, both kinds of list and a bold word
// in every tenth line, the export's share of the budget beside it. Also the page's half of the byte argument: Base64 of
// 8,000,000 bytes and the JSON text of the `save_docx` call. Figures are medians of several runs;
// the worker's own budget is `DOCX_BUDGET_MS`.
import { performance } from "node:perf_hooks";

import { base64Bytes } from "../web/src/desktop/byte-argument.ts";
import { MAX_DOCUMENT_LINES } from "../web/src/renderer/editing-session.ts";
import { exportDocxPortable } from "../web/src/workers/docx-portable.ts";
import { DOCX_BUDGET_MS } from "../web/src/model/docx-archive.ts";
import { largestForDocx, longForDocx, structuredForDocx, typicalForDocx } from "./docx-documents.ts";

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)]!;
}

async function time(runs: number, action: () => unknown): Promise<number[]> {
  const times: number[] = [];
  for (let run = 0; run < runs; run += 1) {
    const start = performance.now();
    await action();
    times.push(performance.now() - start);
  }
  return times;
}

const cases: [string, ReturnType<typeof typicalForDocx>, number][] = [
  ["typical 10 pages", typicalForDocx(), 15],
  ["largest (2,000,000 units)", largestForDocx(), 5],
];
for (const [name, doc, runs] of cases) {
  const units = doc.delta.ops.reduce((sum, op) => sum + op.insert.length, 0);
  for (const preset of [undefined, "ieee"]) {
    let size = 0;
    const times = await time(runs, async () => {
      size = (await exportDocxPortable(doc, preset)).bytes.length;
    });
    console.log(
      `docx export, ${name} (${units} units), ${preset ?? "plain"}: median ${median(times).toFixed(0)} ms, max ${Math.max(...times).toFixed(0)} ms, ${size} bytes`,
    );
  }
}

for (const lines of [12_000, MAX_DOCUMENT_LINES]) {
  for (const bold of [false, true]) {
    const doc = longForDocx(lines, bold);
    let size = 0;
    const times = await time(5, async () => {
      size = (await exportDocxPortable(doc)).bytes.length;
    });
    console.log(`docx export, ${doc.title}: median ${median(times).toFixed(0)} ms, max ${Math.max(...times).toFixed(0)} ms, ${size} bytes`);
  }
}

{
  const doc = structuredForDocx(MAX_DOCUMENT_LINES);
  let size = 0;
  const times = await time(9, async () => {
    size = (await exportDocxPortable(doc)).bytes.length;
  });
  const share = median(times) / DOCX_BUDGET_MS;
  console.log(
    `docx export, ${doc.title}: median ${median(times).toFixed(0)} ms (${(share * 100).toFixed(0)} % of the ${DOCX_BUDGET_MS} ms budget), ` +
      `max ${Math.max(...times).toFixed(0)} ms, ${size} bytes`,
  );
}

const bytes = new Uint8Array(8_000_000);
for (let i = 0; i < bytes.length; i += 1) bytes[i] = (i * 2_654_435_761) >>> 24;
let text = "";
const encode = await time(9, () => {
  text = JSON.stringify({ cmd: "save_docx", args: { bytes: base64Bytes(bytes), suggestedName: "Rapor", documentId: "bench-doc" } });
});
console.log(`save_docx argument of 8,000,000 bytes, page side (Base64 + JSON text): median ${median(encode).toFixed(0)} ms, ${text.length} characters`);
const numbers = await time(3, () => JSON.stringify({ cmd: "save_docx", args: { bytes: Array.from(bytes), suggestedName: "Rapor", documentId: "bench-doc" } }));
console.log(`  the same as a JSON array of numbers: median ${median(numbers).toFixed(0)} ms`);
