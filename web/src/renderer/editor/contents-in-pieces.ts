// Typing into a large document at the speed of a small one: the one place that reaches into the
// editor library's core.
//
// Typing changes one text node. The library turns such a change into a Delta by comparing the
// node's old and new text only when the text is ASCII; for any other text (every Turkish
// paragraph) it rebuilds and compares the whole document's contents. The same node-local
// comparison is sound for any text without the cursor's placeholder, surrogates, line breaks or
// control characters.
//
// The library also keeps its contents as one Delta in which all unformatted text is a single
// insert and composes every change into it, which on the largest document copies two million
// units per keystroke. Here its contents are kept in pieces of about PIECE units instead, and a
// node-local change is composed into the pieces it reaches only. Every reader of the contents,
// the library included, gets them as the library alone would hold them: the pieces of a run are
// joined once they are read, and a slice joins only what it takes.
//
// Written against Quill 2.0.3 (its `Quill.version`) and installed only there; any other version
// keeps its own way. It relies on these members, which Quill does not document:
//   Quill#editor                the Editor that holds the contents
//   Editor#delta                its contents, an own property that the library reads (`modify`
//                               takes it as the old contents of every change it announces, and
//                               `Editor#getContents` slices it) and replaces after each change
//   Editor#update               called with the observer's mutation records and the selection
//                               before and after them; answers the change and renews Editor#delta
//   Editor#getDelta             the contents read anew from the document's blots
//   Quill#scroll.find           the blot of a DOM node
//   TextBlot (quill/blots/text.js), its value() and offset(scroll)
//   bubbleFormats (quill/blots/block.js)   the formats a blot carries from its parents
//   Range (quill/core/selection.js)        the selection's index and length
//   the scroll's MutationObserver records a character change's old text (characterDataOldValue)
import Quill, { Delta, Op } from "quill";
import { bubbleFormats } from "quill/blots/block.js";
import TextBlot from "quill/blots/text.js";
import { Range } from "quill/core/selection.js";

import { PIECE, cutIntoPieces } from "./editor-text.ts";

/** The version of Quill whose internals this module was written against. */
export const WRITTEN_FOR = "2.0.3";

const NODE_LOCAL = /^[^\u0000-\u001f\u007f\u2028\u2029\ufeff\ud800-\udfff]*$/;

type Editor = Quill["editor"];
type SelectionInfo = Parameters<Editor["update"]>[2];

/** The editor's contents as the page checks them against its own text. */
export interface EditorContents {
  /** The contents as they are kept: in pieces where the speed-up is installed. */
  kept(): Delta;
  /** Reads the contents anew from the editor's document. */
  rebuild(): void;
}

/** Installs the speed-up on `quill`, on the version it was written against only. */
export function keepContentsInPieces(quill: Quill): EditorContents {
  if (Quill.version !== WRITTEN_FOR) {
    return {
      kept: () => quill.getContents(),
      // The library reads its own contents from the document at every change that needs it.
      rebuild: () => undefined,
    };
  }
  const editor = quill.editor;
  const update = editor.update.bind(editor);
  const contents = new PieceContents(editor.delta);
  Object.defineProperty(editor, "delta", {
    configurable: true,
    enumerable: true,
    get: () => contents.canonical(),
    set: (value: Delta) => contents.replace(value),
  });
  editor.update = (change: Delta | null, mutations: MutationRecord[] = [], selectionInfo?: SelectionInfo): Delta => {
    const local = mutations.length === 1 ? nodeLocalChange(quill, mutations[0]!, selectionInfo) : undefined;
    if (local === undefined) return update(change, mutations, selectionInfo);
    contents.compose(local);
    return local;
  };
  return {
    kept: () => contents.pieces(),
    rebuild: () => {
      editor.delta = editor.getDelta();
    },
  };
}

/**
 * The editor's contents in one of two forms, or both: in pieces, as a node-local change is
 * composed into them, and as the library itself would hold them, as it reads and replaces them.
 * Each form is made from the other only when it is asked for.
 */
class PieceContents {
  #pieces: Delta | undefined;
  #canonical: Delta | undefined;

  constructor(canonical: Delta) {
    this.#canonical = canonical;
  }

