// Small PDF files written byte by byte for the import tests: pages of Helvetica text lines, pages
// without text, a font encoding that renames glyphs (a glyph named "uniD800" is read as a lone
// surrogate), a font's ToUnicode map, a page whose compressed content inflates a thousandfold
// (a decompression bomb), a page whose content is deflated twice, and a Type3 font whose glyphs
// draw JPEG images. Offsets in the cross-reference table are exact, so any reader opens them
// unrepaired.
import { constants, deflateRawSync, deflateSync } from "node:zlib";

export interface PdfPage {
  /** Lines of text drawn top down; none makes a page without text. */
  lines?: string[];
  /** The font size, 12 unless given; lines are 1.2 sizes apart, so tiny text fits many lines. */
  size?: number;
  /** White space after the text, in a deflated content stream about a thousandth of its size. */
  inflatedSpaces?: number;
  /**
   * With `inflatedSpaces`: the stream carries the TIFF predictor, which makes pdf.js inflate it with
   * its own decoder rather than the platform's, and the white space is zero bytes.
   */
  predictor?: boolean;
  /** The content stream deflated twice, under two FlateDecode filters. */
  deflatedTwice?: boolean;
}

/** A square image drawn by one glyph of a Type3 font: a greyscale JPEG, or a JBIG2 bitmap. */
export interface GlyphImage {
  /** Width and height in the image's dictionary. */
  pixels: number;
  /** Width and height in the image data's own header; `pixels` unless given. */
  headerPixels?: number;
  jbig2?: boolean;
}

export interface PdfOptions {
  /** Glyph names replacing the font's WinAnsi ones, as a PDF Differences array: "[65 /uniD800]". */
  differences?: string;
  /** Bytes of an object nothing refers to, to make a large file of little text. */
  padding?: number;
  /** A ToUnicode map of the font: character code → the UTF-16 unit it stands for. */
  toUnicode?: ReadonlyMap<number, number>;
  /**
   * A Type3 font whose glyphs "a", "b", … each draw one of these images; every page ends with one
   * line that shows each glyph once.
   */
  glyphImages?: GlyphImage[];
}

const hex = (value: number, digits: number) => `<${value.toString(16).toUpperCase().padStart(digits, "0")}>`;

function toUnicodeCMap(map: ReadonlyMap<number, number>): string {
  const chars = [...map].map(([code, unit]) => `${hex(code, 2)} ${hex(unit, 4)}`);
  return [
    "/CIDInit /ProcSet findresource begin 12 dict begin begincmap",
    "/CMapName /Penwise-Test-UCS def /CMapType 2 def",
    "1 begincodespacerange <00> <FF> endcodespacerange",
    `${chars.length} beginbfchar`,
    ...chars,
    "endbfchar endcmap CMapName currentdict /CMap defineresource pop end end",
  ].join("\n");
}

function literal(text: string): string {
  // Latin-1 text in a PDF string: the standard font's WinAnsi codes cover Turkish's letters only
  // partly, so the tests keep to ASCII and Latin-1.
  return `(${text.replace(/[\\()]/g, (c) => `\\${c}`)})`;
}

function latin1(text: string): Uint8Array {
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i += 1) {
    const code = text.charCodeAt(i);
    if (code > 0xff) throw new Error(`not Latin-1: ${text}`);
    bytes[i] = code;
  }
  return bytes;
}

/** The glyph names of a Type3 font of `count` glyphs: "a", "b", …, also the text they stand for. */
function glyphNames(count: number): string[] {
  return Array.from({ length: count }, (_, index) => String.fromCharCode(0x61 + index));
}

function pageContent(page: PdfPage, glyphs: number): string {
  const parts: string[] = [];
  if (page.lines !== undefined && page.lines.length > 0) {
    const size = page.size ?? 12;
    parts.push(`BT /F1 ${size} Tf ${size * 1.2} TL 72 720 Td`);
    for (const line of page.lines) parts.push(`${literal(line)} Tj T*`);
    parts.push("ET");
  }
  if (glyphs > 0) parts.push(`BT /F2 12 Tf 72 100 Td ${literal(glyphNames(glyphs).join(""))} Tj ET`);
  // An image-only page stands for a scan: a grey rectangle, no text operators.
  if (parts.length === 0) parts.push("0.5 g 72 72 200 200 re f");
  return parts.join("\n");
}

const PADDING_BLOCK = 1 << 20;
const PREDICTOR_COLUMNS = 1_024;
const ADLER = 65_521n;

/** The Adler-32 sums (a, b) after `count` more bytes of `value`. */
function adlerRepeat([a, b]: [bigint, bigint], value: number, count: number): [bigint, bigint] {
  const n = BigInt(count);
  const v = BigInt(value);
  return [(a + n * v) % ADLER, (b + n * a + (v * n * (n + 1n)) / 2n) % ADLER];
}

