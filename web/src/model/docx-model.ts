// The mapping of a stored document to the objects of the OOXML writer: runs, hyperlinks, headings,
// lists, named styles, the page and its sections, and the closing disclosure. The article presets
// add their page layout, outline, title and typography. The result is packed by the conversion
// worker; nothing here touches the DOM.
import {
  AlignmentType,
  Document as WordDocument,
  ExternalHyperlink,
  Header,
  HeadingLevel,
  LevelFormat,
  LineRuleType,
  PageNumber,
  PageOrientation,
  Paragraph,
  SectionType,
  Tab,
  TextRun,
  type ISectionOptions,
  type ParagraphChild,
} from "docx";
import { emptyAttribution } from "./attribution/index.ts";
import { disclosureText } from "./disclosure.ts";
import type { Document, DocumentOperation, PageLayout } from "./document-codec.ts";
import { FORMAT_SCOPES, isDocumentFormatName, isEditableFormatValue, type FormatValue } from "./document-formats.ts";
import { ARTICLE_LAYOUTS, isArticlePreset, type ArticleLayout, type ArticlePresetId } from "./export-presets.ts";
import { isLanguageCode } from "./languages.ts";
import { newsCitationText, visibleNewsSources } from "./news-provenance.ts";
import { DOCX_TOO_MANY_LINES, checkDeadline } from "./docx-archive.ts";
import { ListNumbering, WORD_NUMBER_FORMATS, orderedListStyle } from "./list-numbering.ts";
import { MAX_DOCUMENT_LINES } from "./print-document.ts";
import { StraightBody, runXml, type ListPlace, type ParagraphFormat, type RunFormat, type StraightParagraph } from "./docx-body.ts";

export const ARTICLE_WARNING =
  "Makale taslağını göndermeden önce yazar bilgilerini, atıfları ve hedef yayının biçim kurallarını kontrol et.";
export const BASIC_WARNING =
  "DOCX temel metin ve biçimleri taşır; ayrıntılı kaynak geçmişi ve kayıpsız ana kayıt için Penwise belgeni (.penw) koru.";
export const EMOJI_WARNING =
  "Emoji ve renkli simgelerin görünümü yazı tipine ve belge görüntüleyicisine bağlıdır. Metin DOCX içinde korunur; asıl kaydı .penw olarak sakla.";
export const FORMAT_WARNING = "Bazı eski veya desteklenmeyen biçimler DOCX’in temel görünümüne yaklaşık aktarıldı.";
export const LINE_BREAK_WARNING = "Satır sonları DOCX paragraf düzenine uyarlandı.";
export const LINK_WARNING = "Desteklenmeyen veya güvenli olmayan bağlantı hedefi kaldırıldı; görünen metin korundu.";
export const CHECK_LIST_WARNING = "Onay kutulu liste işaretleri DOCX’te madde işaretine dönüştürüldü.";

/** The ids of the named styles every DOCX of the program defines. */
export const NAMED_STYLES = Object.freeze({ quote: "PenwiseQuote", codeBlock: "PenwiseCodeBlock", inlineCode: "PenwiseInlineCode" });

const DESCRIPTION = "Yerel Penwise temel DOCX aktarımı";
const CREATOR = "Morvane";

const OUTLINE = {
  tr: ["Özet", "Anahtar kelimeler", "Giriş", "Yöntem", "Bulgular", "Tartışma", "Kaynakça"],
  en: ["Abstract", "Keywords", "Introduction", "Methods", "Results", "Discussion", "References"],
} as const;

const ARTICLE_HEADINGS: ReadonlySet<string> = new Set([
  ...OUTLINE.tr.map((heading) => heading.toLocaleLowerCase("tr")),
  ...OUTLINE.en.map((heading) => heading.toLowerCase()),
  "yöntemler",
  "sonuç",
  "conclusion",
  "conclusions",
  "index terms",
]);

const NUMBERED_PREFIX = /^(?:[IVX]+|\d+)\.\s+/;
const NOT_XML_TEXT = /[^\t\n\r\u0020-\ud7ff\ue000-\ufffd\u{10000}-\u{10ffff}]/gu;
const LINE_BREAKS = /\r\n?|\n/g;
const ENDS_LINE = /[\r\n]$/;
const PICTOGRAPHIC = /\p{Extended_Pictographic}/u;
const LINK_FORBIDDEN = /[\u0000-\u0020\u007f]/;
const HEADINGS = [
  HeadingLevel.HEADING_1,
  HeadingLevel.HEADING_2,
  HeadingLevel.HEADING_3,
  HeadingLevel.HEADING_4,
  HeadingLevel.HEADING_5,
  HeadingLevel.HEADING_6,
] as const;
/**
 * The styles by which the program's own file gives headings, quotes and code the look the editor
 * draws for them: read back, each stands for its format alone.
 */
