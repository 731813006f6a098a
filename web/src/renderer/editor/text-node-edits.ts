// How the editor library's own copy of the document's contents follows typing.
//
// Typing changes one text node. The library turns such a change into a Delta by comparing the
// node's old and new text only when the text is ASCII; for any other text (every Turkish
// paragraph) it rebuilds and compares the whole document's contents. The same node-local
// comparison is sound for any text without the cursor's placeholder, surrogates, line breaks or
// control characters.
//
// The library also keeps its contents as one Delta in which all unformatted text is a single
// insert and composes every change into it, which on the largest document copies two million
// units per keystroke. Here its contents are kept in pieces of about PIECE units instead, a
// node-local change is composed into the pieces it reaches only, and the contents it hands out
// are joined again, exactly as the library itself would give them.
import Quill, { Delta, Op } from "quill";
import { bubbleFormats } from "quill/blots/block.js";
import TextBlot from "quill/blots/text.js";
import { Range } from "quill/core/selection.js";

import { PIECE, cutIntoPieces } from "./editor-text.ts";

const NODE_LOCAL = /^[^\u0000-\u001f\u007f\u2028\u2029\ufeff\ud800-\udfff]*$/;

type Editor = Quill["editor"];
type SelectionInfo = Parameters<Editor["update"]>[2];

export function followTextNodeEdits(quill: Quill): void {
  const editor = quill.editor;
  const update = editor.update.bind(editor);
  editor.delta = inPieces(editor.delta);
  editor.update = (change: Delta | null, mutations: MutationRecord[] = [], selectionInfo?: SelectionInfo): Delta => {
    const local = mutations.length === 1 ? nodeLocalChange(quill, mutations[0]!, selectionInfo) : undefined;
    if (local !== undefined) {
      editor.delta = withLocalChange(editor.delta, local);
      return local;
    }
    // The library's own way compares its contents with the document's, so it gets them joined.
    editor.delta = joined(editor.delta);
    const result = update(change, mutations, selectionInfo);
    editor.delta = inPieces(editor.delta);
    return result;
  };
  editor.getContents = (index: number, length: number): Delta => joined(editor.delta.slice(index, index + length));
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

/** The contents with the pieces of each text run joined into one insert. */
function joined(contents: Delta): Delta {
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

// Format values of the document's formats are strings, numbers and booleans.
function sameFormats(a: Op, b: Op): boolean {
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
