// The editor's clipboard, registered in place of the library's own: a paste is cleaned as an opened
// file is. Plain and rich text alike become a change through `convert`, so each text insert of the
// change it gives leaves without the control characters a document may not hold. A paste the
// document cannot take is refused before it touches the document: taking back a paste of fifty
// thousand lines after the fact cost as much as the paste itself, and emptied the undo history.
//
// Markup is read as its source wrote it, by the HTML standard's tree construction in a worker of its
// own, into a tree of bounded size and depth (`readPastedMarkup`); the window answers keys however
// long that takes. The reading also counts the least the paste makes (`leastPastedSize`), and one
// the document cannot take by that count is refused before the page builds anything. The tree is
// built as it is, node by node, in a document of its own that runs and loads nothing: no parser
// reads the markup again, which could grow it past the bounds again. It is built and converted in
// steps, between which the page paints, takes keys and tells a close that it is at work. It
// becomes the change the library makes of it, through the door the library leaves to its
// subclasses (`convertHTML`) and its own matchers, with these differences. The walk over the
// markup gathers the changes of a node's children into one change; the library copied the change
// of all earlier children once per child, which for a paste of many paragraphs took time in the
// square of its lines. It keeps the elements it is inside on a list rather than on the call stack,
// which ran out a few hundred levels deep and lost the whole paste. The formats an
// element's attributes give are read once for each set of attributes, not once per element. A
// colour that only restates the colour its text has anyway is not taken: markup may state the
// default black on every element, a colour its source never gave, and WebKit states the editor's
// own ink on a selection of the editor's text; nor is a colour or background the page itself has
// (its ink, the paper, the page around it), which WebKit states on a selection of the page. Only
// formats a document can edit are taken: markup also gives values the editor shows but a document
// cannot keep editable (a `transparent` background, a named colour, a `tel:` link), and a document
// holding one opened read-only the next time. A font element's colour and deleted text (`del`) are
// read as the colour and strike they show; a script's code is not text. Word's lists are built in
// the pasted document, not in the page. Every element a browser shows as a block is a line of its
// own, a table's header cell as its other cells are: the library's list of lines lacks some.
//
// A paste takes its turn among the writer's commands and keys: what was done before it goes first,
// what is done after it waits until it has gone in. The middle button pastes the primary selection,
// read by the back end, the same way, at the place pressed as it moves with the edits made before
// its turn, or says why it pastes nothing.
// The program's own selection is read like any other, as WebKit holds it: the text last selected in
// the page, with the formats it has now, whichever document it was selected in. Only its text is
// taken when it was selected in a field or in the page around the editor: WebKit offers the markup
// of the whole page for a field's selection. A copy's markup has the spaces its text has.
import type QuillClass from "quill";
import type { Op, Range } from "quill";
import Clipboard, { matchAttributor, matchText } from "quill/modules/clipboard.js";
import { deleteRange } from "quill/modules/keyboard.js";
import normalizeGoogleDocs from "quill/modules/normalizeExternalHTML/normalizers/googleDocs.js";
import Delta from "quill-delta";

import { withoutControlCharacters } from "../../model/control-characters.ts";
import { isEditableFormatValue } from "../../model/document-formats.ts";
import type { PastedSize, SizedTree } from "../../model/pasted-size.ts";
import { readPastedMarkup } from "../../model/pasted-tree.ts";
import { atOnce, inSteps, pauseForInput, type Steps } from "../../model/steps.ts";
import type { PrimarySelection } from "../desktop-api.ts";
import { CHANGE_REFUSED, MAX_DOCUMENT_LINES, MAX_TEXT_LENGTH } from "../editing-session.ts";
import { normalizeBlockLines } from "./block-lines.ts";
import { appendJoined, joined } from "./contents-in-pieces.ts";
import { withOrdinarySpaces } from "./copied-spaces.ts";
import { builtDocument, builtDocumentSteps } from "./pasted-document.ts";
import { PRIMARY_LATE, PRIMARY_READ_BOUND_MS, PRIMARY_UNREADABLE } from "./primary-read.ts";
import { textOffsetAt } from "./text-ranges.ts";
import { normalizeWordLists } from "./word-lists.ts";

type Matcher = Clipboard["matchers"][number][1];
type ClipboardOptions = typeof Clipboard.DEFAULTS;
type Scroll = QuillClass["scroll"];

