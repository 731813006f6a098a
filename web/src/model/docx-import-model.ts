// The mapping of a Word file's XML parts onto a new document: the XML parser reads every part within
// the guard's limits and refusals, then paragraphs, runs, styles, numbering, hyperlinks and the page
// setup become the editor's formats. Whatever cannot be carried over is dropped with one warning per
// kind; a fatal problem throws its sentence. Runs inside the conversion worker; nothing here touches
// the DOM.
import { SaxesParser } from "saxes";
import { emptyAttribution } from "./attribution/index.ts";
import { withoutControlCharacters } from "./control-characters.ts";
import {
  MAX_OPERATIONS,
  MAX_TEXT,
  docxTitle,
  validateDocument,
  validatePageLayout,
  type Document,
  type DocumentEnvironment,
  type DocumentOperation,
  type PageLayout,
} from "./document-codec.ts";
import type { FormatValue } from "./document-formats.ts";
import {
  DOCX_TIMEOUT,
  DOCX_TOO_DENSE,
  DOCX_XML_DEPTH,
  DOCX_XML_TAGS,
  XML_ENCODING,
  checkDeadline,
  type DocxArchive,
  type XmlEncoding,
} from "./docx-archive.ts";
import { LOOK_STYLES, NAMED_STYLES, isSafeHyperlink } from "./docx-model.ts";
import { isLanguageCode } from "./languages.ts";
import { readDisclosure } from "./disclosure.ts";
import { WORD_NUMBER_FORMATS, orderedListStyle } from "./list-numbering.ts";

export const WARNINGS = Object.freeze({
  font: "Bazı yazı tipleri veya boyutları Penwise’un temel seçeneklerine yaklaşık eşlendi.",
  paragraph: "Bazı paragraf aralıkları, kenarlıklar veya girintiler temel görünüme yaklaşık eşlendi.",
  styles: "Bazı kalıtsal veya özel Word stilleri temel biçimlere yaklaşık eşlendi.",
  images: "Görseller ve çizimler aktarılmadı; özgün DOCX dosyası korunur.",
  tables: "Tabloların metni paragraf olarak alındı; tablo düzeni korunmadı.",
  layout: "Sayfa düzeni, üst/alt bilgiler veya bölüm ayarlarının bazıları bu aktarımda korunmadı.",
  annotations: "Yorumlar, dipnotlar veya değişiklik izleme bilgileri korunmadı; görünür güncel metin alındı.",
  objects: "Gömülü nesneler, metin kutuları veya ek HTML içeriği aktarılmadı.",
  links: "Desteklenmeyen veya güvenli olmayan bağlantılar kaldırıldı; görünen metin korundu.",
  lists: "Bazı liste işaretleri veya numaralandırma biçimleri temel listeye yaklaşık eşlendi.",
  fields: "Dinamik alanlar ve içerik denetimleri düzenlenebilir düz metne indirildi.",
  hidden: "Word’de gizli işaretlenmiş metin aktarılmadı; özgün DOCX dosyası korunur.",
} as const);

export type WarningKind = keyof typeof WARNINGS;

export const XML_ENTITY = "DOCX XML varlık veya DTD içeriği desteklenmiyor.";
export const XML_CONTROL = "DOCX XML geçersiz bir denetim karakteri içeriyor.";
export const XML_REFERENCE = "DOCX XML geçersiz bir karakter başvurusu içeriyor.";
export const XML_TERMINATOR = "DOCX XML sonlandırıcısı eksik.";
export const XML_UNBALANCED = "DOCX XML etiketleri dengeli değil.";
export const XML_INVALID = "DOCX XML içeriği geçersiz veya dönüştürme sınırını aşıyor.";
export const MACROS = "Makro veya ActiveX içeren belgeler desteklenmiyor.";
export const NOT_WORD = "Desteklenen Word DOCX belge türü bulunamadı.";
export const NO_BODY = "DOCX belge gövdesi bulunamadı.";
export const BAD_STYLES = "DOCX stil sayısı veya kimliği geçersiz.";

// Room for a part of any document within the editor's limits: Word's markup (revision ids, proofing
// marks, bookmarks, every run's fonts and language) spends some 35 bytes a tag, so its part meets the
// expanded budget below a million tags; the denser markup of python-docx or LibreOffice meets the
// limits of text and operations first. The parse ends at the time budget, which this many tags
// outlast already, so a higher bound would only let hostile markup take more memory first.
export const MAX_XML_TAGS = 2_000_000;
const MAX_DEPTH = 64;
const MAX_STYLES = 2_048;
const MAX_CHAIN = 12;
const MAX_LINK = 2_048;
const DEADLINE_STRIDE = 1_024;
const INDENT_TWIPS = 360;
const MAX_INDENT = 8;

const LINK_SCHEME = /^(?:https?:\/\/|mailto:)/i;
const MACRO_TYPES = /macroEnabled|vbaProject|activeX/i;
const MACRO_NAMES = /vbaProject|activeX/i;
const MAIN_NAMESPACES = [
  "http://schemas.openxmlformats.org/wordprocessingml/2006/main",
  "http://purl.oclc.org/ooxml/wordprocessingml/main",
];
const OFF: ReadonlySet<string> = new Set(["0", "false", "off", "none"]);
const HEX_COLOUR = /^[0-9a-fA-F]{6}$/;
const NUMBER = /^-?[0-9]+(?:\.[0-9]+)?$/;
const SIZES = [18, 24, 36, 60] as const;
const SIZE_NAMES: Readonly<Record<number, string>> = { 18: "small", 36: "large", 60: "huge" };
const HIGHLIGHTS: Readonly<Record<string, string>> = {
  yellow: "#ffff00",
  green: "#00ff00",
  cyan: "#00ffff",
  magenta: "#ff00ff",
  blue: "#0000ff",
  red: "#ff0000",
  black: "#000000",
  white: "#ffffff",
};
const PLAIN_FONTS: ReadonlySet<string> = new Set(["", "arial", "calibri", "aptos", "sans-serif"]);
const SILENT_RUN_PROPERTIES: ReadonlySet<string> = new Set(["rStyle", "lang", "rtl", "noProof", "szCs", "bCs", "iCs"]);
const ALIGNMENTS: ReadonlySet<string> = new Set(["center", "right", "both", "justify", "left", "start", "end"]);
const ACCEPTED_PARAGRAPH_PROPERTIES: ReadonlySet<string> = new Set([
  "pStyle",
  "rPr",
  "keepNext",
  "keepLines",
  "widowControl",
  "contextualSpacing",
]);
const HEADING_NAME = /^heading ?([1-6])$/i;
const QUOTE_NAME = /^(?:quote|quotation)$/i;
const NESTED_LIST_NAME = /^list (?:bullet|number) ([2-9])$/i;
// Property elements describe their parent; walking them would read their values as content.
const PROPERTY_ELEMENTS: ReadonlySet<string> = new Set([
  "pPr",
  "rPr",
  "sectPr",
  "tblPr",
  "tblGrid",
  "trPr",
  "tcPr",
  "sdtPr",
  "sdtEndPr",
  "tblPrEx",
]);
const OBJECTS: ReadonlySet<string> = new Set(["object", "textbox", "txbxContent", "altChunk"]);
const ANNOTATION_MARKS: ReadonlySet<string> = new Set([
  "footnoteReference",
  "endnoteReference",
  "commentReference",
  "commentRangeStart",
  "commentRangeEnd",
]);

