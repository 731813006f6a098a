// DOCX import as the conversion worker runs it (the strict archive read, the XML guard, the parse
// and the mapping) on the program's own exports of two documents: a typical ten-page article, and
// close to 2,000,000 UTF-16 units in 4,000 lines, which stays under the 50,000 tags a part may
// have (the editor's largest document, in 9,000 lines, does not once exported). Also the page's
// half of an opened file's bytes: the JSON array of numbers the back end answers for 8,000,000
// bytes, parsed and checked into a byte array. Figures are medians; the worker's budget is 5,000 ms.
import { performance } from "node:perf_hooks";

import { exportDocxPortable, importDocxPortable } from "../web/src/workers/docx-portable.ts";
import { largestForDocx, typicalForDocx } from "./docx-documents.ts";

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

const LINES = 4_000;
const line = "Uzun belgenin satırı, içe aktarmanın sınırda da süresi içinde bittiğini gösterir. ".repeat(7).slice(0, 2_000_000 / LINES - 5);
const largest = { ...largestForDocx(), delta: { ops: [{ insert: `${line}\n`.repeat(LINES) }] } };

const cases: [string, ReturnType<typeof typicalForDocx>, number][] = [
  ["typical 10 pages", typicalForDocx(), 15],
  [`${LINES} lines of ${line.length + 1} units`, largest, 5],
];
for (const [name, doc, runs] of cases) {
  const { bytes } = await exportDocxPortable(doc);
  let ops = 0;
  const times = time(runs, () => {
    ops = importDocxPortable(bytes, "Rapor.docx").document.delta.ops.length;
  });
  console.log(
    `docx import, ${name}, ${bytes.length} bytes: median ${median(times).toFixed(0)} ms, max ${Math.max(...times).toFixed(0)} ms, ${ops} operations`,
  );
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
