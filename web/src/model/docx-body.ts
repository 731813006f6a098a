// The body's paragraphs and their lists' numbering written straight as the XML the writer library
// makes of them. The library builds a tree of components for every paragraph, run and list, turns
// it into objects and those into text; for the tens of thousands of paragraphs and thousands of
// lists of a long document that was most of an export's time. The library still writes the package
// around the body and the paragraphs that add parts or relationships (hyperlinks); each run of
// straight paragraphs stands in its document as a marker paragraph, replaced once the package is
// written, and the straight lists follow the library's in its numbering. Tests hold what this
// writes to the library's own, byte for byte.
import { strFromU8, unzipSync, zipSync } from "fflate";
import { Packer, Paragraph, TextRun, type Document as WordDocument, type HeadingLevel } from "docx";
import { checkDeadline } from "./docx-archive.ts";

/** The formats of a run the export writes, as the library's run options name them. */
export interface RunFormat {
  style?: string;
  font?: string;
  bold?: true;
  italics?: true;
  strike?: true;
  color?: string;
  size?: number;
  underline?: { type: "single" };
  shading?: { type: "clear"; fill: string; color: "auto" };
  subScript?: true;
  superScript?: true;
}

export interface ListPlace {
  reference: string;
  level: number;
  instance?: number;
}

/** The properties of a paragraph the export writes, as the library's paragraph options name them. */
export interface ParagraphFormat {
  style?: string;
  heading?: (typeof HeadingLevel)[keyof typeof HeadingLevel];
  alignment?: "center" | "right" | "both";
  bidirectional?: true;
  pageBreakBefore?: true;
  numbering?: ListPlace;
  indent?: { left?: number; hanging?: number; firstLine?: number };
}

/** The list id a numbered paragraph names, from its list's reference and instance. */
export type ListIds = (place: ListPlace) => number;

/** A kind of list the document's numbering defines, as the library's numbering options give it. */
export interface ListDefinition {
  reference: string;
  levels: readonly { level: number; start?: number }[];
}

