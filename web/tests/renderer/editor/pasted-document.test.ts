// Pasted markup as the editor gets it: read by the parser within bounds and built node by node,
// without comments and with only the attributes the editor's conversion reads.
// Its text is the text the parser shows of the markup itself (jsdom's page parser), whatever rules
// of the parser's the markup leans on, and no element lies deeper than the deepest level taken.
// jsdom puts the text the parser moves out of a table after the table, where the standard, WebKit
// and the parser itself put it before: that case says its text itself.
import assert from "node:assert/strict";
import { test } from "node:test";

import { JSDOM } from "jsdom";

import { DEEPEST_PASTED_LEVEL, READ_ATTRIBUTES, readPastedMarkup } from "../../../src/model/pasted-tree.ts";
import { builtDocument } from "../../../src/renderer/editor/pasted-document.ts";
import { installPage } from "../../support/page-window.ts";
import {
  alternatingMarkup,
  attributedFormatting,
  COLOUR_AND_STRIKE,
  commentedText,
  hostileMarkup,
  movedText,
  nestedMarkup,
  nestedTables,
  reopenedFormatting,
  WORD_LISTS,
} from "../../support/pasted-markup.ts";

installPage("<!doctype html><html><body></body></html>");

/** `NodeFilter.SHOW_COMMENT`, which the page's window has but node has not. */
const SHOW_COMMENT = 0x80;

/** How deep the deepest element under `root` lies, `root` at level 1. */
function deepestLevel(root: Element): number {
  let deepest = 0;
  const open: [Element, number][] = [[root, 1]];
  for (let next = open.pop(); next !== undefined; next = open.pop()) {
    const [element, level] = next;
    deepest = Math.max(deepest, level);
    for (const child of element.children) open.push([child, level + 1]);
  }
  return deepest;
}

test("the text of every shape is the text the parser shows of it, and no element lies past the deepest level taken", () => {
  // Past the deepest level; those with identifiers, whose elements grow in the square of their
  // count, far enough to reopen over a hundred each time.
  const deep = DEEPEST_PASTED_LEVEL + 100;
  const cases = [
    ...reopenedFormatting(deep).filter(({ name }) => !name.includes("identifiers")),
    ...reopenedFormatting(150).filter(({ name }) => name.includes("identifiers")),
    ...movedText(deep).map((shape) => (shape.name.includes("table") ? { ...shape, expected: "BIRIKI" } : shape)),
    { name: "a word in spans and bold elements nested in turn", html: alternatingMarkup(deep) },
    { name: "a word in tables nested in one another", html: nestedTables(deep) },
    { name: "a word in nested spans", html: nestedMarkup(3 * deep) },
    { name: "divisions closed and opened past the deepest level", html: `${"<div>a".repeat(2 * deep)}b${"</div>c".repeat(2 * deep)}` },
    { name: "Word's lists", html: WORD_LISTS },
    { name: "colour and strike", html: COLOUR_AND_STRIKE },
    { name: "markup that would run, load or navigate", html: hostileMarkup("http://127.0.0.1:9") },
    { name: "a quote in a tag name and in an attribute's name", html: '<p>bir <b"x y"z=1>iki</b"x> üç</p>' },
  ];
  for (const { name, html, expected } of cases as { name: string; html: string; expected?: string }[]) {
    const tree = readPastedMarkup(html);
    assert.ok("nodes" in tree, name);
    const built = builtDocument(tree.nodes);
    assert.equal(built.body.textContent, expected ?? new JSDOM(html).window.document.body.textContent, name);
    assert.ok(deepestLevel(built.documentElement) <= DEEPEST_PASTED_LEVEL, `${name}: ${deepestLevel(built.documentElement)} levels deep`);
  }
});

test("an element past the deepest level is placed at that level after the one it was in, keeping its formats; what follows goes into a copy of that one", () => {
  const html = `${"<div>".repeat(DEEPEST_PASTED_LEVEL)}<i style="color: red">bir</i>iki`;
  const tree = readPastedMarkup(html);
  assert.ok("nodes" in tree);
  const built = builtDocument(tree.nodes);
  const italic = built.querySelector("i")!;
  const deepest = italic.previousElementSibling!;
  // The root, the body and the divisions down to the deepest level.
  assert.equal(deepestLevel(built.documentElement), DEEPEST_PASTED_LEVEL);
  assert.equal(deepest.tagName, "DIV");
  assert.equal(deepest.childNodes.length, 0);
  assert.equal(italic.textContent, "bir");
  assert.equal(italic.getAttribute("style"), "color: red");
  assert.equal(italic.nextElementSibling?.tagName, "DIV");
  assert.equal(italic.nextElementSibling?.textContent, "iki");
  assert.equal(built.body.textContent, "biriki");
});

test("the built document holds no comment, a text that comments split is one text, and of the attributes only those the conversion reads", () => {
  const html = `${WORD_LISTS}<p title="t" onclick="x()">bir<!-- yorum -->${commentedText(100)}<!---->iki</p><font color="red" face="Arial">renk</font>${attributedFormatting(3, 50, 5)}${hostileMarkup("http://127.0.0.1:9")}`;
  const tree = readPastedMarkup(html);
  assert.ok("nodes" in tree);
  const built = builtDocument(tree.nodes);
  const walker = built.createTreeWalker(built, SHOW_COMMENT);
  assert.equal(walker.nextNode(), null, "a comment was built");
  const paragraph = [...built.querySelectorAll("p")].find((p) => p.textContent?.startsWith("bir"))!;
  assert.deepEqual([...paragraph.childNodes].map((node) => node.textContent), [`bir${"x".repeat(100)}iki`]);
  const names = new Set([...built.querySelectorAll("*")].flatMap((element) => element.getAttributeNames()));
  assert.deepEqual([...names].filter((name) => !READ_ATTRIBUTES.has(name)), ["xmlns:w", "color"]);
});

test("an element WebKit works over all the children of at each one added is built as one the conversion reads the same, with its attributes and children", () => {
  const markup =
    '<form style="color: red"><input><b>alan</b></form><video>v</video><picture>p</picture><audio>a</audio><object>o</object>' +
    '<math><mrow class="satır"><mi>x</mi><mo>+</mo></mrow><del>d</del></math><svg><title>t</title><g>g</g></svg>';
  const tree = readPastedMarkup(markup);
  assert.ok("nodes" in tree);
  const body = builtDocument(tree.nodes).body;
  const built = [...body.querySelectorAll("*")].map((element) => `${element.namespaceURI === "http://www.w3.org/1999/xhtml" ? "" : `${element.namespaceURI} `}${element.tagName}`);
  assert.deepEqual(built, [
    "DIV",
    "INPUT",
    "B",
    // A video stays an embed, which a paste refuses.
    "IFRAME",
    "SPAN",
    "SPAN",
    "SPAN",
    "MATH",
    "MROW",
    "MI",
    "MO",
    // A name of HTML's stays math's: HTML's element of that name is read otherwise.
    "http://www.w3.org/1998/Math/MathML del",
    "http://www.w3.org/2000/svg svg",
    "http://www.w3.org/2000/svg span",
    "http://www.w3.org/2000/svg g",
  ]);
  assert.equal(body.firstElementChild!.getAttribute("style"), "color: red");
  assert.equal(body.querySelector("mrow")!.className, "satır");
  assert.equal(Object.prototype.toString.call(body.querySelector("mi")), "[object HTMLUnknownElement]");
  assert.equal(body.textContent, "alanvpaox+dtg");
});
