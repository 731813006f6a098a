// Pasted markup read by the parser into a tree of bounded size and depth: every element, text and
// attribute the page builds of it counts, the elements the parser reopens and their attributes too;
// markup it would grow past the bound is refused; comments and the attributes the editor's
// conversion does not read are left out; and the text of what it reads is the text the parser
// shows of the markup.
import assert from "node:assert/strict";
import { test } from "node:test";

import { parse, type DefaultTreeAdapterTypes } from "parse5";

import { DEEPEST_PASTED_LEVEL, MOST_PASTED_NODES, readPastedMarkup, type PastedElement, type PastedNode } from "../../src/model/pasted-tree.ts";
import { disguisedNesting, reopenedFormatting } from "../support/pasted-markup.ts";

/** The body's text of a read tree, the elements in it, how deep the deepest lies, and the elements, texts and attributes the page builds of it. */
function measured(nodes: readonly PastedNode[]): { text: string; elements: number; deepest: number; built: number } {
  const levels: number[] = [];
  const inBody: boolean[] = [];
  let text = "";
  let built = 0;
  for (const node of nodes) {
    built += 1;
    if ("text" in node) {
      if (inBody[node.parent]) text += node.text;
    } else {
      built += node.attributes.length;
      levels.push((levels[node.parent] ?? 0) + 1);
      inBody.push(inBody[node.parent] === true || (node.parent === 0 && node.name === "body"));
    }
  }
  return { text, elements: levels.length, deepest: levels.reduce((deepest, level) => Math.max(deepest, level), 0), built };
}

/** The body's text as the parser alone shows it, unbounded. */
function parsedText(html: string): string {
  const body = (parse(html, { scriptingEnabled: false }).childNodes.at(-1) as DefaultTreeAdapterTypes.Element).childNodes.at(-1)!;
  const open: DefaultTreeAdapterTypes.Node[] = [body];
  let text = "";
  for (let node = open.pop(); node !== undefined; node = open.pop()) {
    if (node.nodeName === "#text") text += (node as DefaultTreeAdapterTypes.TextNode).value;
    if ("childNodes" in node) for (let child = node.childNodes.length - 1; child >= 0; child -= 1) open.push(node.childNodes[child]!);
  }
  return text;
}

test("every element, text and attribute the page builds counts toward the bound, the elements the parser reopens and their attributes too", () => {
  // Each case: the markup before its parts, what the page builds of it (the root, head and body
  // among it), a part and what the page builds of each; then line breaks up to the bound.
  const cases = [
    { name: "paragraphs and their texts", before: "", builds: 3, part: "<p>x", each: 2 },
    { name: "a bold element reopened in each paragraph, with its style", before: '<p><b style="color: red">x', builds: 7, part: "<p>x", each: 4 },
    { name: "attributes the conversion does not read", before: "<p><b id=1 lang=tr title=t>x", builds: 6, part: '<p x="1" y="2">x', each: 3 },
    { name: "texts a comment splits", before: "", builds: 3, part: "<p>x<!---->y<!-- -->z", each: 2 },
  ];
  for (const { name, before, builds, part, each } of cases) {
    const parts = Math.floor((MOST_PASTED_NODES - builds) / each);
    const atTheBound = `${before}${part.repeat(parts)}${"<br>".repeat(MOST_PASTED_NODES - builds - each * parts)}`;
    const read = readPastedMarkup(atTheBound);
    assert.ok("nodes" in read, name);
    assert.equal(measured(read.nodes).built, MOST_PASTED_NODES, name);
    assert.deepEqual(readPastedMarkup(`${atTheBound}<br>`), { tooLarge: true }, name);
  }
});

