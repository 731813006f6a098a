import assert from "node:assert/strict";
import { describe, test } from "node:test";

import { strToU8, zipSync, type Zippable } from "fflate";

import { DOCX_MAX_XML_BYTES, DOCX_TIMEOUT, crc32, readDocxArchiveWithInflater } from "../../src/model/docx-archive.ts";
import { inflateBounded } from "../../src/workers/docx-portable.ts";
import { random } from "../support/attribution-fixtures.ts";

const DOCUMENT_XML = '<?xml version="1.0"?><w:document><w:body><w:p><w:r><w:t>Merhaba dünya</w:t></w:r></w:p></w:body></w:document>';

function archive(extra: Zippable = {}, level: 0 | 6 = 6): Uint8Array {
  return zipSync(
    {
      "[Content_Types].xml": strToU8("<Types/>"),
      "_rels/.rels": strToU8("<Relationships/>"),
      "word/document.xml": strToU8(DOCUMENT_XML),
      "word/media/image1.png": new Uint8Array(64),
      ...extra,
    },
    { level },
  );
}

// Each read's outcome is checked without the time budget, which the benchmarks measure.
const read = (bytes: Uint8Array, deadline = Number.POSITIVE_INFINITY) => readDocxArchiveWithInflater(bytes, inflateBounded, deadline);

/** The central and local header offsets of the entry called `name`. */
function headers(bytes: Uint8Array, name: string): { central: number; local: number } {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let end = bytes.length - 22;
  while (view.getUint32(end, true) !== 0x06054b50) end -= 1;
  let at = view.getUint32(end + 16, true);
  for (;;) {
    const nameLength = view.getUint16(at + 28, true);
    const entry = new TextDecoder().decode(bytes.subarray(at + 46, at + 46 + nameLength));
    if (entry === name) return { central: at, local: view.getUint32(at + 42, true) };
    at += 46 + nameLength + view.getUint16(at + 30, true) + view.getUint16(at + 32, true);
  }
}

/** Sets a field in both headers of an entry (central offset, local offset, 2 or 4 bytes). */
function patch(bytes: Uint8Array, name: string, central: number, local: number | undefined, size: 2 | 4, value: number): Uint8Array {
  const copy = bytes.slice();
  const view = new DataView(copy.buffer);
  const at = headers(copy, name);
  const set = (offset: number) => (size === 2 ? view.setUint16(offset, value, true) : view.setUint32(offset, value, true));
  set(at.central + central);
  if (local !== undefined) set(at.local + local);
  return copy;
}

const rejects = (action: () => unknown, sentence: string) =>
  assert.throws(action, (error: unknown) => error instanceof Error && error.message === sentence);

