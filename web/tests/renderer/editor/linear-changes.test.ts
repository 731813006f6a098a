// Changes of many lines applied as one splice (jsdom, real Quill): each leaves the document, the
// page and the announced change as the library alone would, and a paste of many lines into a long
// document walks its lines a few times, not once per pasted line. A splice whose formats the
// document does not keep as given is announced as the span it replaced, and the contents of many
// formatted lines are read anew in time linear in them.
import assert from "node:assert/strict";
import { test } from "node:test";

import type { Delta, Op } from "quill";

import { createEditorWithContents, createPlainEditor, opsWalked, stepsOverLines, unitsDiffed } from "../../support/quill-dom.ts";

// The editor library reads the page's globals when it is loaded: after the page above.
const { Delta: DeltaClass } = await import("quill");
const { keepChangesLinear } = await import("../../../src/renderer/editor/linear-changes.ts");
const { keepChildListsLinear } = await import("../../../src/renderer/editor/linear-children.ts");

const linesOf = (count: number, word = "satır") => Array.from({ length: count }, (_, line) => `${word} ${line}\n`).join("");
const change = (...ops: Op[]) => new DeltaClass(ops);

function fastEditor() {
  const { quill } = createEditorWithContents();
  keepChildListsLinear(quill);
  keepChangesLinear(quill);
  return quill;
}

const HEADED: Op[] = [
  { insert: "Başlık" },
  { insert: "\n", attributes: { header: 1 } },
  { insert: "kalın", attributes: { bold: true } },
  { insert: " metin\n" },
  { insert: "madde" },
  { insert: "\n", attributes: { list: "bullet" } },
  { insert: "son\n" },
];
const BULLETS: Op[] = Array.from({ length: 12 }, (_, line) => [
  { insert: `öğe ${line}`, attributes: { bold: true } },
  { insert: "\n", attributes: { list: "bullet" } },
]).flat();
// A colour on a line break, as markup pasted from a page gives it: the document keeps it on the text only.
const colouredLines = (count: number, word = "renkli"): Op[] =>
  Array.from({ length: count }, (_, line) => [
    { insert: `${word} ${line}`, attributes: { color: "#e60000" } },
    { insert: "\n", attributes: { color: "#e60000" } },
  ]).flat();
const THIRTY = linesOf(30);
// Every "satır" of THIRTY made "SATIR": the change a replace-all makes.
const REPLACED = change(...Array.from({ length: 30 }, (_, line) => [{ delete: 5 }, { insert: "SATIR" }, { retain: ` ${line}\n`.length }]).flat());
const BOLD_WORDS = change(...Array.from({ length: 30 }, (_, line) => [{ retain: 5, attributes: { bold: true } }, { retain: ` ${line}\n`.length }]).flat());

// Each case's change: a Delta the editor applies, or an edit the keyboard makes.
const CASES: [string, Op[], Delta | ((editor: ReturnType<typeof fastEditor>) => Delta)][] = [
  ["many lines pasted into the middle of a line", [{ insert: "başlık\nilk satır\n" }], change({ retain: 3 }, { insert: linesOf(20) })],
  ["lines pasted over a heading, a bold word and a list item", HEADED, change({ retain: 2 }, { delete: 20 }, { insert: linesOf(12) })],
  ["formatted list items pasted", HEADED, change({ retain: 7 }, ...BULLETS)],
  ["coloured lines pasted, the colour on their line breaks too", [{ insert: "başlık\nilk satır\n" }], change({ retain: 3 }, ...colouredLines(12))],
  ["everything but the last line break replaced", [{ insert: THIRTY }], change({ delete: THIRTY.length }, { insert: linesOf(15, "yeni") })],
  ["everything replaced by list items", HEADED, change({ delete: 28 }, ...BULLETS)],
  ["lines broken by CR LF and CR", [{ insert: "a\nb\n" }], change({ retain: 1 }, { insert: "x\r\ny\r".repeat(10) })],
  ["lines pasted at the end, without a last line break", [{ insert: "x\n" }], change({ retain: 1 }, { insert: `${linesOf(10)}kuyruk` })],
  ["many lines deleted and put back with formats", [...HEADED, ...BULLETS], change({ retain: 7 }, { delete: 60 }, ...HEADED.slice(2))],
  ["a word replaced on every line", [{ insert: THIRTY }], REPLACED],
  ["a word made bold on every line", [{ insert: THIRTY }], BOLD_WORDS],
  ["many lines deleted by the keyboard", [...HEADED, ...BULLETS], (editor) => editor.deleteText(3, 60, "user")],
  ["the last line break deleted too", [{ insert: THIRTY }], change({ retain: 4 }, { delete: THIRTY.length - 4 }, { insert: linesOf(12) })],
];