test("a paste's comments are left out, and the texts they split are one", () => {
  // More texts than the bound, each split from the next by a comment.
  const read = readPastedMarkup(`<!-- önce --><p>bir<!-- iki -->${"x<!---->".repeat(MOST_PASTED_NODES)}<b>üç<!--x--></b><!--x-->dört</p>`);
  assert.ok("nodes" in read);
  const texts = read.nodes.filter((node) => "text" in node);
  assert.deepEqual(texts, [
    { parent: 3, text: `bir${"x".repeat(MOST_PASTED_NODES)}` },
    { parent: 4, text: "üç" },
    { parent: 3, text: "dört" },
  ]);
});

test("of the attributes, only those the editor's conversion reads are handed over", () => {
  const html = `<html xmlns:w="urn:schemas-microsoft-com:office:word" lang="tr" xmlns:o="urn:schemas-microsoft-com:office:office"><body id="gövde" style="margin: 0">
<p style="color: red" class="ql-align-center" id="p1" title="başlık" lang="tr" align="center" dir="rtl" onclick="x()">a</p>
<a href="https://ornek.com" target="_blank" rel="nofollow">b</a><font color="#ff0000" size="3" face="Arial">c</font><span color="#ff0000">d</span>
<b id="docs-internal-guid-12" style="font-weight: normal">e</b><ul data-checked="true" data-x="1"><li data-list="bullet" value="2">f</li></ul>
<img src="resim.png" alt="resim" width="10"><td colspan="2">g</td><svg><a xlink:href="https://ornek.com">h</a></svg></body></html>`;
  const read = readPastedMarkup(html);
  assert.ok("nodes" in read);
  const kept = read.nodes
    .filter((node): node is PastedElement => "name" in node)
    .filter(({ attributes }) => attributes.length > 0)
    .map(({ name, attributes }) => [name, Object.fromEntries(attributes.map(({ name: attribute, value }) => [attribute, value]))]);
  assert.deepEqual(kept, [
    ["html", { "xmlns:w": "urn:schemas-microsoft-com:office:word" }],
    ["body", { style: "margin: 0" }],
    ["p", { style: "color: red", class: "ql-align-center", align: "center", dir: "rtl" }],
    ["a", { href: "https://ornek.com" }],
    ["font", { color: "#ff0000" }],
    ["b", { id: "docs-internal-guid-12", style: "font-weight: normal" }],
    ["ul", { "data-checked": "true" }],
    ["li", { "data-list": "bullet" }],
  ]);
});

test("markup the parser grows by reopening formatting elements is read within the bounds with its text, or refused", () => {
  const cases = [
    ...reopenedFormatting(30_000).map((shape) => ({ ...shape, count: 30_000, read: !shape.name.includes("identifiers") })),
    ...reopenedFormatting(1_000)
      .filter(({ name }) => name.includes("identifiers"))
      .map((shape) => ({ ...shape, count: 1_000, read: false })),
    { ...reopenedFormatting(100_000)[0]!, count: 100_000, read: false },
  ];
  for (const { name, html, count, read } of cases) {
    const tree = readPastedMarkup(html);
    const what = `${name}, ${count} times`;
    if (!("nodes" in tree)) {
      assert.equal(read, false, `${what}: refused`);
      continue;
    }
    assert.ok(read, `${what}: read`);
    const { text, elements, deepest } = measured(tree.nodes);
    assert.equal(text, "x".repeat(count), what);
    assert.ok(elements <= MOST_PASTED_NODES && deepest <= DEEPEST_PASTED_LEVEL, `${what}: ${elements} elements, ${deepest} deep`);
  }
});

test("markup that hides how deep it nests, or the text in it, is read with the text the parser shows, no deeper than the deepest level", () => {
  for (const { name, html } of disguisedNesting()) {
    const tree = readPastedMarkup(html);
    assert.ok("nodes" in tree, name);
    const { text, deepest } = measured(tree.nodes);
    assert.equal(text, parsedText(html), name);
    assert.ok(deepest <= DEEPEST_PASTED_LEVEL, `${name}: ${deepest} deep`);
  }
});
