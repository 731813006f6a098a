// The strict reader of a DOCX file's ZIP container. It walks the central directory and every local
// header within fixed limits and a time budget, refuses what the program never needs (encryption,
// ZIP64, links, path tricks, overlapping entries) and inflates only the six XML parts an import
// reads, checking each one's size and CRC-32, and decodes them in the encoding their first bytes
// show. The export checks its own output with it too.

export const DOCX_MAX_FILE_BYTES = 8_000_000;
export const DOCX_MAX_EXPANDED_BYTES = 32_000_000;
// One part may take the whole expanded budget: a long document's text and its writer's markup (Word's
// runs carry revision ids, fonts and language) all stand in "word/document.xml".
export const DOCX_MAX_XML_BYTES = DOCX_MAX_EXPANDED_BYTES;
export const DOCX_MAX_ENTRIES = 256;
export const DOCX_BUDGET_MS = 5_000;

export const DOCX_TIMEOUT = "DOCX dönüştürme süre sınırını aştı. Daha küçük bir belge dene.";
export const DOCX_INPUT_TOO_LARGE = "DOCX girdisi sekiz MB sınırını aşıyor.";
export const DOCX_OUTPUT_TOO_LARGE = "DOCX çıktısı sekiz MB sınırını aşıyor.";
export const DOCX_TOO_MANY_LINES = "DOCX aktarımı elli bin paragraf sınırını aşıyor.";
export const DOCX_EXPANDED_TOO_LARGE = "DOCX açılmış içerik sınırını aşıyor.";

export const DOCX_TOO_DENSE = "DOCX metni veya biçim yoğunluğu Penwise sınırını aşıyor.";
export const DOCX_XML_TAGS = "DOCX XML etiket sınırını aşıyor.";
export const DOCX_XML_DEPTH = "DOCX XML iç içe içerik sınırını aşıyor.";
export const XML_ENCODING = "DOCX XML metin kodlaması desteklenmiyor.";

/** The export's refusals that tell the user what to change; the worker passes them on word for word. */
export const DOCX_EXPORT_REFUSALS: ReadonlySet<string> = new Set([
  DOCX_TIMEOUT,
  DOCX_INPUT_TOO_LARGE,
  DOCX_OUTPUT_TOO_LARGE,
  DOCX_EXPANDED_TOO_LARGE,
  DOCX_TOO_MANY_LINES,
]);
/**
 * The import's refusals for a file over one of its limits, passed on word for word like the export's;
 * the time budget among them, since a long valid file on a busy machine meets it first.
 */
export const DOCX_IMPORT_REFUSALS: ReadonlySet<string> = new Set([DOCX_TOO_DENSE, DOCX_XML_TAGS, DOCX_XML_DEPTH, DOCX_TIMEOUT]);

export const DOCX_SELECTED_PARTS = Object.freeze([
  "[Content_Types].xml",
  "_rels/.rels",
  "word/document.xml",
  "word/_rels/document.xml.rels",
  "word/styles.xml",
  "word/numbering.xml",
] as const);

export type DocxPartName = (typeof DOCX_SELECTED_PARTS)[number];

/** Inflates raw-deflate data to at most `maxBytes`, checking `deadline` (a `Date.now()` value) as it goes. */
export type Inflate = (compressed: Uint8Array, maxBytes: number, deadline: number) => Uint8Array;

/** The encodings a part's text is read in: those every XML reader reads. */
export type XmlEncoding = "utf-8" | "utf-16le" | "utf-16be";

export interface DocxArchive {
  names: string[];
  xml: Map<DocxPartName, string>;
  /** The encoding each part's text was decoded from, which its declaration must name. */
  encodings: Map<DocxPartName, XmlEncoding>;
}

