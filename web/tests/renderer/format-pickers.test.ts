// The toolbar's font and size pickers show the format of the text at the caret: the value where the
// text has one, the default where it has none, and nothing left over from the text before.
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
