import assert from "node:assert/strict";
import { test } from "node:test";

import { PIECE } from "../../../src/renderer/editor/editor-text.ts";
import { random } from "../../support/attribution-fixtures.ts";
import { createTestEditor } from "../../support/quill-dom.ts";

import type { Delta } from "quill";

interface Row {
  name: string;
  contents: { insert: string; attributes?: Record<string, unknown> }[];
  /** Which text node is edited (in document order) and its new text. */
  node: number;
  data: string;
  change: unknown[];
  /** Whether the change is found from the node alone, without rebuilding the document. */
  local: boolean;
}

const ROWS: Row[] = [
  {
    name: "a letter typed into Turkish text",
    contents: [{ insert: "çalışma\n" }],
    node: 0,
    data: "çalışXma",
    change: [{ retain: 5 }, { insert: "X" }],
    local: true,
  },
  {
    name: "a letter deleted from a bold word on a heading",
    contents: [{ insert: "ab\n" }, { insert: "ğüşİ", attributes: { bold: true } }, { insert: "\n", attributes: { header: 2 } }],
    node: 1,
    data: "ğşİ",
    change: [{ retain: 4 }, { delete: 1 }],
    local: true,
  },
  {
    name: "letters typed into a bold word keep its format",
    contents: [{ insert: "ab\n" }, { insert: "ğüş", attributes: { bold: true } }, { insert: "\n" }],
    node: 1,
    data: "ğüşçö",
    change: [{ retain: 6 }, { insert: "çö", attributes: { bold: true } }],
    local: true,
  },
  {
    name: "text with an emoji goes the library's own way",
    contents: [{ insert: "ağ😀\n" }],
    node: 0,
    data: "ağ😀x",
    change: [{ retain: 4 }, { insert: "x" }],
    local: false,
  },
  {
    name: "a letter typed into ASCII text",
    contents: [{ insert: "abc\n" }],
    node: 0,
    data: "abXc",
    change: [{ retain: 2 }, { insert: "X" }],
    local: true,
  },
];

/** After the editor's mutation observer has run. */
async function settled(): Promise<void> {
  await new Promise((resolve) => setTimeout(resolve, 0));
}

function textNodes(root: Node): Text[] {
  const walker = root.ownerDocument!.createTreeWalker(root, 4 /* NodeFilter.SHOW_TEXT */);
  const found: Text[] = [];
  while (walker.nextNode()) found.push(walker.currentNode as Text);
  return found;
}

test("an edit of one text node gives the change and contents the whole document would give", async () => {
  for (const row of ROWS) {
    const quill = createTestEditor();
    quill.setContents(row.contents);
    await settled();
    const before = quill.getContents();
    const changes: Delta[] = [];
    quill.on("text-change", (change: Delta) => changes.push(change));
    let rebuilt = 0;
    const getDelta = quill.editor.getDelta.bind(quill.editor);
    quill.editor.getDelta = () => {
      rebuilt += 1;
      return getDelta();
    };
    textNodes(quill.root)[row.node]!.data = row.data;
    await settled();
    assert.deepEqual(changes.map((change) => change.ops), [row.change], row.name);
    assert.equal(rebuilt === 0, row.local, `${row.name}: found from the node alone`);
    assert.deepEqual(quill.getContents().ops, getDelta().ops, `${row.name}: the kept contents match the document`);
    assert.deepEqual(before.compose(changes[0]!).ops, quill.getContents().ops, row.name);
  }
});

test("a long document typed into keeps its contents in pieces, handed out joined as the document gives them", async () => {
  const next = random(14);
  const pick = <T>(list: readonly T[]): T => list[Math.floor(next() * list.length)]!;
  const letters = ["a", "ş", "İ", "ğü", " ", "çö ", "x y"];
  const words = (count: number) => Array.from({ length: count }, () => pick(["yapay", "zekâ", "ışık", "and", "the"])).join(" ");
  const quill = createTestEditor();
  quill.setContents([
    { insert: `${words(3000)}\n${words(800)} ` },
    { insert: words(2500), attributes: { bold: true } },
    { insert: "\n" },
  ]);
  await settled();
  const longest = () => Math.max(...quill.editor.delta.ops.map((op) => (typeof op.insert === "string" ? op.insert.length : 1)));
  assert.ok(longest() <= 2 * PIECE);
  for (let step = 0; step < 300; step += 1) {
    const before = quill.getContents();
    const changes: Delta[] = [];
    const listener = (change: Delta) => changes.push(change);
    quill.on("text-change", listener);
    if (step % 25 === 24) {
      // The library's own way: a line break, a format over the pieces, an undo.
      const at = Math.floor(next() * (quill.getLength() - 1));
      if (step % 75 === 24) quill.insertText(at, "\n", "user");
      else if (step % 75 === 49) quill.formatText(at, 5000, "italic", true, "user");
      else quill.history.undo();
    } else {
      const nodes = textNodes(quill.root);
      const node = pick(nodes);
      const at = Math.floor(next() * (node.data.length + 1));
      const cut = next() < 0.1 ? Math.floor(next() * 2 * PIECE) : next() < 0.3 ? Math.floor(next() * 3) : 0;
      node.data = node.data.slice(0, at) + (next() < 0.8 ? pick(letters) : "") + node.data.slice(at + cut);
    }
    await settled();
    quill.off("text-change", listener);
    const contents = quill.getContents();
    assert.deepEqual(contents.ops, quill.editor.getDelta().ops, `step ${step}: the contents are the document's`);
    assert.deepEqual(changes.reduce((delta, change) => delta.compose(change), before).ops, contents.ops, `step ${step}: the changes lead there`);
    assert.ok(longest() <= 2 * PIECE, `step ${step}: no piece grows past two`);
  }
  assert.ok(quill.editor.delta.ops.length > quill.getContents().ops.length, "the contents are still kept in pieces");
});