/** The colour of text whose source names none, as WebKit states it in the markup and the editor stores it. */
const UNSTATED_COLOUR = "#000000";
/** The clipboard's type of markup. */
const MARKUP = "text/html";
const PLAIN = "text/plain";
const URI_LIST = "text/uri-list";
/** `MouseEvent.button` of the middle button. */
const MIDDLE_BUTTON = 1;
/** The editor's colour format, and the colour attribute of a font element. */
const COLOUR = "color";
/** The editor's background format. */
const BACKGROUND = "background";
/** The editor's line alignment and direction formats. */
const ALIGN = "align";
const DIRECTION = "direction";
/** The alignments that are a line's own when it states none: the start of the line, left where it runs left to right. */
const OWN_ALIGNMENTS: ReadonlySet<string> = new Set(["start", "left"]);
/** What an element's lines are given for a format they have as no format: no document keeps it. */
const OWN_LINE = "own";
/** A check item's states, as its list format and as the class the program's pages give it, and the mark its copies show before its text. */
const CHECK_MARKS: ReadonlyMap<string, string> = new Map([
  ["checked", "☑ "],
  ["unchecked", "☐ "],
]);
/** The elements that show an image or a video. */
const EMBEDDED = "img, iframe, video";
/** The parts of a table that hold no text of their own: white space in them shows nowhere. */
const TABLE_PARTS = "table, thead, tbody, tfoot, tr, colgroup";
const HTML_WHITE_SPACE = /^[ \t\n\f\r]*$/;
/** The formats of an element that gives none. */
const NO_FORMATS: GivenFormats = { all: {}, withoutColour: {} };
/** Whether an element's own `white-space` shows its text's white space as written, or collapses it. */
const WHITE_SPACE_KEPT = new Map([
  ["pre", true],
  ["pre-wrap", true],
  ["break-spaces", true],
  ["normal", false],
  ["nowrap", false],
  ["pre-line", false],
]);

export interface ClipboardGuard {
  /** Why the change a paste would make cannot be taken, or undefined when it can. */
  refused: (change: Delta) => string | undefined;
  /** Tells the user that a paste was refused, and why. */
  refuse: (reason: string) => void;
  /** Puts a copied selection's rich text and its plain-text twin on the clipboard. */
  copy: (html: string, text: string) => void;
  /** The primary selection's markup and text, each left out where its owner offers none; its owner is waited for `withinMs`. */
  readPrimary: (withinMs: number) => Promise<PrimarySelection>;
  /** The document the editor shows: a paste begun in one never goes into another. */
  shown: () => unknown;
  /** The tree of pasted markup and the least the editor makes of it, read off the editor's thread. */
  readMarkup: (html: string) => Promise<SizedTree>;
  /**
   * Runs a paste in its turn: after the commands, pastes and keys given before it, before those
   * given after it; keys typed meanwhile wait for it unless it `holdsKeys` not.
   */
  inTurn: (work: () => Promise<void> | void, holdsKeys?: boolean) => Promise<void>;
}

/** What a paste brings: markup, its plain text, or both. */
export interface PastedText {
  html?: string;
  text?: string;
}

export class PastedTextClipboard extends Clipboard {
  // Struck text as pages mark it, a script's code, which its page never shows, check items as the
  // program's own pages and copies mark them, and an image or a video as what it is: something a
  // document cannot hold, for which the paste is refused.
  static override DEFAULTS: typeof Clipboard.DEFAULTS = {
    matchers: [
      ["del", struck],
      ["script", () => new Delta()],
      ["li", checkItem],
      [EMBEDDED, embedded],
    ],
  };

  #guard: ClipboardGuard | undefined;
  /** The change of the markup being pasted, converted in steps before the library asks for it. */
  #converted: Delta | undefined;
  /** Whether the page's last selection is a field's or the page's text around the editor, rather than the editor's. */
  #selectedAroundEditor = false;