export const LOOK_STYLES: ReadonlySet<string> = new Set([...HEADINGS, ...Object.values(NAMED_STYLES)]);
const SIZES: Readonly<Record<string, number>> = { small: 18, large: 36, huge: 60 };
const HEADING_SIZES = [40, 34, 29, 24, 20, 16];
const FONTS: Readonly<Record<string, string>> = { serif: "Times New Roman", monospace: "Courier New" };

type Attributes = Record<string, FormatValue>;

interface Run {
  text: string;
  /** Its formats, a link among them only when it is safe to write. */
  inline: Attributes;
}

interface Line {
  runs: Run[];
  text: string;
  block: Attributes;
}

export interface DocxModel {
  /** The Word file, its straight paragraphs in the places the library's document holds for them, by the same deadline. */
  pack: () => Promise<Uint8Array>;
  warnings: string[];
}

/** `value` with U+FFFD for each code point that may not stand in XML text (a control character a document stored earlier). */
export function xmlText(value: string): string {
  return value.replace(NOT_XML_TEXT, "\uFFFD");
}

/** An http, https or mailto address without credentials, spaces or control characters. */
export function isSafeHyperlink(link: string): boolean {
  if (LINK_FORBIDDEN.test(link)) return false;
  let url: URL;
  try {
    url = new URL(link);
  } catch {
    return false;
  }
  return ["http:", "https:", "mailto:"].includes(url.protocol) && url.username === "" && url.password === "";
}

function runFormat(inline: Attributes): RunFormat {
  const format: RunFormat = {};
  if (inline["bold"] === true) format.bold = true;
  if (inline["italic"] === true) format.italics = true;
  if (inline["underline"] === true) format.underline = { type: "single" };
  if (inline["strike"] === true) format.strike = true;
  const font = FONTS[String(inline["font"])];
  if (font !== undefined) format.font = font;
  const size = SIZES[String(inline["size"])];
  if (size !== undefined) format.size = size;
  if (typeof inline["color"] === "string") format.color = inline["color"].slice(1);
  if (typeof inline["background"] === "string") format.shading = { type: "clear", fill: inline["background"].slice(1), color: "auto" };
  if (inline["script"] === "sub") format.subScript = true;
  if (inline["script"] === "super") format.superScript = true;
  if (inline["code"] === true) format.style = NAMED_STYLES.inlineCode;
  return format;
}

/** A run as the library's components, for a paragraph the library writes itself. */
function libraryRun({ text, inline }: Run): ParagraphChild {
  const children: (string | Tab)[] = [];
  text.split("\t").forEach((piece, i) => {
    if (i > 0) children.push(new Tab());
    if (piece !== "") children.push(piece);
  });
  const run = new TextRun({ ...runFormat(inline), children });
  const link = inline["link"];
  return typeof link === "string" ? new ExternalHyperlink({ link, children: [run] }) : run;
}

/**
 * How many lines the export makes of `ops`: one per line feed, carriage return or pair of both, and
 * one more for text after the last or for no text at all.
 */
function lineCount(ops: readonly DocumentOperation[]): number {
  let breaks = 0;
  let open = true;
  for (const { insert } of ops) {
    breaks += insert.match(LINE_BREAKS)?.length ?? 0;
    if (insert !== "") open = !ENDS_LINE.test(insert);
  }
  return open || breaks === 0 ? breaks + 1 : breaks;
}

/**
 * The document's operations as lines: runs, the line's plain text and its block attributes. A
 * document of more lines than the editor holds is refused before any line is built.
 */
