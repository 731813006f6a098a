// The PDF worker's extraction run directly under node on real PDF files: small ones written byte by
// byte, their text checked against poppler's pdftotext, and encrypted copies made by qpdf.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { register } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, describe, test } from "node:test";

import { importDocument } from "../../src/model/document-codec.ts";
import { PDF_IMPORT_LIMITS, PDF_IMPORT_SENTENCES, PDF_TEXT_ONLY_WARNING, PdfImportError, type PdfImportErrorCode } from "../../src/model/pdf-import.ts";
import { makePdf, numberedPages } from "../support/pdf-fixtures.ts";

/**
 * The bytes decoded so far: what the platform's inflater gave out, and what pdf.js's own decoders
 * were granted. A refusal is judged by this work, not by the time it took.
 */
let decoded = 0;
const PlatformDecompressionStream = globalThis.DecompressionStream;
class CountedDecompressionStream {
  readonly writable: WritableStream<BufferSource>;
  readonly readable: ReadableStream<Uint8Array>;

  constructor(format: CompressionFormat) {
    const inner = new PlatformDecompressionStream(format);
    this.writable = inner.writable;
    this.readable = inner.readable.pipeThrough(
      new TransformStream<Uint8Array, Uint8Array>({
        transform(chunk, controller) {
          decoded += chunk.byteLength;
          controller.enqueue(chunk);
        },
      }),
    );
  }
}
globalThis.DecompressionStream = CountedDecompressionStream as unknown as typeof DecompressionStream;

// pdf.js's worker module as the page build bundles it, with the decode budget patched in.
register("../support/pdf-decode-budget-hooks.mjs", import.meta.url);
const { extractPdfText } = await import("../../src/workers/pdf-import.ts");
const scope = globalThis as { penwiseDecodeGrowth?: (bytes: number) => void };
const grant = scope.penwiseDecodeGrowth!;
scope.penwiseDecodeGrowth = (bytes) => {
  grant(bytes);
  decoded += Math.max(0, bytes);
};

const scratch = mkdtempSync(join(tmpdir(), "penwise-pdf-import-"));
after(() => rmSync(scratch, { recursive: true, force: true }));

const EMPTY_PAGES_2 = "2 sayfada seçilebilir metin bulunamadı; boş veya taranmış sayfalar olabilir. OCR yapılmadı.";

function refusedWith(code: PdfImportErrorCode) {
  return (error: unknown) =>
    error instanceof PdfImportError && error.name === "PdfImportError" && error.code === code && error.message === PDF_IMPORT_SENTENCES[code];
}

/** The bytes after qpdf has encrypted them with AES-256 and the given user password. */
function encrypted(bytes: Uint8Array, userPassword: string): Uint8Array {
  const plain = join(scratch, "plain.pdf");
  const locked = join(scratch, "locked.pdf");
  writeFileSync(plain, bytes);
  execFileSync("qpdf", ["--encrypt", userPassword, "sahip-parolasi", "256", "--", plain, locked]);
  return new Uint8Array(readFileSync(locked));
}

function pdftotext(bytes: Uint8Array): string {
  const path = join(scratch, "read.pdf");
  writeFileSync(path, bytes);
  return execFileSync("pdftotext", ["-enc", "UTF-8", path, "-"], { encoding: "utf8" });
}

const words = (text: string) => text.split(/\s+/).filter((word) => word !== "");