/**
 * One node of a part's ordered tree: an element, by its name without prefix, with its attributes
 * (names without prefix and values, in turn) and children; or text. Every node has the same fields,
 * and an element has few attributes, so building and reading the tree stay fast.
 */
export interface XmlNode {
  tag: string | undefined;
  attributes: readonly string[] | undefined;
  children: XmlNode[];
  text: string | undefined;
}

// Text and elements that close as they open have no children; one frozen list serves them all.
const NO_CHILDREN = Object.freeze([]) as unknown as XmlNode[];

/** A name without its namespace prefix. */
function localName(name: string): string {
  return name.slice(name.indexOf(":") + 1);
}

// The parser's own faults that name what the guard refuses; any other is XML that is not well-formed.
const FAULTS: ReadonlyMap<string, string> = new Map([
  ["undefined entity.", XML_ENTITY],
  ["disallowed character in entity name.", XML_ENTITY],
  ["empty entity name.", XML_ENTITY],
  ["inappropriately located doctype declaration.", XML_ENTITY],
]);
// "<!" followed by neither a comment, nor a CDATA section nor a document type.
const MISPLACED_DECLARATION = "incorrect syntax.";
const DISALLOWED_CHARACTER = "disallowed character.";
const MALFORMED_REFERENCE = "malformed character entity.";
const UNMATCHED_CLOSE = "unmatched closing tag: ";
const MALFORMED_ENCODING = "encoding value must match ";
// The faults the parser finds at the end of the text, in this order.
const NO_ROOT = "document must contain a root element.";
const UNCLOSED = "unclosed tag: ";
const UNEXPECTED_END = "unexpected end.";
// A character reference's name, decimal or hexadecimal as XML writes it.
const NUMERIC_REFERENCE = /^#(?:[0-9]+|x[0-9a-fA-F]+)$/;
// The names a declaration may give the encoding its part was read in.
const DECLARABLE: Readonly<Record<XmlEncoding, ReadonlySet<string>>> = {
  "utf-8": new Set(["utf-8", "us-ascii"]),
  "utf-16le": new Set(["utf-16", "utf-16le"]),
  "utf-16be": new Set(["utf-16", "utf-16be"]),
};
const GUARD_SENTENCES: ReadonlySet<string> = new Set([
  DOCX_TIMEOUT,
  DOCX_XML_TAGS,
  DOCX_XML_DEPTH,
  XML_ENTITY,
  XML_CONTROL,
  XML_REFERENCE,
  XML_ENCODING,
  XML_TERMINATOR,
  XML_UNBALANCED,
]);

function isLegalCharacter(code: number): boolean {
  return (
    code === 0x9 ||
    code === 0xa ||
    code === 0xd ||
    (code >= 0x20 && code <= 0xd7ff) ||
    (code >= 0xe000 && code <= 0xfffd) ||
    (code >= 0x10000 && code <= 0x10ffff)
  );
}

/** Whether the markup at `at`, which begins "<!", declares a document type or an entity, in any case. */
function declaresDtd(text: string, at: number): boolean {
  const name = text.slice(at + 2, at + 9).toUpperCase();
  return name === "DOCTYPE" || name.startsWith("ENTITY");
}

/** The sentence for a fault the parser found while reading, `at` the position just past what it read last. */
function faultSentence(message: string, text: string, at: number): string {
  if (message === DISALLOWED_CHARACTER) return isLegalCharacter(text.charCodeAt(at - 1)) ? XML_INVALID : XML_CONTROL;
  if (message === MISPLACED_DECLARATION) return declaresDtd(text, text.lastIndexOf("<!", at - 1)) ? XML_ENTITY : XML_INVALID;
  if (message === MALFORMED_REFERENCE) {
    const name = text.slice(text.lastIndexOf("&", at - 1) + 1, at - 1);
    return NUMERIC_REFERENCE.test(name) ? XML_REFERENCE : XML_ENTITY;
  }
  // A closing tag with no element open would take the depth below the root.
  if (message.startsWith(UNMATCHED_CLOSE)) return DOCX_XML_DEPTH;
  if (message.startsWith(MALFORMED_ENCODING)) return XML_ENCODING;
  return FAULTS.get(message) ?? XML_INVALID;
}

/** The length of the whole comment or processing instruction that `text` begins with; 0 when it begins with neither. */
function wholeMarkupLength(text: string): number {
  const [opening, terminator] = text.startsWith("<!--") ? ["<!--", "-->"] : text.startsWith("<?") ? ["<?", "?>"] : ["", ""];
  const end = opening === "" ? -1 : text.indexOf(terminator, opening.length);
  return end < 0 ? 0 : end + terminator.length;
}

/**
 * The sentence for text that ends inside markup or a reference. `rest` follows the last element,
 * text or CDATA section the parser reported: whole comments and processing instructions, which it
 * read unreported, then what the text ended in.
 */
function cutOffSentence(rest: string): string {
  let start = rest.trimStart();
  for (let length = wholeMarkupLength(start); length > 0; length = wholeMarkupLength(start)) start = start.slice(length).trimStart();
  if (start.startsWith("<!--") || start.startsWith("<![CDATA[") || start.startsWith("<?")) return XML_TERMINATOR;
  if (start.startsWith("<!") && declaresDtd(start, 0)) return XML_ENTITY;
  if (start.startsWith("<")) return DOCX_XML_TAGS;
  // Otherwise the text ended inside a reference, which runs to its ";", or held no markup at all.
  return start === "" ? XML_INVALID : XML_ENTITY;
}

