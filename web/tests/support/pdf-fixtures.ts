// Small PDF files written byte by byte for the import tests: pages of Helvetica text lines, pages
// without text, a font encoding that renames glyphs (a glyph named "uniD800" is read as a lone
// surrogate) and a font's ToUnicode map. Offsets in the cross-reference table are exact, so any
// reader opens them unrepaired.

export interface PdfPage {
  /** Lines of text drawn top down; none makes a page without text. */
  lines?: string[];
  /** The font size, 12 unless given; lines are 1.2 sizes apart, so tiny text fits many lines. */
  size?: number;
}

export interface PdfOptions {
  /** Glyph names replacing the font's WinAnsi ones, as a PDF Differences array: "[65 /uniD800]". */
  differences?: string;
  /** Bytes of an object nothing refers to, to make a large file of little text. */
  padding?: number;
  /** A ToUnicode map of the font: character code → the UTF-16 unit it stands for. */
  toUnicode?: ReadonlyMap<number, number>;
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

function pageContent(page: PdfPage): string {
  const parts: string[] = [];
  if (page.lines !== undefined && page.lines.length > 0) {
    const size = page.size ?? 12;
    parts.push(`BT /F1 ${size} Tf ${size * 1.2} TL 72 720 Td`);
    for (const line of page.lines) parts.push(`${literal(line)} Tj T*`);
    parts.push("ET");
  }
  // An image-only page stands for a scan: a grey rectangle, no text operators.
  if (parts.length === 0) parts.push("0.5 g 72 72 200 200 re f");
  return parts.join("\n");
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
  const kids: number[] = [];
  for (const page of pages) {
    const content = add(stream(pageContent(page)));
    kids.push(add(`<< /Type /Page /Parent ${pagesObject} 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 ${font} 0 R >> >> /Contents ${content} 0 R >>`));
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