describe("extracting a PDF's text", () => {
  test("pages are read in order, lines end with a line feed and pages are one blank line apart", async () => {
    const bytes = makePdf([{ lines: ["Merhaba dünya", "ikinci satir (son)"] }, { lines: ["Sayfa iki"] }]);
    const result = await extractPdfText(bytes);
    assert.deepEqual(result, {
      text: "Merhaba dünya\nikinci satir (son)\n\nSayfa iki",
      pageCount: 2,
      emptyPageCount: 0,
      warnings: [PDF_TEXT_ONLY_WARNING],
    });
    assert.deepEqual(words(result.text), words(pdftotext(bytes)));
  });

  test("pages without text are counted; a file of only such pages has nothing to import", async () => {
    const mixed = await extractPdfText(makePdf([{}, { lines: ["Tek metin"] }, {}]));
    assert.equal(mixed.text, "\n\nTek metin\n\n");
    assert.equal(mixed.emptyPageCount, 2);
    assert.deepEqual(mixed.warnings, [PDF_TEXT_ONLY_WARNING, EMPTY_PAGES_2]);
    await assert.rejects(extractPdfText(makePdf([{}, {}, {}])), refusedWith("no_extractable_text"));
    await assert.rejects(extractPdfText(makePdf([{ lines: ["   "] }])), refusedWith("no_extractable_text"));
  });

  test("the limits: 8,000,000 bytes, 100 pages, 100,000 items and 2,000,000 characters", async () => {
    const hundred = await extractPdfText(makePdf(numberedPages(100)));
    assert.equal(hundred.pageCount, 100);
    assert.ok(hundred.text.endsWith("Sayfa 100"));
    // Text far outside a page is not extracted: tiny type keeps every line on the page.
    const items = await extractPdfText(makePdf([{ lines: new Array(100_000).fill("x"), size: 0.005 }]));
    assert.equal(items.text.length, 199_999);
    const cases: [string, Uint8Array][] = [
      ["101 pages", makePdf(numberedPages(101))],
      ["8,000,001 bytes", new Uint8Array(8_000_001).fill(0x25)],
      ["100,001 items", makePdf([{ lines: new Array(100_001).fill("x"), size: 0.005 }])],
      ["2,000,001 characters", makePdf([{ lines: new Array(1_000).fill("y".repeat(2_000)), size: 0.2 }])],
    ];
    for (const [name, bytes] of cases) {
      await assert.rejects(extractPdfText(bytes), refusedWith("limit_exceeded"), name);
    }
  });

  test("what streams and images decode to is at most 128,000,000 bytes in all, counted as they decode", async () => {
    const MB = 1_000_000;
    // pdf.js inflates plain content through the platform's stream, a predictor's through its own
    // decoder, which holds the inflated bytes and the predicted ones; a glyph's image it decodes
    // with its own JPEG decoder. The text shows the page was read; "a" is the Type3 glyph.
    const imported: [string, Uint8Array, string][] = [
      ["one page of 20 MB", makePdf([{ lines: ["Merhaba"], inflatedSpaces: 20 * MB }]), "Merhaba"],
      ["one page of 20 MB through the predictor", makePdf([{ lines: ["Merhaba"], inflatedSpaces: 20 * MB, predictor: true }]), "Merhaba"],
      ["one page of 60 MB through the predictor", makePdf([{ lines: ["Altmis"], inflatedSpaces: 60 * MB, predictor: true }]), "Altmis"],
      ["a page deflated twice", makePdf([{ lines: ["Iki kez", "sikistirilmis"], deflatedTwice: true }]), "Iki kez\nsikistirilmis"],
      ["a glyph drawing a 256-pixel image", makePdf([{ lines: ["Resimli"] }], { glyphImages: [{ pixels: 256 }] }), "Resimli\na"],
      ["a glyph drawing a 256-pixel JBIG2 image", makePdf([{ lines: ["Resimli"] }], { glyphImages: [{ pixels: 256, jbig2: true }] }), "Resimli\na"],
    ];
    for (const [name, bytes, text] of imported) {
      assert.equal((await extractPdfText(bytes).catch((error: unknown) => assert.fail(`${name}: ${String(error)}`))).text, text, name);
    }
    assert.deepEqual(words(pdftotext(imported[3]![1])), ["Iki", "kez", "sikistirilmis"], "poppler reads the page deflated twice");
    const refused: [string, Uint8Array][] = [
      ["two pages of 70 MB", makePdf([{ lines: ["Bir"], inflatedSpaces: 70 * MB }, { lines: ["Iki"], inflatedSpaces: 70 * MB }])],
      ["one page of 6 GiB", makePdf([{ lines: ["Bomba"], inflatedSpaces: 6 * 2 ** 30 }])],
      ["one page of 6 GiB through the predictor", makePdf([{ lines: ["Bomba"], inflatedSpaces: 6 * 2 ** 30, predictor: true }])],
      ["a glyph drawing a 12,000-pixel image", makePdf([{ lines: ["Resim"] }], { glyphImages: [{ pixels: 12_000 }] })],
      ["four glyphs drawing 12,000-pixel images", makePdf([{ lines: ["Resim"] }], { glyphImages: new Array(4).fill({ pixels: 12_000 }) })],
      ["a 16-pixel image whose JPEG says 12,000", makePdf([{ lines: ["Resim"] }], { glyphImages: [{ pixels: 16, headerPixels: 12_000 }] })],
      ["a 16-pixel image whose JBIG2 says 12,000", makePdf([{ lines: ["Resim"] }], { glyphImages: [{ pixels: 16, headerPixels: 12_000, jbig2: true }] })],
    ];
    for (const [name, bytes] of refused) {
      decoded = 0;
      const peak = { rss: process.memoryUsage().rss };
      const watch = setInterval(() => (peak.rss = Math.max(peak.rss, process.memoryUsage().rss)), 10);
      await assert.rejects(extractPdfText(bytes), refusedWith("decoded_limit_exceeded"), name);
      clearInterval(watch);
      // The inflater's last chunk may pass the limit before the count stops it; a full decode is gigabytes.
      assert.ok(decoded <= PDF_IMPORT_LIMITS.decodedBytes + MB, `${name}: ${decoded} bytes decoded`);
      assert.ok(peak.rss < 2_000 * MB, `${name}: ${peak.rss} bytes resident`);
    }
    // The next import has its own budget.
    assert.equal((await extractPdfText(makePdf([{ lines: ["Sonra"] }]))).text, "Sonra");
  });

  test("an encrypted PDF asks for an unencrypted copy, with or without a user password", async () => {
    const plain = makePdf([{ lines: ["Gizli metin"] }]);
    await assert.rejects(extractPdfText(encrypted(plain, "kullanici")), refusedWith("password_required"));
    await assert.rejects(extractPdfText(encrypted(plain, "")), refusedWith("password_required"));
  });

  test("what is not a PDF, and a PDF cut short", async () => {
    const whole = makePdf([{ lines: ["Kesik"] }]);
    const cases: [string, unknown, PdfImportErrorCode][] = [
      ["no bytes", new Uint8Array(0), "invalid_pdf"],
      ["not a byte array", Array.from(whole), "invalid_pdf"],
      ["text", new TextEncoder().encode("Bu bir PDF değil."), "invalid_pdf"],
      ["a header only", new TextEncoder().encode("%PDF-1.7\n"), "invalid_pdf"],
    ];
    for (const [name, bytes, code] of cases) {
      await assert.rejects(extractPdfText(bytes), refusedWith(code), name);
    }
    await assert.rejects(extractPdfText(whole.subarray(0, whole.length / 2)), (error: unknown) => error instanceof PdfImportError, "cut short");
  });

  test("a glyph named after a lone surrogate becomes U+FFFD, so the document stays valid JSON text", async () => {
    const result = await extractPdfText(makePdf([{ lines: ["ABA"] }], { differences: "[65 /uniD800]" }));
    assert.equal(result.text, "\uFFFDB\uFFFD");
  });

  test("a ToUnicode map to C0 controls: the imported document holds U+FFFD for each but the white space", async () => {
    const controls = new Map(Array.from({ length: 0x20 }, (_, code) => [0x41 + code, code] as [number, number]));
    const line = Array.from({ length: 0x20 }, (_, code) => String.fromCharCode(0x41 + code)).join("");
    const result = await extractPdfText(makePdf([{ lines: [`x${line}y`] }], { toUnicode: controls }));
    assert.ok(result.text.includes("\u0000\u0001"), "pdf.js reads the map's NUL");
    const environment = { newId: () => "pdf-1", now: () => "2025-04-01T12:00:00.000Z" };
    const text = importDocument(result.text, "a.txt", environment).delta.ops.map((op) => op.insert).join("");
    // pdf.js reads TAB to CR as white space and writes one space for the run.
    assert.equal(text, `x${"\uFFFD".repeat(9)} ${"\uFFFD".repeat(18)}y\n`);
  });

  test("Latin ligature glyphs come back as their letters; other compatibility characters stay", async () => {
    // Each case renames one code's glyph; the line draws it between "a" and "b".
    const cases: [glyph: string, letters: string][] = [
      ["ff", "ff"],
      ["fi", "fi"],
      ["fl", "fl"],
      ["ffi", "ffi"],
      ["ffl", "ffl"],
      ["uniFB05", "st"],
      ["uniFB06", "st"],
      ["uniFB13", "\uFB13"],
      ["uniFB4F", "\uFB4F"],
      ["uniFB29", "\uFB29"],
      ["uni1E9E", "\u1E9E"],
      ["uni2126", "\u2126"],
    ];
    const firstCode = 0x41;
    const differences = `[${firstCode} ${cases.map(([glyph]) => `/${glyph}`).join(" ")}]`;
    const lines = cases.map((_, index) => `a${String.fromCharCode(firstCode + index)}b`);
    const result = await extractPdfText(makePdf([{ lines }], { differences }));
    assert.deepEqual(
      result.text.split("\n"),
      cases.map(([, letters]) => `a${letters}b`),
    );
  });

  test("a word drawn with ligatures is found by its letters", async () => {
    const result = await extractPdfText(makePdf([{ lines: ["XeAaf harCe"] }], { differences: "[65 /ff 67 /fl 88 /Scedilla]" }));
    assert.equal(result.text, "Şeffaf harfle");
  });

  test("the caller's bytes are left as they were", async () => {
    const bytes = makePdf([{ lines: ["Kopya"] }]);
    const before = bytes.slice();
    await extractPdfText(bytes);
    assert.deepEqual(bytes, before);
  });
});
