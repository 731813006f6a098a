// The HTML projections of a stored document: the print page handed to the native print job, the
// standalone HTML file, the Blogger post body and the rich clipboard copy. All four share one walk
// over the document's operations, one escaping rule, one way of showing AI provenance (colours,
// dotted underlines or numbered notes, and a source line) and one set of limits; they differ in
// envelope, styling and notes. The walk builds an array of strings and counts its length as it
// goes, so that an oversized document fails before the whole output exists; it stops between runs
// of operations, so that a caller may let the page take keys while a long document is written.
import {
  MAX_CONTRIBUTIONS,
  MAX_TOKENS,
  attributedRanges,
  contributionLabel,
  creditLabel,
  emptyAttribution,
  sourceNoteNumbers,
  sourceSummaryForContributions,
  type AttributedRange,
  type Attribution,
  type Contribution,
  type Credit,
  type CreditSummary,
  type NoteNumbers,
  type Presentation,
} from "./attribution/index.ts";
import { environmentCredit } from "./disclosure.ts";
import { validatePageLayout, type Document } from "./document-codec.ts";
import { isEditableFormatValue, isStoredFormatValue, type DocumentFormatName, type FormatValue } from "./document-formats.ts";
import { isTextLanguage } from "./languages.ts";
import { ListNumbering, orderedListStyle } from "./list-numbering.ts";
import { newsCitationText, visibleNewsSources, type NewsSource } from "./news-provenance.ts";
import { inspectContribution, lineageLabel } from "./provenance-inspection.ts";
import { atOnce, type Steps } from "./steps.ts";
import { utf8ByteLength } from "./utf8.ts";

export type ProjectionTarget = "print" | "html" | "blogger" | "clipboard";

export interface Projection {
  /** The trimmed title, or "Başlıksız belge". */
  title: string;
  html: string;
  /** The plain-text twin of the clipboard copy; empty for the other targets. */
  text: string;
}

export const PRINT_MAX_TEXT = 2_000_000;
export const PRINT_MAX_OPS = 50_000;
export const PRINT_MAX_BLOCKS = 50_000;
/** The most lines a document may be given: the editor stays usable and the document printable. */
export const MAX_DOCUMENT_LINES = PRINT_MAX_BLOCKS;
/** The blocks a print page holds in one group: a page is drawn about as fast whether 100 or 1,000. */
export const PRINT_GROUP_BLOCKS = 200;
/** The largest print page, in UTF-8 bytes, that the page sends to the print command. */
export const PRINT_MAX_HTML = 32_000_000;
export const HTML_MAX_HTML = 8_000_000;
export const BLOGGER_MAX_HTML = 900_000;
export const CLIPBOARD_MAX_HTML = 32_000_000;

export const COLORS = Object.freeze(["#7451b8", "#2178a0", "#ac4c68", "#258474", "#b26a28", "#5969bf", "#8b4c97", "#567a32"]);

export const CSP =
  "default-src 'none'; script-src 'none'; style-src 'unsafe-inline'; img-src 'none'; font-src 'none'; " +
  "media-src 'none'; connect-src 'none'; object-src 'none'; frame-src 'none'; base-uri 'none'; form-action 'none'";

const INDENTS = [1, 2, 3, 4, 5, 6, 7, 8];

/** The inline styles that stand for the page classes in fragments, which carry no style sheet. */
export const HTML_STYLES: Readonly<Record<string, string>> = Object.freeze({
  "font-serif": "font-family:Georgia,serif",
  "font-monospace": "font-family:monospace",
  "size-small": "font-size:0.75em",
  "size-large": "font-size:1.5em",
  "size-huge": "font-size:2.5em",
  "align-center": "text-align:center",
  "align-right": "text-align:right",
  "align-justify": "text-align:justify",
  ...Object.fromEntries(INDENTS.map((level) => [`indent-${level}`, `margin-inline-start:${3 * level}em`])),
  "source-marker": "font-size:0.75em;vertical-align:super",
  "source-legend": "border-top:1px solid #b7b7b7;margin-top:1.5em;padding-top:0.7em;font-size:0.875em",
  swatch: "display:inline-block;width:0.8em;height:0.8em;margin-inline-end:0.4em;border:1px solid #777",
  "compatibility-note": "font-size:0.875em;color:#575757",
});

// Each stack names the TrueType faces a Linux system has for it (metric-compatible with Times New
// Roman, Arial and Courier New) before the generic family, so a PDF carries those fonts rather
// than whatever the generic family falls back to.
const SERIF = 'Georgia,"Times New Roman","Liberation Serif",serif';
const SANS = '"Liberation Sans",sans-serif';
const MONOSPACE = 'ui-monospace,Menlo,Consolas,"Liberation Mono",monospace';

// White space that a normal line would collapse or drop where it shows: two in a row, one at the
// start, a tab. Spaces at a line's end show in neither way.
const COLLAPSIBLE_SPACES = /^ |[ \t\r\f]{2}|[\t\r\f]/;

