// Pasting into the editor (jsdom, real Quill, the application's clipboard): whatever the clipboard
// holds, plain text or markup with raw characters or character references, reaches the document
// without a control character, as an opened file does.
import assert from "node:assert/strict";
import { test } from "node:test";

import { CONTROL_CASES } from "../../support/control-characters.ts";
import { createTestEditor } from "../../support/quill-dom.ts";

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
