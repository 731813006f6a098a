// WebKit's parser keeps at most 512 elements open: past that it closes the innermost before it
// opens the next, and the elements of deeper markup become siblings. Two kinds of element escape
// that limit. A formatting element (b, i, a, font…) it closes so it opens again, one level deeper,
// for what follows; the parts of a table nest as deep as the markup nests them. Markup that nests
// these tens of thousands of levels deep (`<span><b>` or `<table><tr><td>` again and again) so
// becomes a tree as deep as the markup: the parser takes time in the square of its depth for the
// formatting (26 seconds for 100,000 levels of `<span><b>`), the library's table matcher for the
// tables (39 seconds for 30,000), and the library's walk up a text's parents then runs out of
// stack and loses the whole paste. These elements nested deeper than `DEEPEST_TAKEN` elements are
// not taken: their text, and the formats and lines of the elements around them, are.
//
// The markup is read by the HTML tokenizer itself, told what tree construction would tell it (which
// elements hold raw text, where foreign content allows CDATA), so a tag is left out only where the
// page's parser sees that tag. Depth is counted as tree construction nests elements, with one stack
// entry per open element and, for each name, the places it is open, so that every token costs
// constant time beyond the elements it closes: an end tag closes only an open element not walled
// off from it, a self-closing slash closes only a foreign element, a table's part closes what is
// open in the table back to it, and a table outside a cell ends the table it is in. Elements that
// nest nothing and the paragraphs, list items and table rows and cells their siblings close are not
// counted, so a long page of unclosed paragraphs is not taken for deep nesting. A tag without which
// the parser would read what follows otherwise (one read in foreign content, a table before any
// text, a template's table parts) is kept. Markup that nests none of the elements that escape the
// limit that deep is left as it is.
import { foreignContent, html, type Token, Tokenizer, TokenizerMode, type TokenHandler } from "parse5";

/** The deepest a formatting element or a table's part can lie in markup for it to be taken. */
export const DEEPEST_TAKEN = 256;

const { NS, SPECIAL_ELEMENTS } = html;
type Namespace = html.NS;
type TagToken = Token.TagToken;
type TokenizerState = (typeof TokenizerMode)[keyof typeof TokenizerMode];

const FORMATTING = ["a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike", "strong", "tt", "u"];
const TABLE_PARTS = new Set(["caption", "col", "colgroup", "table", "tbody", "td", "tfoot", "th", "thead", "tr"]);
/** The elements that escape the limit, each left out where it lies deeper than `DEEPEST_TAKEN`. */
export const PAST_THE_LIMIT: ReadonlySet<string> = new Set([...FORMATTING, ...TABLE_PARTS]);
const VOID = new Set(["area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr", "image", "img", "input", "keygen", "link", "meta", "param", "source", "track", "wbr"]);
// Elements the parser closes when a sibling of their kind begins.
const CLOSED_BY_SIBLINGS = new Set(["caption", "colgroup", "dd", "dt", "li", "optgroup", "option", "p", "rb", "rp", "rt", "rtc", "tbody", "td", "tfoot", "th", "thead", "tr"]);
const NOT_NESTED = new Set([...VOID, ...CLOSED_BY_SIBLINGS, "body", "head", "html"]);
const RAW_TEXT = new Map<string, TokenizerState>([
  ...["title", "textarea"].map((name) => [name, TokenizerMode.RCDATA] as const),
  ...["iframe", "noembed", "noframes", "style", "xmp"].map((name) => [name, TokenizerMode.RAWTEXT] as const),
  ["script", TokenizerMode.SCRIPT_DATA],
  ["plaintext", TokenizerMode.PLAINTEXT],
]);
const CELLS = new Set(["caption", "td", "th"]);
const HEADINGS = new Set(["h1", "h2", "h3", "h4", "h5", "h6"]);
const BLOCKS = ["address", "article", "aside", "blockquote", "center", "details", "dialog", "dir", "div", "dl", "fieldset", "figcaption", "figure", "footer", "form", "header", "hgroup", "listing", "main", "menu", "nav", "ol", "pre", "search", "section", "summary", "ul", ...HEADINGS];
// The start tags that close an open paragraph, and the end tags that close their element only when
// no element that bounds a scope lies above it.
const CLOSE_A_PARAGRAPH = new Set([...BLOCKS, "hr", "p", "plaintext", "table", "xmp"]);
const SCOPE_BOUNDS = new Set(["applet", "marquee", "object", "table", "template"]);
const CLOSED_IN_SCOPE = new Set([...BLOCKS, ...SCOPE_BOUNDS, "button"]);
// Start tags that close the `select` they appear in before they are read again; in a table's
// `select`, its parts do too. Every other start tag but a script's or a template's is ignored there.
const CLOSE_A_SELECT = new Set(["input", "keygen", "textarea"]);
const READ_IN_A_SELECT = new Set(["script", "template"]);
const MATH_GLYPHS = new Set(["mglyph", "malignmark"]);
// Stands for a left-out tag between text that would run into what follows it and what follows: a
// `<`, a character reference's start (`&not`) or a carriage return reads the same with it as it did
// before the tag.
const SEPARATOR = "<!---->";

