// The toolbar's font and size pickers show the format of the text at the caret: the value where the
// text has one, the default where it has none, and nothing left over from the text before. The keys
// move through an open picker's list and choose with Return, and go back to the caret once the list
// closes.
import assert from "node:assert/strict";
import { test } from "node:test";

import { validDocument } from "../support/document-fixtures.ts";
import { installPage } from "../support/page-window.ts";

installPage();

const app = await import("../../src/renderer/app.ts");
const { TestBridge } = await import("../support/test-bridge.ts");

const environment = { newId: () => crypto.randomUUID(), now: () => "2026-12-16T10:00:00.000Z" };

const formatted = validDocument({
  id: environment.newId(),
  title: "Biçimli",
  delta: { ops: [{ insert: "Başlık", attributes: { size: "large", font: "serif" } }, { insert: "\nDüz metin\n" }] },
});
const plain = validDocument({ id: environment.newId(), title: "Düz", delta: { ops: [{ insert: "Yalnızca düz metin\n" }] } });
const bridge = new TestBridge({ version: 1, activeId: formatted.id, documents: [formatted, plain] });
const application = new app.EditorApplication(bridge, { environment, platform: "Linux x86_64" });
await application.initialize();

/** What the font and size pickers' labels show: the label of their chosen item. */
function shown(): { font: string | null; size: string | null } {
  const label = (name: string) => document.querySelector(`#toolbar .ql-picker.${name} .ql-picker-label`)!.getAttribute("data-label");
  return { font: label("ql-font"), size: label("ql-size") };
}

test("the pickers follow the caret from formatted text into plain text and back", () => {
  const cases: [number, { font: string | null; size: string | null }][] = [
    [3, { font: "Serif", size: "Büyük" }],
    [10, { font: "Varsayılan", size: "Normal" }],
    [2, { font: "Serif", size: "Büyük" }],
  ];
  for (const [index, expected] of cases) {
    application.editor.setSelection(index, 0, "user");
    assert.deepEqual(shown(), expected, `caret at ${index}`);
  }
});

test("a document put into the editor shows the format at its start, where the caret goes, not the last document's formats", async () => {
  application.editor.setSelection(3, 0, "user");
  await application.switchDocument(plain.id);
  assert.deepEqual(shown(), { font: "Varsayılan", size: "Normal" }, "at the plain text's start");
  application.editor.setSelection(4, 0, "user");
  assert.deepEqual(shown(), { font: "Varsayılan", size: "Normal" });
  await application.switchDocument(formatted.id);
  assert.deepEqual(shown(), { font: "Serif", size: "Büyük" }, "at the formatted text's start");
  application.editor.setSelection(10, 0, "user");
  assert.deepEqual(shown(), { font: "Varsayılan", size: "Normal" });
});