/** The style sheet of full pages. */
export const CSS = [
  "@page{size:A4;margin:20mm}",
  "*{box-sizing:border-box}",
  "html{color:#202020;background:white}",
  `body{margin:0;font:11pt/1.55 ${SERIF}}`,
  "h1,h2,h3,h4,h5,h6{line-height:1.25;break-after:avoid}",
  ...[22, 18, 15, 13, 12, 11].map((size, index) => `h${index + 1}{font-size:${size}pt}`),
  ".document-title{margin:0 0 1.1em}",
  "p,blockquote,pre{margin:0 0 .65em;min-height:1.55em}",
  "p,h1,h2,h3,h4,h5,h6,li,blockquote,pre{overflow-wrap:anywhere;orphans:2;widows:2}",
  // Only lines whose spaces would collapse keep them this way: WebKit lays preserved white space
  // out with overflow-wrap far more slowly, and a long document's print reaches its time limit.
  "pre,.keep-spaces{white-space:pre-wrap}",
  "blockquote{border-inline-start:3px solid #b7b7b7;padding-inline-start:1em;color:#444}",
  `pre,code,.font-monospace{font-family:${MONOSPACE}}`,
  "pre{padding:.6em;background:#f3f3f3;break-inside:auto}",
  "code{background:#f3f3f3}",
  `.font-serif{font-family:${SERIF}}`,
  ".size-small{font-size:.75em}",
  ".size-large{font-size:1.5em}",
  ".size-huge{font-size:2.5em}",
  ".align-center{text-align:center}",
  ".align-right{text-align:right}",
  ".align-justify{text-align:justify}",
  ...INDENTS.map((level) => `.indent-${level}{margin-inline-start:${3 * level}em}`),
  // A list keeps room for its markers as wide as the editor's, so that a number of four digits
  // stays whole on the page. A right-to-left item whose lines start at the right (aligned right or
  // justified) has that room and its level's indent on its right instead, where its marker stands
  // and its second line hangs under its text. Where an item's text does not start at the room's
  // edge (centred, right-aligned left to right, or, as list items take the alignment of their
  // list, a right-to-left item without an alignment of its own) its marker stands in the text's
  // line, beside it. The browser's own markers rather than counters in generated content: with
  // the thousands of items of a long document those took WebKit longer than a print may wait.
  "ul,ol{margin-block:0 .65em;padding-inline-start:2.8em}",
  "li{padding-inline-start:.2em;break-inside:auto}",
  // A level inside the item above it follows that item at once, as in the editor.
  "li ul,li ol{margin-block:0}",
  ...[0, ...INDENTS].map((level) => {
    const [list, inset] = [level === 0 ? "" : `.indent-${level} `, `${3 * level + 2.8}em`];
    return `${list}li[dir=rtl].align-right,${list}li[dir=rtl].align-justify{margin-inline:${inset} -${inset}}`;
  }),
  "li.align-center,li.align-right:not([dir=rtl]),li[dir=rtl]:not(.align-right):not(.align-justify){list-style-position:inside}",
  ...INDENTS.map((level) => `ol.indent-${level}{list-style-type:${orderedListStyle(level)}}`),
  // WebKit leaves out the content given to a marker, but draws a list style that is a string.
  '.checked{list-style-type:"☑  "}',
  '.unchecked{list-style-type:"☐  "}',
  "a{color:inherit;text-decoration:underline}",
  ".origin{text-decoration-line:underline;text-decoration-style:dotted;text-decoration-color:var(--origin);" +
    "text-decoration-thickness:1.5px;text-underline-offset:3px}",
  `.source-marker{font:8pt/1 ${SANS};vertical-align:super}`,
  `.source-legend{border-top:1px solid #aaa;margin-top:1.5em;padding-top:.7em;font:9pt/1.45 ${SANS};break-inside:auto}`,
  ".source-legend p{margin:0 0 .4em;min-height:0}",
  ".source-legend ol{padding-inline-start:1.6em}",
  ".source-legend li{white-space:normal}",
  ".swatch{display:inline-block;width:.8em;height:.8em;margin-inline-end:.4em;background:var(--origin);border:1px solid #777}",
  `.compatibility-note{font:9pt/1.4 ${SANS};color:#575757}`,
  "body{-webkit-print-color-adjust:exact;print-color-adjust:exact}",
].join("");

/**
 * The screen rules of the standalone file. Without popover support the notes stay plain links to
 * the source legend; with it, a note opens its details in place.
 */
export const STANDALONE_CSS = [
  ".source-popover-trigger,.source-popover{display:none}",
  "@media screen{body{max-width:48rem;margin:0 auto;padding:clamp(1rem,6vw,4rem) 1rem 3rem;font-size:1.05rem}",
  "pre{white-space:pre-wrap;overflow-wrap:anywhere}}",
  "@supports selector(:popover-open){",
  ".source-popover-trigger{display:inline;border:0;padding:0;background:none;font:inherit;color:inherit;" +
    "text-decoration:underline;cursor:pointer}",
  ".source-fallback{display:none}",
  ".source-popover:popover-open{display:block;max-width:min(32rem,100vw - 2rem);max-height:80vh;overflow:auto;" +
    "padding:1.3rem;border:1px solid #aaa;border-radius:8px;box-shadow:0 12px 40px #0003;background:white;" +
    "color:#202020;font:0.95rem/1.5 system-ui,sans-serif}}",
].join("");

interface TargetRules {
  /** A full page with a head and a style sheet, rather than one body fragment. */
  page: boolean;
  /** Notes link to their legend entries (and back) by ids. */
  linkedNotes: boolean;
  /** Runs of `PRINT_GROUP_BLOCKS` blocks are wrapped in a `div` each (see `Blocks`). */
  grouped: boolean;
  /**
   * A deeper level's list stands inside the item above it, as other programs and pastes read levels;
   * otherwise each level is a flat list of its own, moved in by its indent class.
   */
  nestedLists: boolean;
  /** Text limit in UTF-16 units, and in UTF-8 bytes too unless printing. */
  limit: number;
  limitSentence: string;
  label: string;
}

