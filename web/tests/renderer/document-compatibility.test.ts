import assert from "node:assert/strict";
import { test } from "node:test";

import type { DocumentOperation } from "../../src/model/document-codec.ts";
import {
  assessDocumentCompatibility,
  isEditableDocumentDelta,
  loadDocumentProjection,
} from "../../src/renderer/document-compatibility.ts";
import { createTestEditor } from "../support/quill-dom.ts";

type Ops = DocumentOperation[];

const editor = createTestEditor();
let changes = 0;
editor.on("text-change", () => (changes += 1));

/** Loads the content as the application does and reports what the editor shows afterwards. */
function load(ops: Ops): { editable: boolean; shown: unknown } {
  const stored = { ops };
  const before = structuredClone(stored);
  const editable = loadDocumentProjection(editor, stored);
  assert.deepEqual(stored, before, "the stored content is never changed");
  return { editable, shown: editor.getContents().ops };
}

test("documents the editor reproduces exactly open for editing", () => {
  const cases: { name: string; ops: Ops }[] = [
    { name: "plain paragraphs", ops: [{ insert: "Birinci paragraf.\n\nİkinci paragraf.\n" }] },
    { name: "colour as # and six hexadecimal digits", ops: [{ insert: "renkli", attributes: { color: "#3b6250", background: "#fffffc" } }, { insert: "\n" }] },
    { name: "code block as plain", ops: [{ insert: "let a = 1;" }, { insert: "\n", attributes: { "code-block": "plain" } }] },
    { name: "header on the line end", ops: [{ insert: "Başlık" }, { insert: "\n", attributes: { header: 2 } }, { insert: "metin\n" }] },
    { name: "page break before a paragraph", ops: [{ insert: "önce\nsonra" }, { insert: "\n", attributes: { "page-break": "before" } }] },
    {
      name: "two adjacent runs with equal formats",
      ops: [{ insert: "kalın ", attributes: { bold: true } }, { insert: "metin", attributes: { bold: true } }, { insert: "\n" }],
    },
    {
      name: "attributes in another order than the format list",
      ops: [{ insert: "bağlantı", attributes: { link: "https://example.org/", italic: true, bold: true } }, { insert: "\n" }],
    },
    { name: "empty inserts", ops: [{ insert: "" }, { insert: "a", attributes: { bold: true } }, { insert: "", attributes: { italic: true } }, { insert: "\n" }] },
    {
      name: "every kind of format at an editable value",
      ops: [
        { insert: "a", attributes: { bold: true, italic: true, underline: true, strike: true } },
        { insert: "b", attributes: { link: "mailto:yazar@example.org", size: "huge", font: "monospace", script: "super" } },
        { insert: "c", attributes: { code: true, color: "#a4412f" } },
        { insert: "\n", attributes: { align: "justify", indent: 8, direction: "rtl", blockquote: true } },
        { insert: "madde" },
        { insert: "\n", attributes: { list: "unchecked" } },
        { insert: "sıra" },
        { insert: "\n", attributes: { list: "ordered", indent: 1 } },
        { insert: "sayfa" },
        { insert: "\n", attributes: { header: 1, "page-break": "before", align: "center" } },
      ],
    },
  ];
  for (const { name, ops } of cases) {
    const { editable, shown } = load(ops);
    assert.equal(editable, true, name);
    assert.equal(assessDocumentCompatibility({ ops }, { ops: shown }), true, name);
  }
  assert.equal(changes, 0, "loading sends no change");
});

test("documents the editor would rewrite open read-only, showing their plain text", () => {
  const cases: { name: string; ops: Ops }[] = [
    { name: "colour name", ops: [{ insert: "kırmızı", attributes: { color: "red" } }, { insert: "\n" }] },
    // The editor writes hexadecimal colours in small letters.
    { name: "colour in capitals", ops: [{ insert: "yeşil", attributes: { color: "#3B6250" } }, { insert: "\n" }] },
    { name: "code block as true", ops: [{ insert: "let a = 1;" }, { insert: "\n", attributes: { "code-block": true } }] },
    { name: "header on ordinary text", ops: [{ insert: "Başlık", attributes: { header: 1 } }, { insert: "\n" }] },
    { name: "page break on ordinary text", ops: [{ insert: "sayfa", attributes: { "page-break": "before" } }, { insert: "\n" }] },
    { name: "header level as text", ops: [{ insert: "Başlık" }, { insert: "\n", attributes: { header: "2" } }] },
    { name: "bold false", ops: [{ insert: "ince", attributes: { bold: false } }, { insert: "\n" }] },
    { name: "text without a final line break", ops: [{ insert: "yarım" }] },
  ];
  for (const { name, ops } of cases) {
    const { editable, shown } = load(ops);
    assert.equal(editable, false, name);
    assert.deepEqual(shown, [{ insert: `${ops.map((op) => op.insert).join("").replace(/\n?$/, "\n")}` }], name);
  }
  assert.equal(changes, 0, "loading sends no change");
});