/**
 * The ordered node tree of a part, read once by a parser that checks the text is well-formed XML as
 * it goes, with the guard's limits and refusals taken in its events; the first fault throws its
 * sentence. The deadline is checked as tags are counted: a part of many tags parses for longer than
 * the budget.
 */
function xmlTree(text: string, encoding: XmlEncoding, deadline: number): XmlNode[] {
  const root: XmlNode[] = [];
  const open: XmlNode[][] = [root];
  let tags = 0;
  // Where the text after the last element, text or CDATA section the parser reported begins.
  let settled = 0;
  const endFaults: string[] = [];
  const parser = new SaxesParser({ xmlns: false, position: false, defaultXMLVersion: "1.0", forceXMLVersion: true });
  const countTag = () => {
    tags += 1;
    if (tags > MAX_XML_TAGS) throw new Error(DOCX_XML_TAGS);
    if (tags % DEADLINE_STRIDE === 0) checkDeadline(deadline);
  };
  // The parser keeps each handler as a property of its own, and with more than seven of them V8 reads
  // all its properties as a dictionary's, which slows the whole parse by about a third: so the
  // declaration is read from the parser's record of it when the root opens, and comments and
  // processing instructions have no handlers.

  // The parser reads a document type's declarations but never applies them; the part is refused instead.
  parser.on("doctype", () => {
    throw new Error(XML_ENTITY);
  });
  // Each attribute is taken as the parser reads it, before its element opens, rather than from the
  // parser's table of them, an object without a prototype that is slow to go over.
  let attributes: string[] | undefined;
  parser.on("attribute", ({ name, value }) => {
    if (name === "xmlns" || name.startsWith("xmlns:")) return;
    (attributes ??= []).push(localName(name), value);
  });
  parser.on("opentag", (tag) => {
    countTag();
    const declared = open.length === 1 ? parser.xmlDecl.encoding : undefined;
    if (declared !== undefined && !DECLARABLE[encoding].has(declared.toLowerCase())) throw new Error(XML_ENCODING);
    // Most elements of a part close as they open; they share the empty list text has, and add no level.
    const children: XmlNode[] = tag.isSelfClosing ? NO_CHILDREN : [];
    open[open.length - 1]!.push({ tag: localName(tag.name), attributes, children, text: undefined });
    attributes = undefined;
    open.push(children);
    if (!tag.isSelfClosing && open.length - 1 > MAX_DEPTH) throw new Error(DOCX_XML_DEPTH);
    settled = parser.position;
  });
  parser.on("closetag", (tag) => {
    open.pop();
    if (!tag.isSelfClosing) countTag();
    settled = parser.position;
  });
  const addText = (value: string) => {
    if (open.length > 1) open[open.length - 1]!.push({ tag: undefined, attributes: undefined, children: NO_CHILDREN, text: value });
  };
  // Text is reported at the "<" that ends it.
  parser.on("text", (value) => {
    addText(value);
    settled = parser.position - 1;
  });
  parser.on("cdata", (value) => {
    addText(value);
    settled = parser.position;
  });
  parser.on("error", ({ message }) => {
    // At the end the parser tells first of a missing root and of each element left open, then
    // whether the text stopped inside markup, which says more.
    if (message === NO_ROOT || message.startsWith(UNCLOSED)) endFaults.push(message);
    else if (message === UNEXPECTED_END) throw new Error(cutOffSentence(text.slice(settled)));
    else throw new Error(faultSentence(message, text, parser.position));
  });
  parser.write(text).close();
  if (endFaults.length > 0) throw new Error(endFaults.some((fault) => fault.startsWith(UNCLOSED)) ? XML_UNBALANCED : XML_INVALID);
  return root;
}

/**
 * The ordered node list of a part read in `encoding`; each refusal throws its sentence. A
 * declaration must name the encoding the part was read in.
 */
export function parseXml(text: string, deadline: number, encoding: XmlEncoding = "utf-8"): XmlNode[] {
  checkDeadline(deadline);
  let nodes: XmlNode[];
  try {
    nodes = xmlTree(text, encoding, deadline);
  } catch (error) {
    if (error instanceof Error && GUARD_SENTENCES.has(error.message)) throw error;
    throw new Error(XML_INVALID);
  }
  checkDeadline(deadline);
  return nodes;
}

// --- Reading the parser's nodes --------------------------------------------------------------------

function tagOf(node: XmlNode): string | undefined {
  return node.tag;
}

function childrenOf(node: XmlNode): XmlNode[] {
  return node.children;
}

function attribute(node: XmlNode, name: string): string | undefined {
  const attributes = node.attributes;
  if (attributes === undefined) return undefined;
  // Two prefixes may give one name; the last written holds.
  for (let at = attributes.length - 2; at >= 0; at -= 2) if (attributes[at] === name) return attributes[at + 1];
  return undefined;
}

function child(node: XmlNode, tag: string): XmlNode | undefined {
  return childrenOf(node).find((each) => tagOf(each) === tag);
}

function elements(nodes: XmlNode[]): XmlNode[] {
  return nodes.filter((node) => tagOf(node) !== undefined);
}

/** The root element's children of a parsed part, when the root has the given name. */
function rootChildren(nodes: XmlNode[] | undefined, root: string): XmlNode[] {
  const found = nodes?.find((node) => tagOf(node) === root);
  return found === undefined ? [] : childrenOf(found);
}

function valueOf(node: XmlNode | undefined): string | undefined {
  return node === undefined ? undefined : attribute(node, "val");
}

/** A toggle property: on unless its value says off. */
function isOn(node: XmlNode): boolean {
  const value = valueOf(node);
  return value === undefined || !OFF.has(value.toLowerCase());
}

function twips(value: string | undefined): number | undefined {
  return value !== undefined && NUMBER.test(value) ? Number(value) : undefined;
}

// --- Styles, relations, numbering ------------------------------------------------------------------

interface Style {
  id: string;
  name: string;
  basedOn: string | undefined;
  paragraph: XmlNode | undefined;
  run: XmlNode | undefined;
}

type Warn = (kind: WarningKind) => void;