function documentLines(ops: readonly DocumentOperation[], deadline: number, warnings: Set<string>): Line[] {
  if (lineCount(ops) > MAX_DOCUMENT_LINES) throw new Error(DOCX_TOO_MANY_LINES);
  const lines: Line[] = [];
  let runs: Run[] = [];
  let text = "";
  const close = (block: Attributes) => {
    lines.push({ runs, text, block });
    runs = [];
    text = "";
  };
  for (const op of ops) {
    checkDeadline(deadline);
    const inline: Attributes = {};
    const block: Attributes = {};
    for (const [name, value] of Object.entries(op.attributes ?? {})) {
      if (!isDocumentFormatName(name) || !isEditableFormatValue(name, value)) {
        warnings.add(FORMAT_WARNING);
        continue;
      }
      (FORMAT_SCOPES[name] === "block" ? block : inline)[name] = value;
    }
    const link = inline["link"];
    const unsafeLink = typeof link === "string" && !isSafeHyperlink(link);
    if (unsafeLink) delete inline["link"];
    let insert = xmlText(op.insert);
    if (insert.includes("\r")) {
      warnings.add(LINE_BREAK_WARNING);
      insert = insert.replace(/\r\n?/g, "\n");
    }
    const pieces = insert.split("\n");
    pieces.forEach((piece, i) => {
      if (i > 0) close(block);
      if (piece === "") return;
      if (unsafeLink) warnings.add(LINK_WARNING);
      runs.push({ text: piece, inline });
      text += piece;
    });
  }
  if (runs.length > 0 || lines.length === 0) close({});
  return lines;
}

function outlineLines(english: boolean, preset: ArticlePresetId): Line[] {
  const headings: string[] = [...(english ? OUTLINE.en : OUTLINE.tr)];
  if (english && preset === "ieee") headings[1] = "Index Terms";
  return headings.flatMap((heading) => [
    { runs: [{ text: heading, inline: {} }], text: heading, block: { header: 1 } },
    { runs: [], text: "", block: {} },
  ]);
}

function isArticleHeading(text: string): boolean {
  const bare = text.replace(NUMBERED_PREFIX, "");
  return ARTICLE_HEADINGS.has(bare.toLowerCase()) || ARTICLE_HEADINGS.has(bare.toLocaleLowerCase("tr"));
}

function headingIs(text: string, names: readonly string[]): boolean {
  const lower = text.toLowerCase();
  const turkish = text.toLocaleLowerCase("tr");
  return names.some((name) => name === lower || name === turkish);
}

function paragraphFormat(
  line: Line,
  preset: ArticlePresetId | undefined,
  flags: { abstract: boolean; references: boolean },
  lists: ListNumbering,
  warnings: Set<string>,
): ParagraphFormat {
  const { block } = line;
  const text = line.text.trim();
  const list = typeof block["list"] === "string" ? block["list"] : undefined;
  let level: number | undefined = typeof block["header"] === "number" ? block["header"] : undefined;
  if (level === undefined && preset !== undefined && list === undefined && isArticleHeading(text)) level = 1;
  if (level !== undefined) {
    flags.abstract = headingIs(text, ["özet", "abstract"]);
    flags.references = headingIs(text, ["kaynakça", "references"]);
  }
  const options: ParagraphFormat = {};
  if (level !== undefined) options.heading = HEADINGS[level - 1]!;
  if (block["align"] === "center") options.alignment = "center";
  else if (block["align"] === "right") options.alignment = "right";
  else if (block["align"] === "justify") options.alignment = "both";
  else if (preset === "ieee" && level === undefined && list === undefined) options.alignment = "both";
  if (block["direction"] === "rtl") options.bidirectional = true;
  if (block["page-break"] === "before" || (preset === "apa7" && level !== undefined && flags.references)) {
    options.pageBreakBefore = true;
  }
  const indent = typeof block["indent"] === "number" ? block["indent"] : undefined;
  const quote = block["blockquote"] === true;
  const code = block["code-block"] !== undefined;
  // Each ordered list the editor numbers from 1 is an instance of its own, so that Word and
  // LibreOffice restart where the editor does and go on where it goes on.
  const place = lists.next(block);
  if (list !== undefined) {
    if (list === "checked" || list === "unchecked") warnings.add(CHECK_LIST_WARNING);
    options.numbering = place === undefined
      ? { reference: "penwise-bullet", level: indent ?? 0 }
      : { reference: "penwise-ordered", level: indent ?? 0, instance: place.list };
  } else if (indent !== undefined) {
    options.indent = { left: 360 * indent };
  } else if (preset === "apa7" && text !== "" && level === undefined && !flags.abstract && !quote && !code) {
    options.indent = flags.references ? { left: 720, hanging: 720 } : { firstLine: 720 };
  }
  if (quote) options.style = NAMED_STYLES.quote;
  else if (code) options.style = NAMED_STYLES.codeBlock;
  return options;
}