  canonical(): Delta {
    return (this.#canonical ??= new JoinedContents(this.#pieces!));
  }

  pieces(): Delta {
    return (this.#pieces ??= inPieces(this.#canonical!));
  }

  replace(canonical: Delta): void {
    this.#canonical = canonical;
    this.#pieces = undefined;
  }

  compose(change: Delta): void {
    this.#pieces = withLocalChange(this.pieces(), change);
    this.#canonical = undefined;
  }
}

/**
 * Contents kept in pieces, read as one canonical Delta: `ops` joins the pieces when it is first
 * read, and until then a slice (what the library's `getContents` and the undo history take)
 * joins only the pieces it reaches. The library's own handling of a keystroke thus never joins
 * the whole document, though it hands these contents to every listener as the old contents.
 */
class JoinedContents extends Delta {
  readonly #pieces: Delta;
  #ops: Op[] | undefined;

  constructor(pieces: Delta) {
    super();
    this.#pieces = pieces;
    Object.defineProperty(this, "ops", {
      configurable: true,
      enumerable: true,
      get: () => (this.#ops ??= joined(this.#pieces).ops),
      set: (ops: Op[]) => {
        this.#ops = ops;
      },
    });
  }

  override slice(start = 0, end = Infinity): Delta {
    return this.#ops === undefined ? joined(this.#pieces.slice(start, end)) : super.slice(start, end);
  }
}

function nodeLocalChange(quill: Quill, mutation: MutationRecord, selectionInfo: SelectionInfo): Delta | undefined {
  const oldValue = mutation.oldValue;
  if (mutation.type !== "characterData" || oldValue === null || !NODE_LOCAL.test(oldValue)) return undefined;
  const blot = quill.scroll.find(mutation.target);
  if (!(blot instanceof TextBlot)) return undefined;
  const value = blot.value();
  if (!NODE_LOCAL.test(value)) return undefined;
  const index = blot.offset(quill.scroll);
  const formats = bubbleFormats(blot);
  const cursor = selectionInfo && {
    oldRange: new Range(selectionInfo.oldRange.index - index, selectionInfo.oldRange.length),
    newRange: new Range(selectionInfo.newRange.index - index, selectionInfo.newRange.length),
  };
  const diff = new Delta().retain(index).concat(new Delta().insert(oldValue).diff(new Delta().insert(value), cursor));
  return diff.reduce((delta, op) => (typeof op.insert === "string" ? delta.insert(op.insert, formats) : delta.push(op)), new Delta());
}

/** `contents` with `change` composed into the ops it reaches; every other op is kept as it is. */
function withLocalChange(contents: Delta, change: Delta): Delta {
  const ops = contents.ops;
  const [first, ...rest] = change.ops;
  const index = typeof first?.retain === "number" ? first.retain : 0;
  const edit = index > 0 ? new Delta(rest) : change;
  const reach = index + edit.reduce((length, op) => length + (typeof op.retain === "number" ? op.retain : (op.delete ?? 0)), 0);
  let from = 0;
  let offset = 0;
  while (from < ops.length - 1 && offset + Op.length(ops[from]!) < index) {
    offset += Op.length(ops[from]!);
    from += 1;
  }
  let to = from;
  let end = offset;
  while (to < ops.length && end <= reach) {
    end += Op.length(ops[to]!);
    to += 1;
  }
  const region = new Delta(ops.slice(from, to)).compose(new Delta().retain(index - offset).concat(edit));
  return new Delta(ops.slice(0, from).concat(inPieces(region).ops, ops.slice(to)));
}

/** The contents with neighbouring text inserts of the same formats joined into one insert. */
export function joined(contents: Delta): Delta {
  const ops: Op[] = [];
  for (const op of contents.ops) {
    const last = ops[ops.length - 1];
    if (last !== undefined && typeof last.insert === "string" && typeof op.insert === "string" && sameFormats(last, op)) {
      const merged: Op = { insert: last.insert + op.insert };
      if (last.attributes !== undefined) merged.attributes = last.attributes;
      ops[ops.length - 1] = merged;
    } else {
      ops.push(op);
    }
  }
  return new Delta(ops);
}

/** Appends the ops of `delta` to `contents`, the first joined to the last as `Delta#concat` joins them, without copying those before. */
export function appendJoined(contents: Delta, delta: Delta): void {
  const [first, ...rest] = delta.ops;
  if (first === undefined) return;
  contents.push(first);
  for (const op of rest) contents.ops.push(op);
}

// Format values of the document's formats are strings, numbers and booleans.
export function sameFormats(a: Op, b: Op): boolean {
  const left = a.attributes ?? {};
  const right = b.attributes ?? {};
  const keys = Object.keys(left);
  return keys.length === Object.keys(right).length && keys.every((key) => left[key] === right[key]);
}

function isLong(op: Op): boolean {
  return typeof op.insert === "string" && op.insert.length > 2 * PIECE;
}

/** The contents with every text insert longer than two pieces cut into pieces. */
function inPieces(contents: Delta): Delta {
  if (!contents.ops.some(isLong)) return contents;
  const ops: Op[] = [];
  for (const op of contents.ops) {
    if (!isLong(op)) {
      ops.push(op);
      continue;
    }
    for (const text of cutIntoPieces(op.insert as string)) {
      ops.push(op.attributes === undefined ? { insert: text } : { insert: text, attributes: { ...op.attributes } });
    }
  }
  return new Delta(ops);
}