const TARGETS: Readonly<Record<ProjectionTarget, TargetRules>> = Object.freeze({
  print: {
    page: true,
    linkedNotes: false,
    grouped: true,
    nestedLists: false,
    limit: PRINT_MAX_HTML,
    limitSentence: "Yazdırma görünümü güvenli boyut sınırını aşıyor.",
    label: "yazdırma",
  },
  html: {
    page: true,
    linkedNotes: true,
    grouped: false,
    nestedLists: true,
    limit: HTML_MAX_HTML,
    limitSentence: "HTML çıktısı boyut sınırını aşıyor.",
    label: "HTML",
  },
  blogger: {
    page: false,
    linkedNotes: true,
    grouped: false,
    nestedLists: true,
    limit: BLOGGER_MAX_HTML,
    limitSentence: "Blogger için hazırlanan yazı boyut sınırını aşıyor.",
    label: "Blogger",
  },
  clipboard: {
    page: false,
    linkedNotes: false,
    grouped: false,
    nestedLists: true,
    limit: CLIPBOARD_MAX_HTML,
    limitSentence: "Pano çıktısı boyut sınırını aşıyor.",
    label: "pano",
  },
});

const BAD_TITLE = "Yazdırılacak belge başlığı geçersiz.";
const BAD_LANGUAGE = "Yazdırılacak belge dili geçersiz.";
const BAD_OPERATIONS = "Yazdırılacak belge çok yoğun veya geçersiz.";
const NOT_TEXT = "Bu yazdırma sürümü yalnız metin belgelerini destekler.";
const OVER_TEXT = "Yazdırılacak belge iki milyon karakter sınırını aşıyor.";
const BAD_FORMATS = "Yazdırılacak belgenin biçimleri geçersiz.";
const BAD_ATTRIBUTION = "Yazdırılacak kaynak izi geçersiz veya çok büyük.";
const OVER_BLOCKS = "Yazdırılacak belge elli bin paragraf sınırını aşıyor.";