// The editor and the PDF give a list's markers 3em of room and step each level 3em in: 720 twips of
// the 12-point text. A marker stands right-aligned at the end of that room, half an em before its
// text, so that "1000." and "viii." stay whole and apart from the text.
const LIST_ROOM = 720;
const MARKER_GAP = 120;

function numberingLevels(ordered: boolean) {
  return Array.from({ length: 9 }, (_, level) => ({
    level,
    format: ordered ? WORD_NUMBER_FORMATS[orderedListStyle(level)] : LevelFormat.BULLET,
    text: ordered ? `%${level + 1}.` : "•",
    alignment: AlignmentType.RIGHT,
    style: { paragraph: { indent: { left: LIST_ROOM * (level + 1), hanging: MARKER_GAP } } },
  }));
}

/** The kinds of list an export's numbering defines. */
export const LIST_KINDS = [
  { reference: "penwise-bullet", levels: numberingLevels(false) },
  { reference: "penwise-ordered", levels: numberingLevels(true) },
];

function pageOf(layout: PageLayout | ArticleLayout) {
  const landscape = layout.width > layout.height;
  return {
    // The writer swaps width and height for a landscape page.
    size: landscape
      ? { width: layout.height, height: layout.width, orientation: PageOrientation.LANDSCAPE }
      : { width: layout.width, height: layout.height },
    margin: { top: layout.top, right: layout.right, bottom: layout.bottom, left: layout.left },
  };
}

function closingMatter(document: Document, deadline: number): Paragraph[] {
  const text = document.delta.ops.map((op) => op.insert).join("");
  const record = document.attribution ?? emptyAttribution();
  const paragraphs = [new Paragraph({}), new Paragraph({ children: [new TextRun(xmlText(disclosureText(record, text, document.origin)))] })];
  const sources = visibleNewsSources(document);
  if (sources.length > 0) {
    paragraphs.push(new Paragraph({}), new Paragraph({ children: [new TextRun("Haber kaynakları")] }));
    for (const source of sources) {
      checkDeadline(deadline);
      const run = new TextRun(xmlText(newsCitationText(source)));
      paragraphs.push(new Paragraph({ children: [new ExternalHyperlink({ link: source.sourceUrl, children: [run] })] }));
    }
  }
  return paragraphs;
}

// Each heading style carries its outline level: LibreOffice and the readers that build a navigator,
// a table of contents or PDF bookmarks go by the level, not by the style's name. Without a preset a
// heading looks as the editor draws it: bold, in the text's face and colour, its size the editor's
// for its level (1.65, 1.4 and 1.2 times the text, then 1, 0.83 and 0.67) of the 12-point text.
function defaultStyles(preset: ArticlePresetId | undefined, language: string | undefined) {
  const layout = preset === undefined ? undefined : ARTICLE_LAYOUTS[preset];
  const heading = (level: number) => {
    if (layout === undefined) return { run: { bold: true, size: HEADING_SIZES[level - 1]! }, paragraph: { outlineLevel: level - 1 } };
    return {
      run: { font: "Times New Roman", size: layout.size, bold: true, color: "202020" },
      paragraph: {
        outlineLevel: level - 1,
        keepNext: true,
        spacing: { line: layout.line, lineRule: LineRuleType.AUTO, before: preset === "apa7" ? 0 : 150, after: 0 },
        ...(preset === "apa7" && level === 1 ? { alignment: AlignmentType.CENTER } : {}),
      },
    };
  };
  const text = language === undefined ? {} : { language: { value: language } };
  return {
    document:
      layout === undefined
        ? { run: { font: "Arial", size: 24, ...text } }
        : {
            run: { font: "Times New Roman", size: layout.size, ...text },
            paragraph: { spacing: { line: layout.line, lineRule: LineRuleType.AUTO, before: 0, after: 0 } },
          },
    heading1: heading(1),
    heading2: heading(2),
    heading3: heading(3),
    heading4: heading(4),
    heading5: heading(5),
    heading6: heading(6),
  };
}

/**
 * The writer's document and the warnings for `document`, optionally as an article draft.
 * `deadline` is a `Date.now()` value, tested before each operation and each paragraph.
 */