const NOT_A_FILE = "DOCX dosyası geçersiz veya sekiz MB sınırını aşıyor.";
const NO_END_RECORD = "DOCX ZIP dizini okunamadı.";
const MULTI_DISK = "Çok parçalı DOCX ZIP dosyası desteklenmiyor.";
const DIRECTORY_LIMITS = "DOCX ZIP64, giriş sayısı veya dizin sınırı desteklenmiyor.";
const BAD_CENTRAL = "DOCX ZIP giriş başlığı bozuk.";
const UNSUPPORTED_ENTRY = "DOCX şifreleme, ZIP64 veya sıkıştırma yöntemi desteklenmiyor.";
const NAME_ENCODING = "DOCX ZIP dosya adı kodlaması desteklenmiyor.";
const UNSAFE_NAME = "DOCX ZIP dosya yolu yinelenmiş veya güvensiz.";
const SPECIAL_FILE = "DOCX ZIP özel dosya türü desteklenmiyor.";
const EXTRA_CUT = "DOCX ZIP ek alanı bozuk.";
const EXTRA_ZIP64 = "DOCX ZIP64 veya bozuk ek alan desteklenmiyor.";
const LOCAL_MISMATCH = "DOCX yerel ZIP başlığı dizinle uyuşmuyor.";
const DATA_RANGE = "DOCX ZIP veri aralığı bozuk.";
const LOCAL_SIZES = "DOCX yerel ZIP boyutu veya CRC uyuşmuyor.";
const DESCRIPTOR = "DOCX ZIP veri tanımlayıcısı uyuşmuyor.";
const DIRECTORY_LENGTH = "DOCX ZIP dizin uzunluğu uyuşmuyor.";
const OVERLAP = "DOCX ZIP girişleri örtüşüyor.";
const INFLATE_FAILED = "DOCX XML içeriği bozuk veya gerçek açılmış boyut sınırını aşıyor.";
export const CHECK_FAILED = "DOCX XML boyutu veya CRC doğrulaması başarısız.";
const NOT_WORD = "Bu dosya desteklenen bir Word DOCX belgesi değil.";

const END_RECORD = 22;
const CENTRAL_HEADER = 46;
const LOCAL_HEADER = 30;
const MAX_COMMENT_SEARCH = 65_557;
const MAX_NAME_BYTES = 512;
const ALL_ONES = 0xffff_ffff;
const CRC_DEADLINE_STRIDE = 65_536;

const SELECTED: ReadonlySet<string> = new Set(DOCX_SELECTED_PARTS);

