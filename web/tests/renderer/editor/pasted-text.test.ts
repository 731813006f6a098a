// Pasting into the editor (jsdom, real Quill, the application's clipboard): whatever the clipboard
// holds, plain text or markup with raw characters or character references, reaches the document
// without a control character, as an opened file does. Markup becomes the change the library's own
// clipboard makes of it, in time linear in its lines, except for a colour that only restates the
// colour its text has anyway.
import assert from "node:assert/strict";
import { test } from "node:test";

import type Quill from "quill";
import type { Op, Range } from "quill";
import Delta from "quill-delta";

import type { ClipboardGuard, PastedTextClipboard } from "../../../src/renderer/editor/pasted-text.ts";
import { InputOrder } from "../../../src/renderer/input-order.ts";
import { PRIMARY_LATE, PRIMARY_READ_BOUND_MS, PRIMARY_UNREADABLE } from "../../../src/renderer/editor/primary-read.ts";
import type { PrimarySelection } from "../../../src/renderer/desktop-api.ts";
import { CHANGE_REFUSED, MAX_TEXT_LENGTH, refusedPaste } from "../../../src/renderer/editing-session.ts";
import { renderRichClipboard, renderStandaloneHtml } from "../../../src/model/html-export.ts";
import { sizedTree } from "../../../src/model/pasted-size.ts";
import { MOST_PASTED_NODES, readPastedMarkup, type PastedTree } from "../../../src/model/pasted-tree.ts";
import { renderBloggerDocument } from "../../../src/model/print-document.ts";

import { CONTROL_CASES } from "../../support/control-characters.ts";
import { validDocument } from "../../support/document-fixtures.ts";
import {
  COLOUR_AND_STRIKE,
  COLOUR_AND_STRIKE_CHANGE,
  HOSTILE_TEXT,
  hostileMarkup,
  movedText,
  NESTED_CHANGE,
  nestedMarkup,
  WORD_LISTS,
  WORD_LISTS_CHANGE,
} from "../../support/pasted-markup.ts";
import { createLibraryClipboard, createTestEditor, EDITOR_INK, EDITOR_PAPER, opsWalked, PAGE_AROUND } from "../../support/quill-dom.ts";

/** The markup's tree read on the editor's thread, as the worker reads it on its own. */
const readInThread = async (html: string) => readPastedMarkup(html);
/** The turns of a page of its own, as the application gives them to its pastes. */
function turns(): (work: () => unknown, holdsKeys?: boolean) => Promise<void> {
  const order = new InputOrder();
  return (work, holdsKeys) => order.run(work, holdsKeys);
}
/** Once every answer already given has been taken. */
const settled = () => new Promise((resolve) => setImmediate(resolve));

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

test("a clipboard that holds text alone is pasted as text, though asking it for markup answers with that text", () => {
  // As WebKit hands a paste the clipboard's own types: the X selection's targets.
  const cases: { types: string[]; expected: string }[] = [
    { types: ["TARGETS", "UTF8_STRING"], expected: "bir  <b>iki</b>\n" },
    { types: ["TARGETS", "text/html", "UTF8_STRING"], expected: "bir iki\n" },
  ];
  for (const { types, expected } of cases) {
    const editor = createTestEditor();
    editor.setSelection(0, 0);
    const clipboardData = { types, getData: () => "bir  <b>iki</b>", files: [] };
    editor.clipboard.onCapturePaste({ defaultPrevented: false, preventDefault: () => undefined, clipboardData } as unknown as ClipboardEvent);
    assert.equal(editor.getText(), expected, types.join(", "));
  }
});

// What WebKit states on every outermost element of markup it hands to a paste: the styles its text
// inherits where it came from, the default black among them.
const INHERITED = "caret-color: rgb(0, 0, 0); color: rgb(0, 0, 0); font-style: normal; font-variant-caps: normal; font-weight: 400; letter-spacing: normal; orphans: auto; text-align: start; text-indent: 0px; text-transform: none; white-space: normal; widows: auto; word-spacing: 0px; -webkit-tap-highlight-color: rgba(0, 0, 0, 0.4); -webkit-text-stroke-width: 0px; text-decoration: none;";
const INHERITED_INLINE = `${INHERITED} font-family: -webkit-standard; font-size: medium; display: inline !important; float: none;`;
/** A tab as a copy writes it. */
const TAB_KEPT = '<span style="white-space:pre">&#9;</span>';
const BOLD_LINES = Array.from({ length: 300 }, (_, line) => `<p>${Array.from({ length: 20 }, (_, run) => `<b>${line}.${run}</b> düz `).join("")}</p>`).join("");

