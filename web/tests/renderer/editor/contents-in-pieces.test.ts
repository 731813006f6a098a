// The speed-up inside the editor library, on a real editor under jsdom: the changes and contents
// it gives are the library's own, every reader of the contents sees them as the library alone
// would, it stays out on another version of the library, and the library still has every member
// it relies on.
import assert from "node:assert/strict";
import { mock, test } from "node:test";

import { PIECE } from "../../../src/renderer/editor/editor-text.ts";
import { random } from "../../support/attribution-fixtures.ts";
import { createEditorWithContents, createPlainEditor, createTestEditor } from "../../support/quill-dom.ts";

import type { Delta, Op } from "quill";

const { default: Quill } = await import("quill");
const { Delta: DeltaClass } = await import("quill");
const { default: Editor } = await import("quill/core/editor.js");
const { default: TextBlot } = await import("quill/blots/text.js");
const { bubbleFormats } = await import("quill/blots/block.js");
const { Range } = await import("quill/core/selection.js");
const { WRITTEN_FOR } = await import("../../../src/renderer/editor/contents-in-pieces.ts");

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
  // Every change its own undo step, so what an undo takes back does not hang on the machine's speed;
  // the document is long enough that the random cuts leave pieces to keep.
  const { quill, contents } = createEditorWithContents(0);
  quill.setContents([
    { insert: `${words(12000)}\n${words(3200)} ` },
    { insert: words(10000), attributes: { bold: true } },
    { insert: "\n" },
  ]);
  await settled();
  const longest = () => Math.max(...contents.kept().ops.map((op) => (typeof op.insert === "string" ? op.insert.length : 1)));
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
    const current = quill.getContents();
    assert.deepEqual(current.ops, quill.editor.getDelta().ops, `step ${step}: the contents are the document's`);
    assert.deepEqual(quill.editor.delta.ops, current.ops, `step ${step}: the library reads them as it hands them out`);
    assert.deepEqual(changes.reduce((delta, change) => delta.compose(change), before).ops, current.ops, `step ${step}: the changes lead there`);
    assert.ok(longest() <= 2 * PIECE, `step ${step}: no piece grows past two`);
  }
  assert.ok(contents.kept().ops.length > quill.getContents().ops.length, "the contents are still kept in pieces");
});

/** A long Turkish document: plain paragraphs, one with a bold run, well over two pieces. */
function longTurkishDocument(): Op[] {
  const words = ["yapay", "zekâ", "ışık", "çiçek", "göğüs", "İstanbul", "şehir", "ölçü"];
  const paragraph = (n: number) => Array.from({ length: 90 }, (_, w) => words[(n * 5 + w * 3) % words.length]).join(" ");
  const ops: Op[] = [{ insert: Array.from({ length: 60 }, (_, n) => `${paragraph(n)}\n`).join("") }];
  ops.push({ insert: "kalın yazı ", attributes: { bold: true } }, { insert: `${paragraph(61)}\n` });
  return ops;
}

type EditorInstance = InstanceType<typeof Quill>;

/** Edits as the writer makes them: text nodes typed into, and the library's own commands. */
const EDITS: [string, (quill: EditorInstance) => void][] = [
  ["a letter typed into a paragraph past the first piece", (quill) => typeInto(quill, 12, 40, 0, "Q")],
  ["a space and letters typed into the middle", (quill) => typeInto(quill, 15, 101, 0, " Ğx")],
  ["a letter deleted", (quill) => typeInto(quill, 20, 7, 1, "")],
  ["a word replaced across its text", (quill) => typeInto(quill, 3, 0, 5, "Öz")],
  ["a line break", (quill) => quill.insertText(9_000, "\n", "user")],
  ["a format over pieces", (quill) => quill.formatText(4_000, 6_000, "italic", true, "user")],
  ["a deletion across pieces", (quill) => quill.deleteText(8_000, 500, "user")],
  ["an undo", (quill) => quill.history.undo()],
  ["another undo", (quill) => quill.history.undo()],
  ["a redo", (quill) => quill.history.redo()],
  ["a letter typed after the undo", (quill) => typeInto(quill, 25, 12, 0, "Ş")],
];

function typeInto(quill: EditorInstance, node: number, at: number, cut: number, typed: string): void {
  const text = textNodes(quill.root)[node]!;
  text.data = text.data.slice(0, at) + typed + text.data.slice(at + cut);
}

/** What every reader outside the library sees of an editor as it is edited. */
function watch(quill: EditorInstance): { seen: unknown[]; stacks: () => unknown } {
  const seen: unknown[] = [];
  quill.on("text-change", (change: Delta, oldContents: Delta) => {
    seen.push({ change: change.ops, oldContents: oldContents.ops, newContents: quill.getContents().ops });
  });
  const items = (list: { delta: Delta; range: unknown }[]) => list.map((item) => ({ delta: item.delta.ops, range: item.range }));
  return { seen, stacks: () => ({ undo: items(quill.history.stack.undo), redo: items(quill.history.stack.redo) }) };
}

