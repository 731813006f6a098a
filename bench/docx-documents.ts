// The two documents the DOCX export benchmarks use: a typical ten-page article and the largest
// document the editor holds, as 9,000 lines, every tenth a heading.
import type { Document } from "../web/src/model/document-codec.ts";

type Op = Document["delta"]["ops"][number];

function document(id: string, title: string, ops: Op[]): Document {
  return { id, title, delta: { ops }, createdAt: "2026-01-01T00:00:00.000Z", updatedAt: "2026-01-01T00:00:00.000Z", origin: "created", language: "tr" };
}

const SENTENCE = "Araştırmanın bu bölümü, ölçümlerin nasıl yapıldığını ve sonuçların hangi koşullarda geçerli olduğunu açıklar. ";

/** About ten pages: 5,000 words in 60 paragraphs under headings, with lists and formatted runs. */
export function typicalForDocx(): Document {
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
  return document("docx-typical", "Ölçüm Yöntemleri Üzerine", ops);
}

export function largestForDocx(): Document {
  const ops: Op[] = [];
  const line = "Uzun belgenin satırı, dışa aktarmanın sınırda da süresi içinde bittiğini gösterir. ".repeat(3).slice(0, 238);
  for (let i = 0; i < 9_000; i += 1) {
    if (i % 10 === 0) ops.push({ insert: `Bölüm ${i / 10 + 1}` }, { insert: "\n", attributes: { header: 2 } });
    else ops.push({ insert: `${line} ${String(i).padStart(4, "0")}\n`, ...(i % 3 ? {} : { attributes: { italic: true } }) });
  }
  return document("docx-largest", "Büyük belge", ops);
}

