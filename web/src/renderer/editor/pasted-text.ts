// The editor's clipboard, registered in place of the library's own: a paste is cleaned as an opened
// file is. Plain and rich text alike become a change through `convert`, so each text insert of the
// change it gives leaves without the control characters a document may not hold. A paste the
// document cannot take is refused before it touches the document: taking back a paste of fifty
// thousand lines after the fact cost as much as the paste itself, and emptied the undo history.
//
// Markup becomes the change the library makes of it, through the doors the library leaves to its
// subclasses (`normalizeHTML`, `convertHTML`) and its own matchers, with four differences. The
// walk over the markup gathers the changes of a node's children into one change; the library
// copied the change of all earlier children once per child, which for a paste of many paragraphs
// took time in the square of its lines. The formats an element's attributes give are read once for
// each set of attributes, not once per element: WebKit writes the same long style on every
// paragraph. A colour that only restates the colour its text has anyway is not taken: WebKit hands
// a paste its markup with the styles the text inherited where it came from written on every
// outermost element, the default black among them, so every pasted run was stored in black, a
// colour its source never gave. And only formats a document can edit are taken: markup also gives
// values the editor shows but a document cannot keep editable (the `transparent` background WebKit
// writes on every paragraph pasted from LibreOffice, a named colour, a `tel:` link), and a document
// holding one opened read-only the next time.
import type QuillClass from "quill";
import { Parchment, type Op, type Range } from "quill";
import Clipboard, { matchAttributor } from "quill/modules/clipboard.js";
import Delta from "quill-delta";

import { withoutControlCharacters } from "../../model/control-characters.ts";
import { isEditableFormatValue } from "../../model/document-formats.ts";
import { appendJoined, sameFormats } from "./contents-in-pieces.ts";

type Matcher = Clipboard["matchers"][number][1];
type Scroll = QuillClass["scroll"];

/** The colour of text whose source names none, as WebKit states it in the markup and the editor stores it. */
const UNSTATED_COLOUR = "#000000";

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

  protected override normalizeHTML(doc: Document): void {
    super.normalizeHTML(doc);
    const colour = this.quill.scroll.query("color", Parchment.Scope.ATTRIBUTE);
    if (colour instanceof Parchment.Attributor) withoutRestatedColours(doc.body, colour, UNSTATED_COLOUR);
  }

  protected override convertHTML(html: string): Delta {
    const doc = new DOMParser().parseFromString(html, "text/html");
    this.normalizeHTML(doc);
    const nodeMatches = new WeakMap<Node, Matcher[]>();
    const [libraryMatchers, textMatchers] = this.prepareMatching(doc.body, nodeMatches) as [Matcher[], Matcher[]];
    const elementMatchers = libraryMatchers.map((matcher) => (matcher === matchAttributor ? formatsOfAttributesRemembered() : matcher));
    // Before the library takes off the last line break, which it leaves when that has formats.
    return withEditableFormats(changeOfNode(this.quill.scroll, doc.body, elementMatchers, textMatchers, nodeMatches));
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
  const taken: Op[] = [];
  for (const op of change.ops) {
    const next = withEditableFormatsOf(op);
    const last = taken[taken.length - 1];
    if (last !== undefined && typeof last.insert === "string" && typeof next.insert === "string" && sameFormats(last, next)) {
      taken[taken.length - 1] = { ...last, insert: last.insert + next.insert };
    } else {
      taken.push(next);
    }
  }
  return new Delta(taken);
}

function withEditableFormatsOf(op: Op): Op {
  if (op.attributes === undefined) return op;
  const formats = Object.entries(op.attributes);
  const editable = formats.filter(([name, value]) => isEditableFormatValue(name, value));
  if (editable.length === formats.length) return op;
  const { attributes: _all, ...taken } = op;
  return editable.length > 0 ? { ...taken, attributes: Object.fromEntries(editable) } : taken;
}

/**
 * Removes from the elements under `parent` each colour that equals the one they inherit
 * (`inherited`), as `colour`, the editor's colour format, reads them.
 */
function withoutRestatedColours(parent: Element, colour: Parchment.Attributor, inherited: string): void {
  for (const element of parent.children) {
    let theirs = inherited;
    if (element instanceof HTMLElement && element.hasAttribute("style")) {
      const own: unknown = colour.value(element);
      if (own === inherited) element.style.removeProperty(colour.keyName);
      else if (typeof own === "string" && own !== "") theirs = own;
    }
    withoutRestatedColours(element, colour, theirs);
  }
}

/**
 * The change of `node` as the library's walk makes it: each child's change, from its own children's
 * and then through the matchers, follows the one before, the first merged into the last op as
 * `Delta#concat` merges it.
 */
function changeOfNode(scroll: Scroll, node: Node, elementMatchers: Matcher[], textMatchers: Matcher[], nodeMatches: WeakMap<Node, Matcher[]>): Delta {
  if (node.nodeType === Node.TEXT_NODE) return textMatchers.reduce((delta, matcher) => matcher(node, delta, scroll), new Delta());
  const gathered = new Delta();
  if (node.nodeType !== Node.ELEMENT_NODE) return gathered;
  for (const child of Array.from(node.childNodes)) {
    let change = changeOfNode(scroll, child, elementMatchers, textMatchers, nodeMatches);
    if (child.nodeType === Node.ELEMENT_NODE) {
      change = elementMatchers.reduce((delta, matcher) => matcher(child, delta, scroll), change);
      change = (nodeMatches.get(child) ?? []).reduce((delta, matcher) => matcher(child, delta, scroll), change);
    }
    appendJoined(gathered, change);
  }
  return gathered;
}

/**
 * The library's `matchAttributor`, which gives an element's change the formats its attributes give
 * and reads nothing but its attributes, reading each set of attributes once.
 */
function formatsOfAttributesRemembered(): Matcher {
  const given = new Map<string, Record<string, unknown>>();
  return (node, delta, scroll) => {
    let attributes = "";
    for (const { name, value } of (node as Element).attributes) attributes += `${name}\u0000${value}\u0000`;
    let formats = given.get(attributes);
    if (formats === undefined) {
      formats = matchAttributor(node as HTMLElement, new Delta().insert("-"), scroll).ops[0]?.attributes ?? {};
      given.set(attributes, formats);
    }
    // The library gives the formats one after the other, and the last given comes first.
    return Object.entries(formats).reduceRight((formatted, [name, value]) => withFormat(formatted, name, value), delta);
  };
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
