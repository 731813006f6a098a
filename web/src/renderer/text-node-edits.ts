// Typing changes one text node. The editor library turns such a change into a Delta by comparing
// the node's old and new text only when the text is ASCII; for any other text (every Turkish
// paragraph) it rebuilds and compares the whole document's contents, which on the largest
// document costs more than a frame per keystroke. The same node-local comparison is sound for
// any text without the cursor's placeholder, surrogates, line breaks or control characters.
import Quill, { Delta } from "quill";
import { bubbleFormats } from "quill/blots/block.js";
import TextBlot from "quill/blots/text.js";
import { Range } from "quill/core/selection.js";

const NODE_LOCAL = /^[^\u0000-\u001f\u007f\u2028\u2029\ufeff\ud800-\udfff]*$/;

type Editor = Quill["editor"];
type SelectionInfo = Parameters<Editor["update"]>[2];

export function followTextNodeEdits(quill: Quill): void {
  const editor = quill.editor;
  const update = editor.update.bind(editor);
  editor.update = (change: Delta | null, mutations: MutationRecord[] = [], selectionInfo?: SelectionInfo): Delta => {
    const local = mutations.length === 1 ? nodeLocalChange(quill, mutations[0]!, selectionInfo) : undefined;
    if (local === undefined) return update(change, mutations, selectionInfo);
    editor.delta = editor.delta.compose(local);
    return local;
  };
}

function nodeLocalChange(quill: Quill, mutation: MutationRecord, selectionInfo: SelectionInfo): Delta | undefined {
  const oldValue = mutation.oldValue;
  if (mutation.type !== "characterData" || oldValue === null || !NODE_LOCAL.test(oldValue)) return undefined;
  const blot = quill.scroll.find(mutation.target);
  if (!(blot instanceof TextBlot)) return undefined;
  const value = blot.value();
  // ASCII stays on the library's own path, which does the same.
  if (!NODE_LOCAL.test(value) || /^[ -~]*$/.test(value)) return undefined;
  const index = blot.offset(quill.scroll);
  const formats = bubbleFormats(blot);
  const cursor = selectionInfo && {
    oldRange: new Range(selectionInfo.oldRange.index - index, selectionInfo.oldRange.length),
    newRange: new Range(selectionInfo.newRange.index - index, selectionInfo.newRange.length),
  };
  const diff = new Delta().retain(index).concat(new Delta().insert(oldValue).diff(new Delta().insert(value), cursor));
  return diff.reduce((delta, op) => (typeof op.insert === "string" ? delta.insert(op.insert, formats) : delta.push(op)), new Delta());
}