/**
 * A zlib stream of `head` followed by `count` bytes of `filler`, built from one deflated block of a
 * mebibyte of the filler repeated (a full flush makes each block stand alone), so that writing it
 * takes no longer than its own size.
 */
function deflatedWithPadding(head: Uint8Array, filler: number, count: number): Uint8Array {
  const parts: Uint8Array[] = [Uint8Array.of(0x78, 0xda), deflateRawSync(head, { finishFlush: constants.Z_FULL_FLUSH })];
  let sums: [bigint, bigint] = [1n, 0n];
  for (const byte of head) sums = adlerRepeat(sums, byte, 1);
  const block = deflateRawSync(new Uint8Array(PADDING_BLOCK).fill(filler), { level: 9, finishFlush: constants.Z_FULL_FLUSH });
  const whole = Math.floor(count / PADDING_BLOCK);
  for (let n = 0; n < whole; n += 1) parts.push(block);
  const rest = count - whole * PADDING_BLOCK;
  if (rest > 0) parts.push(deflateRawSync(new Uint8Array(rest).fill(filler), { finishFlush: constants.Z_FULL_FLUSH }));
  sums = adlerRepeat(sums, filler, count);
  // An empty final block with fixed codes, then the checksum.
  const check = Number((sums[1] << 16n) | sums[0]);
  parts.push(Uint8Array.of(0x03, 0x00, check >>> 24, (check >>> 16) & 0xff, (check >>> 8) & 0xff, check & 0xff));
  const out = new Uint8Array(parts.reduce((sum, part) => sum + part.length, 0));
  let at = 0;
  for (const part of parts) {
    out.set(part, at);
    at += part.length;
  }
  return out;
}

/** A content stream of `content` and `spaces` bytes of white space, deflated, optionally through the TIFF predictor. */
function paddedStream(content: string, spaces: number, predictor: boolean): string {
  let bytes: Uint8Array;
  let parameters = "";
  if (predictor) {
    // Each row holds the differences of neighbouring bytes; rows of zeros stay zeros.
    const head = latin1(content.padEnd(Math.ceil((content.length + 1) / PREDICTOR_COLUMNS) * PREDICTOR_COLUMNS, " "));
    const differences = head.map((byte, at) => (at % PREDICTOR_COLUMNS === 0 ? byte : (byte - head[at - 1]! + 256) & 0xff));
    bytes = deflatedWithPadding(differences, 0, spaces);
    parameters = ` /DecodeParms << /Predictor 2 /Columns ${PREDICTOR_COLUMNS} >>`;
  } else {
    bytes = deflatedWithPadding(latin1(content), 0x20, spaces);
  }
  return `<< /Length ${bytes.length} /Filter /FlateDecode${parameters} >>\nstream\n${binary(bytes)}\nendstream`;
}

/** Bytes as the Latin-1 text the file is written in. */
function binary(bytes: Uint8Array): string {
  let text = "";
  for (let at = 0; at < bytes.length; at += 8_192) text += String.fromCharCode(...bytes.subarray(at, at + 8_192));
  return text;
}

/** A content stream deflated twice: the second FlateDecode filter undoes the inner deflate. */
function deflatedTwiceStream(content: string): string {
  const bytes = deflateSync(deflateSync(latin1(content)));
  return `<< /Length ${bytes.length} /Filter [/FlateDecode /FlateDecode] >>\nstream\n${binary(bytes)}\nendstream`;
}

const BLOCKS_WRITTEN = 4_096;

/**
 * A baseline greyscale JPEG of `pixels` square: every 8 × 8 block is flat grey, two bits each, so
 * the scan stops after at most 4,096 blocks; a decoder still sets up the whole frame first.
 */
function jpeg(pixels: number): string {
  const side = [pixels >> 8, pixels & 0xff];
  // One Huffman code, "0", for value 0: a DC difference of 0, and the end of a block's AC values.
  const huffman = (tableClass: number) => [0xff, 0xc4, 0x00, 0x14, tableClass, 1, ...new Array<number>(15).fill(0), 0x00];
  const blocks = Math.min(Math.ceil(pixels / 8) ** 2, BLOCKS_WRITTEN);
  const bytes = [
    ...[0xff, 0xd8],
    ...[0xff, 0xdb, 0x00, 0x43, 0x00, ...new Array<number>(64).fill(1)],
    ...[0xff, 0xc0, 0x00, 0x0b, 0x08, ...side, ...side, 0x01, 0x01, 0x11, 0x00],
    ...huffman(0x00),
    ...huffman(0x10),
    ...[0xff, 0xda, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3f, 0x00],
    ...new Array<number>(Math.ceil(blocks / 4)).fill(0),
    ...[0xff, 0xd9],
  ];
  return String.fromCharCode(...bytes);
}

/**
 * A JBIG2 page of `pixels` square, as a PDF embeds it (segments only), with one generic region as
 * large as the page whose arithmetic-coded data is two bytes: a decoder makes up the rest.
 */