  constructor(quill: QuillClass, options: Partial<ClipboardOptions>) {
    super(quill, options);
    // A row's place in its table counts only for a table format, which the editor has not; the
    // library finds it by searching the whole table for each row, in the square of the rows.
    this.matchers = this.matchers.filter(([selector]) => selector !== "tr");
    quill.root.addEventListener("mousedown", (event) => this.#onMiddleButton(event));
    quill.root.addEventListener("mouseup", (event) => this.#onMiddleButton(event));
    quill.root.ownerDocument.addEventListener("selectionchange", () => this.#onPageSelection());
  }

  attach(guard: ClipboardGuard): void {
    this.#guard = guard;
  }

  override convert(...args: Parameters<Clipboard["convert"]>): Delta {
    const ops = super.convert(...args).ops;
    return new Delta(ops.map((op) => (typeof op.insert === "string" ? { ...op, insert: withoutControlCharacters(op.insert) } : op)));
  }

  // Markup read off the editor's thread comes converted; the editor's own (its first contents) is read here.
  protected override convertHTML(html: string): Delta {
    if (this.#converted !== undefined) return this.#converted;
    const tree = readPastedMarkup(html);
    return "nodes" in tree ? atOnce(this.#conversionSteps(builtDocument(tree.nodes))) : new Delta();
  }

  /** The change of the markup of `doc`, in steps of a node each. */
  *#conversionSteps(doc: Document): Steps<Delta> {
    this.normalizeHTML(doc);
    yield;
    const nodeMatches = new WeakMap<Node, Matcher[]>();
    const [elementMatchers, textMatchers] = this.prepareMatching(doc.body, nodeMatches) as [Matcher[], Matcher[]];
    yield;
    const walk = new MarkupWalk(this.quill.scroll, elementMatchers, textMatchers, nodeMatches);
    const change = yield* walk.changeSteps(doc.body, UNSTATED_COLOUR);
    // Before the library takes off the last line break, which it leaves when that has formats.
    return withEditableFormats(change, this.#pageColours(doc));
  }

  // WebKit states on a selection of the page the colours the page shows it in; the element that
  // reads them is made in `doc`, not in the page.
  /** The editor's ink and the backgrounds of the editor and all around it, as the editor stores a colour. */
  #pageColours(doc: Document): Set<unknown> {
    const element = doc.createElement("span");
    element.style.color = getComputedStyle(this.quill.root).color;
    const colours = [matchAttributor(element, new Delta().insert("-"), this.quill.scroll).ops[0]?.attributes?.[COLOUR]];
    for (let around: Element | null = this.quill.root; around !== null; around = around.parentElement) {
      element.style.backgroundColor = getComputedStyle(around).backgroundColor;
      colours.push(matchAttributor(element, new Delta().insert("-"), this.quill.scroll).ops[0]?.attributes?.[BACKGROUND]);
    }
    return new Set(colours);
  }

  // The library's own, with Word's lists built in the pasted document rather than in the page, and
  // every element shown as a block taken as a line.
  override normalizeHTML(doc: Document): void {
    normalizeWordLists(doc);
    normalizeGoogleDocs(doc);
    normalizeBlockLines(doc);
    removeTableSpaces(doc);
  }

  // With WebKit's own clipboard types off, writing to a copy event's data ends the program: a copy
  // or a cut goes to the clipboard through the back end, in the library's two types. A copy of
  // nothing is left to the page, which keeps the clipboard as it was wherever nothing is selected.
  override onCaptureCopy(event: ClipboardEvent, isCut = false): void {
    if (event.defaultPrevented) return;
    const [range] = this.quill.selection.getRange();
    if (range === null || range.length === 0) return;
    event.preventDefault();
    const { html, text } = this.onCopy(range, isCut);
    this.#guard?.copy(html, text);
    if (isCut) deleteRange({ range, quill: this.quill });
  }

  override onCopy(range: Range, isCut: boolean): { html: string; text: string } {
    const { html, text } = super.onCopy(range, isCut);
    return { html: withOrdinarySpaces(html), text };
  }

  // The library's, but the markup is not parsed in the page to see whether it is an image alone.
  // With WebKit's own clipboard types off, the event lists the clipboard's own, and asking it for
  // markup it does not hold answers with its text.
  override onCapturePaste(event: ClipboardEvent): void {
    if (event.defaultPrevented || !this.quill.isEnabled()) return;
    event.preventDefault();
    const range = this.quill.getSelection(true);
    const data = event.clipboardData;
    if (range === null || data === null) return;
    const html = data.types.includes(MARKUP) ? data.getData(MARKUP) : "";
    let text = data.getData(PLAIN);
    // A list of addresses, as a file manager copies files, is pasted as its addresses, one a line.
    if (html === "" && text === "") text = urisOf(data.getData(URI_LIST));
    const files = Array.from(data.files);
    if (html === "" && files.length > 0) this.quill.uploader.upload(range, files);
    // Where the caret is in its turn: here and now, unless a command or a paste has not ended.
    else void this.#inTurn(() => this.#pasteOf(this.quill.getSelection(true), { html, text }, files));
  }

  // Where the page's last selection is, as WebKit takes it for the primary selection: a field's
  // text, the editor's or the page's around it. A caret selects nothing, and keeps the last.
  #onPageSelection(): void {
    const field = document.activeElement as HTMLInputElement | HTMLTextAreaElement | null;
    if (field?.tagName === "TEXTAREA" || field?.tagName === "INPUT") {
      const { selectionStart: start, selectionEnd: end } = field;
      if (start !== null && end !== null && start < end) this.#selectedAroundEditor = true;
      return;
    }
    const selection = document.getSelection();
    if (selection === null || selection.isCollapsed || selection.anchorNode === null) return;
    this.#selectedAroundEditor = !this.quill.root.contains(selection.anchorNode);
  }

  // The middle button pastes the primary selection at the pointer, as it does in the page's fields.
  // WebKit's own paste, on the release, hands the page the clipboard instead: the page takes the
  // press, which leaves the selection alone, and the release.
  #onMiddleButton(event: MouseEvent): void {
    if (event.button !== MIDDLE_BUTTON) return;
    event.preventDefault();
    if (event.type !== "mousedown" || this.#guard === undefined || !this.quill.isEnabled()) return;
    const caret = document.caretRangeFromPoint(event.clientX, event.clientY);
    const index = caret === null ? undefined : textOffsetAt(this.quill, caret.startContainer, caret.startOffset);
    if (index !== undefined) void this.#pastePrimary(this.#guard, index, this.#selectedAroundEditor);
  }

  // Read from the press on, and in its turn, as Ctrl+V's paste, at the place pressed as it has
  // moved with every change made meanwhile: what is typed before it goes in, which splits nothing.
  // Nothing once the editor is locked, nothing but why once the bound has passed or the document
  // has gone.
  async #pastePrimary(guard: ClipboardGuard, pressed: number, aroundEditor: boolean): Promise<void> {
    const shown = guard.shown();
    const moved = this.#followed({ index: pressed, length: 0 });
    let bound: ReturnType<typeof setTimeout> | undefined;
    try {
      const late = new Promise<undefined>((resolve) => {
        bound = setTimeout(() => resolve(undefined), PRIMARY_READ_BOUND_MS);
      });
      const reading: Promise<PrimarySelection | undefined> = Promise.race([guard.readPrimary(PRIMARY_READ_BOUND_MS), late]);
      await guard.inTurn(async () => {
        const pasted = await reading;
        if (!this.quill.isEnabled()) return;
        const range = moved.at();
        if (guard.shown() !== shown) guard.refuse(CHANGE_REFUSED);
        else if (pasted === undefined || pasted.late) guard.refuse(PRIMARY_LATE);
        else if (pasted.tooLarge) guard.refuse(CHANGE_REFUSED);
        else if (pasted.unreadable) guard.refuse(PRIMARY_UNREADABLE);
        else if (pasted.own && aroundEditor) {
          if (pasted.text) await this.#pasteOf(range, { text: pasted.text }, []);
        } else if (pasted.html || pasted.text) await this.#pasteOf(range, pasted, []);
      }, false);
    } finally {
      clearTimeout(bound);
      moved.done();
    }
  }

  // The library's paste, in its turn, at the range as it has moved with the changes made before
  // then, with the guard between the conversion and the change.
  override onPaste(range: Range, pasted: PastedText): Promise<void> {
    const moved = this.#followed(range);
    return this.#inTurn(() => this.#pasteOf(moved.done(), pasted, []));
  }

  /**
   * Follows each edge of `range` through the changes made from now on, what is changed at either
   * edge staying outside it: `at` answers where it has moved to, `done` the same and follows no more.
   */
  #followed(range: Range): { at: () => Range; done: () => Range } {
    let start = range.index;
    let end = range.index + range.length;
    const follow = (change: Delta) => {
      start = change.transformPosition(start);
      end = change.transformPosition(end, true);
    };
    const at = () => ({ index: start, length: Math.max(0, end - start) });
    this.quill.on("text-change", follow);
    return {
      at,
      done: () => {
        this.quill.off("text-change", follow);
        return at();
      },
    };
  }

  // A paste's turn ends once it has gone in: the next, read only then, never shares the processor
  // with it. Without a guard a paste goes in at once.
  #inTurn(work: () => Promise<void> | void): Promise<void> {
    return this.#guard === undefined ? Promise.resolve(work()) : this.#guard.inTurn(work);
  }