const ESCAPES: Readonly<Record<string, string>> = { "&": "&amp;", '"': "&quot;", "'": "&apos;", "<": "&lt;", ">": "&gt;" };
const SPECIAL = /[&"'<>]/g;
const RIGHT_TO_LEFT: Readonly<Record<string, string>> = { left: "right", right: "left" };
const ENCODER = new TextEncoder();

// Text has been made XML text before it comes here; what is left to escape is markup.
function escapeXml(value: string): string {
  return value.replace(SPECIAL, (character) => ESCAPES[character]!);
}

function valueElement(name: string, value: string | number): string {
  return `<${name} w:val="${escapeXml(String(value))}"/>`;
}

function runPropertiesXml(format: RunFormat): string {
  let xml = "";
  if (format.style !== undefined) xml += valueElement("w:rStyle", format.style);
  if (format.font !== undefined) {
    const font = escapeXml(format.font);
    xml += `<w:rFonts w:ascii="${font}" w:cs="${font}" w:eastAsia="${font}" w:hAnsi="${font}"/>`;
  }
  if (format.bold) xml += "<w:b/><w:bCs/>";
  if (format.italics) xml += "<w:i/><w:iCs/>";
  if (format.strike) xml += "<w:strike/>";
  if (format.color !== undefined) xml += valueElement("w:color", format.color);
  if (format.size !== undefined) xml += valueElement("w:sz", format.size) + valueElement("w:szCs", format.size);
  if (format.underline !== undefined) xml += valueElement("w:u", format.underline.type);
  if (format.shading !== undefined) {
    const { fill, color, type } = format.shading;
    xml += `<w:shd w:fill="${escapeXml(fill)}" w:color="${color}" w:val="${type}"/>`;
  }
  if (format.subScript) xml += valueElement("w:vertAlign", "subscript");
  if (format.superScript) xml += valueElement("w:vertAlign", "superscript");
  return xml === "" ? "" : `<w:rPr>${xml}</w:rPr>`;
}

/** A run of `text` (not empty), its TABs as tab elements, with `format`. */
export function runXml(text: string, format: RunFormat): string {
  let xml = `<w:r>${runPropertiesXml(format)}`;
  const pieces = text.split("\t");
  pieces.forEach((piece, i) => {
    if (i > 0) xml += "<w:tab/>";
    if (piece !== "") xml += `<w:t xml:space="preserve">${escapeXml(piece)}</w:t>`;
  });
  return `${xml}</w:r>`;
}

function paragraphPropertiesXml(format: ParagraphFormat, listIds: ListIds): string {
  let xml = "";
  const style = format.style ?? format.heading ?? (format.numbering === undefined ? undefined : "ListParagraph");
  if (style !== undefined) xml += valueElement("w:pStyle", style);
  if (format.pageBreakBefore) xml += "<w:pageBreakBefore/>";
  if (format.numbering !== undefined) {
    xml += `<w:numPr>${valueElement("w:ilvl", format.numbering.level)}${valueElement("w:numId", listIds(format.numbering))}</w:numPr>`;
  }
  if (format.bidirectional) xml += "<w:bidi/>";
  if (format.indent !== undefined) {
    const { left, hanging, firstLine } = format.indent;
    const attributes = [["w:left", left], ["w:hanging", hanging], ["w:firstLine", firstLine]] as const;
    xml += `<w:ind${attributes.map(([name, value]) => (value === undefined ? "" : ` ${name}="${value}"`)).join("")}/>`;
  }
  if (format.alignment !== undefined) {
    xml += valueElement("w:jc", (format.bidirectional ? RIGHT_TO_LEFT[format.alignment] : undefined) ?? format.alignment);
  }
  return xml === "" ? "" : `<w:pPr>${xml}</w:pPr>`;
}

/** A paragraph with `format` holding `runs`, the XML of its runs. */
export function paragraphXml(format: ParagraphFormat, runs: string, listIds: ListIds): string {
  const content = paragraphPropertiesXml(format, listIds) + runs;
  return content === "" ? "<w:p/>" : `<w:p>${content}</w:p>`;
}

export interface StraightParagraph {
  format: ParagraphFormat;
  runs: string;
}

const listKey = ({ reference, instance = 0 }: { reference: string; instance?: number }) => `${reference}-${instance}`;

/**
 * The straight paragraphs of a document: marker paragraphs for its sections and the paragraphs each
 * stands for, and the numbering of their lists, of the kinds `lists` defines in the library's document.
 */
export class StraightBody {
  private readonly token = crypto.randomUUID();
  private readonly segments: StraightParagraph[][] = [];

  constructor(private readonly lists: readonly ListDefinition[]) {}

  /** A marker paragraph standing for `paragraphs`, each a format and the XML of its runs. */
  marker(paragraphs: StraightParagraph[]): Paragraph {
    this.segments.push(paragraphs);
    return new Paragraph({ children: [new TextRun(this.markerText(this.segments.length - 1))] });
  }

  private markerText(at: number): string {
    return `penwise-${this.token}-${at}`;
  }

  /** A list's numbering as the library writes it: `numId` an instance of its kind, each level starting anew. */
  private numXml(numId: number, reference: string): string {
    const kind = this.lists.findIndex((list) => list.reference === reference);
    // The library numbers its own default bullet list 1, then the kinds of its options in turn.
    const abstractNumId = kind + 2;
    const overrides = this.lists[kind]!.levels.map(
      ({ level, start = 1 }) => `<w:lvlOverride w:ilvl="${level}"><w:startOverride w:val="${start}"/></w:lvlOverride>`,
    );
    return `<w:num w:numId="${numId}"><w:abstractNumId w:val="${abstractNumId}"/>${overrides.join("")}</w:num>`;
  }

  /**
   * The Word file of `word`, each marker replaced by its paragraphs. A list the library made keeps
   * its id; every other list takes the next id after the library's, in the order of the paragraphs.
   */
  async pack(word: WordDocument, deadline: number): Promise<Uint8Array> {
    const ids = new Map(word.Numbering.ConcreteNumbering.map((made) => [listKey(made), made.numId]));
    let next = Math.max(...ids.values()) + 1;
    const nums: string[] = [];
    const listIds: ListIds = (place) => {
      const key = listKey(place);
      let id = ids.get(key);
      if (id === undefined) {
        id = next++;
        ids.set(key, id);
        nums.push(this.numXml(id, place.reference));
      }
      return id;
    };
    const segments = this.segments.map((paragraphs) =>
      paragraphs.map(({ format, runs }) => {
        checkDeadline(deadline);
        return paragraphXml(format, runs, listIds);
      }),
    );
    const packed = new Uint8Array(await Packer.toArrayBuffer(word));
    if (segments.length === 0) return packed;
    checkDeadline(deadline);
    const files = unzipSync(packed);
    const written = strFromU8(files["word/document.xml"]!);
    const pieces: string[] = [];
    let from = 0;
    segments.forEach((segment, at) => {
      const marker = paragraphXml({}, runXml(this.markerText(at), {}), listIds);
      const found = written.indexOf(marker, from);
      if (found === -1) throw new Error("DOCX gövdesi yazılamadı.");
      pieces.push(written.slice(from, found), ...segment);
      from = found + marker.length;
    });
    pieces.push(written.slice(from));
    files["word/document.xml"] = ENCODER.encode(pieces.join(""));
    if (nums.length > 0) {
      const numbering = strFromU8(files["word/numbering.xml"]!);
      const end = numbering.lastIndexOf("</w:numbering>");
      files["word/numbering.xml"] = ENCODER.encode(numbering.slice(0, end) + nums.join("") + numbering.slice(end));
    }
    return zipSync(files);
  }
}