function jbig2(pixels: number): string {
  const u32 = (value: number) => [value >>> 24, (value >>> 16) & 0xff, (value >>> 8) & 0xff, value & 0xff];
  // Number, type, no referred-to segments, page 1, data length, data.
  const segment = (number: number, type: number, data: number[]) => [...u32(number), type, 0x00, 0x01, ...u32(data.length), ...data];
  const area = [...u32(pixels), ...u32(pixels), ...u32(0), ...u32(0), 0x00];
  const pageInformation = segment(0, 48, [...area.slice(0, 16), 0x00, 0x00, 0x00]);
  // Template 0 with its usual adaptive pixels, not MMR, no typical prediction.
  const genericRegion = segment(1, 38, [...area, 0x00, 0x03, 0xff, 0xfd, 0xff, 0x02, 0xfe, 0xfe, 0xfe, 0x00, 0x00]);
  return String.fromCharCode(...pageInformation, ...genericRegion);
}

/** A PDF whose pages are drawn as given, written as Latin-1 text. */
export function makePdf(pages: PdfPage[], options: PdfOptions = {}): Uint8Array {
  const objects: string[] = [];
  const add = (body: string) => {
    objects.push(body);
    return objects.length;
  };
  const stream = (content: string) => `<< /Length ${latin1(content).length} >>\nstream\n${content}\nendstream`;

  const catalog = add("");
  const pagesObject = add("");
  const encoding =
    options.differences === undefined ? "/WinAnsiEncoding" : `<< /Type /Encoding /BaseEncoding /WinAnsiEncoding /Differences ${options.differences} >>`;
  const toUnicode = options.toUnicode === undefined ? "" : ` /ToUnicode ${add(stream(toUnicodeCMap(options.toUnicode)))} 0 R`;
  const font = add(`<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding ${encoding}${toUnicode} >>`);
  if (options.padding !== undefined) add(stream("%".repeat(options.padding)));
  const images = options.glyphImages ?? [];
  let fonts = `/F1 ${font} 0 R`;
  if (images.length > 0) {
    const names = glyphNames(images.length);
    const xObjects = images.map((image, index) => {
      const side = image.headerPixels ?? image.pixels;
      const [data, format] = image.jbig2 === true ? [jbig2(side), "1 /Filter /JBIG2Decode"] : [jpeg(side), "8 /Filter /DCTDecode"];
      const dictionary = `/Type /XObject /Subtype /Image /Width ${image.pixels} /Height ${image.pixels} /ColorSpace /DeviceGray /BitsPerComponent ${format}`;
      return `/Im${index} ${add(`<< ${dictionary} /Length ${data.length} >>\nstream\n${data}\nendstream`)} 0 R`;
    });
    const procedures = names.map((name, index) => `/${name} ${add(stream(`1000 0 d0 q 1000 0 0 1000 0 0 cm /Im${index} Do Q`))} 0 R`);
    const type3 = add(
      `<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] /CharProcs << ${procedures.join(" ")} >>` +
        ` /Encoding << /Type /Encoding /Differences [97 ${names.map((name) => `/${name}`).join(" ")}] >> /FirstChar 97 /LastChar ${96 + names.length}` +
        ` /Widths [${names.map(() => "1000").join(" ")}] /Resources << /XObject << ${xObjects.join(" ")} >> >> >>`,
    );
    fonts += ` /F2 ${type3} 0 R`;
  }
  const kids: number[] = [];
  for (const page of pages) {
    const drawn = pageContent(page, images.length);
    let content: number;
    if (page.inflatedSpaces !== undefined) content = add(paddedStream(drawn, page.inflatedSpaces, page.predictor === true));
    else if (page.deflatedTwice === true) content = add(deflatedTwiceStream(drawn));
    else content = add(stream(drawn));
    kids.push(add(`<< /Type /Page /Parent ${pagesObject} 0 R /MediaBox [0 0 612 792] /Resources << /Font << ${fonts} >> >> /Contents ${content} 0 R >>`));
  }
  objects[catalog - 1] = `<< /Type /Catalog /Pages ${pagesObject} 0 R >>`;
  objects[pagesObject - 1] = `<< /Type /Pages /Kids [${kids.map((kid) => `${kid} 0 R`).join(" ")}] /Count ${kids.length} >>`;

  let file = "%PDF-1.4\n";
  const offsets: number[] = [];
  objects.forEach((body, index) => {
    offsets.push(latin1(file).length);
    file += `${index + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = latin1(file).length;
  file += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const offset of offsets) file += `${String(offset).padStart(10, "0")} 00000 n \n`;
  file += `trailer\n<< /Size ${objects.length + 1} /Root ${catalog} 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return latin1(file);
}

/** `count` pages, page n holding the line "Sayfa n". */
export function numberedPages(count: number): PdfPage[] {
  return Array.from({ length: count }, (_, index) => ({ lines: [`Sayfa ${index + 1}`] }));
}