export function buildDocxModel(document: Document, deadline: number, preset?: string): DocxModel {
  if (preset !== undefined && !isArticlePreset(preset)) throw new Error("DOCX şablonu geçersiz.");
  const warnings = new Set<string>();
  if (preset !== undefined) warnings.add(ARTICLE_WARNING);
  warnings.add(BASIC_WARNING);
  const title = xmlText(document.title);
  if (document.delta.ops.some((op) => PICTOGRAPHIC.test(op.insert))) warnings.add(EMOJI_WARNING);
  let lines = documentLines(document.delta.ops, deadline, warnings);
  const english = document.language === "en";

  if (preset !== undefined) {
    const first = lines.findIndex((line) => line.text.trim() !== "");
    if (first === -1) lines = outlineLines(english, preset);
    else if (title.trim() !== "" && title.trim() === lines[first]!.text.trim()) lines.splice(first, 1);
  }

  // A paragraph with a hyperlink is the library's to write, since the link adds a relationship;
  // every other paragraph is written straight, each run of them standing behind one marker.
  const flags = { abstract: false, references: false };
  const lists = new ListNumbering();
  const libraryLists: ListPlace[] = [];
  const straight = new StraightBody(LIST_KINDS);
  const body: Paragraph[] = [];
  let segment: StraightParagraph[] = [];
  const endSegment = () => {
    if (segment.length > 0) body.push(straight.marker(segment));
    segment = [];
  };
  for (const line of lines) {
    checkDeadline(deadline);
    const format = paragraphFormat(line, preset, flags, lists, warnings);
    if (line.runs.some((run) => run.inline["link"] !== undefined)) {
      if (format.numbering !== undefined) libraryLists.push(format.numbering);
      endSegment();
      body.push(new Paragraph({ ...format, children: line.runs.map(libraryRun) }));
    } else {
      segment.push({ format, runs: line.runs.map((run) => runXml(run.text, runFormat(run.inline))).join("") });
    }
  }
  endSegment();
  body.push(...closingMatter(document, deadline));

  const sections: ISectionOptions[] = [];
  if (preset === undefined) {
    const layout = document.pageLayout;
    sections.push({ properties: layout === undefined ? {} : { page: pageOf(layout) }, children: body });
  } else {
    const page = pageOf(preset === "elsevier-ai" && document.pageLayout !== undefined ? document.pageLayout : ARTICLE_LAYOUTS[preset]);
    const size = preset === "ieee" ? 48 : preset === "apa7" ? ARTICLE_LAYOUTS.apa7.size : 28;
    const heading = title.trim() !== "" ? title.trim() : english ? "Article title" : "Makale başlığı";
    const articleTitle = new Paragraph({
      alignment: AlignmentType.CENTER,
      keepNext: true,
      spacing: { after: preset === "ieee" ? 240 : 0 },
      children: [new TextRun({ text: heading, bold: true, size })],
    });
    if (preset === "ieee") {
      sections.push({ properties: { page }, children: [articleTitle] });
      sections.push({ properties: { page, type: SectionType.CONTINUOUS, column: { count: 2, space: 360 } }, children: body });
    } else {
      const headers = preset === "apa7"
        ? { default: new Header({ children: [new Paragraph({ alignment: AlignmentType.RIGHT, children: [new TextRun({ children: [PageNumber.CURRENT] })] })] }) }
        : undefined;
      sections.push({ properties: { page }, ...(headers ? { headers } : {}), children: [articleTitle, ...body] });
    }
  }

  const word = new WordDocument({
    creator: CREATOR,
    title,
    description: DESCRIPTION,
    styles: {
      default: defaultStyles(preset, isLanguageCode(document.language) ? document.language : undefined),
      paragraphStyles: [
        { id: NAMED_STYLES.quote, name: "Quote", paragraph: { indent: { left: 720 } } },
        { id: NAMED_STYLES.codeBlock, name: NAMED_STYLES.codeBlock, run: { font: "Courier New", size: 24 } },
      ],
      characterStyles: [{ id: NAMED_STYLES.inlineCode, name: NAMED_STYLES.inlineCode, run: { font: "Courier New" } }],
    },
    numbering: { config: LIST_KINDS },
    sections,
  });
  // A list with a paragraph the library writes is the library's to number; it is made beforehand, so
  // that the straight paragraphs of the same list name its id.
  for (const { reference, instance } of libraryLists) word.Numbering.createConcreteNumberingInstance(reference, instance ?? 0);
  return { pack: () => straight.pack(word, deadline), warnings: [...warnings] };
}