interface Context {
  styles: Map<string, Style>;
  /** Each style's chain once worked out: a long document names the same few styles on every line. */
  chains: Map<string, readonly Style[]>;
  /** What the defaults and each paragraph style's chain give a paragraph, once worked out, by style id. */
  paragraphStyles: Map<string | undefined, StyledParagraph>;
  links: Map<string, string>;
  numbering: Map<string, Numbering>;
  defaults: XmlNode | undefined;
  /** Whether the file is the program's own export, whose look styles stand for their formats alone. */
  ownExport: boolean;
  warn: Warn;
  deadline: number;
}

/** Whether `style` brings its properties, rather than only the format its name stands for. */
function bringsProperties(context: Context, style: Style): boolean {
  return !(context.ownExport && LOOK_STYLES.has(style.id));
}

function readStyles(nodes: XmlNode[] | undefined): { styles: Map<string, Style>; defaults: XmlNode | undefined } {
  const styles = new Map<string, Style>();
  let defaults: XmlNode | undefined;
  for (const node of rootChildren(nodes, "styles")) {
    const tag = tagOf(node);
    if (tag === "docDefaults") {
      const runDefault = child(node, "rPrDefault");
      defaults = runDefault === undefined ? undefined : child(runDefault, "rPr");
      continue;
    }
    const id = tag === "style" ? attribute(node, "styleId") : undefined;
    if (id === undefined || id === "") continue;
    if (styles.has(id) || styles.size >= MAX_STYLES) throw new Error(BAD_STYLES);
    styles.set(id, {
      id,
      name: valueOf(child(node, "name")) ?? id,
      basedOn: valueOf(child(node, "basedOn")),
      paragraph: child(node, "pPr"),
      run: child(node, "rPr"),
    });
  }
  return { styles, defaults };
}

/** The styles from the root of `id`'s chain down to `id`; a missing style, a cycle or a 13th link ends it. */
function styleChain(context: Context, id: string | undefined): readonly Style[] {
  if (id === undefined) return [];
  const known = context.chains.get(id);
  if (known !== undefined) return known;
  const chain: Style[] = [];
  const seen = new Set<string>();
  for (let at: string | undefined = id; at !== undefined; ) {
    const style = context.styles.get(at);
    if (style === undefined || seen.has(at) || chain.length === MAX_CHAIN) {
      context.warn("styles");
      break;
    }
    seen.add(at);
    chain.push(style);
    at = style.basedOn;
  }
  context.chains.set(id, chain.reverse());
  return chain;
}

function readLinks(nodes: XmlNode[] | undefined, warn: Warn): Map<string, string> {
  const links = new Map<string, string>();
  const seen = new Set<string>();
  for (const node of rootChildren(nodes, "Relationships")) {
    const type = attribute(node, "Type");
    if (tagOf(node) !== "Relationship" || type === undefined || !type.endsWith("/hyperlink")) continue;
    const id = attribute(node, "Id") ?? "";
    const target = attribute(node, "Target") ?? "";
    if (seen.has(id) || target.length > MAX_LINK || !LINK_SCHEME.test(target) || !isSafeHyperlink(target)) {
      warn("links");
    } else {
      links.set(id, target);
    }
    seen.add(id);
  }
  return links;
}

/**
 * A numbering's formats by level, the levels of format "none" whose text still shows a fixed label,
 * the level that each paragraph style linked to it stands for, and the number each level starts
 * from where the file says.
 */
interface Numbering {
  formats: Map<string, string>;
  labelled: Set<string>;
  styleLevels: Map<string, string>;
  starts: Map<string, number>;
}

const levelFormat = (level: XmlNode) => valueOf(child(level, "numFmt")) ?? "decimal";
const levelStart = (level: XmlNode) => twips(valueOf(child(level, "start")));
const LEVEL_NUMBERS = /%[1-9]/g;

function readNumbering(nodes: XmlNode[] | undefined, warn: Warn): Map<string, Numbering> {
  const abstracts = new Map<string, Numbering>();
  const instances = new Map<string, Numbering>();
  const children = rootChildren(nodes, "numbering");
  for (const node of children) {
    if (tagOf(node) !== "abstractNum") continue;
    const numbering: Numbering = { formats: new Map(), labelled: new Set(), styleLevels: new Map(), starts: new Map() };
    for (const level of childrenOf(node)) {
      if (tagOf(level) !== "lvl") continue;
      const ilvl = attribute(level, "ilvl") ?? "0";
      const format = levelFormat(level);
      numbering.formats.set(ilvl, format);
      const start = levelStart(level);
      if (start !== undefined) numbering.starts.set(ilvl, start);
      const label = (valueOf(child(level, "lvlText")) ?? "").replace(LEVEL_NUMBERS, "").trim();
      if (format === "none" && label !== "") numbering.labelled.add(ilvl);
      const style = valueOf(child(level, "pStyle"));
      if (style !== undefined && !numbering.styleLevels.has(style)) numbering.styleLevels.set(style, ilvl);
    }
    abstracts.set(attribute(node, "abstractNumId") ?? "", numbering);
  }
  for (const node of children) {
    if (tagOf(node) !== "num") continue;
    const abstract = abstracts.get(valueOf(child(node, "abstractNumId")) ?? "");
    // An override of the format is warned of here; where a level starts is the instance's own, and
    // matters only to the items that show it.
    const starts = new Map(abstract?.starts);
    for (const override of childrenOf(node)) {
      if (tagOf(override) !== "lvlOverride") continue;
      const ilvl = attribute(override, "ilvl") ?? "0";
      const level = child(override, "lvl");
      if (level !== undefined && abstract?.formats.get(ilvl) !== levelFormat(level)) warn("lists");
      const start = twips(valueOf(child(override, "startOverride"))) ?? (level === undefined ? undefined : levelStart(level));
      if (start !== undefined) starts.set(ilvl, start);
    }
    if (abstract !== undefined) instances.set(attribute(node, "numId") ?? "", { ...abstract, starts });
  }
  return instances;
}

// --- Run and paragraph properties ------------------------------------------------------------------

interface RunState {
  formats: Record<string, FormatValue>;
  hidden: boolean;
  code: boolean;
}

function setOrRemove(formats: Record<string, FormatValue>, name: string, value: FormatValue | undefined): void {
  if (value === undefined) delete formats[name];
  else formats[name] = value;
}