test("markup becomes the change the library's own clipboard makes of it", () => {
  const cases: [string, string][] = [
    ["paragraphs", "<p>bir</p><p>iki</p><p>üç</p>"],
    [
      "headings, bold, italics, links and nested lists",
      '<h1>Başlık</h1><p>düz <b>kalın</b> <i>eğik</i> <a href="https://ornek.com/yol">bağ</a></p><ol><li>bir</li><li>iki<ul><li>alt</li></ul></li></ol><h2>İkinci</h2>',
    ],
    ["line breaks in text outside any paragraph", "satır<br>sonraki <span>satır</span> içi<br><br>son"],
    ["code and quotes", "<pre>kod  satırı\n  girintili</pre><blockquote>alıntı</blockquote><p><code>iç kod</code></p>"],
    [
      "colours the source gives",
      '<p style="color: rgb(230, 0, 0)">kırmızı <span style="color: rgb(0, 0, 0)">siyah</span> <span style="background-color: rgb(255, 255, 0)">sarı</span></p><p style="color: rgb(32, 33, 36)">gri</p>',
    ],
    [
      "the browser's own spans and marks",
      '<p><span class="Apple-converted-space"> </span>baş <u>altı çizili</u><s>üstü</s><strike>çizili</strike> <sub>alt</sub><sup>üst</sup></p>',
    ],
    ["styles that format", '<p style="font-weight: 700; font-style: italic; text-indent: 2em">biçimli</p><p style="text-align: center">orta</p><p style="text-decoration: underline">çizgi</p>'],
    ["a table", "<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>"],
    ["nested blocks and white space", "<div>\n  <div>bir   iki</div>\n  <div>üç</div>\n</div>metin"],
    ["a word processor's empty paragraph", '<p class="MsoNormal">bir<o:p>&nbsp;</o:p></p><p>iki</p>'],
    ["styles and comments", "<style>p { color: red }</style><!-- yorum --><p>görünür</p>"],
    ["checked list items", '<ul data-checked="true"><li>bitti</li></ul><ul data-checked="false"><li>kaldı</li></ul>'],
    ["many lines of many bold runs", BOLD_LINES],
    [
      "attributes the formats are read from, among attributes that give none",
      '<p dir="rtl" id="p1" title="t" lang="tr">sağdan</p><ol><li data-list="bullet" class="ql-indent-1" value="3">madde</li></ol><p class="ql-direction-rtl ql-align-center" hidden>iki</p>' +
        '<p><span class="ql-size-large ql-font-serif" size="3" font="x" color="red" background="blue" indent="2" direction="rtl" align="right">boy</span> <a href="https://ornek.com/" target="_blank" title="bağ">bağ</a></p>' +
        '<b id="docs-internal-guid-1" style="font-weight: normal"><p>google</p><br><p>docs</p></b>',
    ],
    [
      "attributes that give formats, and take them back, again and again",
      '<p align="center" style="text-align: start">a</p><p align="center">b</p><p class="ql-align-right" style="text-align: center; color: rgb(230, 0, 0)">c</p><p style="background-color: rgb(255, 255, 0)"><b style="color: rgb(0, 0, 255)">d</b> <span style="background-color: rgb(0, 255, 0)">e</span></p>'.repeat(2),
    ],
  ];
  const editor = createTestEditor();
  const library = createLibraryClipboard();
  for (const [name, html] of cases) assert.deepEqual(editor.clipboard.convert({ html }).ops, library.convert({ html }).ops, name);
});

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
      name: "the editor's own ink, as WebKit states it on a selection of the editor's text",
      html: `<meta charset="utf-8"><b style="${INHERITED.replace("rgb(0, 0, 0)", EDITOR_INK).replace("rgb(0, 0, 0)", EDITOR_INK)}">kalın</b> <span style="color: ${EDITOR_INK}">düz</span>`,
      library: "<b>kalın</b> <span>düz</span>",
      expected: [{ insert: "kalın", attributes: { bold: true } }, { insert: " düz" }],
    },
    {
      name: "the paper's and the window's colours, as WebKit states them on a selection of the page",
      html: `<span style="background-color: ${EDITOR_PAPER}">kağıt</span> <b style="background-color: ${PAGE_AROUND}; color: ${EDITOR_PAPER}">pencere</b> <i style="background-color: ${EDITOR_INK}">mürekkep</i>`,
      library: "<span>kağıt</span> <b>pencere</b> <i>mürekkep</i>",
      expected: [{ insert: "kağıt " }, { insert: "pencere", attributes: { bold: true } }, { insert: " " }, { insert: "mürekkep", attributes: { italic: true } }],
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

test("a format the document cannot keep editable is not taken; the text and the formats it can edit are", () => {
  const cases: { name: string; html: string; expected: unknown[] }[] = [
    {
      name: "a transparent background, as WebKit writes it on a paragraph pasted from LibreOffice",
      html: `<p style="${INHERITED} background-color: transparent;">Düz <b>kalın</b> <span style="color: rgb(230, 0, 0)">kırmızı</span></p>`,
      expected: [{ insert: "Düz " }, { insert: "kalın", attributes: { bold: true } }, { insert: " " }, { insert: "kırmızı", attributes: { color: "#e60000" } }],
    },
    {
      name: "a named colour, a colour seen through and a telephone link",
      html: '<p><span style="color: red">adlı</span> <b style="background-color: rgba(255, 0, 0, 0.5)">saydam</b> <a href="tel:+905551112233">telefon</a></p>',
      expected: [{ insert: "adlı " }, { insert: "saydam", attributes: { bold: true } }, { insert: " telefon" }],
    },
  ];
  const editor = createTestEditor();
  for (const { name, html, expected } of cases) assert.deepEqual(editor.clipboard.convert({ html }).ops, expected, name);
});

test("markup of many formatted lines becomes a change in time linear in its lines", () => {
  const editor = createTestEditor();
  const lines = 2_000;
  const html = Array.from({ length: lines }, (_, line) => `<p><b>kalın ${line}</b> düz</p>`).join("");
  let ops = 0;
  const walked = opsWalked(() => {
    ops = editor.clipboard.convert({ html }).ops.length;
  });
  assert.equal(ops, 2 * lines);
  // The library gathered each paragraph's change by copying the change of all the paragraphs before it.
  assert.ok(walked < 20 * ops, `${walked} ops walked to convert ${lines} lines`);
});

test("a table's rows become a change without a search of the table for each row", () => {
  const editor = createTestEditor();
  const rows = 2_000;
  const html = `<table>${Array.from({ length: rows }, (_, row) => `<tr><td>satır ${row}</td></tr>`).join("")}</table>`;
  const search = Element.prototype.querySelectorAll;
  let found = 0;
  Element.prototype.querySelectorAll = function (this: Element, selectors: string) {
    const matched = search.call(this, selectors);
    found += matched.length;
    return matched;
  } as typeof search;
  let text = "";
  try {
    text = editor.clipboard.convert({ html }).ops.map((op) => op.insert).join("");
  } finally {
    Element.prototype.querySelectorAll = search;
  }
  assert.equal(text, Array.from({ length: rows }, (_, row) => `satır ${row}`).join("\n"));
  assert.ok(found < 10 * rows, `${found} elements found in the search for ${rows} rows`);
});

test("each element a browser shows as a block of its own pastes as lines of its own, a table's header cells as its other cells; its formats kept", () => {
  const cases: [string, string][] = [
    ["<table><tr><th>Şehir</th><th>Nüfus</th></tr><tr><td>İzmir</td><td>4,4</td></tr></table>", "Şehir\nNüfus\nİzmir\n4,4"],
    ['<table><tr><th scope="row">Ankara</th><td>5,7</td></tr></table>', "Ankara\n5,7"],
    ["<table><caption>Nüfus</caption></table>kaynak", "Nüfus\nkaynak"],
    ["<details><summary>Özet</summary>ayrıntı</details>sonra", "Özet\nayrıntı\nsonra"],
    ["<fieldset><legend>Ad</legend>alan</fieldset>", "Ad\nalan"],
    ["önce<hr>sonra", "önce\nsonra"],
    ["<dl><dt>terim</dt><dd>tanım</dd></dl><figure>resim<figcaption>alt yazı</figcaption></figure>", "terim\ntanım\nresim\nalt yazı"],
    ...["aside", "center", "details", "dialog open", "dir", "hgroup", "listing", "menu", "search", "xmp"].map((tag): [string, string] => [
      `önce<${tag}>orta</${tag.split(" ")[0]}><span>sonra</span>`,
      "önce\norta\nsonra",
    ]),
    ["önce<plaintext>sonra", "önce\nsonra"],
  ];
  for (const [html, expected] of cases) {
    const editor = createTestEditor();
    editor.clipboard.onPaste({ index: 0, length: 0 }, { html });
    assert.equal(editor.getText(), `${expected}\n`, html);
  }
  const editor = createTestEditor();
  // A header cell is bold as a page shows it, unless it states a weight of its own.
  const cells = (cell: string, weight = "") =>
    `<table><tr><${cell} align="center"${weight}><b>Şehir</b></${cell}><${cell} style="color: rgb(230, 0, 0)${weight === "" ? "" : "; font-weight: 700"}">Nüfus</${cell}>` +
    `<${cell} style="font-weight: normal">Alan</${cell}></tr></table>`;
  assert.deepEqual(editor.clipboard.convert({ html: cells("th") }).ops, editor.clipboard.convert({ html: cells("td", ' style="font-weight: 700"') }).ops.map((op) =>
    op.insert === "Alan" ? { insert: "Alan" } : op));
});

test("a table as LibreOffice and pandoc write it pastes without the white space between its parts, its header cells bold", () => {
  // What each writes around its cells: columns, a head and a body on lines of their own (LibreOffice
  // 7.4's writing of a table read from HTML, its borders shortened).
  const cell = (tag: string, text: string) => `\t\t\t<${tag} width="38" style="border: 1px double #808080; padding: 0.02in"><p>\n\t\t\t\t${text}</p>\n\t\t\t</${tag}>\n`;
  const libreOffice =
    '<body lang="en-US" dir="ltr">\n<table width="95" cellpadding="2" cellspacing="1">\n\t<col width="38"/>\n\n\t<col width="44"/>\n\n\t<thead>\n\t\t<tr>\n' +
    `${cell("th", "Şehir")}${cell("th", "Nüfus")}\t\t</tr>\n\t</thead>\n\t<tbody>\n\t\t<tr>\n${cell("td", "İzmir")}${cell("td", "4,4")}\t\t</tr>\n\t</tbody>\n</table>\n<p>son</p>\n</body>`;
  const pandoc =
    '<table>\n<colgroup>\n<col style="width: 50%" />\n<col style="width: 50%" />\n</colgroup>\n<thead>\n<tr class="header">\n<th>Şehir</th>\n<th>Nüfus</th>\n</tr>\n</thead>\n' +
    '<tbody>\n<tr class="odd">\n<td>İzmir</td>\n<td>4,4</td>\n</tr>\n</tbody>\n</table>\n<p>son</p>';
  const bold = { bold: true };
  const cases: [string, string, Op[]][] = [
    ["LibreOffice", libreOffice, [{ insert: "Şehir", attributes: bold }, { insert: "\n" }, { insert: "Nüfus", attributes: bold }, { insert: "\nİzmir\n4,4\nson\n" }]],
    ["pandoc", pandoc, [{ insert: "Şehir", attributes: bold }, { insert: "\n" }, { insert: "Nüfus", attributes: bold }, { insert: "\nİzmir\n4,4\nson\n" }]],
  ];
  for (const [name, html, expected] of cases) {
    const editor = createTestEditor();
    editor.clipboard.onPaste({ index: 0, length: 0 }, { html });
    assert.deepEqual(editor.getContents().ops, expected, name);
  }
});

/** The lines of `ops`: each line's text and the line formats a list item has. */
function listLines(ops: readonly Op[]): string[] {
  const lines: string[] = [];
  new Delta([...ops]).eachLine((line, formats) => {
    const { list, indent, align, direction } = formats;
    lines.push(JSON.stringify([line.ops.map(({ insert }) => insert).join(""), { list, indent, align, direction }]));
  });
  return lines;
}

test("the program's own rich copy, standalone page and Blogger post of nested lists paste back with every level, kind, number and check", () => {
  // Three levels of numbers, letters and numerals, checks and bullets under them, a level below
  // none, centred and right-to-left items with plain ones under them, a list going on after a quote.
  const lines: [string, Record<string, unknown>?][] = [
    ["Giriş", { list: "ordered" }],
    ["amaç", { list: "ordered", indent: 1 }],
    ["ayrıntı", { list: "ordered", indent: 2 }],
    ["kapsam", { list: "ordered", indent: 1 }],
    ["Yöntem", { list: "ordered", align: "center" }],
    ["yapıldı", { list: "checked", indent: 1 }],
    ["yapılacak", { list: "unchecked", indent: 1 }],
    ["derin madde", { list: "bullet", indent: 3 }],
    ["Sonuç", { list: "ordered", direction: "rtl", align: "right" }],
    ["özet", { list: "ordered", indent: 1 }],
    ["alıntı", { blockquote: true }],
    ["Ek", { list: "ordered" }],
    ["madde", { list: "bullet" }],
    ["iç madde", { list: "ordered", indent: 1 }],
    ["son paragraf"],
  ];
  const ops = lines.flatMap(([text, formats]) => [{ insert: text }, formats === undefined ? { insert: "\n" } : { insert: "\n", attributes: formats }]);
  const document = validDocument({ delta: { ops } });
  const expected = listLines(ops);
  // The standalone page's alignment is in classes of its own style sheet, which a paste does not read.
  const withoutAlign = (line: string) => line.replace(/,"align":"\w+"/, "");
  const cases: [string, string, (line: string) => string][] = [
    ["the rich copy", renderRichClipboard(document).html, (line) => line],
    ["the Blogger post", renderBloggerDocument(document).html, (line) => line],
    ["the standalone page", renderStandaloneHtml(document), withoutAlign],
  ];
  for (const [name, html, read] of cases) {
    const pasted = listLines(createTestEditor().clipboard.convert({ html }).ops);
    const first = pasted.findIndex((line) => line.startsWith('["Giriş"'));
    assert.deepEqual(pasted.slice(first, first + expected.length), expected.map(read), name);
  }
});

test("a line that states the alignment or direction of a line with none keeps it against the elements around it", () => {
  const cases: [string, Op[]][] = [
    ['<div style="text-align: center"><p>orta</p><p style="text-align: left">sol</p><p style="text-align: start">baş</p></div>', [
      { insert: "orta" }, { insert: "\n", attributes: { align: "center" } }, { insert: "sol\nbaş\n" }]],
    ['<div dir="rtl"><p>sağdan</p><p dir="ltr">soldan</p><p style="direction: ltr">yine</p></div>', [
      { insert: "sağdan" }, { insert: "\n", attributes: { direction: "rtl" } }, { insert: "soldan\nyine\n" }]],
  ];
  for (const [html, expected] of cases) {
    const editor = createTestEditor();
    editor.clipboard.onPaste({ index: 0, length: 0 }, { html });
    assert.deepEqual(editor.getContents().ops, expected, html);
  }
});

/** An editor holding `text` whose pastes meet the document's own check, with what they were told. */
function guardedEditor(text: string, readMarkup: ClipboardGuard["readMarkup"]) {
  const editor = createTestEditor();
  editor.setContents(new Delta().insert(text));
  const told: string[] = [];
  (editor.clipboard as PastedTextClipboard).attach({
    refused: (change) => refusedPaste(change, editor.getLength()),
    refuse: (reason) => told.push(reason),
    copy: () => assert.fail("copied"),
    readPrimary: async () => ({}),
    shown: () => "belge",
    readMarkup,
    inTurn: turns(),
  });
  return { editor, told };
}

test("pasted markup that brings an image or an embedded video is refused with the paste's sentence, and the document stays as it was", async () => {
  const cases = [
    '<p>önce</p><p>metin <img src="https://ornek.com/resim.png" alt="resim"> sonra</p>',
    '<p>önce <img src="data:image/png;base64,iVBORw0KGgo="></p>',
    '<p>video</p><iframe src="https://www.youtube.com/embed/x"></iframe>',
    '<p>video <video src="https://ornek.com/film.webm"></video></p>',
  ];
  for (const html of cases) {
    const { editor, told } = guardedEditor("belge\n", readInThread);
    await editor.clipboard.onPaste({ index: 5, length: 0 }, { html, text: "metin" });
    assert.deepEqual(told, [CHANGE_REFUSED], html);
    assert.equal(editor.getText(), "belge\n", html);
  }
});

/** What `run` asked of the live page's document: the elements and nodes it had it make. */
function madeInThePage(run: () => void): string[] {
  const made: string[] = [];
  const page = globalThis.document as unknown as Record<string, (...args: unknown[]) => unknown>;
  const makers = ["createElement", "createElementNS", "createDocumentFragment", "importNode", "createRange"] as const;
  const originals = makers.map((name) => [name, page[name]!] as const);
  for (const [name, original] of originals) {
    page[name] = function (this: unknown, ...args: unknown[]) {
      made.push(`${name}(${String(args[0])})`);
      return original.apply(this, args);
    };
  }
  try {
    run();
  } finally {
    for (const [name] of originals) delete page[name];
  }
  return made;
}

test("markup keeps what its source writes: colour and strike in their older forms, Word's lists, nesting as deep as it goes", () => {
  const cases: { name: string; html: string; expected: unknown[] }[] = [
    { name: "font colours, deleted and struck text, a style sheet's page colour", html: COLOUR_AND_STRIKE, expected: COLOUR_AND_STRIKE_CHANGE },
    { name: "Word's bulleted, nested and numbered lists", html: WORD_LISTS, expected: WORD_LISTS_CHANGE },
    { name: "3,000 nested levels", html: nestedMarkup(3_000), expected: NESTED_CHANGE },
  ];
  const editor = createTestEditor();
  for (const { name, html, expected } of cases) {
    let converted: unknown[] = [];
    assert.deepEqual(madeInThePage(() => (converted = editor.clipboard.convert({ html }).ops)), [], `${name}: built in the page`);
    assert.deepEqual(converted, expected, name);
  }
  assert.deepEqual(createLibraryClipboard().convert({ html: WORD_LISTS }).ops, WORD_LISTS_CHANGE, "the library's own lists");
});

test("markup whose text the parser moves or keeps, deep in formatting, pastes its text as the parser shows it", () => {
  // The editor's own lines around the table and the preformatted block.
  const expected = [[{ insert: "BIR\nIKI\n", attributes: { bold: true } }], [{ insert: "\nbir\n", attributes: { bold: true, "code-block": "plain" } }]];
  const editor = createTestEditor();
  for (const [at, { name, html }] of movedText(200).entries()) assert.deepEqual(editor.clipboard.convert({ html }).ops, expected[at], name);
});

/** Replaces `DOMParser#parseFromString` while `run` runs: what it was asked to parse. */
async function parsedInThePage(run: () => Promise<void>): Promise<string[]> {
  const parsed: string[] = [];
  const prototype = DOMParser.prototype;
  const parse = prototype.parseFromString;
  prototype.parseFromString = function (this: DOMParser, markup: string, type: DOMParserSupportedType) {
    parsed.push(markup);
    return parse.call(this, markup, type);
  };
  try {
    await run();
  } finally {
    prototype.parseFromString = parse;
  }
  return parsed;
}

test("no pasted markup reaches the page's parser: it is read into a tree and built node by node; an image alone with its files is still uploaded", async () => {
  const image = new File([new Uint8Array([0x89, 0x50, 0x4e, 0x47])], "resim.png", { type: "image/png" });
  const cases: { name: string; html: string; files: File[]; text?: string; uploaded: boolean }[] = [
    { name: "markup", html: "<p>bir <b>iki</b></p>", files: [], text: "bir iki\n", uploaded: false },
    { name: "markup with an image's file", html: "<p>bir <b>iki</b></p>", files: [image], text: "bir iki\n", uploaded: false },
    { name: "an image alone with its file", html: '<img src="resim.png">', files: [image], uploaded: true },
  ];
  for (const { name, html, files, text, uploaded } of cases) {
    const editor = createTestEditor();
    const clipboard = editor.clipboard as PastedTextClipboard;
    clipboard.attach({ refused: () => undefined, refuse: () => assert.fail("refused"), copy: () => undefined, readPrimary: async () => ({}), shown: () => "belge", readMarkup: readInThread, inTurn: turns() });
    const uploads: File[][] = [];
    editor.uploader.upload = (_range, chosen) => void uploads.push([...chosen]);
    editor.setSelection(0, 0);
    const clipboardData = { types: ["text/html", "Files"], getData: (type: string) => (type === "text/html" ? html : ""), files };
    const parsed = await parsedInThePage(async () => {
      editor.clipboard.onCapturePaste({ defaultPrevented: false, preventDefault: () => undefined, clipboardData } as unknown as ClipboardEvent);
      await settled();
      editor.clipboard.convert({ html });
    });
    assert.deepEqual(parsed, [], name);
    assert.deepEqual(uploads, uploaded ? [files] : [], name);
    if (text !== undefined) assert.equal(editor.getText(), text, name);
  }
});

/** An editor holding "bir iki üç" whose clipboard reads markup with answers the test gives, in any order, and what it was told. */
function answeredEditor(shown: () => unknown = () => "belge") {
  const editor = createTestEditor();
  editor.setContents(new Delta().insert("bir iki üç\n"));
  const told: string[] = [];
  const asked: { html: string; answer: (tree: PastedTree) => void }[] = [];
  const inTurn = turns();
  (editor.clipboard as PastedTextClipboard).attach({
    refused: () => undefined,
    refuse: (reason) => told.push(reason),
    copy: () => assert.fail("copied"),
    readPrimary: async () => ({}),
    shown,
    readMarkup: (html) => new Promise((answer) => asked.push({ html, answer })),
    inTurn,
  });
  /** Answers the `at`th markup asked for, once it has been asked for, with the tree the parser reads of it. */
  const answer = async (at: number) => {
    await settled();
    asked[at]!.answer(readPastedMarkup(asked[at]!.html));
  };
  return { editor, told, asked, answer, inTurn };
}

test("markup read off the editor's thread goes where its range has moved, after what was typed at its edges and after an earlier paste, and is waited for; in another document or past the bounds, the paste's sentence", async () => {
  const cases: { name: string; act: (paste: ReturnType<typeof answeredEditor>, shown: { document: string }) => Promise<void>; expected: Op[]; told?: string[] }[] = [
    {
      name: "typed before, at both edges of and after the range pasted over",
      act: async ({ editor, answer }) => {
        const pasted = editor.clipboard.onPaste({ index: 4, length: 3 }, { html: "<b>İKİ</b>" });
        editor.insertText(8, "!", "user");
        editor.insertText(7, "]", "user");
        editor.insertText(4, "[", "user");
        editor.insertText(0, "> ", "user");
        await answer(0);
        await pasted;
      },
      expected: [{ insert: "> bir [" }, { insert: "İKİ", attributes: { bold: true } }, { insert: "] !üç\n" }],
    },
    {
      name: "a later paste read once the earlier has gone in, and after it",
      act: async ({ editor, asked, answer }) => {
        const first = editor.clipboard.onPaste({ index: 0, length: 0 }, { html: "<i>bir</i>" });
        const second = editor.clipboard.onPaste({ index: 0, length: 0 }, { html: "<b>iki</b>" });
        await settled();
        assert.deepEqual(asked.map(({ html }) => html), ["<i>bir</i>"], "the later not read before the earlier has gone in");
        await answer(0);
        await first;
        await answer(1);
        await second;
      },
      expected: [{ insert: "bir", attributes: { italic: true } }, { insert: "iki", attributes: { bold: true } }, { insert: "bir iki üç\n" }],
    },
    {
      name: "another document shown meanwhile",
      act: async ({ editor, answer }, shown) => {
        const pasted = editor.clipboard.onPaste({ index: 0, length: 0 }, { html: "<b>geç</b>" });
        shown.document = "başka belge";
        await answer(0);
        await pasted;
      },
      expected: [{ insert: "bir iki üç\n" }],
      told: [CHANGE_REFUSED],
    },
    {
      name: "what is given after a paste waits until it has gone in, and a paste given after that waits for it",
      act: async ({ editor, answer, inTurn }) => {
        void editor.clipboard.onPaste({ index: 0, length: 0 }, { html: "<i>bir</i>" });
        const seen: string[] = [];
        const given = inTurn(() => seen.push(editor.getText()));
        const later = editor.clipboard.onPaste({ index: 0, length: 0 }, { html: "<b>iki</b>" });
        await settled();
        assert.deepEqual(seen, [], "run before the paste went in");
        await answer(0);
        await given;
        assert.deepEqual(seen, ["birbir iki üç\n"], "run after the later paste");
        await answer(1);
        await later;
      },
      // The later paste was begun while the earlier was still going in, at the same place: it goes after it.
      expected: [{ insert: "bir", attributes: { italic: true } }, { insert: "iki", attributes: { bold: true } }, { insert: "bir iki üç\n" }],
    },
    {
      name: "markup the parser would grow past the bound",
      act: async ({ editor, answer }) => {
        const pasted = editor.clipboard.onPaste({ index: 0, length: 0 }, { html: `<p><b>x${"<p>x".repeat(MOST_PASTED_NODES / 3)}` });
        await answer(0);
        await pasted;
      },
      expected: [{ insert: "bir iki üç\n" }],
      told: [CHANGE_REFUSED],
    },
  ];
  for (const { name, act, expected, told: sentences = [] } of cases) {
    const shown = { document: "belge" };
    const paste = answeredEditor(() => shown.document);
    await act(paste, shown);
    assert.deepEqual(paste.editor.getContents().ops, expected, name);
    assert.deepEqual(paste.told, sentences, name);
  }
});

test("a paste past the document's limits by the least its reading counts is refused before any of it is built; one within them is built and converted in steps, between which the page's other tasks run", async () => {
  const { editor, told } = guardedEditor("bir\n", async (html) => sizedTree(readPastedMarkup(html)));
  // The other tasks of the page: one after another, counted.
  let ticks = 0;
  let ticking = true;
  const tick = () => {
    ticks += 1;
    if (ticking) setImmediate(tick);
  };
  tick();
  const implementation = document.implementation;
  const create = implementation.createHTMLDocument.bind(implementation);
  let builtAt: number[] = [];
  implementation.createHTMLDocument = (title?: string) => {
    builtAt.push(ticks);
    return create(title);
  };
  let changedAt: number | undefined;
  editor.on("text-change", () => (changedAt = ticks));
  try {
    await editor.clipboard.onPaste({ index: 0, length: 0 }, { html: `<p>${"x".repeat(MAX_TEXT_LENGTH)}</p><p>y</p>` });
    assert.deepEqual({ told, built: builtAt.length, text: editor.getText() }, { told: [CHANGE_REFUSED], built: 0, text: "bir\n" });
    builtAt = [];
    await editor.clipboard.onPaste({ index: 0, length: 0 }, { html: Array.from({ length: 3_000 }, (_, line) => `<p><b>${line}</b> satır</p>`).join("") });
    assert.equal(editor.getLines().length, 3_000);
    assert.equal(builtAt.length, 1);
    assert.ok(changedAt! - builtAt[0]! > 2, `${changedAt! - builtAt[0]!} other tasks ran while the paste was built and converted`);
  } finally {
    ticking = false;
    implementation.createHTMLDocument = create;
  }
});

test("markup that would run, load or navigate in a page leaves only its text, safe links and the images and videos that refuse it, and never reaches the page", () => {
  const editor = createTestEditor();
  const origin = "http://127.0.0.1:9";
  let converted: { insert?: unknown; attributes?: Record<string, unknown> }[] = [];
  assert.deepEqual(madeInThePage(() => (converted = editor.clipboard.convert({ html: hostileMarkup(origin) }).ops)), []);
  const texts = converted.filter(({ insert }) => typeof insert === "string");
  assert.equal(texts.map(({ insert }) => insert).join(""), HOSTILE_TEXT);
  // Three images, a frame and a video, with nothing of their addresses.
  const embeds = converted.filter(({ insert }) => typeof insert !== "string").map(({ insert }) => insert);
  assert.deepEqual(embeds, [...Array(3).fill({ image: true }), { video: true }, { video: true }]);
  const links = converted.flatMap(({ attributes }) => (attributes?.["link"] === undefined ? [] : [attributes["link"]]));
  assert.deepEqual(links, [`${origin}/page`]);
  assert.equal((globalThis as { hostileRan?: boolean }).hostileRan, undefined);
});

test("a copy or a cut goes to the clipboard through the desktop in both types, never through the copy event's data", () => {
  for (const isCut of [false, true]) {
    const editor = createTestEditor();
    editor.setContents(new Delta().insert("düz ").insert("kalın", { bold: true }).insert(" son\n"));
    editor.setSelection(0, 9);
    const copied: string[][] = [];
    const clipboard = editor.clipboard as PastedTextClipboard;
    clipboard.attach({ refused: () => undefined, refuse: () => undefined, copy: (...both) => copied.push(both), readPrimary: async () => ({}), shown: () => undefined, readMarkup: readInThread, inTurn: turns() });
    // With WebKit's own clipboard types off, this ends the program.
    const clipboardData = { setData: () => assert.fail("the copy event's data was written") };
    let prevented = false;
    clipboard.onCaptureCopy({ defaultPrevented: false, preventDefault: () => (prevented = true), clipboardData } as unknown as ClipboardEvent, isCut);
    assert.ok(prevented);
    assert.deepEqual(copied, [["düz <strong>kalın</strong>", "düz kalın"]], isCut ? "cut" : "copy");
    assert.equal(editor.getText(), isCut ? " son\n" : "düz kalın son\n");
  }
});

test("a copy writes ordinary spaces, a no-break space only where markup would drop one, tabs that stay tabs, and comes back as it was", () => {
  // A paste reads a no-break space as a space, the text's own too.
  const cases: { name: string; contents: Delta; copied: string; back?: Delta; part?: Range }[] = [
    { name: "words", contents: new Delta().insert("bir iki üç\n"), copied: "<p>bir iki üç</p>" },
    {
      name: "a part of a line with spaces at its edges",
      contents: new Delta().insert("bir  iki  üç\n"),
      part: { index: 3, length: 7 },
      copied: "&nbsp; iki &nbsp;",
      back: new Delta().insert("  iki  "),
    },
    {
      name: "runs of spaces and spaces at the edges of lines",
      contents: new Delta().insert(" bir  iki   üç \n  dört\n"),
      copied: "<p>&nbsp;bir &nbsp;iki &nbsp; üç&nbsp;</p><p>&nbsp; dört</p>",
    },
    {
      name: "spaces on both sides of a format's edge",
      contents: new Delta().insert("düz ").insert(" kalın ", { bold: true }).insert(" son\n"),
      copied: "<p>düz <strong>&nbsp;kalın </strong>&nbsp;son</p>",
    },
    {
      name: "list items",
      contents: new Delta().insert("bir iki ").insert("\n", { list: "bullet" }).insert(" alt").insert("\n", { indent: 1, list: "bullet" }),
      copied: "<ul><li>bir iki&nbsp;<ul><li>&nbsp;alt</li></ul></li></ul>",
    },
    {
      name: "the text's own no-break space",
      contents: new Delta().insert("bir\u00a0 iki\n"),
      copied: "<p>bir&nbsp; iki</p>",
      back: new Delta().insert("bir  iki\n"),
    },
    {
      name: "tabs, alone and in runs, inside a line, at its edges and beside spaces",
      contents: new Delta().insert("\tbir\tiki \t\t üç\t\n"),
      copied: `<p>${TAB_KEPT}bir${TAB_KEPT}iki ${TAB_KEPT.replace("&#9;", "&#9;&#9;")} üç${TAB_KEPT}</p>`,
    },
  ];
  for (const { name, contents, copied, back = contents, part } of cases) {
    const editor = createTestEditor();
    editor.setContents(contents);
    const range = part ?? { index: 0, length: editor.getLength() };
    const { html, text } = editor.clipboard.onCopy(range, false);
    assert.equal(html, copied, name);
    assert.equal(text, editor.getText(range), name);
    const pasted = createTestEditor();
    pasted.clipboard.onPaste({ index: 0, length: 0 }, { html });
    // Into an empty editor, whose own last line stays after a pasted list.
    assert.deepEqual(pasted.getContents(0, back.length()).ops, back.ops, name);
  }
});

test("a tab pasted where its source shows white space as written stays a tab; elsewhere it is a space, as its source shows it", () => {
  const cases: { name: string; html: string; text: string }[] = [
    { name: "a browser's copy of a tab", html: '<p>bir<span style="white-space: pre;">\t</span>iki</p>', text: "bir\tiki\n" },
    { name: "an older browser's", html: '<p>bir<span class="Apple-tab-span" style="white-space:pre">\t</span>iki</p>', text: "bir\tiki\n" },
    { name: "a character reference", html: '<p><span style="white-space:pre">&#9;</span>bir</p>', text: "\tbir\n" },
    { name: "spaces and tabs kept by a whole paragraph", html: '<p style="white-space: pre-wrap">bir  \t iki</p>', text: "bir  \t iki\n" },
    { name: "a later declaration wins", html: '<p><span style="white-space:pre;white-space:normal">bir \t iki</span></p>', text: "bir iki\n" },
    { name: "white space collapsed again inside", html: '<div style="white-space:pre">bir\t<span style="white-space: nowrap">iki \t üç</span></div>', text: "bir\tiki üç\n" },
    { name: "a bare tab", html: "<p>bir\tiki</p>", text: "bir iki\n" },
  ];
  for (const { name, html, text } of cases) {
    const editor = createTestEditor();
    editor.clipboard.onPaste({ index: 0, length: 0 }, { html });
    assert.equal(editor.getText(), text, name);
  }
});

test("a copy or a cut of nothing writes nothing, and leaves the event to the page", () => {
  for (const isCut of [false, true]) {
    const editor = createTestEditor();
    editor.setContents(new Delta().insert("düz metin\n"));
    editor.setSelection(3, 0);
    const copied: string[][] = [];
    const clipboard = editor.clipboard as PastedTextClipboard;
    clipboard.attach({ refused: () => undefined, refuse: () => undefined, copy: (...both) => copied.push(both), readPrimary: async () => ({}), shown: () => undefined, readMarkup: readInThread, inTurn: turns() });
    let prevented = false;
    clipboard.onCaptureCopy({ defaultPrevented: false, preventDefault: () => (prevented = true) } as unknown as ClipboardEvent, isCut);
    assert.equal(prevented, false, isCut ? "cut" : "copy");
    assert.deepEqual(copied, []);
    assert.equal(editor.getText(), "düz metin\n");
  }
});

/**
 * An editor holding "düz metin" whose clipboard reads the primary selection with `readPrimary`
 * within the page's bound, what it was told, and a wait for the pastes begun so far to end.
 */
function middleButtonEditor(readPrimary: () => Promise<PrimarySelection>, refusal?: string, shown: () => unknown = () => "belge") {
  const editor = createTestEditor();
  const order = new InputOrder();
  editor.setContents(new Delta().insert("düz metin\n"));
  const told: string[] = [];
  (editor.clipboard as PastedTextClipboard).attach({
    refused: () => refusal,
    refuse: (reason) => told.push(reason),
    copy: () => assert.fail("copied"),
    readPrimary: (withinMs) => {
      assert.equal(withinMs, PRIMARY_READ_BOUND_MS);
      return readPrimary();
    },
    shown,
    readMarkup: readInThread,
    inTurn: (work, holdsKeys) => order.run(work, holdsKeys),
  });
  return { editor, told, landed: () => order.run(() => undefined) };
}

/** A press and release of the middle button with the pointer `offset` units into the editor's first line; whether the page took both. */
function middleClick(editor: InstanceType<typeof Quill>, offset: number): boolean {
  const caret = document.createRange();
  caret.setStart(editor.root.querySelector("p")!.firstChild!, offset);
  document.caretRangeFromPoint = () => caret;
  const { MouseEvent } = editor.root.ownerDocument.defaultView!;
  const pressed = new MouseEvent("mousedown", { button: 1, bubbles: true, cancelable: true });
  const released = new MouseEvent("mouseup", { button: 1, bubbles: true, cancelable: true });
  editor.root.dispatchEvent(pressed);
  editor.root.dispatchEvent(released);
  return pressed.defaultPrevented && released.defaultPrevented;
}

test("the middle button pastes the primary selection where it is pressed, through the paste's guard, and never the clipboard", async () => {
  const cases: { name: string; primary: PrimarySelection; refusal?: string; expected: string; formats?: Delta; told?: string }[] = [
    { name: "markup", primary: { html: "<b>kalın</b>", text: "kalın" }, expected: "düz kalınmetin\n", formats: new Delta().insert("düz ").insert("kalın", { bold: true }).insert("metin\n") },
    { name: "text alone", primary: { text: "yalın " }, expected: "düz yalın metin\n" },
    { name: "text alone keeps its lines and spaces", primary: { text: "bir\niki\n\nüç  dört " }, expected: "düz bir\niki\n\nüç  dört metin\n" },
    { name: "nothing", primary: {}, expected: "düz metin\n" },
    { name: "empty text", primary: { text: "" }, expected: "düz metin\n" },
    { name: "refused", primary: { text: "çok" }, refusal: "sığmaz", expected: "düz metin\n", told: "sığmaz" },
    { name: "longer than a paste may be", primary: { tooLarge: true }, expected: "düz metin\n", told: CHANGE_REFUSED },
    { name: "offered in no form that could be read", primary: { unreadable: true }, expected: "düz metin\n", told: PRIMARY_UNREADABLE },
    { name: "not handed over in time", primary: { late: true }, expected: "düz metin\n", told: PRIMARY_LATE },
  ];
  for (const { name, primary, refusal, expected, formats, told: sentence } of cases) {
    const { editor, told, landed } = middleButtonEditor(async () => primary, refusal);
    // Where the pointer is: after "düz ".
    assert.ok(middleClick(editor, 4), name);
    await landed();
    assert.equal(editor.getText(), expected, name);
    if (formats !== undefined) assert.deepEqual(editor.getContents().ops, formats.ops, name);
    assert.deepEqual(told, sentence === undefined ? [] : [sentence], name);
  }
});

test("the program's own primary selection pastes as another program's does, only its text where it was selected in a field or around the editor", async () => {
  const field = document.createElement("input");
  const secret = document.createElement("input");
  secret.type = "password";
  const label = document.createElement("p");
  label.textContent = "sayfanın yazısı";
  document.body.append(field, secret, label);
  const inField = (input: HTMLInputElement, value: string) => {
    input.value = value;
    input.focus();
    input.setSelectionRange(0, value.length);
    document.dispatchEvent(new Event("selectionchange"));
  };
  // WebKit offers the markup of the whole page for a field's selection.
  const wholePage = "<html><body><p>bütün sayfa</p></body></html>";
  const cases: { name: string; select: (editor: InstanceType<typeof Quill>) => void; primary: PrimarySelection; expected: Op[] }[] = [
    { name: "a field", select: () => inField(field, "başlığı"), primary: { own: true, html: wholePage, text: "başlığı" }, expected: [{ insert: "düz başlığımetin\n" }] },
    { name: "a password field, as WebKit shows it", select: () => inField(secret, "gizli"), primary: { own: true, html: wholePage, text: "•••••" }, expected: [{ insert: "düz •••••metin\n" }] },
    {
      name: "the page's text",
      select: () => {
        field.blur();
        document.getSelection()!.selectAllChildren(label);
        document.dispatchEvent(new Event("selectionchange"));
      },
      primary: { own: true, html: "<span>sayfanın yazısı</span>", text: "sayfanın yazısı" },
      expected: [{ insert: "düz sayfanın yazısımetin\n" }],
    },
    {
      name: "the editor's text, with the formats it has now",
      select: (editor) => {
        inField(field, "başlığı");
        editor.setSelection(0, 3, "user");
        document.dispatchEvent(new Event("selectionchange"));
      },
      primary: { own: true, html: "<strong>kalın</strong>", text: "kalın" },
      expected: [{ insert: "düz " }, { insert: "kalın", attributes: { bold: true } }, { insert: "metin\n" }],
    },
    {
      name: "another program's, after a field's selection",
      select: () => inField(field, "başlığı"),
      primary: { html: "<em>eğik</em>", text: "eğik" },
      expected: [{ insert: "düz " }, { insert: "eğik", attributes: { italic: true } }, { insert: "metin\n" }],
    },
  ];
  for (const { name, select, primary, expected } of cases) {
    const { editor } = middleButtonEditor(async () => primary);
    select(editor);
    assert.ok(middleClick(editor, 4), name);
    await settled();
    assert.deepEqual(editor.getContents().ops, expected, name);
  }
  field.remove();
  secret.remove();
  label.remove();
});

test("an answer that comes late goes where the place pressed has moved, after what was typed there; none after the bound, which is told, or in another document", async (t) => {
  t.mock.timers.enable({ apis: ["setTimeout"] });
  const cases: { name: string; meanwhile: (editor: InstanceType<typeof Quill>, shown: { document: string }) => void; expected: string; told?: string }[] = [
    {
      name: "typed before the place and at it",
      meanwhile: (editor) => {
        editor.insertText(0, "123 ", "user");
        editor.insertText(8, "ab", "user");
      },
      expected: "123 düz ab[GEÇ]metin\n",
    },
    { name: "past the bound", meanwhile: () => t.mock.timers.tick(PRIMARY_READ_BOUND_MS), expected: "düz metin\n", told: PRIMARY_LATE },
    {
      name: "another document shown",
      meanwhile: (_editor, shown) => {
        shown.document = "başka belge";
      },
      expected: "düz metin\n",
      told: CHANGE_REFUSED,
    },
  ];
  for (const { name, meanwhile, expected, told: sentence } of cases) {
    let answer: (selection: PrimarySelection) => void = () => assert.fail("never asked");
    const shown = { document: "belge" };
    const { editor, told } = middleButtonEditor(() => new Promise((resolve) => (answer = resolve)), undefined, () => shown.document);
    assert.ok(middleClick(editor, 4), name);
    meanwhile(editor, shown);
    answer({ text: "[GEÇ]" });
    await settled();
    assert.equal(editor.getText(), expected, name);
    assert.deepEqual(told, sentence === undefined ? [] : [sentence], name);
  }
});
