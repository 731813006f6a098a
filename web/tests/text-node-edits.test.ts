import assert from "node:assert/strict";
import { test } from "node:test";

import { createTestEditor } from "./quill-dom.ts";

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
    name: "ASCII text goes the library's own way",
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