const LESS_THAN = 0x3c;
const CARRIAGE_RETURN = 0x0d;
const AMPERSAND = 0x26;

/** Whether `code` can follow a character reference's `&`: an ASCII letter or digit, or `#`. */
function inReference(code: number): boolean {
  const letter = code | 0x20;
  return (code >= 0x30 && code <= 0x39) || (letter >= 0x61 && letter <= 0x7a) || code === 0x23;
}

/** How markup inside a foreign element is read: as foreign content, or as HTML. */
enum Point {
  None,
  MathText,
  Html,
}

/** An open element and, for what an end tag may close, the nearest elements at or below it of some kinds. */
interface Open {
  readonly name: string;
  readonly namespace: Namespace;
  readonly point: Point;
  readonly special: number;
  readonly scope: number;
  readonly html: number;
  readonly template: number;
  /** In an integration point: the HTML elements its siblings close that are open in it, where the parser reads markup as HTML. */
  readonly leaves: Set<string> | undefined;
  /** Whether its start tag is left out, and so its end tag is. */
  leftOut: boolean;
  /** In a table: whether a cell or a caption is open in it, where a table nests rather than ends it. */
  cell: boolean;
}

/** Whether an HTML element is open in the integration point `open`, above it. */
function readsHtml(open: Open): boolean {
  return (open.leaves?.size ?? 0) > 0;
}

function place(at: Map<string, number[]>, name: string, index: number): void {
  const places = at.get(name);
  if (places === undefined) at.set(name, [index]);
  else places.push(index);
}

/** `markup` without the start and end tags of formatting elements and table parts that lie deeper than `DEEPEST_TAKEN` elements. */
export function withoutDeepNesting(markup: string): string {
  return new DepthPass(markup).result();
}

class DepthPass implements TokenHandler {
  readonly #markup: string;
  readonly #tokenizer = new Tokenizer({ sourceCodeLocationInfo: true }, this);
  readonly #open: Open[] = [];
  readonly #htmlAt = new Map<string, number[]>();
  readonly #anyAt = new Map<string, number[]>();
  readonly #kept: string[] = [];
  #from = 0;
  #tokenEnd = 0;
  #inRawText = false;
  #inPlainText = false;
  // Whether a frameset could still take the body's place. A table ends that; a table left out
  // would let a frameset later in the markup hide all the text before it.
  #framesetAllowed = true;
  // What a left-out tag leaves in its place; a table's part that closes a `select` leaves the end of
  // that `select`, as the `select` would not end without the table.
  #standIn: string | undefined;
  // A tag read where the current element is foreign is kept: it may take the parser out of foreign
  // content, or an HTML element it opens decide how end tags are read after it. Without it, what
  // follows could be read as foreign content, a title or a style sheet as markup rather than text.
  #leavable = true;

  constructor(markup: string) {
    this.#markup = markup;
  }