  // Markup is read off the editor's thread first, and goes in where the range has moved meanwhile;
  // or, with image files, as the library takes an image alone. Without a guard it is read and goes
  // in at once, as text is.
  #pasteOf(range: Range, { text, html }: PastedText, files: File[]): Promise<void> | void {
    const guard = this.#guard;
    if (html === undefined || html === "" || guard === undefined) {
      this.#paste(range, this.convert({ ...(text === undefined ? {} : { text }), ...(html === undefined ? {} : { html }) }, this.quill.getFormat(range.index)));
      return;
    }
    return this.#pasteMarkup(guard, range, { html, text }, files);
  }

  // The range moves with the changes made meanwhile. One that a command given earlier took its
  // document from under is refused. A paste the document cannot take, by the least the reading
  // says it makes, is refused before any of it is built; the rest is built and converted in steps
  // between which the page paints and tells a close that it is working.
  async #pasteMarkup(guard: ClipboardGuard, range: Range, pasted: { html: string; text: string | undefined }, files: File[]): Promise<void> {
    const shown = guard.shown();
    const moved = this.#followed(range);
    const gone = () => guard.shown() !== shown || !this.quill.isEnabled();
    let change: Delta | undefined;
    let at: Range;
    try {
      const tree = await guard.readMarkup(pasted.html);
      if (gone() || !("nodes" in tree)) {
        guard.refuse(CHANGE_REFUSED);
        return;
      }
      const refusal = tree.least === undefined ? undefined : guard.refused(leastChange(moved.at(), tree.least));
      if (refusal !== undefined) {
        guard.refuse(refusal);
        return;
      }
      const doc = await inSteps(builtDocumentSteps(tree.nodes), pauseForInput, gone);
      if (doc !== undefined && files.length > 0 && doc.body.childElementCount === 1 && doc.body.firstElementChild?.tagName === "IMG") {
        this.quill.uploader.upload(moved.at(), files);
        return;
      }
      if (doc !== undefined) change = await inSteps(this.#conversionSteps(doc), pauseForInput, gone);
    } finally {
      at = moved.done();
    }
    if (change === undefined) {
      guard.refuse(CHANGE_REFUSED);
      return;
    }
    this.#converted = change;
    try {
      this.#paste(at, this.convert({ html: pasted.html, text: pasted.text ?? "" }, this.quill.getFormat(at.index)));
    } finally {
      this.#converted = undefined;
    }
  }

  #paste(range: Range, pasted: Delta): void {
    const change = new Delta().retain(range.index).delete(range.length).concat(pasted);
    const refusal = this.#guard?.refused(change);
    if (refusal !== undefined) {
      this.#guard!.refuse(refusal);
      return;
    }
    this.quill.updateContents(change, "user");
    this.quill.setSelection(change.length() - range.length, "silent");
    this.quill.scrollSelectionIntoView();
  }
}

