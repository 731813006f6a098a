// Pasting, deleting, undoing and replacing many lines in time linear in the lines: the one reach
// into the editor's way of applying a change to its document.
//
// The library applies a change line by line: each line of inserted text is put in at its index,
// and finding the line at an index walks the document's lines from the first. A paste of n lines
// into a document of m lines took time in n·(n + m): minutes for fifty thousand short lines, where
// loading the same lines (the library's own `insertContents`, which builds the new lines in one
// pass) takes a second. Here a change that writes many lines is applied as one splice instead: the
// span it touches is deleted and its new contents put in with `insertContents`. A change of a few
// lines (typing, a format) keeps the library's own way. A splice, and a deletion of many lines,
// run with the document out of the page, as a document is loaded.
//
// After a change the library reads its contents anew, line by line, and gathered each line's ops
// by copying the ops of all the lines before it: nothing for plain text, whose lines join into one
// op, but time in the square of the lines for formatted text. Here the lines' ops go into one
// Delta, in the same order and joined as before. And when the document does not take a change as
// given (formats where the document does not keep them, as pasted markup gives them: a colour on a
// line break, a heading's format on its text), the library announced instead the difference
// between the old and the new document's texts, in time of the product of their lengths; a splice
// is then announced as the span it replaced and what the document now holds there.
//
// Written against Quill 2.0.3 (its `Quill.version`) and installed only there; any other version
// keeps its own way. It relies on these members, which Quill does not document:
//   Quill#editor                      the Editor that holds the contents
//   Editor#applyDelta(change)         applies a change to the document's blots and answers it,
//                                     with Editor#delta renewed (through Editor#update, which
//                                     reads the contents anew and answers the change when the old
//                                     contents composed with it are the new ones, else their
//                                     difference)
//   Editor#delta                      the contents before the change, set to those after it
//   Editor#getDelta()                 the contents read anew from the lines of Scroll#lines(),
//                                     each line's ops from its `delta()`, joined as by Delta#concat
//   Editor#deleteText(index, length)  deletes a span from the document's blots and answers it
//   Editor#scroll                     the document's root blot, with its element `domNode`,
//     Scroll#update()                 which takes the document's pending DOM mutations
//     Scroll#deleteAt(index, length)  which deletes a span and joins the lines at its ends
//     Scroll#insertContents(index, d) which puts a Delta's lines in at an index in one pass
//     Scroll#lines()                  which answers the document's lines in order
import Quill, { Delta, type Op } from "quill";

import { lineBreaks } from "../editing-session.ts";
import { WRITTEN_FOR, appendJoined, sameFormats } from "./contents-in-pieces.ts";

/** Changes that write more lines than this go in as one splice; the library's way costs a walk over the document per line. */
export const LIBRARY_LINES = 8;

interface Splice {
  index: number;
  removed: number;
  inserted: Delta;
}

type Editor = Quill["editor"];

/** Makes changes of many lines go into the editor's document as one splice, on the version it was written against only. */
export function keepChangesLinear(quill: Quill): void {
  if (Quill.version !== WRITTEN_FOR) return;
  const editor: Editor = quill.editor;
  const applyDelta = editor.applyDelta.bind(editor);
  const deleteText = editor.deleteText.bind(editor);
  editor.getDelta = (): Delta => contentsOf(editor.scroll.lines());
  editor.applyDelta = (change: Delta): Delta => {
    const normalized = withLineFeeds(change);
    const contents = editor.delta;
    const splice = spliceOf(contents, normalized);
    if (splice === undefined) return applyDelta(change);
    const scroll = editor.scroll;
    scroll.update();
    offPage(scroll.domNode, () => {
      if (splice.removed > 0) scroll.deleteAt(splice.index, splice.removed);
      if (splice.inserted.length() > 0) scroll.insertContents(splice.index, splice.inserted);
    });
    // What the library's Editor#update does after a change, but for the difference of the texts.
    const after = editor.getDelta();
    editor.delta = after;
    if (sameText(contents.compose(normalized), after)) return normalized;
    const written = after.length() - (contents.length() - splice.removed);
    return new Delta().retain(splice.index).concat(after.slice(splice.index, splice.index + written)).delete(splice.removed);
  };
  editor.deleteText = (index: number, length: number): Delta =>
    linesOf(editor.delta.slice(index, index + length)) > LIBRARY_LINES
      ? offPage(editor.scroll.domNode, () => deleteText(index, length))
      : deleteText(index, length);
}

/**
 * Runs `change` with the document's root out of the page: the browser then tears down and lays
 * out the old and new lines once, not once per line.
 */
function offPage<T>(root: HTMLElement, change: () => T): T {
  const place = root.parentNode;
  const next = root.nextSibling;
  root.remove();
  try {
    return change();
  } finally {
    place?.insertBefore(root, next);
  }
}

/** The change with every line break written as a line feed, as the library writes it. */
function withLineFeeds(change: Delta): Delta {
  return change.reduce(
    (normalized, op) =>
      typeof op.insert === "string"
        ? normalized.insert(op.insert.replace(/\r\n?/g, "\n"), op.attributes)
        : normalized.push(op),
    new Delta(),
  );
}

/**
 * `change` of `contents` as one splice over the span it touches, when it writes more than a few
 * lines and holds text alone; undefined when the library's own way is as good or the only one.
 */
function spliceOf(contents: Delta, change: Delta): Splice | undefined {
  const ops = change.ops;
  let first = 0;
  let index = 0;
  if (ops.length > 0 && isPlainRetain(ops[0]!)) {
    index = ops[0]!.retain as number;
    first = 1;
  }
  let last = ops.length;
  while (last > first && isPlainRetain(ops[last - 1]!)) last -= 1;
  let reach = index;
  let lines = 0;
  for (let i = first; i < last; i += 1) {
    const op = ops[i]!;
    if (typeof op.insert === "string") lines += lineBreaks(op.insert) + 1;
    else if (typeof op.retain === "number" || typeof op.delete === "number") reach += (op.retain as number | undefined) ?? op.delete!;
    else return undefined;
  }
  // The document's last line break stays: the library's way keeps the document a list of lines.
  if (reach >= contents.length()) return undefined;
  const old = contents.slice(index, reach);
  if (lines + linesOf(old) <= LIBRARY_LINES || !old.ops.every((op) => typeof op.insert === "string")) return undefined;
  const inserted = old.compose(new Delta(ops.slice(first, last)));
  return { index, removed: reach - index, inserted };
}

/** The contents of `lines`, as `Delta#concat` joins their ops, without copying those of the lines before each. */
function contentsOf(lines: readonly { delta(): Delta }[]): Delta {
  const contents = new Delta();
  for (const line of lines) appendJoined(contents, line.delta());
  return contents;
}

/** Whether two contents of text alone hold the same text in the same formats, op by op. */
function sameText(a: Delta, b: Delta): boolean {
  return a.ops.length === b.ops.length && a.ops.every((op, at) => typeof op.insert === "string" && op.insert === b.ops[at]!.insert && sameFormats(op, b.ops[at]!));
}

/** The line breaks of a span of the contents. */
function linesOf(contents: Delta): number {
  return contents.reduce((lines, op) => lines + (typeof op.insert === "string" ? lineBreaks(op.insert) : 0), 0);
}

function isPlainRetain(op: Op): boolean {
  return typeof op.retain === "number" && op.attributes === undefined;
}

