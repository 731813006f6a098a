// The editor's clipboard, registered in place of the library's own: a paste is cleaned as an opened
// file is. Plain and rich text alike become a change through `convert`, so each text insert of the
// change it gives leaves without the control characters a document may not hold. A paste the
// document cannot take is refused before it touches the document: taking back a paste of fifty
// thousand lines after the fact cost as much as the paste itself, and emptied the undo history.
//
// Markup becomes the change the library makes of it, through the door the library leaves to its
// subclasses (`convertHTML`) and its own matchers, with four differences. The walk over the markup
// gathers the changes of a node's children into one change; the library copied the change of all
// earlier children once per child, which for a paste of many paragraphs took time in the square of
// its lines. The formats an element's attributes give are read once for each set of attributes,
// not once per element: WebKit writes the same long style on every paragraph. A colour that only
// restates the colour its text has anyway is not taken: WebKit hands a paste its markup with the
// styles the text inherited where it came from written on every outermost element, the default
// black among them, so every pasted run was stored in black, a colour its source never gave. And
// only formats a document can edit are taken: markup also gives values the editor shows but a
// document cannot keep editable (the `transparent` background WebKit writes on every paragraph
// pasted from LibreOffice, a named colour, a `tel:` link), and a document holding one opened
// read-only the next time.
import type QuillClass from "quill";
import type { Op, Range } from "quill";
import Clipboard, { matchAttributor } from "quill/modules/clipboard.js";
import Delta from "quill-delta";

import { withoutControlCharacters } from "../../model/control-characters.ts";
import { isEditableFormatValue } from "../../model/document-formats.ts";
import { appendJoined, joined } from "./contents-in-pieces.ts";

type Matcher = Clipboard["matchers"][number][1];
type Scroll = QuillClass["scroll"];

/** The colour of text whose source names none, as WebKit states it in the markup and the editor stores it. */
const UNSTATED_COLOUR = "#000000";
/** The editor's colour format. */
const COLOUR = "color";

export interface ClipboardGuard {
  /** Why the change a paste would make cannot be taken, or undefined when it can. */
  refused: (change: Delta) => string | undefined;
  /** Tells the user that a paste was refused, and why. */
  refuse: (reason: string) => void;
}

export class PastedTextClipboard extends Clipboard {
  #guard: ClipboardGuard | undefined;

  attach(guard: ClipboardGuard): void {
    this.#guard = guard;
  }

  override convert(...args: Parameters<Clipboard["convert"]>): Delta {
    const ops = super.convert(...args).ops;
    return new Delta(ops.map((op) => (typeof op.insert === "string" ? { ...op, insert: withoutControlCharacters(op.insert) } : op)));
  }

  protected override convertHTML(html: string): Delta {
    const doc = new DOMParser().parseFromString(html, "text/html");
    this.normalizeHTML(doc);
    const nodeMatches = new WeakMap<Node, Matcher[]>();
    const [elementMatchers, textMatchers] = this.prepareMatching(doc.body, nodeMatches) as [Matcher[], Matcher[]];
    const walk = new MarkupWalk(this.quill.scroll, elementMatchers, textMatchers, nodeMatches);
    // Before the library takes off the last line break, which it leaves when that has formats.
    return withEditableFormats(walk.changeOf(doc.body, UNSTATED_COLOUR));
  }

  // The library's paste, with the guard between the conversion and the change.
  override onPaste(range: Range, pasted: { text?: string; html?: string }): void {
    const change = new Delta().retain(range.index).delete(range.length).concat(this.convert(pasted, this.quill.getFormat(range.index)));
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

/** `change` with only the formats a document can edit, neighbours that differed only in another joined. */
function withEditableFormats(change: Delta): Delta {
  return joined(new Delta(change.ops.map(withEditableFormatsOf)));
}

function withEditableFormatsOf(op: Op): Op {
  if (op.attributes === undefined) return op;
  const formats = Object.entries(op.attributes);
  const editable = formats.filter(([name, value]) => isEditableFormatValue(name, value));
  if (editable.length === formats.length) return op;
  const { attributes: _all, ...taken } = op;
  return editable.length > 0 ? { ...taken, attributes: Object.fromEntries(editable) } : taken;
}

/** The formats an element's attributes give, as the library gives them, and the same without a colour. */
interface GivenFormats {
  all: Record<string, unknown>;
  withoutColour: Record<string, unknown>;
}

/**
 * The library's walk over markup: each child's change, from its own children's and then through
 * the matchers, follows the one before, the first merged into the last op as `Delta#concat` merges
 * it. Its `matchAttributor` reads each set of attributes once, and leaves out a colour equal to the
 * one the element's text has anyway.
 */
class MarkupWalk {
  readonly #given = new Map<string, GivenFormats>();

  constructor(
    private readonly scroll: Scroll,
    private readonly elementMatchers: Matcher[],
    private readonly textMatchers: Matcher[],
    private readonly nodeMatches: WeakMap<Node, Matcher[]>,
  ) {}

  /** The change of `node`, whose text has the colour `inherited` unless it gives its own. */
  changeOf(node: Node, inherited: string): Delta {
    if (node.nodeType === Node.TEXT_NODE) return this.textMatchers.reduce((delta, matcher) => matcher(node, delta, this.scroll), new Delta());
    const gathered = new Delta();
    if (node.nodeType !== Node.ELEMENT_NODE) return gathered;
    for (let child = node.firstChild; child !== null; child = child.nextSibling) {
      appendJoined(gathered, child.nodeType === Node.ELEMENT_NODE ? this.#changeOfElement(child as Element, inherited) : this.changeOf(child, inherited));
    }
    return gathered;
  }

  #changeOfElement(element: Element, inherited: string): Delta {
    const given = this.#formatsOfAttributes(element);
    const own = element instanceof HTMLElement ? given.all[COLOUR] : undefined;
    let change = this.changeOf(element, typeof own === "string" ? own : inherited);
    for (const matcher of this.elementMatchers) {
      change = matcher === matchAttributor ? withFormats(change, own === inherited ? given.withoutColour : given.all) : matcher(element, change, this.scroll);
    }
    for (const matcher of this.nodeMatches.get(element) ?? []) change = matcher(element, change, this.scroll);
    return change;
  }

  // The library's `matchAttributor` reads nothing but the element's attributes.
  #formatsOfAttributes(element: Element): GivenFormats {
    let attributes = "";
    for (const name of element.getAttributeNames()) attributes += `${name}\u0000${element.getAttribute(name)}\u0000`;
    let given = this.#given.get(attributes);
    if (given === undefined) {
      const all = matchAttributor(element as HTMLElement, new Delta().insert("-"), this.scroll).ops[0]?.attributes ?? {};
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

/** Makes every editor created from now on clean what is pasted into it. */
export function registerPastedTextClipboard(Quill: typeof QuillClass): void {
  Quill.register("modules/clipboard", PastedTextClipboard, true);
}