/**
 * `change` with only the formats a document can edit and no colour or background the page has
 * itself (`pageColours`), neighbours that differed only in another joined.
 */
function withEditableFormats(change: Delta, pageColours: ReadonlySet<unknown>): Delta {
  return joined(new Delta(change.ops.map((op) => withEditableFormatsOf(op, pageColours))));
}

function withEditableFormatsOf(op: Op, pageColours: ReadonlySet<unknown>): Op {
  if (op.attributes === undefined) return op;
  const formats = Object.entries(op.attributes);
  const editable = formats.filter(([name, value]) => isEditableFormatValue(name, value) && !((name === COLOUR || name === BACKGROUND) && pageColours.has(value)));
  if (editable.length === formats.length) return op;
  const { attributes: _all, ...taken } = op;
  return editable.length > 0 ? { ...taken, attributes: Object.fromEntries(editable) } : taken;
}

/** The formats an element's attributes give, as the library gives them, and the same without a colour. */
interface GivenFormats {
  all: Record<string, unknown>;
  withoutColour: Record<string, unknown>;
}

/** An element the walk is inside: the change its children have made so far, and the next child to walk. */
interface OpenElement {
  element: Element;
  /** The colour the element gives its text, if any. */
  own: unknown;
  /** The colour the element's text has. */
  colour: string;
  /** Whether the element's text shows its white space as written. */
  keepsWhiteSpace: boolean;
  given: GivenFormats;
  gathered: Delta;
  next: ChildNode | null;
}