test("an editor that fails while loading gives the read-only plain text", () => {
  const failing = createTestEditor();
  failing.getContents = () => {
    throw new Error("kırık");
  };
  assert.equal(loadDocumentProjection(failing, { ops: [{ insert: "metin\n", attributes: { bold: true } }] }), false);
  assert.equal(failing.getText(), "metin\n");
  assert.equal(failing.getFormat(0, 1)["bold"], undefined);
});

test("which deltas can be read as text runs", () => {
  const accessor = (get: () => unknown) => Object.defineProperty({}, "insert", { get, enumerable: true });
  const cases: [string, unknown, boolean][] = [
    ["empty", { ops: [] }, true],
    ["plain text", { ops: [{ insert: "a\n" }] }, true],
    ["empty attributes", { ops: [{ insert: "a\n", attributes: {} }] }, true],
    ["prototype-less objects", { ops: [Object.assign(Object.create(null), { insert: "a", attributes: Object.assign(Object.create(null), { bold: true }) })] }, true],
    ["null", null, false],
    ["a list", [{ insert: "a" }], false],
    ["text", "a", false],
    ["ops not a list", { ops: { 0: { insert: "a" } } }, false],
    ["ops missing", {}, false],
    ["an operation that is a list", { ops: [["a"]] }, false],
    ["an operation of a class", { ops: [new (class { insert = "a"; })()] }, false],
    ["retain", { ops: [{ retain: 1 }] }, false],
    ["another key", { ops: [{ insert: "a", id: 1 }] }, false],
    ["a symbol key", { ops: [{ insert: "a", [Symbol("x")]: 1 }] }, false],
    ["an embed", { ops: [{ insert: { image: "x.png" } }] }, false],
    ["no insert", { ops: [{ attributes: { bold: true } }] }, false],
    ["attributes null", { ops: [{ insert: "a", attributes: null }] }, false],
    ["attributes undefined", { ops: [{ insert: "a", attributes: undefined }] }, false],
    ["attributes a list", { ops: [{ insert: "a", attributes: [] }] }, false],
    ["an unknown format", { ops: [{ insert: "a", attributes: { image: true } }] }, false],
    ["a symbol format", { ops: [{ insert: "a", attributes: { [Symbol("bold")]: true } }] }, false],
    ["a stored but not editable value", { ops: [{ insert: "a", attributes: { size: "12px" } }] }, false],
    ["an unsafe link", { ops: [{ insert: "a", attributes: { link: "javascript:alert(1)" } }] }, false],
    ["an empty insert with a bad format", { ops: [{ insert: "", attributes: { color: "red" } }] }, false],
    ["a throwing insert", { ops: [accessor(() => { throw new Error("x"); })] }, false],
    ["a throwing list", { get ops() { throw new Error("x"); } }, false],
    ["a hostile proxy", { ops: new Proxy([], { get() { throw new Error("x"); } }) }, false],
  ];
  for (const [name, delta, editable] of cases) assert.equal(isEditableDocumentDelta(delta), editable, name);
});

test("the comparison walks both run lists by text position", () => {
  const bold = { bold: true };
  const cases: [string, Ops, Ops, boolean][] = [
    ["same runs", [{ insert: "ab" }, { insert: "c", attributes: bold }], [{ insert: "ab" }, { insert: "c", attributes: bold }], true],
    ["other run boundaries", [{ insert: "a", attributes: bold }, { insert: "bc", attributes: bold }, { insert: "d" }], [{ insert: "ab", attributes: bold }, { insert: "c", attributes: bold }, { insert: "d" }], true],
    ["both empty", [], [{ insert: "" }], true],
    ["other text", [{ insert: "abc" }], [{ insert: "abd" }], false],
    ["other text after a boundary", [{ insert: "a" }, { insert: "bc" }], [{ insert: "ab" }, { insert: "x" }], false],
    ["a format moved by one", [{ insert: "a", attributes: bold }, { insert: "bc" }], [{ insert: "ab", attributes: bold }, { insert: "c" }], false],
    ["a different value", [{ insert: "a", attributes: { header: 1 } }], [{ insert: "a", attributes: { header: 2 } }], false],
    ["stored is longer", [{ insert: "abc" }], [{ insert: "ab" }], false],
    ["rendered is longer", [{ insert: "ab" }], [{ insert: "ab" }, { insert: "\n" }], false],
  ];
  for (const [name, stored, rendered, expected] of cases) {
    assert.equal(assessDocumentCompatibility({ ops: stored }, { ops: rendered }), expected, name);
    assert.equal(assessDocumentCompatibility({ ops: rendered }, { ops: stored }), expected, `${name}, turned round`);
  }
  assert.equal(assessDocumentCompatibility({ ops: [{ insert: "a" }] }, { ops: [{ insert: "a", attributes: { color: "red" } }] }), false);
  assert.equal(assessDocumentCompatibility({ ops: [] }, null), false);
});