function applyFont(node: XmlNode, formats: Record<string, FormatValue>, warn: Warn): void {
  const name = (attribute(node, "ascii") ?? attribute(node, "hAnsi") ?? "").toLowerCase();
  if (name === "" && (attribute(node, "asciiTheme") !== undefined || attribute(node, "hAnsiTheme") !== undefined)) {
    warn("font");
  }
  if (/courier|consolas|monospace/.test(name)) {
    formats["font"] = "monospace";
  } else if (/times new roman|cambria|georgia/.test(name) || name === "serif") {
    formats["font"] = "serif";
  } else {
    delete formats["font"];
    if (!PLAIN_FONTS.has(name)) warn("font");
  }
}

function applySize(node: XmlNode, formats: Record<string, FormatValue>, warn: Warn): void {
  const value = valueOf(node);
  const size = value !== undefined && NUMBER.test(value) ? Number(value) : 0;
  if (size <= 0) {
    warn("font");
    return;
  }
  let nearest: number = SIZES[0];
  for (const candidate of SIZES) if (Math.abs(candidate - size) < Math.abs(nearest - size)) nearest = candidate;
  if (nearest !== size) warn("font");
  setOrRemove(formats, "size", SIZE_NAMES[nearest]);
}

function applyColour(formats: Record<string, FormatValue>, name: string, value: string | undefined, theme: boolean, warn: Warn): void {
  if (value !== undefined && HEX_COLOUR.test(value)) formats[name] = `#${value.toLowerCase()}`;
  else if (value === "auto") delete formats[name];
  if (theme) warn("styles");
}

function applyRunProperties(properties: XmlNode | undefined, state: RunState, warn: Warn): void {
  if (properties === undefined) return;
  const { formats } = state;
  for (const node of elements(childrenOf(properties))) {
    const tag = tagOf(node)!;
    switch (tag) {
      case "b":
      case "i":
      case "strike":
        setOrRemove(formats, { b: "bold", i: "italic", strike: "strike" }[tag], isOn(node) ? true : undefined);
        break;
      case "u": {
        const value = valueOf(node);
        setOrRemove(formats, "underline", isOn(node) ? true : undefined);
        if (value !== undefined && value !== "none" && value !== "single") warn("styles");
        break;
      }
      case "rFonts":
        applyFont(node, formats, warn);
        break;
      case "sz":
        applySize(node, formats, warn);
        break;
      case "color":
        applyColour(formats, "color", valueOf(node), attribute(node, "themeColor") !== undefined, warn);
        break;
      case "shd":
        applyColour(formats, "background", attribute(node, "fill"), attribute(node, "themeFill") !== undefined, warn);
        break;
      case "vertAlign": {
        const value = valueOf(node);
        setOrRemove(formats, "script", value === "superscript" ? "super" : value === "subscript" ? "sub" : undefined);
        break;
      }
      case "highlight": {
        const colour = HIGHLIGHTS[valueOf(node) ?? ""];
        if (colour === undefined) warn("styles");
        else formats["background"] = colour;
        break;
      }
      case "vanish":
      case "specVanish":
        state.hidden = isOn(node);
        break;
      default:
        if (!SILENT_RUN_PROPERTIES.has(tag)) warn("styles");
    }
  }
}

interface BlockState {
  jc?: string;
  indent?: number;
  // A left indent that is not a whole number of steps, or a first-line or hanging indent.
  indentApproximated?: boolean;
  pageBreak?: boolean;
  rtl?: boolean;
  header?: number;
  numId?: string;
  numberedByStyle?: boolean;
  level?: string;
  list?: string;
  listLevel?: number;
  blockquote?: boolean;
  codeBlock?: boolean;
}

function applyNumbering(node: XmlNode, block: BlockState, fromStyle: boolean): void {
  const numId = valueOf(child(node, "numId"));
  const level = valueOf(child(node, "ilvl"));
  if (numId !== undefined) {
    block.numId = numId;
    block.numberedByStyle = fromStyle;
  }
  if (level !== undefined) block.level = level;
}

/**
 * The list of a paragraph once its styles and its own properties are applied. A style's numbering
 * names no level: the level is the one of that numbering that links back to the paragraph's style.
 */
function resolveList(block: BlockState, chain: readonly Style[], context: Context): void {
  const { numId } = block;
  if (numId === undefined || numId === "0") return;
  const numbering = context.numbering.get(numId);
  let level = block.level;
  let depth: number | undefined;
  if (level === undefined) {
    const linked = chain.findLast((style) => numbering?.styleLevels.has(style.id) === true);
    level = linked === undefined ? undefined : numbering?.styleLevels.get(linked.id);
    if (linked === undefined && block.numberedByStyle === true) context.warn("lists");
    // Word's and python-docx's templates give each "List Bullet 2" or "List Number 2" style a
    // one-level numbering of its own: the style's number tells how deep it is nested.
    const named = linked === undefined ? null : NESTED_LIST_NAME.exec(linked.name);
    if (level === "0" && named !== null) depth = Number(named[1]) - 1;
  }
  level ??= "0";
  const format = numbering?.formats.get(level);
  if (format === undefined) {
    context.warn("lists");
    return;
  }
  // A level of format "none" numbers nothing (LibreOffice numbers its headings with one): the
  // paragraph stays what its style makes it, losing at most a fixed label.
  if (format === "none") {
    if (numbering?.labelled.has(level) === true) context.warn("lists");
    return;
  }
  block.list = format === "bullet" ? "bullet" : "ordered";
  depth ??= Number(level);
  const nested = Number.isInteger(depth) && depth >= 1 && depth <= MAX_INDENT;
  if (nested) block.listLevel = depth;
  // The editor numbers each level in a style of its own, from 1: a list in that style loses nothing.
  if (format !== "bullet" && format !== "decimal" && format !== WORD_NUMBER_FORMATS[orderedListStyle(nested ? depth : 0)]) {
    context.warn("lists");
  }
  if (format !== "bullet" && (numbering?.starts.get(level) ?? 1) !== 1) context.warn("lists");
}

function applyIndent(node: XmlNode, block: BlockState): void {
  const left = twips(attribute(node, "left") ?? attribute(node, "start"));
  if (attribute(node, "firstLine") !== undefined || attribute(node, "hanging") !== undefined) block.indentApproximated = true;
  if (left === undefined) return;
  const indent = Math.min(MAX_INDENT, Math.max(0, Math.round(left / INDENT_TWIPS)));
  if (left !== indent * INDENT_TWIPS) block.indentApproximated = true;
  if (indent === 0) delete block.indent;
  else block.indent = indent;
}