/**
 * The library's walk over markup: each child's change, from its own children's and then through
 * the matchers, follows the one before, the first merged into the last op as `Delta#concat` merges
 * it. Its `matchAttributor` reads each set of attributes once, and leaves out a colour equal to the
 * one the element's text has anyway. It keeps the elements it is inside on a list of its own rather
 * than on the call stack, so markup nested as deep as the parser builds it is walked whole. Text
 * whose element's style shows its white space as written (a tab, as browsers copy one) is taken as
 * written: the library reads that only of a `pre` element, and the parsed markup is laid out
 * nowhere, so no style of it is computed.
 */
class MarkupWalk {
  readonly #given = new Map<string, GivenFormats>();
  readonly #keptTextMatchers: Matcher[];

  constructor(
    private readonly scroll: Scroll,
    private readonly elementMatchers: Matcher[],
    private readonly textMatchers: Matcher[],
    private readonly nodeMatches: WeakMap<Node, Matcher[]>,
  ) {
    this.#keptTextMatchers = textMatchers.map((matcher) => (matcher === matchText ? keptText : matcher));
  }

  /** The change of the children of `root`, whose text has the colour `inherited` unless they give their own, in steps of a node each. */
  *changeSteps(root: Element, inherited: string): Steps<Delta> {
    const open: OpenElement[] = [
      { element: root, own: undefined, colour: inherited, keepsWhiteSpace: false, given: NO_FORMATS, gathered: new Delta(), next: root.firstChild },
    ];
    for (;;) {
      yield;
      const inside = open[open.length - 1]!;
      const node = inside.next;
      if (node === null) {
        open.pop();
        const outer = open[open.length - 1];
        if (outer === undefined) return inside.gathered;
        appendJoined(outer.gathered, this.#matched(inside, outer.colour));
        continue;
      }
      inside.next = node.nextSibling;
      if (node.nodeType === Node.ELEMENT_NODE) {
        const element = node as Element;
        const given = this.#formatsOfAttributes(element);
        const own = element instanceof HTMLElement ? given.all[COLOUR] : undefined;
        const keepsWhiteSpace = (element instanceof HTMLElement ? WHITE_SPACE_KEPT.get(element.style.whiteSpace) : undefined) ?? inside.keepsWhiteSpace;
        open.push({ element, own, colour: typeof own === "string" ? own : inside.colour, keepsWhiteSpace, given, gathered: new Delta(), next: element.firstChild });
      } else if (node.nodeType === Node.TEXT_NODE) {
        const textMatchers = inside.keepsWhiteSpace ? this.#keptTextMatchers : this.textMatchers;
        appendJoined(inside.gathered, textMatchers.reduce((delta, matcher) => matcher(node, delta, this.scroll), new Delta()));
      }
    }
  }

  /** The change of a walked element, its children's through the matchers; `inherited` is the colour its parent's text has. */
  #matched({ element, own, given, gathered }: OpenElement, inherited: string): Delta {
    let change = gathered;
    for (const matcher of this.elementMatchers) {
      change = matcher === matchAttributor ? withFormats(change, own === inherited ? given.withoutColour : given.all) : matcher(element, change, this.scroll);
    }
    for (const matcher of this.nodeMatches.get(element) ?? []) change = matcher(element, change, this.scroll);
    return change;
  }