describe("the archive reader", () => {
  test("reads the names in directory order and the selected parts, compressed or stored", () => {
    for (const level of [0, 6] as const) {
      const result = read(archive({}, level));
      assert.deepEqual(result.names, ["[Content_Types].xml", "_rels/.rels", "word/document.xml", "word/media/image1.png"]);
      assert.equal(result.xml.get("word/document.xml"), DOCUMENT_XML);
      assert.equal(result.xml.has("word/media/image1.png" as never), false);
    }
  });

  test("an archive without _rels/.rels is still read; one without the document is not Word", () => {
    const bytes = zipSync({ "[Content_Types].xml": strToU8("<Types/>"), "word/document.xml": strToU8(DOCUMENT_XML) });
    assert.equal(read(bytes).xml.size, 2);
    rejects(() => read(zipSync({ "[Content_Types].xml": strToU8("<Types/>") })), "Bu dosya desteklenen bir Word DOCX belgesi değil.");
  });

  test("sizes and CRCs are checked against the directory", () => {
    const bytes = archive();
    const declared = DOCUMENT_XML.length + 1; // UTF-8 "ü" is two bytes
    rejects(() => read(patch(bytes, "word/document.xml", 24, 22, 4, declared - 1)), "DOCX XML boyutu veya CRC doğrulaması başarısız.");
    rejects(() => read(patch(bytes, "word/document.xml", 16, 14, 4, 12345)), "DOCX XML boyutu veya CRC doğrulaması başarısız.");
    rejects(() => read(patch(bytes, "word/document.xml", 16, undefined, 4, 12345)), "DOCX yerel ZIP boyutu veya CRC uyuşmuyor.");
  });

  test("inflation stops at a part's limit whatever the directory declares", () => {
    const big = archive({ "word/styles.xml": new Uint8Array(DOCX_MAX_XML_BYTES + 1).fill(0x20) });
    rejects(() => read(big), "DOCX açılmış içerik sınırını aşıyor.");
    const lying = patch(patch(big, "word/styles.xml", 24, 22, 4, 100), "word/styles.xml", 16, 14, 4, 0);
    rejects(() => read(lying), "DOCX XML içeriği bozuk veya gerçek açılmış boyut sınırını aşıyor.");
  });

  test("names: encoding flag, unsafe paths, duplicates; special file types", () => {
    const named = archive({ "word/ş.xml": strToU8("x") });
    const flags = new DataView(named.buffer).getUint16(headers(named, "word/ş.xml").central + 8, true);
    rejects(() => read(patch(named, "word/ş.xml", 8, 6, 2, flags & ~0x800)), "DOCX ZIP dosya adı kodlaması desteklenmiyor.");
    for (const name of ["../evil.xml", "word//x.xml", "/abs.xml", "a\\b.xml", "c:x.xml", "word/./x.xml"]) {
      rejects(() => read(archive({ [name]: strToU8("x") })), "DOCX ZIP dosya yolu yinelenmiş veya güvensiz.");
    }
    const link = patch(archive(), "word/media/image1.png", 38, undefined, 4, 0xa1ff0000);
    rejects(() => read(link), "DOCX ZIP özel dosya türü desteklenmiyor.");
  });

  test("the container's own faults", () => {
    const bytes = archive();
    rejects(() => read(bytes.subarray(0, 21)), "DOCX dosyası geçersiz veya sekiz MB sınırını aşıyor.");
    rejects(() => read(new Uint8Array([...bytes, 0])), "DOCX ZIP dizini okunamadı.");
    const encrypted = patch(bytes, "word/document.xml", 8, 6, 2, 1);
    rejects(() => read(encrypted), "DOCX şifreleme, ZIP64 veya sıkıştırma yöntemi desteklenmiyor.");
    const method = patch(bytes, "word/document.xml", 10, undefined, 2, 0);
    rejects(() => read(method), "DOCX yerel ZIP başlığı dizinle uyuşmuyor.");
  });

  test("a passed deadline ends the read", () => {
    rejects(() => read(archive(), Date.now() - 1), DOCX_TIMEOUT);
  });

  test("CRC-32 is the ZIP one", () => {
    assert.equal(crc32(strToU8("123456789")), 0xcbf43926);
    assert.equal(crc32(new Uint8Array()), 0);
    // Bit by bit, as the polynomial defines it, for lengths about the steps the table takes and the deadline's stride.
    const bitwise = (bytes: Uint8Array) => {
      let crc = 0xffffffff;
      for (const byte of bytes) {
        crc ^= byte;
        for (let bit = 0; bit < 8; bit += 1) crc = crc & 1 ? 0xedb88320 ^ (crc >>> 1) : crc >>> 1;
      }
      return (crc ^ 0xffffffff) >>> 0;
    };
    const bytes = Uint8Array.from({ length: 140_000 }, (_, i) => (i * 2_654_435_761) >>> 24);
    for (const length of [1, 7, 8, 9, 15, 16, 17, 65_535, 65_536, 65_537, 131_081]) {
      assert.equal(crc32(bytes.subarray(3, 3 + length), Date.now() + 60_000), bitwise(bytes.subarray(3, 3 + length)), String(length));
    }
  });
});

describe("the reader under random damage", () => {
  test("every damaged archive is read or refused with one of its sentences, quickly", () => {
    const valid = archive({ "word/styles.xml": strToU8("<w:styles/>".repeat(50)) });
    const next = random(29);
    const sentences = new Set<string>();
    for (let round = 0; round < 3_000; round += 1) {
      const bytes = valid.slice();
      const flips = 1 + Math.floor(next() * 4);
      for (let i = 0; i < flips; i += 1) {
        const at = Math.floor(next() * bytes.length);
        bytes[at] = next() < 0.5 ? Math.floor(next() * 256) : bytes[at]! ^ (1 << Math.floor(next() * 8));
      }
      const cut = next() < 0.1 ? bytes.subarray(0, Math.floor(next() * bytes.length)) : bytes;
      try {
        const result = read(cut);
        assert.ok(result.xml.has("word/document.xml"));
      } catch (error) {
        assert.ok(error instanceof Error && /^(?:DOCX|Çok parçalı|Bu dosya)/.test(error.message), String(error));
        assert.equal(error.constructor, Error, String(error));
        sentences.add(error.message);
      }
    }
    assert.ok(sentences.size >= 8, [...sentences].join("\n"));
  });
});