function applyParagraphProperties(properties: XmlNode | undefined, block: BlockState, context: Context, fromStyle: boolean): void {
  if (properties === undefined) return;
  const { warn } = context;
  for (const node of elements(childrenOf(properties))) {
    const tag = tagOf(node)!;
    switch (tag) {
      case "jc": {
        const value = valueOf(node) ?? "";
        if (ALIGNMENTS.has(value)) {
          block.jc = value;
        } else {
          delete block.jc;
          warn("paragraph");
        }
        break;
      }
      case "ind":
        applyIndent(node, block);
        break;
      case "pageBreakBefore":
        block.pageBreak = isOn(node);
        break;
      case "bidi":
        block.rtl = isOn(node);
        break;
      case "outlineLvl": {
        const level = Number(valueOf(node));
        if (Number.isInteger(level) && level >= 0 && level <= 5) block.header = level + 1;
        else warn("styles");
        break;
      }
      case "numPr":
        applyNumbering(node, block, fromStyle);
        break;
      case "sectPr":
        warn("layout");
        break;
      default:
        if (!ACCEPTED_PARAGRAPH_PROPERTIES.has(tag)) warn("paragraph");
    }
  }
}

/**
 * The block formats of a paragraph, after its alignment and its conflicting formats are settled. A
 * list item's own indents are the list's geometry: its nesting is its numbering level.
 */
function blockFormats(block: BlockState, warn: Warn): Record<string, FormatValue> {
  const formats: Record<string, FormatValue> = {};
  const indent = block.list === undefined ? block.indent : block.listLevel;
  if (block.list === undefined && block.indentApproximated === true) warn("paragraph");
  let { header, blockquote, codeBlock } = block;
  if (block.list !== undefined && (header !== undefined || blockquote === true || codeBlock === true)) {
    warn("styles");
    header = undefined;
    blockquote = codeBlock = false;
  }
  if (codeBlock === true && (header !== undefined || blockquote === true)) {
    warn("styles");
    header = undefined;
    blockquote = false;
  }
  if (header !== undefined) formats["header"] = header;
  if (blockquote === true) formats["blockquote"] = true;
  if (codeBlock === true) formats["code-block"] = "plain";
  if (block.list !== undefined) formats["list"] = block.list;
  if (indent !== undefined) formats["indent"] = indent;
  const { jc, rtl } = block;
  if (jc === "both" || jc === "justify") formats["align"] = "justify";
  else if (jc === "center") formats["align"] = "center";
  // A right-to-left line starts at the right in Word and in the editor alike; set to its start it is right-aligned.
  else if (rtl === true ? jc === "left" || jc === "start" : jc === "right" || jc === "end") {
    formats["align"] = "right";
  }
  if (rtl === true) formats["direction"] = "rtl";
  if (block.pageBreak === true) formats["page-break"] = "before";
  return formats;
}

// --- Text and operations ---------------------------------------------------------------------------

function sameAttributes(a: Record<string, FormatValue> | undefined, b: Record<string, FormatValue> | undefined): boolean {
  const left = Object.keys(a ?? {});
  if (left.length !== Object.keys(b ?? {}).length) return false;
  return left.every((key) => b !== undefined && a![key] === b[key]);
}

class Operations {
  readonly ops: DocumentOperation[] = [];
  private length = 0;

  append(text: string, attributes: Record<string, FormatValue>): void {
    this.length += text.length;
    if (this.length > MAX_TEXT) throw new Error(DOCX_TOO_DENSE);
    const shown = Object.keys(attributes).length === 0 ? undefined : { ...attributes };
    const last = this.ops[this.ops.length - 1];
    if (last !== undefined && sameAttributes(last.attributes, shown)) {
      last.insert += text;
      return;
    }
    if (this.ops.length + 1 >= MAX_OPERATIONS) throw new Error(DOCX_TOO_DENSE);
    this.ops.push(shown === undefined ? { insert: text } : { insert: text, attributes: shown });
  }

  /**
   * When the operations end with an empty line after a line end and then a line that `isClosing`
   * takes, neither line with line formats, removes both lines. The last line's text may carry the
   * formats the file's defaults give every run.
   */
  dropClosingLines(isClosing: (line: string) => boolean): void {
    // The operations that hold the last three line ends.
    let first = this.ops.length;
    let ends = 0;
    while (first > 0 && ends < 3) {
      first -= 1;
      ends += this.ops[first]!.insert.split("\n").length - 1;
    }
    const held = this.ops.slice(first);
    const tail = held.map((op) => op.insert).join("");
    const last = tail.length - 1;
    const empty = tail.lastIndexOf("\n", last - 1);
    if (ends < 3 || tail[last] !== "\n" || tail[empty - 1] !== "\n") return;
    const holder = (index: number) => {
      let end = 0;
      return held.find((op) => (end += op.insert.length) > index)!;
    };
    if (holder(last).attributes !== undefined || holder(empty).attributes !== undefined) return;
    if (!isClosing(tail.slice(empty + 1, last))) return;
    let cut = tail.length - empty;
    this.length -= cut;
    while (cut > 0) {
      const op = this.ops[this.ops.length - 1]!;
      if (op.insert.length > cut) {
        op.insert = op.insert.slice(0, -cut);
        break;
      }
      cut -= op.insert.length;
      this.ops.pop();
    }
  }
}

// The body's state across paragraphs: the operations and a page break waiting for the next text.
interface Body {
  out: Operations;
  pendingBreak: boolean;
}

interface Line {
  block: Record<string, FormatValue>;
  hasText: boolean;
  pageBreak: boolean;
}

function endLine(body: Body, line: Line): void {
  const formats = line.pageBreak ? { ...line.block, "page-break": "before" } : line.block;
  body.out.append("\n", formats);
  line.hasText = false;
  line.pageBreak = false;
}

function appendText(body: Body, line: Line, text: string, formats: Record<string, FormatValue>): void {
  if (text === "") return;
  if (body.pendingBreak) {
    line.pageBreak = true;
    body.pendingBreak = false;
  }
  body.out.append(text, formats);
  line.hasText = true;
}

function pageBreak(body: Body, line: Line): void {
  if (line.hasText || body.pendingBreak) endLine(body, line);
  body.pendingBreak = true;
}