  // The library's `matchAttributor` reads nothing but the element's attributes; a font element's
  // colour, which it does not read, is read here as a style's would be.
  #formatsOfAttributes(element: Element): GivenFormats {
    let attributes = element.tagName;
    for (const name of element.getAttributeNames()) attributes += `\u0000${name}\u0000${element.getAttribute(name)}`;
    let given = this.#given.get(attributes);
    if (given === undefined) {
      const all = matchAttributor(element as HTMLElement, new Delta().insert("-"), this.scroll).ops[0]?.attributes ?? {};
      const fontColour = element.tagName === "FONT" ? element.getAttribute(COLOUR) : null;
      if (all[COLOUR] === undefined && fontColour !== null && isEditableFormatValue(COLOUR, fontColour)) all[COLOUR] = fontColour.toLowerCase();
      // An element that states the alignment or direction a line has when it states none keeps its
      // lines from those of the elements around it, as a page shows them; the stand-in value is
      // one no document can keep, so it is dropped with the others at the end.
      if (element instanceof HTMLElement) {
        if (all[ALIGN] === undefined && OWN_ALIGNMENTS.has(element.style.textAlign)) all[ALIGN] = OWN_LINE;
        if (all[DIRECTION] === undefined && (element.getAttribute("dir")?.toLowerCase() === "ltr" || element.style.direction === "ltr")) all[DIRECTION] = OWN_LINE;
      }
      const { [COLOUR]: _colour, ...withoutColour } = all;
      given = { all, withoutColour };
      this.#given.set(attributes, given);
    }
    return given;
  }
}

/** `delta` with `formats` given as the library gives them one after the other, the last given first. */
function withFormats(delta: Delta, formats: Record<string, unknown>): Delta {
  return Object.entries(formats).reduceRight((formatted, [name, value]) => withFormat(formatted, name, value), delta);
}

/** `delta` with `format` given to each insert that does not have it already, as the library's matchers give a format. */
function withFormat(delta: Delta, format: string, value: unknown): Delta {
  return delta.reduce((formatted, op) => {
    if (!op.insert) return formatted;
    if (op.attributes?.[format]) return formatted.push(op);
    return formatted.insert(op.insert as string | Record<string, unknown>, { [format]: value, ...op.attributes });
  }, new Delta());
}

/** A text's change with its white space as written, as the library takes the text of a `pre` element. */
function keptText(node: Node, delta: Delta): Delta {
  return delta.insert((node as Text).data);
}

function struck(_node: Node, delta: Delta): Delta {
  return withFormat(delta, "strike", true);
}

/** An image or a video as the editor's embed of its kind, which no document holds. */
function embedded(node: Node): Delta {
  return new Delta().insert({ [node.nodeName === "IMG" ? "image" : "video"]: true });
}

/**
 * A list item that says it is checked or not, by the editor's own attribute or the class the
 * program's pages give it, is a check item; the mark a copy shows before its text is its state,
 * not text.
 */
function checkItem(node: Node, delta: Delta): Delta {
  const element = node as Element;
  const state = [...CHECK_MARKS.keys()].find((name) => element.getAttribute("data-list") === name || element.classList.contains(name));
  if (state === undefined) return delta;
  const mark = CHECK_MARKS.get(state)!;
  const first = delta.ops[0]?.insert;
  return withFormat(typeof first === "string" && first.startsWith(mark) ? delta.slice(mark.length) : delta, "list", state);
}

/** Leaves out the white space between a table's parts, which a page shows nowhere: it pasted as spaces before cells and lines of a space. */
function removeTableSpaces(doc: Document): void {
  for (const part of doc.querySelectorAll(TABLE_PARTS)) {
    for (const child of Array.from(part.childNodes)) {
      if (child.nodeType === Node.TEXT_NODE && HTML_WHITE_SPACE.test((child as Text).data)) child.remove();
    }
  }
}

/** The addresses of a `text/uri-list`, one a line, without its comments. */
function urisOf(list: string): string {
  return list
    .split(/\r?\n/)
    .filter((line) => !line.startsWith("#"))
    .join("\n");
}

/**
 * A change as small as one can be that inserts at `range` what a paste adds at the least: its line
 * breaks, and as many other units as it has. A paste past a limit by this is past it by any
 * conversion; past the limits by one unit, it says as much as the whole would.
 */
function leastChange(range: Range, { lines, characters }: PastedSize): Delta {
  const breaks = Math.min(lines, MAX_DOCUMENT_LINES + 1);
  const others = Math.min(characters - lines, MAX_TEXT_LENGTH + 1);
  return new Delta().retain(range.index).delete(range.length).insert("\n".repeat(breaks) + "x".repeat(others));
}

/** Makes every editor created from now on clean what is pasted into it. */
export function registerPastedTextClipboard(Quill: typeof QuillClass): void {
  Quill.register("modules/clipboard", PastedTextClipboard, true);
}