test("changes of many lines leave the document, the page and the announced change as the library would", () => {
  const library = createPlainEditor();
  const fast = fastEditor();
  for (const [name, contents, edit] of CASES) {
    const outcomes = [library, fast].map((editor) => {
      editor.setContents(new DeltaClass(contents), "silent");
      let announced: Delta | undefined;
      const listener = (delta: Delta) => (announced = delta);
      editor.on("text-change", listener);
      const answered = typeof edit === "function" ? edit(editor) : editor.updateContents(edit, "user");
      editor.off("text-change", listener);
      return { contents: editor.getContents().ops, html: editor.root.innerHTML, answered: answered.ops, announced: announced?.ops };
    });
    assert.deepEqual(outcomes[1], outcomes[0], name);
  }
});

test("a paste of many lines into a long document walks its lines a few times, not once per line", () => {
  const editor = fastEditor();
  const lines = 2_000;
  editor.setText(linesOf(lines), "silent");
  const steps = stepsOverLines(editor, () => editor.updateContents(change({ retain: 7 }, { insert: linesOf(lines, "yeni") }), "user"));
  assert.equal(editor.getLines().length, 2 * lines);
  // Each walk takes the old and the new lines: the library walked them once per pasted line.
  assert.ok(steps < 20 * 2 * lines, `the document's lines were walked ${steps} steps for ${lines} pasted lines`);
});

test("the editor still has the members the splice relies on, at the version it was written for", async () => {
  const { default: Quill } = await import("quill");
  const { WRITTEN_FOR } = await import("../../../src/renderer/editor/contents-in-pieces.ts");
  assert.equal(Quill.version, WRITTEN_FOR, "an upgrade of the editor: check the members this module relies on");
  const editor = createPlainEditor();
  for (const member of ["applyDelta", "deleteText", "getDelta"]) assert.equal(typeof Reflect.get(editor.editor, member), "function", member);
  for (const member of ["update", "deleteAt", "insertContents", "lines"]) assert.equal(typeof Reflect.get(editor.scroll, member), "function", member);
  editor.setContents(new DeltaClass([...HEADED, { insert: "kod" }, { insert: "\n", attributes: { "code-block": "plain" } }]), "silent");
  for (const line of editor.scroll.lines()) assert.equal(typeof Reflect.get(line, "delta"), "function", `the delta of a ${line.statics.blotName} line`);
  assert.ok(editor.scroll.domNode === editor.root, "the scroll's element is the editor's root");
});

test("a paste of many lines over others, in formats the document does not keep on line breaks, is announced as the span it replaced", () => {
  const library = createPlainEditor();
  const fast = fastEditor();
  const old = [...HEADED, { insert: linesOf(200) }];
  const paste = change({ retain: 2 }, { delete: 1_500 }, ...colouredLines(200));
  const [expected, outcome] = [library, fast].map((editor) => {
    editor.setContents(new DeltaClass(old), "silent");
    // The root's mark of an empty editor went with the first text: the library reads that first.
    editor.update("silent");
    const before = editor.getContents();
    let announced: Delta | undefined;
    const listener = (delta: Delta) => (announced = delta);
    editor.on("text-change", listener);
    const diffed = unitsDiffed(() => editor.updateContents(paste, "user"));
    editor.off("text-change", listener);
    return { before, contents: editor.getContents(), html: editor.root.innerHTML, announced: announced!, diffed };
  });
  const before = outcome!.before;
  assert.deepEqual(outcome!.contents.ops, expected!.contents.ops);
  assert.equal(outcome!.html, expected!.html);
  // The library compared the old and the new document's texts, in time of the product of their lengths.
  assert.ok(expected!.diffed > 0);
  assert.equal(outcome!.diffed, 0);
  const inserted = outcome!.contents.length() - (before.length() - 1_500);
  assert.deepEqual(outcome!.announced.ops, change({ retain: 2 }, ...outcome!.contents.slice(2, 2 + inserted).ops, { delete: 1_500 }).ops);
  assert.deepEqual(before.compose(outcome!.announced).ops, outcome!.contents.ops);
  fast.history.undo();
  assert.deepEqual(fast.getContents().ops, before.ops);
});

test("the contents of many formatted lines are read anew in time linear in them", () => {
  const editor = fastEditor();
  const lines = 2_000;
  const bold = (word: string): Op[] => Array.from({ length: lines }, (_, line) => [{ insert: `${word} ${line}`, attributes: { bold: true } }, { insert: " düz\n" }]).flat();
  editor.setContents(new DeltaClass(bold("eski")), "silent");
  const walked = opsWalked(() => editor.updateContents(change({ retain: 3 }, ...bold("yeni")), "user"));
  assert.equal(editor.getContents().ops.length, 4 * lines);
  // The library gathered each line's contents by copying the contents of all the lines before it.
  assert.ok(walked < 50 * 4 * lines, `${walked} ops walked to paste ${lines} formatted lines into as many`);
});
