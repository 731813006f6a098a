// The fewest operations a paste brings, told before it goes in (jsdom, real Quill): never more than
// the document then holds, so no paste that fits is refused, and near it for dense formats.
import assert from "node:assert/strict";
import { test } from "node:test";

import Delta from "quill-delta";

import { fewestOperations } from "../../../src/renderer/editor/fewest-operations.ts";
import { createTestEditor } from "../../support/quill-dom.ts";
import { COLOUR_AND_STRIKE, WORD_LISTS } from "../../support/pasted-markup.ts";

const BOLD_RUNS = `<p>${"<b>kalın</b> düz ".repeat(50)}</p>`.repeat(4);

test("the fewest operations of a paste never exceed what the document holds after it, and come near it for dense formats", () => {
  const cases: { name: string; html: string; near?: boolean }[] = [
    { name: "bold runs", html: BOLD_RUNS, near: true },
    { name: "a heading's text with its line break, lists and quotes", html: "<h1>Başlık</h1><p>düz <i>eğik</i></p><ul><li>bir</li><li><b>iki</b></li></ul><blockquote>alıntı</blockquote>".repeat(3) },
    { name: "formats in a code block, which keeps none", html: "<pre><b>kalın</b> kod <i>eğik</i></pre><p><b>sonra</b></p>".repeat(3) },
    { name: "lines with two block formats, empty lines alike", html: '<ol><li><h2>başlık madde</h2></li><li><h2><br></h2></li><li><h2 style="text-align: center"><br></h2></li></ol><h3><br></h3><h3><br></h3>'.repeat(3) },
    { name: "one colour in capitals and small letters, formats given in two orders", html: '<p><span style="color: #E60000">a</span><span style="color: #e60000">b</span><b><i>c</i></b><i><b>d</b></i></p>'.repeat(3) },
    { name: "links side by side", html: '<p><a href="https://a.example">a</a><a href="https://b.example">b</a> düz</p>'.repeat(3) },
    { name: "LibreOffice's and a page's colours and strikes", html: COLOUR_AND_STRIKE },
    { name: "Word's lists", html: WORD_LISTS },
    { name: "plain paragraphs", html: "<p>bir</p><p>iki</p><p>üç</p>" },
  ];
  // Pasted over a bold word in a formatted document, and at its end.
  const within = [
    { index: 4, length: 3 },
    { index: 12, length: 0 },
  ];
  for (const { name, html, near } of cases) {
    for (const range of within) {
      const editor = createTestEditor();
      editor.setContents(new Delta().insert("düz ").insert("kalın", { bold: true }).insert(" son\n", {}));
      const change = new Delta().retain(range.index).delete(range.length).concat(editor.clipboard.convert({ html }));
      const fewest = fewestOperations(change.ops);
      editor.updateContents(change, "user");
      const held = editor.getContents().ops.length;
      assert.ok(fewest <= held, `${name} at ${range.index}: ${fewest} told, ${held} held`);
      // Short by the two that may join their neighbours and the document's own three at the most.
      if (near === true) assert.ok(fewest >= held - 5, `${name} at ${range.index}: ${fewest} told, ${held} held`);
    }
  }
});
