// The documents the DOCX benchmarks use: a typical ten-page article, the largest document the editor
// holds, as 9,000 lines, every tenth a heading, and documents of many short lines up to as many as
// the editor holds; and long Word files of other writers.
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";

import type { Document } from "../web/src/model/document-codec.ts";
import { LibreOffice } from "../tests/e2e/libreoffice.ts";
import { longDocumentOps } from "../tests/e2e/long-document.ts";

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

/** `lines` short numbered lines; with `bold`, the word of every tenth line is bold. */
export function longForDocx(lines: number, bold: boolean): Document {
  return document(`docx-lines-${lines}${bold ? "-bold" : ""}`, `${lines} satır${bold ? ", kalın sözlerle" : ""}`, longDocumentOps(lines, bold));
}

/** `lines` short numbered lines with headings, bullet and ordered items and a bold word in every tenth line. */
export function structuredForDocx(lines: number): Document {
  return document(`docx-structured-${lines}`, `${lines} satır, başlık, liste ve kalın sözlerle`, longDocumentOps(lines, true, true));
}

const LONG_WRITER = join(import.meta.dirname, "../tests/e2e/long_docx_writer.py");

/**
 * A Word file of `paragraphs` paragraphs written by python-docx into `folder`, in python-docx's own
 * shape ("plain": five runs, a bold and an italic word among them) or Word's ("word": revision ids,
 * proofing marks, bookmarks, every run's fonts and language); answers its path.
 */
export function longWordFile(shape: "plain" | "word", paragraphs: number, folder: string): string {
  const path = join(folder, `${shape}-${paragraphs}.docx`);
  execFileSync("/usr/bin/python3", [LONG_WRITER, shape, String(paragraphs), path]);
  return path;
}

/** The Word files at `paths` as LibreOffice saves them again, to ODT and back to DOCX, into `folder`/again. */
export function resavedByLibreOffice(paths: string[], folder: string): string[] {
  const office = new LibreOffice();
  try {
    const again = join(folder, "again");
    mkdirSync(again, { recursive: true });
    return office.convert(office.convert(paths, "odt", folder), "docx:MS Word 2007 XML", again);
  } finally {
    office.dispose();
  }
}