function lineBreak(body: Body, line: Line, warn: Warn): void {
  warn("paragraph");
  if (body.pendingBreak) {
    line.pageBreak = true;
    body.pendingBreak = false;
  }
  endLine(body, line);
}

interface Walk {
  context: Context;
  body: Body;
  line: Line;
  codeBlock: boolean;
  base: RunState;
}

function runState(walk: Walk, run: XmlNode): RunState {
  const state: RunState = { ...walk.base, formats: { ...walk.base.formats } };
  const properties = child(run, "rPr");
  for (const style of styleChain(walk.context, properties === undefined ? undefined : valueOf(child(properties, "rStyle")) ?? undefined)) {
    if (bringsProperties(walk.context, style)) applyRunProperties(style.run, state, walk.context.warn);
    if (style.name.toLowerCase().includes("penwiseinlinecode")) state.code = true;
  }
  applyRunProperties(properties, state, walk.context.warn);
  return state;
}

function textFormats(walk: Walk, state: RunState, link: string | undefined): Record<string, FormatValue> {
  const formats: Record<string, FormatValue> = { ...state.formats };
  if (state.code) formats["code"] = true;
  if (link !== undefined) formats["link"] = link;
  if (!walk.codeBlock) return formats;
  if (Object.keys(formats).some((name) => name !== "font" || formats[name] !== "monospace")) walk.context.warn("styles");
  return {};
}

function walkInline(walk: Walk, nodes: XmlNode[], state: RunState, link: string | undefined): void {
  const { warn } = walk.context;
  for (const node of nodes) {
    const tag = tagOf(node);
    if (tag === undefined || PROPERTY_ELEMENTS.has(tag)) continue;
    switch (tag) {
      case "r":
        walkInline(walk, childrenOf(node), runState(walk, node), link);
        break;
      case "t": {
        // Of the C0 controls the XML guard lets through, a carriage return is the one a document may not hold.
        const text = withoutControlCharacters(
          childrenOf(node)
            .map((piece) => piece.text ?? "")
            .join(""),
        );
        if (text === "") break;
        if (state.hidden) warn("hidden");
        else appendText(walk.body, walk.line, text, textFormats(walk, state, link));
        break;
      }
      case "tab":
        if (state.hidden) warn("hidden");
        else appendText(walk.body, walk.line, "\t", textFormats(walk, state, link));
        break;
      case "br":
      case "cr":
        if (tag === "br" && attribute(node, "type") === "page") pageBreak(walk.body, walk.line);
        else lineBreak(walk.body, walk.line, warn);
        break;
      case "hyperlink": {
        const id = attribute(node, "id");
        const target = id === undefined ? undefined : walk.context.links.get(id);
        if (target === undefined) warn("links");
        walkInline(walk, childrenOf(node), state, target);
        break;
      }
      case "drawing":
      case "pict":
        warn("images");
        break;
      case "del":
      case "moveFrom":
      case "delText":
        warn("annotations");
        break;
      case "instrText":
      case "fldChar":
        warn("fields");
        break;
      case "ins":
      case "moveTo":
        warn("annotations");
        walkInline(walk, childrenOf(node), state, link);
        break;
      case "sdt":
      case "fldSimple":
        warn("fields");
        walkInline(walk, childrenOf(node), state, link);
        break;
      default:
        if (OBJECTS.has(tag)) warn("objects");
        else if (ANNOTATION_MARKS.has(tag)) warn("annotations");
        else walkInline(walk, childrenOf(node), state, link);
    }
  }
}

/** The state a paragraph of one style starts from: its style chain, its block and its runs' base. */
interface StyledParagraph {
  chain: readonly Style[];
  block: Readonly<BlockState>;
  base: Readonly<RunState>;
}

// The same for every paragraph of the style, and what it warns of is warned once for all of them.
function styledParagraph(context: Context, id: string | undefined): StyledParagraph {
  const known = context.paragraphStyles.get(id);
  if (known !== undefined) return known;
  const base: RunState = { formats: {}, hidden: false, code: false };
  applyRunProperties(context.defaults, base, context.warn);
  const block: BlockState = {};
  const chain = styleChain(context, id);
  for (const style of chain) {
    if (bringsProperties(context, style)) {
      applyParagraphProperties(style.paragraph, block, context, true);
      applyRunProperties(style.run, base, context.warn);
    }
    const name = style.name.toLowerCase();
    const heading = HEADING_NAME.exec(name);
    if (heading !== null) block.header = Number(heading[1]);
    if (QUOTE_NAME.test(name)) block.blockquote = true;
    if (name.includes("penwisecodeblock")) block.codeBlock = true;
  }
  const styled = { chain, block, base };
  context.paragraphStyles.set(id, styled);
  return styled;
}

function paragraph(context: Context, body: Body, node: XmlNode): void {
  checkDeadline(context.deadline);
  const properties = child(node, "pPr");
  const styled = styledParagraph(context, properties === undefined ? undefined : valueOf(child(properties, "pStyle")));
  const base: RunState = { ...styled.base, formats: { ...styled.base.formats } };
  const block: BlockState = { ...styled.block };
  applyParagraphProperties(properties, block, context, false);
  resolveList(block, styled.chain, context);
  const line: Line = { block: blockFormats(block, context.warn), hasText: false, pageBreak: body.pendingBreak };
  body.pendingBreak = false;
  walkInline({ context, body, line, codeBlock: line.block["code-block"] !== undefined, base }, childrenOf(node), base, undefined);
  if (!body.pendingBreak) endLine(body, line);
}

function walkBody(context: Context, body: Body, nodes: XmlNode[]): void {
  for (const node of nodes) {
    const tag = tagOf(node);
    if (tag === undefined || PROPERTY_ELEMENTS.has(tag)) continue;
    switch (tag) {
      case "p":
        paragraph(context, body, node);
        break;
      case "tbl":
        context.warn("tables");
        walkBody(context, body, childrenOf(node));
        break;
      case "del":
      case "moveFrom":
        context.warn("annotations");
        break;
      case "ins":
      case "moveTo":
        context.warn("annotations");
        walkBody(context, body, childrenOf(node));
        break;
      case "sdt":
        context.warn("fields");
        walkBody(context, body, childrenOf(node));
        break;
      default:
        if (OBJECTS.has(tag)) context.warn("objects");
        else walkBody(context, body, childrenOf(node));
    }
  }
}

// --- Page setup and the document -------------------------------------------------------------------

