// Pasting into the editor (jsdom, real Quill, the application's clipboard): whatever the clipboard
// holds, plain text or markup with raw characters or character references, reaches the document
// without a control character, as an opened file does. Markup becomes the change the library's own
// clipboard makes of it, except for a colour that only restates the colour its text has anyway.
import assert from "node:assert/strict";
import { test } from "node:test";

import { CONTROL_CASES } from "../../support/control-characters.ts";
import { createLibraryClipboard, createTestEditor } from "../../support/quill-dom.ts";

const EVERY = CONTROL_CASES.map(({ char }) => char).join("");
const REFERENCES = CONTROL_CASES.map(({ char }) => `&#x${char.charCodeAt(0).toString(16)};`).join("");
const NOT_IN_A_DOCUMENT = /[\u0000-\u0008\u000b-\u001f\u007f-\u009f\ufffe\uffff]/;

test("a paste, plain or rich, holds no control character but TAB and LF", () => {
  const cases: { name: string; paste: { text?: string; html?: string }; expected?: string }[] = [
    { name: "plain text", paste: { text: `a${EVERY}b` }, expected: `a${CONTROL_CASES.map(({ stored }) => stored).join("")}b\n` },
    { name: "markup with the characters", paste: { html: `<p><b>a${EVERY}b</b></p>` } },
    { name: "markup with references", paste: { html: `<p>a${REFERENCES}b</p>`, text: `a${EVERY}b` } },
  ];
  for (const { name, paste, expected } of cases) {
    const editor = createTestEditor();
    editor.clipboard.onPaste({ index: 0, length: 0 }, paste);
    const pasted = editor.getText();
    assert.ok(pasted.startsWith("a") && pasted.endsWith("b\n"), name);
    assert.equal(NOT_IN_A_DOCUMENT.exec(pasted), null, name);
    if (expected !== undefined) assert.equal(pasted, expected, name);
  }
});

// What WebKit states on every outermost element of markup it hands to a paste: the styles its text
// inherits where it came from, the default black among them.
const INHERITED = "caret-color: rgb(0, 0, 0); color: rgb(0, 0, 0); font-style: normal; font-variant-caps: normal; font-weight: 400; letter-spacing: normal; orphans: auto; text-align: start; text-indent: 0px; text-transform: none; white-space: normal; widows: auto; word-spacing: 0px; -webkit-tap-highlight-color: rgba(0, 0, 0, 0.4); -webkit-text-stroke-width: 0px; text-decoration: none;";
const INHERITED_INLINE = `${INHERITED} font-family: -webkit-standard; font-size: medium; display: inline !important; float: none;`;
test("a colour that only restates the colour its text has anyway is not stored; one the source gives is kept", () => {
  const cases: { name: string; html: string; library: string; expected?: unknown[] }[] = [
    {
      name: "WebKit's markup of a paragraph with a bold word",
      html: `<p style="${INHERITED}">Merhaba<span class="Apple-converted-space"> </span><b>dünya</b></p>`,
      library: `<p style="${INHERITED.replace(" color: rgb(0, 0, 0);", "")}">Merhaba<span class="Apple-converted-space"> </span><b>dünya</b></p>`,
      expected: [{ insert: "Merhaba " }, { insert: "dünya", attributes: { bold: true } }],
    },
    {
      name: "a red word in it",
      html: `<p style="${INHERITED}">Merhaba <span style="color: rgb(230, 0, 0);">kırmızı</span></p>`,
      library: `<p>Merhaba <span style="color: rgb(230, 0, 0);">kırmızı</span></p>`,
      expected: [{ insert: "Merhaba " }, { insert: "kırmızı", attributes: { color: "#e60000" } }],
    },
    {
      name: "text outside any paragraph",
      html: `<span style="${INHERITED_INLINE}">yalnız </span><i style="${INHERITED}">satır</i><span style="${INHERITED_INLINE}"> içi</span>`,
      library: "<span>yalnız </span><i>satır</i><span> içi</span>",
    },
    {
      name: "black restated inside and a colour restated inside a colour",
      html: `<p style="${INHERITED}">düz <b style="color: rgb(0, 0, 0);">siyah</b></p><p style="color: rgb(230, 0, 0)">kırmızı <b style="color: rgb(230, 0, 0)">yine</b></p>`,
      library: '<p>düz <b>siyah</b></p><p style="color: rgb(230, 0, 0)">kırmızı <b>yine</b></p>',
    },
    {
      name: "black inside a colour changes it",
      html: `<div style="${INHERITED.replace(" color: rgb(0, 0, 0);", " color: rgb(0, 0, 255);")}"><p>mavi <span style="color: rgb(0, 0, 0);">siyah</span></p></div>`,
      library: `<div style="color: rgb(0, 0, 255)"><p>mavi <span style="color: rgb(0, 0, 0);">siyah</span></p></div>`,
    },
  ];
  const editor = createTestEditor();
  const library = createLibraryClipboard();
  for (const { name, html, library: same, expected } of cases) {
    const converted = editor.clipboard.convert({ html }).ops;
    assert.deepEqual(converted, library.convert({ html: same }).ops, name);
    if (expected !== undefined) assert.deepEqual(converted, expected, name);
  }
});