  result(): string {
    this.#tokenizer.write(this.#markup, true);
    if (this.#from === 0) return this.#markup;
    this.#kept.push(this.#markup.slice(this.#from));
    return this.#kept.join("");
  }

  onStartTag(token: TagToken): void {
    const name = token.tagName;
    const top = this.#open.at(-1);
    if (top !== undefined && top.namespace !== NS.HTML && !readsHtml(top)) this.#leavable = false;
    if (top !== undefined && this.#readsForeign(top, name)) {
      if (!foreignContent.causesExit(token)) this.#openForeign(token, name, top.namespace);
      else {
        this.#closeForeign();
        this.#startHtml(token, name);
      }
    } else {
      this.#startHtml(token, name);
    }
    this.#passed(token);
  }

  onEndTag(token: TagToken): void {
    const name = token.tagName;
    const top = this.#open.at(-1);
    if (this.#inRawText) {
      this.#inRawText = false;
    } else if (top !== undefined && top.namespace !== NS.HTML && !readsHtml(top)) {
      this.#leavable = false;
      if (name === "br" || name === "p") {
        this.#closeForeign();
        this.#endHtml(token, name);
      } else {
        const at = this.#topmost(this.#anyAt, name);
        if (at > top.html) this.#closeTo(at);
        else this.#endHtml(token, name);
      }
    } else {
      this.#endHtml(token, name);
    }
    this.#passed(token);
  }

  onComment(token: Token.CommentToken): void {
    this.#passed(token);
  }

  onDoctype(token: Token.DoctypeToken): void {
    this.#passed(token);
  }

  onEof(): void {}
  onCharacter(token: Token.CharacterToken): void {
    if (!this.#inRawText && !this.#inPlainText && token.chars.length > 0) this.#framesetAllowed = false;
  }
  onNullCharacter(): void {}
  onWhitespaceCharacter(): void {}

  #readsForeign(top: Open, name: string): boolean {
    if (top.namespace === NS.HTML || top.point === Point.Html || readsHtml(top)) return false;
    if (top.point === Point.MathText) return MATH_GLYPHS.has(name);
    return !(top.name === "annotation-xml" && name === "svg");
  }

  #openForeign(token: TagToken, name: string, namespace: Namespace): void {
    if (token.selfClosing) return;
    if (namespace === NS.SVG) foreignContent.adjustTokenSVGTagName(token);
    const { tagID, attrs } = token;
    const point = foreignContent.isIntegrationPoint(tagID, namespace, attrs, NS.HTML) ? Point.Html : foreignContent.isIntegrationPoint(tagID, namespace, attrs, NS.MATHML) ? Point.MathText : Point.None;
    this.#push(name, namespace, point, SPECIAL_ELEMENTS[namespace].has(tagID));
  }

  // Until the current node reads markup as HTML.
  #closeForeign(): void {
    for (let top = this.#open.at(-1); top !== undefined && top.namespace !== NS.HTML && top.point === Point.None; top = this.#open.at(-1)) this.#pop();
  }

