import assert from "node:assert/strict";
import { test } from "node:test";

import { applyNativeHistoryAction, keepClipboardOnCopyOfNothing, type HistoryDocument } from "../../src/desktop/edit-actions.ts";
import { FakeDocument, FakeElement } from "../support/fake-dom.ts";
import { installPage } from "../support/page-window.ts";

function page() {
  const document = new FakeDocument();
  const undo = new FakeElement("button", { id: "undo" });
  const redo = new FakeElement("button", { id: "redo", disabled: true });
  const settingsField = new FakeElement("input", { id: "display-name" });
  const note = new FakeElement("span");
  const richField = new FakeElement("div", { attributes: { contenteditable: "true" } }).append(note);
  const editor = new FakeElement("div", { classes: ["ql-editor"], attributes: { contenteditable: "true" } });
  const editorLine = new FakeElement("p");
  editor.append(editorLine);
  const checkbox = new FakeElement("input", { attributes: { type: "checkbox" } });
  const plainBox = new FakeElement("div", { attributes: { contenteditable: "false" } });
  document.body.append(undo, redo, settingsField, richField, editor, new FakeElement("textarea", { id: "notes" }), checkbox, plainBox);
  const apply = (action: unknown) => applyNativeHistoryAction(action, document as unknown as HistoryDocument);
  return { document, undo, redo, settingsField, note, editorLine, plainBox, apply };
}

test("a focused field outside the editor undoes by itself and leaves the document alone", () => {
  const { document, undo, settingsField, note, apply } = page();
  for (const focused of [settingsField, note, document.getElementById("notes")]) {
    document.activeElement = focused;
    apply("undo");
    apply("redo");
  }
  assert.deepEqual(document.commands, ["undo", "redo", "undo", "redo", "undo", "redo"]);
  assert.equal(undo.clicks, 0);
});

test("in the editor, or with no field focused, the toolbar's button takes the step when enabled", () => {
  const { document, undo, redo, editorLine, plainBox, apply } = page();
  for (const focused of [editorLine, plainBox, document.body, null]) {
    document.activeElement = focused;
    apply("undo");
    apply("redo");
  }
  assert.equal(undo.clicks, 4);
  assert.equal(redo.clicks, 0);
  assert.deepEqual(document.commands, []);
});

test("any other payload does nothing", () => {
  const { document, undo, settingsField, apply } = page();
  document.activeElement = settingsField;
  for (const payload of ["edit-undo", "Undo", null, 1, { action: "undo" }]) apply(payload);
  document.activeElement = null;
  apply("cut");
  assert.deepEqual(document.commands, []);
  assert.equal(undo.clicks, 0);
});

test("a copy or a cut with nothing selected is cancelled, so it leaves the clipboard as it was; one of a selection goes on", () => {
  const window = installPage('<p id="text">sayfanın metni</p><input id="title" value="başlık"><textarea id="notes">not</textarea><input id="box" type="checkbox">');
  const { document } = window;
  keepClipboardOnCopyOfNothing(document);
  const text = document.getElementById("text")!.firstChild!;
  const field = (id: string, start: number, end: number) => () => {
    const element = document.getElementById(id) as HTMLInputElement;
    element.focus();
    element.setSelectionRange(start, end);
  };
  const pageText = (start: number, end: number) => () => {
    (document.activeElement as HTMLElement | null)?.blur();
    document.getSelection()!.setBaseAndExtent(text, start, text, end);
  };
  const cases: { name: string; select: () => void; cancelled: boolean }[] = [
    { name: "a caret in the page's text", select: pageText(3, 3), cancelled: true },
    { name: "no selection at all", select: () => document.getSelection()!.removeAllRanges(), cancelled: true },
    { name: "a caret in a field", select: field("title", 2, 2), cancelled: true },
    { name: "a caret in a text area", select: field("notes", 1, 1), cancelled: true },
    { name: "the page's text selected", select: pageText(0, 7), cancelled: false },
    { name: "a field's text selected", select: field("title", 0, 3), cancelled: false },
    { name: "a text area's text selected", select: field("notes", 0, 2), cancelled: false },
    {
      name: "the page's text selected, a checkbox focused",
      select: () => {
        document.getElementById("box")!.focus();
        document.getSelection()!.setBaseAndExtent(text, 0, text, 7);
      },
      cancelled: false,
    },
  ];
  for (const { name, select, cancelled } of cases) {
    for (const type of ["copy", "cut"]) {
      select();
      const event = new window.Event(type, { bubbles: true, cancelable: true });
      (document.activeElement ?? document.body).dispatchEvent(event);
      assert.equal(event.defaultPrevented, cancelled, `${name}: ${type}`);
    }
  }
});
