import assert from "node:assert/strict";
import { test } from "node:test";

import { applyNativeHistoryAction, type HistoryDocument } from "../../src/desktop/edit-actions.ts";
import { FakeDocument, FakeElement } from "../support/fake-dom.ts";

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