export const CRC32_TABLE: Uint32Array = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n += 1) {
    let c = n;
    for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

// Eight tables, the first the one above, take eight bytes a step: the table of byte k of a step
// tells what that byte adds once 7 − k more bytes have passed. An export's own parts run to megabytes.
const SLICES: Uint32Array[] = (() => {
  const slices = [CRC32_TABLE];
  for (let k = 1; k < 8; k += 1) {
    const previous = slices[k - 1]!;
    slices.push(previous.map((value) => CRC32_TABLE[value & 0xff]! ^ (value >>> 8)));
  }
  return slices;
})();

/** The ZIP CRC-32 of `bytes`, checking the deadline every 64 KiB when one is given. */
export function crc32(bytes: Uint8Array, deadline?: number): number {
  const [t0, t1, t2, t3, t4, t5, t6, t7] = SLICES as [Uint32Array, Uint32Array, Uint32Array, Uint32Array, Uint32Array, Uint32Array, Uint32Array, Uint32Array];
  let crc = ALL_ONES;
  for (let start = 0; start < bytes.length; start += CRC_DEADLINE_STRIDE) {
    if (deadline !== undefined) checkDeadline(deadline);
    const end = Math.min(bytes.length, start + CRC_DEADLINE_STRIDE);
    let i = start;
    for (; i + 8 <= end; i += 8) {
      const low = (crc ^ (bytes[i]! | (bytes[i + 1]! << 8) | (bytes[i + 2]! << 16) | (bytes[i + 3]! << 24))) >>> 0;
      crc =
        t7[low & 0xff]! ^
        t6[(low >>> 8) & 0xff]! ^
        t5[(low >>> 16) & 0xff]! ^
        t4[low >>> 24]! ^
        t3[bytes[i + 4]!]! ^
        t2[bytes[i + 5]!]! ^
        t1[bytes[i + 6]!]! ^
        t0[bytes[i + 7]!]!;
    }
    for (; i < end; i += 1) crc = t0[(crc ^ bytes[i]!) & 0xff]! ^ (crc >>> 8);
  }
  return (crc ^ ALL_ONES) >>> 0;
}

export function checkDeadline(deadline: number): void {
  if (Date.now() > deadline) throw new Error(DOCX_TIMEOUT);
}

interface Entry {
  name: string;
  method: number;
  crc: number;
  compressedSize: number;
  size: number;
  dataStart: number;
  localStart: number;
  end: number;
}

const strictUtf8 = new TextDecoder("utf-8", { fatal: true, ignoreBOM: true });
const STRICT: Readonly<Record<XmlEncoding, TextDecoder>> = {
  "utf-8": strictUtf8,
  "utf-16le": new TextDecoder("utf-16le", { fatal: true, ignoreBOM: true }),
  "utf-16be": new TextDecoder("utf-16be", { fatal: true, ignoreBOM: true }),
};

/**
 * The encoding of an XML part from its byte order mark, or from how its first character "<" is
 * written when it has none: XML's own way of telling. Any other wide encoding, or EBCDIC, is refused;
 * what remains is read as UTF-8, and its declaration must then name UTF-8 or ASCII.
 */
function xmlEncoding(bytes: Uint8Array): XmlEncoding {
  const [a, b, c, d] = bytes;
  if (a === 0xfe && b === 0xff) return "utf-16be";
  // FF FE 00 00 is UTF-32's mark; in UTF-16 it would be a NUL, which XML never holds.
  if (a === 0xff && b === 0xfe && !(c === 0 && d === 0)) return "utf-16le";
  if (a === 0x00 && b === 0x3c && c === 0x00 && d === 0x3f) return "utf-16be";
  if (a === 0x3c && b === 0x00 && c === 0x3f && d === 0x00) return "utf-16le";
  if (a === 0 || b === 0 || c === 0 || d === 0 || (a === 0x4c && b === 0x6f && c === 0xa7 && d === 0x94)) {
    throw new Error(XML_ENCODING);
  }
  return "utf-8";
}

function isSafeName(name: string): boolean {
  if (name.startsWith("/") || /[\\\u0000:]/.test(name)) return false;
  const body = name.endsWith("/") ? name.slice(0, -1) : name;
  return body.split("/").every((segment) => segment !== "" && segment !== "." && segment !== "..");
}

/** Walks an extra field as records of a 2-byte id and a 2-byte size. */
function checkExtra(view: DataView, start: number, length: number): void {
  let at = start;
  const end = start + length;
  while (at < end) {
    if (end - at < 4) throw new Error(EXTRA_CUT);
    const id = view.getUint16(at, true);
    const size = view.getUint16(at + 2, true);
    if (id === 1 || at + 4 + size > end) throw new Error(EXTRA_ZIP64);
    at += 4 + size;
  }
}

function findEndRecord(bytes: Uint8Array, view: DataView): number {
  const lowest = Math.max(0, bytes.length - MAX_COMMENT_SEARCH);
  for (let at = bytes.length - END_RECORD; at >= lowest; at -= 1) {
    if (view.getUint32(at, true) !== 0x06054b50) continue;
    if (at + END_RECORD + view.getUint16(at + 20, true) === bytes.length) return at;
  }
  throw new Error(NO_END_RECORD);
}

function sameBytes(bytes: Uint8Array, a: number, b: number, length: number): boolean {
  for (let i = 0; i < length; i += 1) if (bytes[a + i] !== bytes[b + i]) return false;
  return true;
}

function readEntry(bytes: Uint8Array, view: DataView, at: number, directory: number, endRecord: number) {
  if (at + CENTRAL_HEADER > endRecord || view.getUint32(at, true) !== 0x02014b50) throw new Error(BAD_CENTRAL);
  const flags = view.getUint16(at + 8, true);
  const method = view.getUint16(at + 10, true);
  const crc = view.getUint32(at + 16, true);
  const compressedSize = view.getUint32(at + 20, true);
  const size = view.getUint32(at + 24, true);
  const nameLength = view.getUint16(at + 28, true);
  const extraLength = view.getUint16(at + 30, true);
  const commentLength = view.getUint16(at + 32, true);
  const diskStart = view.getUint16(at + 34, true);
  const external = view.getUint32(at + 38, true);
  const localStart = view.getUint32(at + 42, true);
  const next = at + CENTRAL_HEADER + nameLength + extraLength + commentLength;
  if (next > endRecord) throw new Error(BAD_CENTRAL);
  if (
    nameLength === 0 ||
    nameLength > MAX_NAME_BYTES ||
    (flags & 0x41) !== 0 ||
    (method !== 0 && method !== 8) ||
    diskStart !== 0 ||
    compressedSize === ALL_ONES ||
    size === ALL_ONES ||
    localStart === ALL_ONES
  ) {
    throw new Error(UNSUPPORTED_ENTRY);
  }
  const nameStart = at + CENTRAL_HEADER;
  const rawName = bytes.subarray(nameStart, nameStart + nameLength);
  if ((flags & 0x800) === 0 && rawName.some((byte) => byte > 127)) throw new Error(NAME_ENCODING);
  let name: string;
  try {
    name = strictUtf8.decode(rawName);
  } catch {
    throw new Error(NAME_ENCODING);
  }
  const type = (external >>> 16) & 0xf000;
  if (type !== 0 && type !== 0x8000 && type !== 0x4000) throw new Error(SPECIAL_FILE);
  checkExtra(view, nameStart + nameLength, extraLength);

  if (localStart + LOCAL_HEADER > directory || view.getUint32(localStart, true) !== 0x04034b50) {
    throw new Error(LOCAL_MISMATCH);
  }
  const localFlags = view.getUint16(localStart + 6, true);
  if (localFlags !== flags || view.getUint16(localStart + 8, true) !== method) throw new Error(LOCAL_MISMATCH);
  const localNameLength = view.getUint16(localStart + 26, true);
  const localExtraLength = view.getUint16(localStart + 28, true);
  const dataStart = localStart + LOCAL_HEADER + localNameLength + localExtraLength;
  if (
    localNameLength !== nameLength ||
    dataStart > directory ||
    !sameBytes(bytes, localStart + LOCAL_HEADER, nameStart, nameLength) ||
    dataStart + compressedSize > directory
  ) {
    throw new Error(DATA_RANGE);
  }
  checkExtra(view, localStart + LOCAL_HEADER + nameLength, localExtraLength);
  const descriptor = (flags & 0x8) !== 0;
  const local = [view.getUint32(localStart + 14, true), view.getUint32(localStart + 18, true), view.getUint32(localStart + 22, true)];
  const central = [crc, compressedSize, size];
  if (local.some((value, i) => value !== central[i] && !(descriptor && value === 0))) throw new Error(LOCAL_SIZES);
  let end = dataStart + compressedSize;
  if (descriptor) {
    if (end + 4 <= directory && view.getUint32(end, true) === 0x08074b50) end += 4;
    if (end + 12 > directory) throw new Error(DESCRIPTOR);
    if (central.some((value, i) => view.getUint32(end + 4 * i, true) !== value)) throw new Error(DESCRIPTOR);
    end += 12;
  }
  const entry: Entry = { name, method, crc, compressedSize, size, dataStart, localStart, end };
  return { entry, next };
}

/**
 * Reads a DOCX archive: every entry name in directory order and the text of the selected parts
 * that are present. `deadline` is a `Date.now()` value.
 */
export function readDocxArchiveWithInflater(
  bytes: Uint8Array,
  inflate: Inflate,
  deadline: number = Date.now() + DOCX_BUDGET_MS,
): DocxArchive {
  if (!(bytes instanceof Uint8Array) || bytes.length < END_RECORD || bytes.length > DOCX_MAX_FILE_BYTES) {
    throw new Error(NOT_A_FILE);
  }
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const endRecord = findEndRecord(bytes, view);
  const diskNumber = view.getUint16(endRecord + 4, true);
  const directoryDisk = view.getUint16(endRecord + 6, true);
  const diskCount = view.getUint16(endRecord + 8, true);
  const count = view.getUint16(endRecord + 10, true);
  const directorySize = view.getUint32(endRecord + 12, true);
  const directory = view.getUint32(endRecord + 16, true);
  if (diskNumber !== 0 || directoryDisk !== 0 || diskCount !== count) throw new Error(MULTI_DISK);
  if (
    count === 0 ||
    count > DOCX_MAX_ENTRIES ||
    directorySize === ALL_ONES ||
    directory === ALL_ONES ||
    directory + directorySize !== endRecord
  ) {
    throw new Error(DIRECTORY_LIMITS);
  }

  const names: string[] = [];
  const seen = new Set<string>();
  const entries: Entry[] = [];
  let expanded = 0;
  let at = directory;
  for (let i = 0; i < count; i += 1) {
    checkDeadline(deadline);
    const { entry, next } = readEntry(bytes, view, at, directory, endRecord);
    if (!isSafeName(entry.name) || seen.has(entry.name)) throw new Error(UNSAFE_NAME);
    seen.add(entry.name);
    expanded += entry.size;
    if (expanded > DOCX_MAX_EXPANDED_BYTES || (SELECTED.has(entry.name) && entry.size > DOCX_MAX_XML_BYTES)) {
      throw new Error(DOCX_EXPANDED_TOO_LARGE);
    }
    names.push(entry.name);
    entries.push(entry);
    at = next;
  }
  if (at !== endRecord) throw new Error(DIRECTORY_LENGTH);

  const inFileOrder = [...entries].sort((a, b) => a.localStart - b.localStart);
  for (let i = 1; i < inFileOrder.length; i += 1) {
    if (inFileOrder[i]!.localStart < inFileOrder[i - 1]!.end) throw new Error(OVERLAP);
  }

  const xml = new Map<DocxPartName, string>();
  const encodings = new Map<DocxPartName, XmlEncoding>();
  for (const entry of inFileOrder) {
    if (!SELECTED.has(entry.name)) continue;
    checkDeadline(deadline);
    const data = bytes.subarray(entry.dataStart, entry.dataStart + entry.compressedSize);
    let output: Uint8Array;
    if (entry.method === 0) {
      output = data;
    } else {
      try {
        output = inflate(data, DOCX_MAX_XML_BYTES, deadline);
      } catch (error) {
        if (error instanceof Error && error.message === DOCX_TIMEOUT) throw error;
        throw new Error(INFLATE_FAILED);
      }
    }
    if (output.length !== entry.size || crc32(output, deadline) !== entry.crc) throw new Error(CHECK_FAILED);
    const encoding = xmlEncoding(output);
    try {
      xml.set(entry.name as DocxPartName, STRICT[encoding].decode(output));
    } catch {
      throw new Error(CHECK_FAILED);
    }
    encodings.set(entry.name as DocxPartName, encoding);
  }
  if (!xml.has("[Content_Types].xml") || !xml.has("word/document.xml")) throw new Error(NOT_WORD);
  return { names, xml, encodings };
}

const FILE_NAME_FORBIDDEN = /[/\\\u0000-\u001f\u007f]/;
const MAX_FILE_NAME = 255;

/** The name a Word file may be imported under: at most 255 units, no folders or controls, ending ".docx". */
export function isDocxFileName(name: unknown): name is string {
  return typeof name === "string" && name.length <= MAX_FILE_NAME && !FILE_NAME_FORBIDDEN.test(name) && /\.docx$/i.test(name);
}
