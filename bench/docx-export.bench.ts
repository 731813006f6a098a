// DOCX export as the conversion worker runs it (model, packing, and the strict read-back of its
// own output) on two documents: a typical ten-page article with headings, lists, links and inline
// formats, and the largest the editor holds (2,000,000 UTF-16 units in 9,000 lines, every tenth a
// heading). Also the page's half of the byte argument: Base64 of 8,000,000 bytes and the JSON text
// of the `save_docx` call. Figures are medians of several runs; the worker's own budget is 5,000 ms.
import { performance } from "node:perf_hooks";

import { base64Bytes } from "../web/src/desktop/byte-argument.ts";
import type { Document } from "../web/src/model/document-codec.ts";
import { exportDocxPortable } from "../web/src/workers/docx-portable.ts";

type Op = Document["delta"]["ops"][number];

function document(title: string, ops: Op[]): Document {
  return { id: "bench-doc", title, delta: { ops }, createdAt: "2026-01-01T00:00:00.000Z", updatedAt: "2026-01-01T00:00:00.000Z", origin: "created", language: "tr" };
}

const SENTENCE = "Araştırmanın bu bölümü, ölçümlerin nasıl yapıldığını ve sonuçların hangi koşullarda geçerli olduğunu açıklar. ";

/** About ten pages: 5,000 words in 60 paragraphs under headings, with lists and formatted runs. */
function typical(): Document {
  const ops: Op[] = [{ insert: "Ölçüm Yöntemleri Üzerine\n" }];
  const headings = ["Özet", "Giriş", "Yöntem", "Bulgular", "Tartışma", "Sonuç"];
  for (const heading of headings) {
    ops.push({ insert: heading }, { insert: "\n", attributes: { header: 1 } });
    for (let p = 0; p < 10; p += 1) {
      ops.push({ insert: SENTENCE.repeat(3) }, { insert: "önemli", attributes: { bold: true } }, { insert: " bir not, " });
      ops.push({ insert: "kaynak", attributes: { link: "https://example.com/kaynak" } }, { insert: ` ve ${SENTENCE.repeat(4)}\n` });
    }
    for (let item = 0; item < 4; item += 1) ops.push({ insert: `Madde ${item + 1}` }, { insert: "\n", attributes: { list: item % 2 ? "ordered" : "bullet" } });
  }
  ops.push({ insert: "Kaynakça\nYazar, A. (2024). Bir kaynak.\n" });
  return document("Ölçüm Yöntemleri Üzerine", ops);
}

function largest(): Document {
  const ops: Op[] = [];
  const line = "Uzun belgenin satırı, dışa aktarmanın sınırda da süresi içinde bittiğini gösterir. ".repeat(3).slice(0, 238);
  for (let i = 0; i < 9_000; i += 1) {
    if (i % 10 === 0) ops.push({ insert: `Bölüm ${i / 10 + 1}` }, { insert: "\n", attributes: { header: 2 } });
    else ops.push({ insert: `${line} ${String(i).padStart(4, "0")}\n`, ...(i % 3 ? {} : { attributes: { italic: true } }) });
  }
  return document("Büyük belge", ops);
}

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

const cases: [string, Document, number][] = [
  ["typical 10 pages", typical(), 15],
  ["largest (2,000,000 units)", largest(), 5],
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

const bytes = new Uint8Array(8_000_000);
for (let i = 0; i < bytes.length; i += 1) bytes[i] = (i * 2_654_435_761) >>> 24;
let text = "";
const encode = await time(9, () => {
  text = JSON.stringify({ cmd: "save_docx", args: { bytes: base64Bytes(bytes), suggestedName: "Rapor", documentId: "bench-doc" } });
});
console.log(`save_docx argument of 8,000,000 bytes, page side (Base64 + JSON text): median ${median(encode).toFixed(0)} ms, ${text.length} characters`);
const numbers = await time(3, () => JSON.stringify({ cmd: "save_docx", args: { bytes: Array.from(bytes), suggestedName: "Rapor", documentId: "bench-doc" } }));
console.log(`  the same as a JSON array of numbers: median ${median(numbers).toFixed(0)} ms`);
