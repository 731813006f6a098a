// The editor's child lists that know their members (jsdom, real Quill): the list still has the
// members the module relies on, lines put in, moved and taken out leave the editor as the
// library alone would, putting a new line into a long document never walks its lines, and reading
// the formats of a long selection never copies its lines once per line.
import assert from "node:assert/strict";
import { test } from "node:test";

import { childListClass, keepChildListsLinear } from "../../../src/renderer/editor/linear-children.ts";
import { createPlainEditor, stepsOverLines } from "../../support/quill-dom.ts";

const editor = createPlainEditor();
const listClass = childListClass(editor);

test("the editor's child list still has the members the module relies on", () => {
  assert.ok(listClass !== undefined, "an upgrade of the editor changed its child lists");
  const members = new Set(Object.getOwnPropertyNames(listClass.prototype));
  for (const member of ["contains", "insertBefore", "remove", "iterator"]) assert.ok(members.has(member), member);
});

test("edits that add, move and remove lines leave the editor's lines as its document says", () => {
  // Lines put in before the module came are found by a walk, as the library would.
  editor.setText("bir\niki\nüç\n", "silent");
  keepChildListsLinear(editor);
  const cases: [string, () => void, string][] = [
    ["a line split", () => editor.insertText(2, "\n", "user"), "bi\nr\niki\nüç\n"],
    ["two lines joined", () => editor.deleteText(2, 1, "user"), "bir\niki\nüç\n"],
    ["lines pasted in the middle", () => editor.insertText(4, "a\nb\nc\n", "user"), "bir\na\nb\nc\niki\nüç\n"],
    ["lines taken across", () => editor.deleteText(2, 6, "user"), "bic\niki\nüç\n"],
    ["a header and back", () => {
      editor.formatLine(4, 1, "header", 2, "user");
      editor.formatLine(4, 1, "header", false, "user");
    }, "bic\niki\nüç\n"],
    ["a list around two lines and back", () => {
      editor.formatLine(0, 6, "list", "bullet", "user");
      editor.formatLine(0, 6, "list", false, "user");
    }, "bic\niki\nüç\n"],
    ["everything replaced", () => editor.setText("son\nsatır\n", "user"), "son\nsatır\n"],
  ];
  for (const [name, change, text] of cases) {
    change();
    assert.equal(editor.getText(), text, name);
    const shown = [...editor.root.children].map((line) => `${line.textContent}\n`).join("");
    assert.equal(shown, text, `${name}: the page`);
    const lines = editor.getLines().length;
    assert.equal(editor.scroll.children.length, lines, `${name}: the list's length`);
    let counted = 0;
    editor.scroll.children.forEach(() => (counted += 1));
    assert.equal(counted, lines, `${name}: the list's links`);
  }
});

test("a new line goes into a long document without a walk over its lines", () => {
  keepChildListsLinear(editor);
  editor.setText("satır\n".repeat(2_000), "silent");
  const list = editor.scroll.children as unknown as { contains(node: unknown): boolean };
  const line = editor.scroll.create("block");
  const steps = stepsOverLines(editor, () => {
    assert.equal(list.contains(line), false);
    editor.scroll.insertBefore(line, editor.scroll.children.head ?? undefined);
    assert.equal(list.contains(line), true);
    editor.scroll.removeChild(line);
    assert.equal(list.contains(line), false);
  });
  assert.equal(steps, 0, "the list was walked");
  assert.equal(editor.getLines().length, 2_000);
});

test("the formats of a selection over a long document are read without copying its lines once per line", () => {
  keepChildListsLinear(editor);
  editor.setContents(new (editor.getContents().constructor as new (ops: unknown[]) => never)([
    { insert: "bir " },
    { insert: "kalın", attributes: { bold: true } },
    { insert: "\nmadde" },
    { insert: "\n", attributes: { list: "bullet" } },
    { insert: "son\n" },
  ]), "silent");
  // Found in document order, through a bold word and a list, within the span asked.
  const leaves = (index: number, length: number) =>
    editor.scroll.descendants((blot: object) => !("children" in blot), index, length).map((leaf) => leaf.domNode.textContent);
  assert.deepEqual(leaves(0, editor.getLength()), ["bir ", "kalın", "madde", "son"]);
  assert.deepEqual(leaves(5, 6), ["kalın", "madde"]);
  const lines = 2_000;
  editor.setText("satır\n".repeat(lines), "silent");
  const concat = Array.prototype.concat;
  let copied = 0;
  Array.prototype.concat = function (this: unknown[], ...items: unknown[]) {
    copied += this.length;
    return concat.apply(this, items);
  };
  try {
    assert.deepEqual(editor.getFormat(0, editor.getLength() - 1), {});
  } finally {
    Array.prototype.concat = concat;
  }
  // The library copied all the lines found so far once for each line: two million copies here.
  assert.ok(copied < 10 * lines, `${copied} blots copied for a selection of ${lines} lines`);
});