  #startHtml(token: TagToken, name: string): void {
    let top = this.#open.at(-1);
    if (top?.namespace === NS.HTML && top.name === "select") {
      const closesTheSelect = CLOSE_A_SELECT.has(name) || (TABLE_PARTS.has(name) && this.#topmost(this.#htmlAt, "table") >= 0);
      if (closesTheSelect) {
        this.#pop();
        if (!CLOSE_A_SELECT.has(name)) this.#standIn = "</select>";
      }
      else if (name === "select") return this.#pop();
      else if (!READ_IN_A_SELECT.has(name)) return;
      top = this.#open.at(-1);
    }
    const table = this.#tableAt(top);
    if (table !== undefined && TABLE_PARTS.has(name)) {
      // Outside a cell, a table ends the one it is in; any other part closes the open cell, or
      // what the table holds that is not in a cell, back to the table, and is left out with it.
      if (name !== "table") return this.#openPart(token, table);
      if (!this.#open[table]!.cell) this.#closeTo(table);
      top = this.#open.at(-1);
    }
    if (top?.leaves !== undefined) {
      if (CLOSE_A_PARAGRAPH.has(name)) top.leaves.delete("p");
      if (CLOSED_BY_SIBLINGS.has(name)) top.leaves.add(name);
    }
    if (name === "svg" || name === "math") {
      if (!token.selfClosing) this.#push(name, name === "svg" ? NS.SVG : NS.MATHML, Point.None, false);
      return;
    }
    const rawText = RAW_TEXT.get(name);
    if (rawText !== undefined) {
      this.#tokenizer.state = rawText;
      this.#inRawText = rawText !== TokenizerMode.PLAINTEXT;
      this.#inPlainText = rawText === TokenizerMode.PLAINTEXT;
      return;
    }
    if (NOT_NESTED.has(name)) {
      this.#leaveOutIfDeep(token, this.#open.length);
      return;
    }
    if (name === "a" || name === "nobr" || name === "button") {
      const at = this.#topmost(this.#htmlAt, name);
      if (at >= 0 && (name === "button" ? top!.scope : top!.special) <= at) this.#closeTo(at);
    } else if (HEADINGS.has(name) && top?.namespace === NS.HTML && HEADINGS.has(top.name)) {
      this.#pop();
    }
    this.#push(name, NS.HTML, Point.None, SPECIAL_ELEMENTS[NS.HTML].has(token.tagID));
    this.#open.at(-1)!.leftOut = this.#leaveOutIfDeep(token, this.#open.length);
  }

  #endHtml(token: TagToken, name: string): void {
    const top = this.#open.at(-1);
    if (top?.namespace === NS.HTML && top.name === "select") {
      if (name === "select") return this.#pop();
      if (TABLE_PARTS.has(name) && this.#topmost(this.#htmlAt, "table") >= 0) {
        this.#pop();
        this.#standIn = "</select>";
        return this.#endHtml(token, name);
      }
      if (name !== "template") return;
    }
    const table = this.#tableAt(top);
    if (table !== undefined && TABLE_PARTS.has(name) && name !== "table" && (this.#open[table]!.cell || !CELLS.has(name))) {
      this.#closePart(token, table);
      return;
    }
    if (NOT_NESTED.has(name)) {
      top?.leaves?.delete(name);
      this.#leaveOutIfDeep(token, this.#open.length);
      return;
    }
    const at = this.#topmost(this.#htmlAt, name);
    if (at < 0 || top === undefined) return;
    const closes =
      name === "template" ||
      (name === "table" ? top.template < at : CLOSED_IN_SCOPE.has(name) ? top.scope <= at : !readsHtml(top) && top.special <= at);
    if (!closes) return;
    if (this.#open[at]!.leftOut) this.#leaveOut(token);
    this.#closeTo(at);
  }

  #openPart(token: TagToken, table: number): void {
    this.#closeTo(table + 1);
    this.#open[table]!.cell = CELLS.has(token.tagName);
    if (this.#open[table]!.leftOut) this.#leaveOut(token);
  }

  #closePart(token: TagToken, table: number): void {
    this.#closeTo(table + 1);
    this.#open[table]!.cell = false;
    if (this.#open[table]!.leftOut) this.#leaveOut(token);
  }

  /** Where the table whose rows and cells the parser is in lies, unless a template lies above it. */
  #tableAt(top: Open | undefined): number | undefined {
    const at = this.#topmost(this.#htmlAt, "table");
    return at >= 0 && top!.template < at ? at : undefined;
  }

  #leaveOutIfDeep(token: TagToken, depth: number): boolean {
    const name = token.tagName;
    const keepsTheFrameset = name === "table" && this.#framesetAllowed;
    if (name === "table") this.#framesetAllowed = false;
    // A template's rows and cells decide how the rest of its contents is read.
    const inTemplate = TABLE_PARTS.has(name) && (this.#open.at(-1)?.template ?? -1) >= 0;
    return depth > DEEPEST_TAKEN && PAST_THE_LIMIT.has(name) && !keepsTheFrameset && !inTemplate && this.#leaveOut(token);
  }

  #leaveOut(token: TagToken): boolean {
    if (!this.#leavable) return false;
    const { startOffset, endOffset } = token.location!;
    if (startOffset > this.#from) this.#kept.push(this.#markup.slice(this.#from, startOffset));
    if (this.#standIn !== undefined) this.#kept.push(this.#standIn);
    else if (this.#runsOn(startOffset)) this.#kept.push(SEPARATOR);
    this.#from = endOffset;
    return true;
  }

  // Whether the text since the last token, up to `end`, would read otherwise with other text after it.
  #runsOn(end: number): boolean {
    if (end === this.#tokenEnd) return false;
    const last = this.#markup.charCodeAt(end - 1);
    if (last === LESS_THAN || last === CARRIAGE_RETURN) return true;
    let at = end - 1;
    while (at >= this.#tokenEnd && inReference(this.#markup.charCodeAt(at))) at -= 1;
    return at >= this.#tokenEnd && this.#markup.charCodeAt(at) === AMPERSAND;
  }

  #passed(token: TagToken | Token.CommentToken | Token.DoctypeToken): void {
    this.#tokenEnd = token.location!.endOffset;
    this.#standIn = undefined;
    this.#leavable = true;
    const top = this.#open.at(-1);
    this.#tokenizer.inForeignNode = top !== undefined && top.namespace !== NS.HTML && top.point === Point.None;
  }

  #topmost(at: Map<string, number[]>, name: string): number {
    return at.get(name)?.at(-1) ?? -1;
  }

  #push(name: string, namespace: Namespace, point: Point, special: boolean): void {
    const index = this.#open.length;
    const below = this.#open[index - 1];
    const isHtml = namespace === NS.HTML;
    this.#open.push({
      name,
      namespace,
      point,
      special: special ? index : (below?.special ?? -1),
      scope: (isHtml ? SCOPE_BOUNDS.has(name) : special) ? index : (below?.scope ?? -1),
      html: isHtml ? index : (below?.html ?? -1),
      template: isHtml && name === "template" ? index : (below?.template ?? -1),
      leaves: point === Point.None ? undefined : new Set(),
      leftOut: false,
      cell: false,
    });
    if (isHtml) place(this.#htmlAt, name, index);
    place(this.#anyAt, name, index);
  }

  #pop(): void {
    const { name, namespace } = this.#open.pop()!;
    this.#anyAt.get(name)!.pop();
    if (namespace === NS.HTML) this.#htmlAt.get(name)!.pop();
  }

  #closeTo(index: number): void {
    while (this.#open.length > index) this.#pop();
  }
}