test("listeners and the undo history see the contents exactly as the library alone gives them", async () => {
  mock.timers.enable({ apis: ["Date"], now: 1_000_000 });
  try {
    const { quill: fast, contents } = createEditorWithContents();
    const plain = createPlainEditor();
    const editors = [fast, plain];
    for (const quill of editors) quill.setContents(longTurkishDocument(), "user");
    await settled();
    const watched = editors.map(watch);
    for (const [name, edit] of EDITS) {
      const pieces = contents.kept().ops.length;
      for (const quill of editors) edit(quill);
      await settled();
      // Each edit is an undo step of its own.
      mock.timers.tick(1_000);
      const [seenFast, seenPlain] = watched.map((watcher) => watcher.seen.at(-1));
      assert.deepEqual(seenFast, seenPlain, `${name}: the change with its old and new contents`);
      assert.deepEqual(watched[0]!.stacks(), watched[1]!.stacks(), `${name}: the undo and redo stacks`);
      assert.ok(pieces > (seenPlain as { oldContents: Op[] }).oldContents.length, `${name}: the contents were kept in pieces`);
    }
    assert.deepEqual(watched[0]!.seen, watched[1]!.seen);
    assert.equal(watched[0]!.seen.length, EDITS.length);
    assert.deepEqual(fast.getContents(), plain.getContents());
  } finally {
    mock.timers.reset();
  }
});

test("on another version of the library the speed-up stays out and the library keeps its own contents", async () => {
  const written = Quill.version;
  Quill.version = "2.0.4";
  try {
    const { quill, contents } = createEditorWithContents();
    quill.setContents(longTurkishDocument());
    await settled();
    assert.ok(Object.hasOwn(Object.getOwnPropertyDescriptor(quill.editor, "delta")!, "value"), "the library's own property");
    let rebuilt = 0;
    const getDelta = quill.editor.getDelta.bind(quill.editor);
    quill.editor.getDelta = () => {
      rebuilt += 1;
      return getDelta();
    };
    typeInto(quill, 12, 40, 0, "Q");
    await settled();
    assert.equal(rebuilt, 1, "a Turkish paragraph typed into is read anew from the document, as the library does");
    assert.deepEqual(contents.kept(), quill.getContents());
    assert.equal(quill.getContents().ops.length, 3, "kept as one run per format");
    contents.rebuild();
    assert.equal(rebuilt, 1, "the library's contents are left to the library");
  } finally {
    Quill.version = written;
  }
});

test("the library still has every member the speed-up relies on, on the version it was written for", async () => {
  assert.equal(Quill.version, WRITTEN_FOR);
  const quill = createPlainEditor();
  quill.setContents([{ insert: "düz " }, { insert: "kalın", attributes: { bold: true } }, { insert: "\n" }]);
  await settled();
  const editor = quill.editor;
  const updates: unknown[][] = [];
  const update = editor.update.bind(editor);
  editor.update = (...args: Parameters<typeof update>) => {
    updates.push(args);
    return update(...args);
  };
  const bold = textNodes(quill.root)[1]!;
  const probes: [string, () => void][] = [
    ["Quill#editor", () => assert.ok(editor instanceof Editor)],
    [
      "Editor#delta",
      () => {
        const own = Object.getOwnPropertyDescriptor(editor, "delta");
        assert.ok(own !== undefined && own.value instanceof DeltaClass);
        assert.deepEqual(own.value, quill.getContents());
      },
    ],
    [
      "Editor#delta is what modify hands listeners as the old contents",
      () => {
        const before = editor.delta;
        let old: unknown;
        quill.once("text-change", (_change: Delta, oldContents: Delta) => (old = oldContents));
        quill.insertText(0, "a", "api");
        assert.equal(old, before);
        quill.deleteText(0, 1, "api");
      },
    ],
    [
      "Editor#getContents slices Editor#delta",
      () => {
        const kept = editor.delta;
        editor.delta = new DeltaClass().insert("başka\n");
        assert.deepEqual(quill.getContents(1, 2).ops, [{ insert: "aş" }]);
        editor.delta = kept;
      },
    ],
    [
      "Editor#update takes the observer's records of a typed character, old text included",
      () => {
        updates.length = 0;
        bold.data = "kalınX";
        quill.update("user");
        const [change, mutations] = updates[0] as [unknown, MutationRecord[]];
        assert.equal(change, null);
        assert.equal(mutations.length, 1);
        assert.equal(mutations[0]!.type, "characterData");
        assert.equal(mutations[0]!.oldValue, "kalın");
        assert.deepEqual(quill.getContents().ops[1], { insert: "kalınX", attributes: { bold: true } });
      },
    ],
    ["Editor#getDelta", () => assert.deepEqual(editor.getDelta(), quill.getContents())],
    [
      "Quill#scroll.find, TextBlot#value and TextBlot#offset",
      () => {
        const blot = quill.scroll.find(bold);
        assert.ok(blot instanceof TextBlot);
        assert.equal(blot.value(), bold.data);
        assert.equal(blot.offset(quill.scroll), 4);
      },
    ],
    ["bubbleFormats", () => assert.deepEqual(bubbleFormats(quill.scroll.find(bold) as InstanceType<typeof TextBlot>), { bold: true })],
    ["Range", () => assert.deepEqual({ ...new Range(3, 2) }, { index: 3, length: 2 })],
  ];
  for (const [member, probe] of probes) {
    assert.doesNotThrow(probe, member);
  }
});