/**
 * Settings of the final section that leave the page as the import lays it out: the defaults Word's
 * template and LibreOffice write (one column, a new-page section, protection off, horizontal
 * left-to-right text, the default grid) and the notes' own settings, since the notes are reported
 * lost on their own. In the only section, a continuous start (nothing comes before it) and page
 * numbers from 1 (the first page is page 1 anyway) change nothing either, nor does a different first
 * page, which only chooses among headers and footers; section breaks in the body and header or
 * footer parts are reported on their own.
 */
function setsNothing(node: XmlNode): boolean {
  switch (tagOf(node)) {
    case "cols":
      return twips(attribute(node, "num") ?? "1") === 1 && elements(childrenOf(node)).length <= 1;
    case "type":
      return ["nextPage", "continuous"].includes(valueOf(node) ?? "nextPage");
    case "formProt":
      return !isOn(node);
    case "textDirection":
      return valueOf(node) === "lrTb" || valueOf(node) === "tb";
    case "pgNumType": {
      const start = attribute(node, "start");
      return start === undefined || twips(start) === 1;
    }
    case "docGrid":
      return (attribute(node, "type") ?? "default") === "default";
    case "footnotePr":
    case "endnotePr":
    case "titlePg":
      return true;
    default:
      return false;
  }
}

function pageSetup(section: XmlNode | undefined, warn: Warn): PageLayout | undefined {
  if (section === undefined) return undefined;
  let size: XmlNode | undefined;
  let margins: XmlNode | undefined;
  for (const node of elements(childrenOf(section))) {
    const tag = tagOf(node);
    if (tag === "pgSz") size = node;
    else if (tag === "pgMar") margins = node;
    else if (!setsNothing(node)) warn("layout");
  }
  const gutter = margins === undefined ? undefined : attribute(margins, "gutter");
  if (gutter !== undefined && twips(gutter) !== 0) warn("layout");
  if (size === undefined && margins === undefined) return undefined;
  const read = (node: XmlNode | undefined, name: string) => (node === undefined ? undefined : twips(attribute(node, name)));
  try {
    return validatePageLayout({
      width: read(size, "w"),
      height: read(size, "h"),
      top: read(margins, "top"),
      right: read(margins, "right"),
      bottom: read(margins, "bottom"),
      left: read(margins, "left"),
    });
  } catch {
    warn("layout");
    return undefined;
  }
}

// Notes and comments parts are not named here: writers add them holding only the separator notes,
// and a real note or comment reaches the text only through the reference or mark the walk warns of.
function entryWarnings(names: readonly string[], warn: Warn): void {
  for (const name of names) {
    if (/^word\/(?:header|footer)[^/]*\.xml$/.test(name)) warn("layout");
    else if (name.startsWith("word/media/")) warn("images");
    else if (name.startsWith("word/embeddings/")) warn("objects");
  }
}

/**
 * The text language the program's own file was written in, from its default run language; another
 * writer's default is its user's setting rather than the text's language.
 */
function textLanguage(defaults: XmlNode | undefined): string {
  const tag = defaults === undefined ? undefined : valueOf(child(defaults, "lang"));
  const code = tag?.split("-")[0]!.toLowerCase();
  return isLanguageCode(code) ? code : "auto";
}

export interface ProjectedDocx {
  document: Document;
  warnings: string[];
}

/** A new document from a Word file's archive; throws a sentence on a fatal problem. */
export function projectDocx(archive: DocxArchive, fileName: string, environment: DocumentEnvironment, deadline: number): ProjectedDocx {
  const types = archive.xml.get("[Content_Types].xml") ?? "";
  const main = archive.xml.get("word/document.xml") ?? "";
  if (MACRO_TYPES.test(types) || archive.names.some((name) => MACRO_NAMES.test(name))) throw new Error(MACROS);
  if (!types.includes("wordprocessingml.document.main+xml") || !MAIN_NAMESPACES.some((space) => main.includes(space))) {
    throw new Error(NOT_WORD);
  }
  const parsed = new Map<string, XmlNode[]>();
  for (const [name, text] of archive.xml) parsed.set(name, parseXml(text, deadline, archive.encodings.get(name)));

  const kinds = new Set<WarningKind>();
  const warn: Warn = (kind) => {
    kinds.add(kind);
  };
  entryWarnings(archive.names, warn);
  const documentNode = parsed.get("word/document.xml")?.find((node) => tagOf(node) === "document");
  const bodyNode = documentNode === undefined ? undefined : child(documentNode, "body");
  if (bodyNode === undefined) throw new Error(NO_BODY);

  const { styles, defaults } = readStyles(parsed.get("word/styles.xml"));
  const ownExport = Object.values(NAMED_STYLES).every((id) => styles.has(id));
  const context: Context = {
    styles,
    chains: new Map(),
    paragraphStyles: new Map(),
    defaults,
    ownExport,
    links: readLinks(parsed.get("word/_rels/document.xml.rels"), warn),
    numbering: readNumbering(parsed.get("word/numbering.xml"), warn),
    warn,
    deadline,
  };
  const body: Body = { out: new Operations(), pendingBreak: false };
  walkBody(context, body, childrenOf(bodyNode));
  // The program's own file ends with its closing matter, an empty line and the disclosure line: the
  // export's, not the document's. The new document gets its own when it is exported, and one of as
  // many lines as the editor holds comes back whole. A line that credits AI models stays text: the
  // new document keeps no attribution, and that line is then all that tells of them.
  if (ownExport && !body.pendingBreak) body.out.dropClosingLines((line) => readDisclosure(line)?.credits === false);
  if (body.pendingBreak) body.out.append("\n", { "page-break": "before" });
  if (body.out.ops.length === 0) body.out.append("\n", {});
  const sections = childrenOf(bodyNode).filter((node) => tagOf(node) === "sectPr");
  const pageLayout = pageSetup(sections[sections.length - 1], warn);
  checkDeadline(deadline);

  const now = environment.now();
  const document = validateDocument({
    id: environment.newId(),
    title: docxTitle(fileName),
    delta: { ops: body.out.ops },
    createdAt: now,
    updatedAt: now,
    language: ownExport ? textLanguage(defaults) : "auto",
    origin: "imported",
    ...(pageLayout === undefined ? {} : { pageLayout }),
    attribution: emptyAttribution(),
  });
  return { document, warnings: [...kinds].map((kind) => WARNINGS[kind]) };
}