const UNTITLED = "Başlıksız belge";
const MAX_TITLE = 200;
const FRAGMENT_STYLE = "font-family:Georgia,serif;color:#202020;line-height:1.95;white-space:pre-wrap;overflow-wrap:anywhere";
const PRESENTATIONS: ReadonlySet<unknown> = new Set(["color", "gray", "footnote"]);
const HEX_COLOUR = /^#[0-9a-f]{6}$/i;
const LINK_START = /^(?:https?:\/\/|mailto:)/i;
const LINK_FORBIDDEN = /[\p{Cc}\s]/u;
const LINK_PROTOCOLS: ReadonlySet<string> = new Set(["http:", "https:", "mailto:"]);
const ESCAPES: Readonly<Record<string, string>> = { "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" };
const SPECIAL = /[&<>"']/g;

type Formats = Partial<Record<DocumentFormatName, FormatValue>>;
type Fields = Record<string, unknown>;

export function escapeHtml(value: string): string {
  return value.replace(SPECIAL, (character) => ESCAPES[character]!);
}

/** An http, https or mailto address without white space, control characters or credentials. */
export function isSafeLink(value: unknown): value is string {
  if (typeof value !== "string" || !LINK_START.test(value) || LINK_FORBIDDEN.test(value)) return false;
  let url: URL;
  try {
    url = new URL(value);
  } catch {
    return false;
  }
  return LINK_PROTOCOLS.has(url.protocol) && url.username === "" && url.password === "";
}

/** The id prefix of a document's notes: FNV-1a over the code points of its id. */
export function sourcePrefix(documentId: string): string {
  let hash = 2166136261;
  for (const character of documentId) hash = Math.imul(hash ^ character.codePointAt(0)!, 16777619) >>> 0;
  return `morvane-source-${hash.toString(16).padStart(8, "0")}`;
}

function isRecord(value: unknown): value is Fields {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

interface CheckedInput {
  ops: { insert: string; attributes?: Record<string, FormatValue> }[];
  text: string;
  record: Attribution;
}

function checkedInput(document: Document): CheckedInput {
  const fields = document as unknown as Fields;
  const { title, language, delta } = fields;
  if (typeof title !== "string" || title.length > MAX_TITLE) throw new Error(BAD_TITLE);
  if (language !== undefined && !isTextLanguage(language)) throw new Error(BAD_LANGUAGE);
  if (!isRecord(delta) || !Array.isArray(delta["ops"]) || delta["ops"].length > PRINT_MAX_OPS) throw new Error(BAD_OPERATIONS);
  const ops = delta["ops"] as unknown[];
  let length = 0;
  for (const op of ops) {
    if (!isRecord(op) || typeof op["insert"] !== "string") throw new Error(NOT_TEXT);
    length += op["insert"].length;
    if (length > PRINT_MAX_TEXT) throw new Error(OVER_TEXT);
  }
  for (const op of ops as Fields[]) {
    const attributes = op["attributes"];
    if (attributes === undefined) continue;
    if (!isRecord(attributes) || !Object.entries(attributes).every(([name, value]) => isStoredFormatValue(name, value))) {
      throw new Error(BAD_FORMATS);
    }
  }
  const attribution = fields["attribution"];
  if (
    attribution !== undefined &&
    (!isRecord(attribution) ||
      !PRESENTATIONS.has(attribution["presentation"]) ||
      !Array.isArray(attribution["contributions"]) ||
      attribution["contributions"].length > MAX_CONTRIBUTIONS ||
      !Array.isArray(attribution["tokens"]) ||
      attribution["tokens"].length > MAX_TOKENS)
  ) {
    throw new Error(BAD_ATTRIBUTION);
  }
  const checkedOps = ops as CheckedInput["ops"];
  return {
    ops: checkedOps,
    text: checkedOps.map((op) => op.insert).join(""),
    record: (attribution as Attribution | undefined) ?? emptyAttribution(),
  };
}

interface Note {
  position: number;
  number: number;
  contribution: Contribution;
}

type ListKind = "ordered" | "bullet" | "check";

interface OpenList {
  key: string;
  tag: "ol" | "ul";
}

/** A list open in nested markup: its kind and level, and the line formats of its open item. */
interface NestedList {
  tag: "ol" | "ul";
  kind: ListKind;
  level: number;
  /** It carries a deeper level under no item of its own: its one item shows no marker. */
  carrier: boolean;
  item: Formats;
}

/** The provenance a projection shows: the visible ranges, their contributions and credits, a colour per model. */
interface Sources {
  presentation: Presentation;
  contributions: readonly Contribution[];
  ranges: AttributedRange[];
  byId: Map<string, Contribution>;
  /** A contribution's note number: its place in the record, from 1. */
  numberOf: Map<string, number>;
  summary: CreditSummary;
  noteNumbers: NoteNumbers;
  colourOf: (model: string) => string;
}

/** Notes that link to their legend entries: the id prefix, and the numbers marked in the text so far. */
interface NoteLinks {
  prefix: string;
  marked: Set<number>;
}

function pageLayoutRule(document: Document): string {
  if (document.pageLayout === undefined) return "";
  const { width, height, top, right, bottom, left } = validatePageLayout(document.pageLayout);
  const pt = (twips: number) => `${twips / 20}pt`;
  return `@page{size:${pt(width)} ${pt(height)};margin:${pt(top)} ${pt(right)} ${pt(bottom)} ${pt(left)}}`;
}

function listKind(value: FormatValue): ListKind {
  return value === "ordered" ? "ordered" : value === "bullet" ? "bullet" : "check";
}

/** "[n] [m] " before a credit's label, from the note numbers of its model. */
function noteNumberPrefix(numbers: ReadonlyMap<string, number[]>, credit: Credit): string {
  const list = numbers.get(credit.model);
  return list === undefined || list.length === 0 ? "" : `${list.map((number) => `[${number}]`).join(" ")} `;
}

function roleOf(contribution: Contribution): string {
  return contribution.kind !== "declared" && contribution.request.operation === "translate" ? "Çeviri" : "AI katkısı";
}

function lineageText(contribution: Contribution): string {
  if (contribution.kind === "declared") return "";
  let lineage = "";
  if (contribution.sourceModels !== undefined && contribution.sourceModels.length > 0) {
    lineage += ` · Kaynak modelleri ${contribution.sourceModels.map(lineageLabel).join(", ")}`;
  }
  if (contribution.translationModels !== undefined && contribution.translationModels.length > 0) {
    lineage += ` · Çeviri modelleri ${contribution.translationModels.map(lineageLabel).join(", ")}`;
  }
  return lineage;
}

/**
 * The output of one projection, counted as it is written, and its target's way of writing
 * classes and styles. Inline runs gather until their line ends and a block wraps them.
 */
class Output {
  readonly parts: string[] = [];
  /** False once a format, or a mix of line formats, could not be shown. */
  compatible = true;
  private length: number;
  private line: string[] = [];
  private lineText = "";

  constructor(
    readonly target: ProjectionTarget,
    readonly rules: TargetRules,
  ) {
    this.length = rules.page ? CSS.length + CSP.length : 0;
  }

  private count(written: string): void {
    this.length += written.length;
    if (this.length > this.rules.limit) throw new Error(this.rules.limitSentence);
  }

  emit(html: string): void {
    this.count(html);
    this.parts.push(html);
  }

  /** Adds a run's HTML; `text` is what it shows, for the white-space test of its line. */
  addInline(html: string, text = ""): void {
    this.count(html);
    this.line.push(html);
    this.lineText += text;
  }

  hasLine(): boolean {
    return this.line.length > 0;
  }

  /**
   * The runs of the line that ends, a line break for an empty one, counted as they came; and
   * whether collapsing its white space would change how it looks.
   */
  takeLine(): { content: string; keepsSpaces: boolean } {
    if (this.line.length === 0) this.addInline("<br>");
    const content = this.line.join("");
    const keepsSpaces = COLLAPSIBLE_SPACES.test(this.lineText);
    this.line = [];
    this.lineText = "";
    return { content, keepsSpaces };
  }

  emitBlock(open: string, content: string, close: string): void {
    this.count(open + close);
    this.parts.push(open + content + close);
  }

  /** Wraps the parts written from `start` on in `open` and `close`. */
  wrapFrom(start: number, open: string, close: string): void {
    this.count(open + close);
    this.parts[start] = open + this.parts[start]!;
    this.parts.push(close);
  }

  /** Classes and styles as pages write them; fragments carry no style sheet, so their classes become styles. */
  attributes(classes: readonly string[], styles: readonly string[]): string {
    if (this.rules.page) {
      return (classes.length > 0 ? ` class="${classes.join(" ")}"` : "") + (styles.length > 0 ? ` style="${styles.join(";")}"` : "");
    }
    const inline: string[] = [];
    for (const name of classes) {
      const style = HTML_STYLES[name];
      if (style !== undefined) inline.push(style);
    }
    inline.push(...styles);
    return inline.length > 0 ? ` style="${inline.join(";")}"` : "";
  }

  /** The formats that the editor itself writes; any other is dropped and noted. */
  shownFormats(values: Record<string, FormatValue> | undefined): Formats {
    const formats: Formats = {};
    if (values === undefined) return formats;
    for (const [name, value] of Object.entries(values)) {
      if (isEditableFormatValue(name, value) && (name !== "link" || isSafeLink(value))) {
        formats[name as DocumentFormatName] = value;
      } else {
        this.compatible = false;
      }
    }
    return formats;
  }
}

/** The visible ranges of the record and what the projection shows of their contributions. */
function sourcesOf(record: Attribution, text: string, target: ProjectionTarget): Sources {
  const ranges = attributedRanges(record, text);
  const activeIds = new Set(ranges.map((range) => range.contributionId));
  const summary = sourceSummaryForContributions(record, activeIds);
  const byId = new Map<string, Contribution>();
  const numberOf = new Map<string, number>();
  record.contributions.forEach((contribution, index) => {
    byId.set(contribution.id, contribution);
    numberOf.set(contribution.id, index + 1);
  });
  return {
    presentation: record.presentation,
    contributions: record.contributions,
    ranges,
    byId,
    numberOf,
    summary,
    noteNumbers: sourceNoteNumbers(record, activeIds),
    colourOf: modelColours(record, summary, target),
  };
}

/** Colours by model: every contribution's model, then (beyond print) the credited models. */
function modelColours(record: Attribution, summary: CreditSummary, target: ProjectionTarget): (model: string) => string {
  const modelIndex = new Map<string, number>();
  const addModel = (model: string) => {
    if (!modelIndex.has(model)) modelIndex.set(model, modelIndex.size);
  };
  for (const contribution of record.contributions) addModel(contribution.model);
  if (target !== "print") {
    for (const credit of summary.models) addModel(credit.model);
    for (const credit of summary.translators) addModel(credit.model);
  }
  const colours = new Map<string, string>();
  return (model: string): string => {
    let colour = colours.get(model);
    if (colour !== undefined) return colour;
    const index = modelIndex.get(model) ?? 0;
    if (record.presentation === "gray") {
      const count = modelIndex.size;
      const shade = count <= 1 ? 98 : Math.round(70 + (index * 58) / (count - 1));
      colour = `#${shade.toString(16).padStart(2, "0").repeat(3)}`;
    } else {
      const custom = record.modelColors !== undefined && Object.hasOwn(record.modelColors, model) ? record.modelColors[model] : undefined;
      colour = typeof custom === "string" && HEX_COLOUR.test(custom) ? custom : COLORS[index % COLORS.length]!;
    }
    colours.set(model, colour);
    return colour;
  };
}

/** With footnotes shown, a note after the last visible character of each attributed range. */
function footnotesOf(sources: Sources, text: string): Note[] {
  const notes: Note[] = [];
  if (sources.presentation !== "footnote") return notes;
  for (const range of sources.ranges) {
    const position = range.start + text.slice(range.start, range.end).trimEnd().length;
    const contribution = sources.byId.get(range.contributionId);
    if (position > 0 && contribution !== undefined) {
      notes.push({ position, number: sources.numberOf.get(range.contributionId)!, contribution });
    }
  }
  return notes;
}

/** One run of text with its inline formats, and the colour of the AI model that wrote it. */
function inlineRun(output: Output, piece: string, formats: Formats, aiColour: string | undefined): string {
  const { target, rules } = output;
  let html = escapeHtml(piece);
  if (formats.bold !== undefined) html = `<strong>${html}</strong>`;
  if (formats.italic !== undefined) html = `<em>${html}</em>`;
  if (formats.underline !== undefined) html = `<u>${html}</u>`;
  if (formats.strike !== undefined) html = `<s>${html}</s>`;
  if (formats.code !== undefined) html = `<code>${html}</code>`;
  if (formats.script === "sub") html = `<sub>${html}</sub>`;
  if (formats.script === "super") html = `<sup>${html}</sup>`;

  const classes: string[] = [];
  if (formats.font !== undefined) classes.push(`font-${formats.font}`);
  if (formats.size !== undefined) classes.push(`size-${formats.size}`);
  const styles: string[] = [];
  if (formats.color !== undefined && (aiColour === undefined || target === "print")) styles.push(`color:${formats.color}`);
  if (formats.background !== undefined) styles.push(`background-color:${formats.background}`);
  if (!rules.page && formats.code !== undefined) styles.push("font-family:monospace");
  if (classes.length > 0 || styles.length > 0) html = `<span${output.attributes(classes, styles)}>${html}</span>`;

  if (formats.link !== undefined) html = `<a href="${escapeHtml(String(formats.link))}" rel="noreferrer noopener">${html}</a>`;

  if (aiColour !== undefined) {
    html = target === "print" ? `<span class="origin" style="--origin:${aiColour}">${html}</span>` : `<span style="color:${aiColour}">${html}</span>`;
  }
  return html;
}

/** A note's number in the text; linked notes also lead to the legend (and, in the file, open a popover). */
function noteMarker(output: Output, note: Note, links: NoteLinks | undefined): string {
  const label = `[${note.number}]`;
  let inner = label;
  if (links !== undefined) {
    const { prefix, marked } = links;
    const id = marked.has(note.number) ? "" : ` id="${prefix}-ref-${note.number}"`;
    marked.add(note.number);
    const href = `#${prefix}-note-${note.number}`;
    inner =
      output.target === "html"
        ? `<span${id}><a href="${href}" class="source-fallback">${label}</a><button type="button" class="source-popover-trigger" ` +
          `popovertarget="${prefix}-popup-${note.number}" aria-label="Kaynak ${note.number} ayrıntıları">${label}</button></span>`
        : `<span${id}><a href="${href}" title="${escapeHtml(contributionLabel(note.contribution))}">${label}</a></span>`;
  }
  return `<sup${output.attributes(["source-marker"], [])}>${inner}</sup>`;
}

/**
 * Lines become blocks. The items of a list run of one kind and level share one list element: in
 * nested markup a deeper level's list stands inside the item above it, so that other programs and
 * pastes read its level; flat, each level is a list of its own moved in by its indent class. On a
 * grouped target each run of `PRINT_GROUP_BLOCKS` blocks is wrapped in a `div`: WebKit draws every
 * printed page by walking all the children of the block that holds it, so a document of 50,000
 * lines side by side costs time in the square of its length. A group never ends inside a list or
 * after a heading, which its `break-after:avoid` keeps with the block after it; the blocks after
 * the last full group stay as they are, so a short document is written as before.
 */
class Blocks {
  count = 0;
  private openList: OpenList | undefined;
  /** The lists open in nested markup, the outermost first, each with its item still open. */
  private readonly nested: NestedList[] = [];
  private readonly numbering = new ListNumbering();
  private groupStart: number;
  private groupBlocks = 0;

  constructor(private readonly output: Output) {
    this.groupStart = output.parts.length;
  }

  closeLists(): void {
    if (this.openList !== undefined) this.output.emit(`</${this.openList.tag}>`);
    this.openList = undefined;
    while (this.nested.length > 0) this.closeNested();
  }

  private closeNested(): void {
    this.output.emit(`</li></${this.nested.pop()!.tag}>`);
  }

  /** Ends the current line as a block with the line formats `formats`. */
  close(formats: Formats): void {
    const { output } = this;
    const { target, rules } = output;
    this.count += 1;
    this.groupBlocks += 1;
    if (this.count > PRINT_MAX_BLOCKS) throw new Error(OVER_BLOCKS);
    const { list, header, blockquote, align, indent, direction } = formats;
    const codeBlock = formats["code-block"];
    if ([list, codeBlock, header, blockquote].filter((value) => value !== undefined).length > 1) output.compatible = false;
    const classes: string[] = [];
    if (align !== undefined) classes.push(`align-${align}`);
    const pageBreak = rules.page && formats["page-break"] === "before" ? ["break-before:page"] : [];
    const dir = direction === "rtl" ? ' dir="rtl"' : "";
    const { content, keepsSpaces } = output.takeLine();
    if (keepsSpaces && rules.page) classes.push("keep-spaces");
    const place = this.numbering.next(formats);

    if (list !== undefined) {
      const kind = listKind(list);
      const level = typeof indent === "number" ? indent : 0;
      const start = place === undefined ? "" : ` start="${place.number}"`;
      if (rules.nestedLists) this.openNestedItem(kind, level, start);
      else this.openFlatList(kind, level, start);
      if (kind === "check") classes.push(String(list));
      const styles = target === "clipboard" ? ["white-space:pre-wrap"] : pageBreak;
      // A fragment's marker stands outside its item, at the list's left edge: a centred or
      // right-aligned item and a right-to-left one take it into their line, beside their text.
      if (!rules.page && (align === "center" || align === "right" || direction === "rtl")) styles.push("list-style-position:inside");
      // A fragment carries no class: its check item says its state as the editor's own markup does,
      // and shows it in its text.
      const state = kind === "check" && !rules.page ? ` data-list="${String(list)}"` : "";
      const mark = state === "" ? "" : list === "checked" ? "☑ " : "☐ ";
      output.emitBlock(`<li${output.attributes(classes, styles)}${dir}${state}>${mark}`, content, rules.nestedLists ? "" : "</li>");
      if (rules.nestedLists) this.nested[this.nested.length - 1]!.item = formats;
      return;
    }

    this.closeLists();
    const heading = codeBlock === undefined && header !== undefined;
    const tag = codeBlock !== undefined ? "pre" : heading ? `h${header}` : blockquote !== undefined ? "blockquote" : "p";
    if (indent !== undefined) classes.push(`indent-${indent}`);
    const lineStyles =
      target === "clipboard" || (target === "blogger" && codeBlock !== undefined) ? ["white-space:pre-wrap"] : pageBreak;
    output.emitBlock(`<${tag}${output.attributes(classes, lineStyles)}${dir}>`, content, `</${tag}>`);
    if (rules.grouped && !heading && this.groupBlocks >= PRINT_GROUP_BLOCKS) {
      output.wrapFrom(this.groupStart, "<div>", "</div>");
      this.groupStart = output.parts.length;
      this.groupBlocks = 0;
    }
  }

  /** Opens a flat list for an item of `kind` at `level` unless the list open is one. */
  private openFlatList(kind: ListKind, level: number, start: string): void {
    const { output } = this;
    const key = `${kind}:${level}`;
    if (this.openList?.key === key) return;
    this.closeLists();
    const tag = kind === "ordered" ? "ol" : "ul";
    const listClasses = level === 0 ? [] : [`indent-${level}`];
    // Fragments carry no style sheet: their lists name the editor's markers themselves.
    const markers = listMarkers(kind, level, output.rules);
    const listStyles = output.rules.page || markers === "disc" || markers === "decimal" ? [] : [`list-style-type:${markers}`];
    output.emit(`<${tag}${output.attributes(listClasses, listStyles)}${start}>`);
    this.openList = { key, tag };
  }

  /**
   * Ends the item open at `level` or deeper and opens the lists an item of `kind` at `level` stands
   * in. A level with no item above it in the document is carried by an item without a marker.
   */
  private openNestedItem(kind: ListKind, level: number, start: string): void {
    const { output, nested } = this;
    const { rules } = output;
    for (let top = nested.at(-1); top !== undefined && (top.level > level || (top.level === level && (top.kind !== kind || top.carrier))); top = nested.at(-1)) {
      this.closeNested();
    }
    const top = nested.at(-1);
    if (top?.level === level) {
      output.emit("</li>");
      return;
    }
    for (let at = (top?.level ?? -1) + 1; at <= level; at += 1) {
      const carrier = at < level;
      const above = nested.at(-1)?.item ?? {};
      const tag = kind === "ordered" ? "ol" : "ul";
      const markers = listMarkers(kind, at, rules);
      // A list inside an item takes on its markers, alignment and direction: it names its own.
      const styles = markers !== undefined && (at > 0 || (markers !== "disc" && markers !== "decimal")) ? [`list-style-type:${markers}`] : [];
      // "left" first, for readers that know no "start" (LibreOffice).
      if (above.align !== undefined) styles.push("text-align:left", "text-align:start");
      if (above.align === "center" || above.align === "right" || above.direction === "rtl") styles.push("list-style-position:outside");
      const dir = above.direction === "rtl" ? ' dir="ltr"' : "";
      output.emit(`<${tag}${output.attributes([], styles)}${dir}${carrier ? "" : start}>`);
      nested.push({ tag, kind, level: at, carrier, item: {} });
      if (carrier) output.emit(`<li${output.attributes([], ["list-style-type:none"])}>`);
    }
  }
}

/**
 * The markers of a list of `kind` at `level` as the editor shows them; none named for a page's
 * check list, whose items' classes give theirs.
 */
function listMarkers(kind: ListKind, level: number, rules: TargetRules): string | undefined {
  if (kind === "ordered") return orderedListStyle(level);
  if (kind === "bullet") return "disc";
  return rules.page ? undefined : "none";
}

// How many operations the walk writes in one step.
const OPS_PER_STEP = 256;

/** The walk over the operations: pieces end at line ends, at the edges of attributed ranges and at note positions. */
function* writeBody(
  output: Output,
  ops: CheckedInput["ops"],
  sources: Sources,
  notes: readonly Note[],
  links: NoteLinks | undefined,
): Steps<void> {
  const { ranges, byId, presentation, colourOf } = sources;
  const blocks = new Blocks(output);
  let position = 0;
  let rangeIndex = 0;
  let noteIndex = 0;
  for (const [at, op] of ops.entries()) {
    if (at % OPS_PER_STEP === OPS_PER_STEP - 1) yield;
    const formats = output.shownFormats(op.attributes);
    const insert = op.insert;
    let offset = 0;
    while (offset < insert.length) {
      if (insert.charCodeAt(offset) === 10) {
        blocks.close(formats);
        offset += 1;
        position += 1;
        continue;
      }
      const lineEnd = insert.indexOf("\n", offset);
      let end = lineEnd < 0 ? insert.length : lineEnd;
      while (rangeIndex < ranges.length && ranges[rangeIndex]!.end <= position) rangeIndex += 1;
      const next = ranges[rangeIndex];
      let range: AttributedRange | undefined;
      if (next !== undefined) {
        if (next.start <= position) {
          range = next;
          end = Math.min(end, offset + next.end - position);
        } else {
          end = Math.min(end, offset + next.start - position);
        }
      }
      const note = notes[noteIndex];
      if (note !== undefined && note.position > position) end = Math.min(end, offset + note.position - position);
      const piece = insert.slice(offset, end);
      const contribution = range === undefined ? undefined : byId.get(range.contributionId);
      const aiColour = contribution !== undefined && presentation !== "footnote" ? colourOf(contribution.model) : undefined;
      output.addInline(inlineRun(output, piece, formats, aiColour), piece);
      position += piece.length;
      offset = end;
      while (noteIndex < notes.length && notes[noteIndex]!.position <= position) {
        output.addInline(noteMarker(output, notes[noteIndex++]!, links));
      }
    }
  }
  if (output.hasLine() || blocks.count === 0) blocks.close({});
  blocks.closeLists();
}

/** The source legend: the environment's credit, then the cited notes or the credits by role, news sources, a compatibility note. */
function writeSourceLegend(
  output: Output,
  document: Document,
  sources: Sources,
  cited: readonly Contribution[],
  links: NoteLinks | undefined,
  newsSources: readonly NewsSource[],
): void {
  const { rules } = output;
  const { presentation, summary, noteNumbers, colourOf, numberOf } = sources;
  const creditGroup = (label: string, list: readonly Credit[], numbers: ReadonlyMap<string, number[]>): string | undefined => {
    if (list.length === 0) return undefined;
    const items = list.map((credit) => {
      const label = escapeHtml(noteNumberPrefix(numbers, credit) + creditLabel(credit));
      if (presentation === "footnote") return label;
      const colour = colourOf(credit.model);
      return `<span${output.attributes(["swatch"], [rules.page ? `--origin:${colour}` : `background-color:${colour}`])}></span>${label}`;
    });
    return `${label} (${items.join(", ")})`;
  };
  const legendItems = [escapeHtml(environmentCredit(document.origin))];
  if (links !== undefined) {
    const { prefix } = links;
    for (const contribution of cited) {
      const number = numberOf.get(contribution.id)!;
      legendItems.push(
        `<span id="${prefix}-note-${number}">[${number}] ${roleOf(contribution)} (${escapeHtml(contributionLabel(contribution))})` +
          `${escapeHtml(lineageText(contribution))} <a href="#${prefix}-ref-${number}" aria-label="Metindeki ${number} numaralı dipnota dön">↩</a></span>`,
      );
    }
  } else {
    for (const group of [
      creditGroup("AI katkısı", summary.models, noteNumbers.models),
      creditGroup("Çeviri", summary.translators, noteNumbers.translators),
    ]) {
      if (group !== undefined) legendItems.push(group);
    }
  }
  const legendTag = rules.page ? "footer" : "div";
  output.emit(`<${legendTag}${output.attributes(["source-legend"], [])} aria-label="Kaynak bilgisi"><p>${legendItems.join(" · ")}</p>`);
  if (newsSources.length > 0) {
    output.emit("<p>Haber kaynakları</p><ul>");
    for (const source of newsSources) {
      output.emit(`<li><a href="${escapeHtml(source.sourceUrl)}" rel="noreferrer noopener">${escapeHtml(newsCitationText(source))}</a></li>`);
    }
    output.emit("</ul>");
  }
  if (!output.compatible) {
    output.emit(
      `<p${output.attributes(["compatibility-note"], [])}>Bazı eski biçimler ${rules.label} görünümünde gösterilemedi. ` +
        "Düzenlenebilir asıl belge Penwise dosyasıdır.</p>",
    );
  }
  output.emit(`</${legendTag}>`);
}

/** The standalone file's popovers: the details of each cited contribution, opened from its notes. */
function writeSourcePopovers(
  output: Output,
  document: Document,
  text: string,
  sources: Sources,
  cited: readonly Contribution[],
  prefix: string,
): void {
  const context = { text, ranges: sources.ranges };
  for (const contribution of cited) {
    const number = sources.numberOf.get(contribution.id)!;
    const popup = `${prefix}-popup-${number}`;
    const rows = inspectContribution(contribution, document, context)?.rows ?? [];
    output.emit(
      `<div id="${popup}" class="source-popover" popover="auto" role="group" aria-label="Kaynak ${number} ayrıntıları">` +
        `<p><strong>[${number}]</strong> ${roleOf(contribution)} (${escapeHtml(contributionLabel(contribution))})</p>` +
        rows.map((row) => `<p><strong>${escapeHtml(row.label)}</strong> ${escapeHtml(row.value)}</p>`).join("") +
        `<button type="button" popovertarget="${popup}" popovertargetaction="hide">Kapat</button></div>`,
    );
  }
}

/**
 * The written parts in their envelope: a page with its head, or a fragment. The envelope was not
 * counted as the parts were, so the whole text is measured here.
 */
function enveloped(output: Output, document: Document, title: string, layoutRule: string): string {
  const { target, rules } = output;
  const language = document.language === undefined || document.language === "auto" ? "und" : document.language;
  const head = rules.page
    ? `<!doctype html><html lang="${escapeHtml(language)}"><head><meta charset="utf-8">` +
      `<meta http-equiv="Content-Security-Policy" content="${escapeHtml(CSP)}"><meta name="referrer" content="no-referrer">` +
      (target === "html" ? '<meta name="viewport" content="width=device-width, initial-scale=1">' : "") +
      `<title>${escapeHtml(title)}</title><style>${CSS}${layoutRule}${target === "html" ? STANDALONE_CSS : ""}</style></head>` +
      `<body><h1 class="document-title">${escapeHtml(title)}</h1><main>`
    : `<div lang="${escapeHtml(language)}" style="${FRAGMENT_STYLE}">` +
      (target === "clipboard" ? `<h1 style="font-size:1.5em">${escapeHtml(title)}</h1>` : "");
  let html = head + output.parts.join("") + (rules.page ? "</body></html>" : "</div>");
  // A NUL stored before imports replaced it would make the back end refuse a print or a post.
  html = html.replaceAll("\0", "\uFFFD");
  if (html.length > rules.limit || (target !== "print" && utf8ByteLength(html) > rules.limit)) throw new Error(rules.limitSentence);
  return html;
}

/** Projects `document` for `target`; throws the Turkish sentence of the first rule it breaks. */
export function projectDocument(document: Document, target: ProjectionTarget): Projection {
  return atOnce(projectionSteps(document, target));
}

function* projectionSteps(document: Document, target: ProjectionTarget): Steps<Projection> {
  const { ops, text, record } = checkedInput(document);
  const output = new Output(target, TARGETS[target]);
  const layoutRule = output.rules.page ? pageLayoutRule(document) : "";
  const newsSources = visibleNewsSources(document);
  const title = document.title.trim() === "" ? UNTITLED : document.title.trim();
  const sources = sourcesOf(record, text, target);
  const notes = footnotesOf(sources, text);
  const links: NoteLinks | undefined =
    output.rules.linkedNotes && notes.length > 0 ? { prefix: sourcePrefix(document.id), marked: new Set() } : undefined;

  yield* writeBody(output, ops, sources, notes, links);
  if (output.rules.page) output.emit("</main>");
  const cited =
    links === undefined ? [] : sources.contributions.filter((contribution) => links.marked.has(sources.numberOf.get(contribution.id)!));
  writeSourceLegend(output, document, sources, cited, links, newsSources);
  if (target === "html" && links !== undefined) writeSourcePopovers(output, document, text, sources, cited, links.prefix);
  const html = enveloped(output, document, title, layoutRule);

  const { summary, noteNumbers } = sources;
  const plain =
    target === "clipboard" ? clipboardText({ title, text, notes, summary, noteNumbers, origin: document.origin, newsSources }) : "";
  return { title, html, text: plain };
}

interface ClipboardParts {
  title: string;
  text: string;
  notes: readonly Note[];
  summary: CreditSummary;
  noteNumbers: NoteNumbers;
  origin: string | undefined;
  newsSources: readonly NewsSource[];
}

/** The plain-text twin of the clipboard copy: title, text with its note marks, source line, citations. */
function clipboardText({ title, text, notes, summary, noteNumbers, origin, newsSources }: ClipboardParts): string {
  const pieces: string[] = [];
  let cursor = 0;
  for (const note of notes) {
    pieces.push(text.slice(cursor, note.position), `[${note.number}]`);
    cursor = note.position;
  }
  pieces.push(text.slice(cursor));
  const groups = [environmentCredit(origin)];
  for (const [label, list, numbers] of [
    ["AI katkısı", summary.models, noteNumbers.models],
    ["Çeviri", summary.translators, noteNumbers.translators],
  ] as const) {
    if (list.length > 0) groups.push(`${label} (${list.map((credit) => noteNumberPrefix(numbers, credit) + creditLabel(credit)).join(", ")})`);
  }
  const parts = [title, pieces.join("").replace(/\n+$/, ""), groups.join(" · ")];
  if (newsSources.length > 0) {
    parts.push(["Haber kaynakları", ...newsSources.map((source) => `${newsCitationText(source)} — ${source.sourceUrl}`)].join("\n"));
  }
  return `${parts.filter((part) => part !== "").join("\n\n").replaceAll("\0", "\uFFFD")}\n`;
}

export function renderPrintDocument(document: Document): string {
  return atOnce(printDocumentSteps(document));
}

/** The print page in steps (see `inSteps`). */
export function* printDocumentSteps(document: Document): Steps<string> {
  return (yield* projectionSteps(document, "print")).html;
}

export function renderBloggerDocument(document: Document): { title: string; html: string } {
  const { title, html } = projectDocument(document, "blogger");
  return { title, html };
}
