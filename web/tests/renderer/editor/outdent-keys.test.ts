// Shift+Tab in the editor of the page (jsdom, the real application): a list item, a quote or an
// indented line goes one level out wherever the caret stands in it, also as WebKitGTK sends the
// key, and the key is kept from WebKit, which would move the keys out of the text to the title
// field.
import assert from "node:assert/strict";
import { test } from "node:test";

import { validDocument } from "../../support/document-fixtures.ts";
import { installPage } from "../../support/page-window.ts";

installPage();

const app = await import("../../../src/renderer/app.ts");
const { TestBridge } = await import("../../support/test-bridge.ts");

const environment = { newId: () => crypto.randomUUID(), now: () => "2026-12-18T10:00:00.000Z" };
const doc = validDocument({ id: environment.newId(), title: "Liste", delta: { ops: [{ insert: "\n" }] } });
const application = new app.EditorApplication(new TestBridge({ version: 1, activeId: doc.id, documents: [doc] }), { environment });
await application.initialize();

test("Shift+Tab takes a list item, a quote or an indented line one level out wherever the caret stands, and keeps the key in the text", () => {
  const editor = application.editor;
  type Line = [text: string, formats: Record<string, unknown>];
  interface Case {
    name: string;
    lines: Line[];
    /** The selection Shift+Tab is pressed over. */
    at: [index: number, length: number];
    after: Line[];
  }
  const bullet = (indent?: number) => ({ list: "bullet", ...(indent === undefined ? {} : { indent }) });
  const cases: Case[] = [
    { name: "inside a nested item", lines: [["Bir", bullet()], ["İkinci düzey", bullet(1)]], at: [8, 0], after: [["Bir", bullet()], ["İkinci düzey", bullet()]] },
    { name: "at the start of a nested item", lines: [["Bir", bullet()], ["İkinci düzey", bullet(1)]], at: [4, 0], after: [["Bir", bullet()], ["İkinci düzey", bullet()]] },
    { name: "at the end of a third-level numbered item", lines: [["Üçüncü", { list: "ordered", indent: 2 }]], at: [6, 0], after: [["Üçüncü", { list: "ordered", indent: 1 }]] },
    { name: "inside an indented quote", lines: [["Alıntı satırı", { blockquote: true, indent: 1 }]], at: [5, 0], after: [["Alıntı satırı", { blockquote: true }]] },
    { name: "inside an indented line", lines: [["Girintili satır", { indent: 2 }]], at: [3, 0], after: [["Girintili satır", { indent: 1 }]] },
    { name: "inside a top-level item", lines: [["Tek", bullet()]], at: [2, 0], after: [["Tek", bullet()]] },
    { name: "over two nested items", lines: [["Bir", bullet(1)], ["İki", bullet(2)]], at: [1, 4], after: [["Bir", bullet()], ["İki", bullet(1)]] },
  ];
  // Shift+Tab as browsers name it, and as WebKitGTK sends it: no name, the Tab key's place and code.
  const presses: [string, KeyboardEventInit][] = [
    ["named", { key: "Tab" }],
    ["as WebKitGTK sends it", { key: "Unidentified", code: "Tab", keyCode: 9, which: 9 }],
  ];
  for (const [pressed, key] of presses) {
    for (const { name, lines, at, after } of cases) {
      const what = `${name}, Shift+Tab ${pressed}`;
      editor.setContents(lines.flatMap(([text, formats]) => [{ insert: text }, { insert: "\n", attributes: formats }]), "user");
      editor.setSelection(at[0], at[1], "user");
      const event = new window.KeyboardEvent("keydown", { ...key, shiftKey: true, bubbles: true, cancelable: true });
      editor.root.dispatchEvent(event);
      assert.equal(event.defaultPrevented, true, `${what}: the key kept in the text`);
      assert.equal(document.activeElement, editor.root, what);
      assert.deepEqual(
        editor.getContents().ops,
        after.flatMap(([text, formats]) => [{ insert: text }, Object.keys(formats).length === 0 ? { insert: "\n" } : { insert: "\n", attributes: formats }]),
        what,
      );
      assert.equal(application.activeDocument().title, "Liste", what);
    }
  }
});