test("the arrows move through an open picker's list and Return chooses; once the list closes the keys go back to the caret", async () => {
  const editor = application.editor;
  const picker = document.querySelector<HTMLElement>("#toolbar .ql-picker.ql-header")!;
  const label = picker.querySelector<HTMLElement>(".ql-picker-label")!;
  const item = (value: string) => picker.querySelector<HTMLElement>(`.ql-picker-item${value === "" ? ":not([data-value])" : `[data-value="${value}"]`}`)!;
  const key = (key: string) =>
    document.activeElement!.dispatchEvent(new window.KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
  /** A press and click of the pointer on `target`, which takes the keys where it is focusable. */
  const click = (target: HTMLElement) => {
    target.dispatchEvent(new window.MouseEvent("mousedown", { bubbles: true }));
    if (target.tabIndex >= 0) target.focus();
    else (document.activeElement as HTMLElement | null)?.blur();
    target.dispatchEvent(new window.MouseEvent("click", { bubbles: true }));
  };
  const cases: [string, () => void, string | undefined][] = [
    ["Down, Down and Return", () => ["ArrowDown", "ArrowDown", "Enter"].forEach(key), "2"],
    ["Up and Return", () => ["ArrowUp", "Enter"].forEach(key), "1"],
    ["Return on the item shown", () => key("Enter"), "1"],
    ["Escape", () => key("Escape"), "1"],
    ["a click beside it", () => click(document.getElementById("page-ruler")!), "1"],
    ["a click on its label", () => click(label), "1"],
    ["a click on the item shown", () => click(item("1")), "1"],
    ["a click on another item", () => click(item("")), undefined],
  ];
  for (const [name, act, header] of cases) {
    editor.setSelection(9, 0, "user");
    click(label);
    assert.equal(picker.classList.contains("ql-expanded"), true, `${name}: the list open`);
    act();
    // The library would take the keys back to the label a moment after Escape.
    await new Promise((resolve) => setTimeout(resolve, 5));
    assert.equal(picker.classList.contains("ql-expanded"), false, `${name}: the list closed`);
    assert.equal(document.activeElement, editor.root, name);
    assert.deepEqual({ ...editor.getSelection() }, { index: 9, length: 0 }, name);
    assert.equal(editor.getFormat(9)["header"], header === undefined ? undefined : Number(header), name);
  }
});

test("Tab or a letter in an open picker's list closes it and gives the keys back to the caret; the focus leaving it closes it", () => {
  const editor = application.editor;
  const title = document.getElementById("document-title") as HTMLInputElement;
  interface Case {
    name: string;
    picker: string;
    act: (label: HTMLElement) => KeyboardEvent | undefined;
    /** Where the keys are afterwards: the text, or the control the writer moved them to. */
    keys: () => Element;
    /** The key goes on to what has the focus then, as a typed letter does. */
    goesOn?: true;
  }
  const key = (init: KeyboardEventInit) => () => {
    const event = new window.KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
    document.activeElement!.dispatchEvent(event);
    return event;
  };
  const cases: Case[] = [
    { name: "Tab", picker: "ql-font", act: key({ key: "Tab" }), keys: () => editor.root },
    { name: "Shift+Tab", picker: "ql-size", act: key({ key: "Tab", shiftKey: true }), keys: () => editor.root },
    { name: "Shift+Tab as WebKitGTK sends it", picker: "ql-font", act: key({ key: "Unidentified", code: "Tab", keyCode: 9, shiftKey: true }), keys: () => editor.root },
    { name: "Tab on an item the arrows reached", picker: "ql-header", act: (label) => {
      key({ key: "ArrowDown" })();
      assert.notEqual(document.activeElement, label, "the arrow reached an item");
      return key({ key: "Tab" })();
    }, keys: () => editor.root },
    { name: "a letter", picker: "ql-header", act: key({ key: "x" }), keys: () => editor.root, goesOn: true },
    { name: "a capital letter with Shift", picker: "ql-size", act: key({ key: "Ş", shiftKey: true }), keys: () => editor.root, goesOn: true },
    { name: "the focus moved to the title", picker: "ql-font", act: () => {
      title.focus();
      return undefined;
    }, keys: () => title },
  ];
  for (const { name, picker: kind, act, keys, goesOn } of cases) {
    editor.setSelection(9, 0, "user");
    const picker = document.querySelector<HTMLElement>(`#toolbar .ql-picker.${kind}`)!;
    const label = picker.querySelector<HTMLElement>(".ql-picker-label")!;
    label.dispatchEvent(new window.MouseEvent("mousedown", { bubbles: true }));
    label.focus();
    assert.equal(picker.classList.contains("ql-expanded"), true, `${name}: the list open`);
    const event = act(label);
    assert.equal(picker.classList.contains("ql-expanded"), false, `${name}: the list closed`);
    assert.equal(document.activeElement, keys(), name);
    if (event !== undefined) assert.equal(event.defaultPrevented, goesOn !== true, `${name}: the key goes on`);
    if (keys() === editor.root) assert.deepEqual({ ...editor.getSelection() }, { index: 9, length: 0 }, name);
  }
});
