// What the page and the PDF worker agree on about PDF text import: the limits, the refusal codes
// with the sentences the user reads, and the error that carries them. The extraction itself lives
// in the worker's own `pdf-import` module, so the page never loads pdf.js.

export const PDF_IMPORT_LIMITS = Object.freeze({
  inputBytes: 8_000_000,
  pages: 100,
  textCharacters: 2_000_000,
  textItems: 100_000,
  // What all the compressed streams and images of one file may decode to: a few megabytes of
  // deflate or a tiny JPEG can stand for gigabytes, which the worker would hold in the page's process.
  decodedBytes: 128_000_000,
});

export const PDF_IMPORT_SENTENCES = Object.freeze({
  invalid_pdf: "PDF dosyası okunamadı veya geçerli bir PDF değil.",
  password_required: "Şifreli PDF bu sürümde açılamıyor. Şifresiz bir kopya seçin.",
  no_extractable_text: "PDF içinde seçilebilir metin bulunamadı. Taranmış olabilir; bu sürüm OCR yapmaz.",
  limit_exceeded: "PDF güvenli içe aktarma sınırını aşıyor (8 MB, 100 sayfa veya 2 milyon karakter).",
  decoded_limit_exceeded: "PDF’nin açılmış içeriği güvenli içe aktarma sınırını aşıyor (128 MB).",
  extraction_failed: "PDF metni alınamadı. Farklı veya daha küçük bir PDF kopyası deneyin.",
});

// A lone surrogate that a font's glyph names give would make the stored workspace unreadable as
// JSON text: the worker replaces each with U+FFFD (keeping every length the limits count) and the
// page refuses a text that still holds one.
const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/;
const LONE_SURROGATES = new RegExp(LONE_SURROGATE.source, "g");

export function hasLoneSurrogate(text: string): boolean {
  return LONE_SURROGATE.test(text);
}

export function replaceLoneSurrogates(text: string): string {
  return text.replace(LONE_SURROGATES, "\uFFFD");
}

// Fonts draw "ff", "fi", "fl" and the like as one ligature glyph, which the PDF then maps to one of
// the Latin ligature characters; find and replace look for the letters, so the text gets them back.
// Other characters stay as the PDF gives them.
const LATIN_LIGATURES: Readonly<Record<string, string>> = Object.freeze({
  "\uFB00": "ff",
  "\uFB01": "fi",
  "\uFB02": "fl",
  "\uFB03": "ffi",
  "\uFB04": "ffl",
  "\uFB05": "st",
  "\uFB06": "st",
});
const LATIN_LIGATURE = /[\uFB00-\uFB06]/g;

export function replaceLatinLigatures(text: string): string {
  return text.replace(LATIN_LIGATURE, (ligature) => LATIN_LIGATURES[ligature] ?? ligature);
}

export type PdfImportErrorCode = keyof typeof PDF_IMPORT_SENTENCES;

export const PDF_TEXT_ONLY_WARNING =
  "PDF’den yalnız metin alındı. Sayfa düzeni, sütunlar, tablolar, resimler ve kaynak izleri korunmaz. Yazı tipi eşlemeleri nedeniyle bazı karakterler farklı çıkabilir; metni kontrol edin.";
export const PDF_EMPTY_PAGES_WARNING = " sayfada seçilebilir metin bulunamadı; boş veya taranmış sayfalar olabilir. OCR yapılmadı.";

export interface PdfText {
  text: string;
  pageCount: number;
  emptyPageCount: number;
  warnings: string[];
}

export function isPdfImportErrorCode(value: unknown): value is PdfImportErrorCode {
  return typeof value === "string" && Object.prototype.hasOwnProperty.call(PDF_IMPORT_SENTENCES, value);
}

export class PdfImportError extends Error {
  readonly code: PdfImportErrorCode;

  constructor(code: PdfImportErrorCode) {
    super(PDF_IMPORT_SENTENCES[code]);
    this.name = "PdfImportError";
    this.code = code;
  }
}

/** The warnings of an import: always the text-only notice, then the count of pages without text. */
export function pdfImportWarnings(emptyPageCount: number): string[] {
  const warnings = [PDF_TEXT_ONLY_WARNING];
  if (emptyPageCount > 0) warnings.push(`${emptyPageCount}${PDF_EMPTY_PAGES_WARNING}`);
  return warnings;
}
