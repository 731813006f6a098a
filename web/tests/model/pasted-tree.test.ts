// Pasted markup read by the parser into a tree of bounded size and depth: every element the parser
// makes counts, the ones it reopens too; markup it would grow past the bound is refused; and the
// text of what it reads is the text the parser shows of the markup.
import assert from "node:assert/strict";
import { test } from "node:test";

import { parse, type DefaultTreeAdapterTypes } from "parse5";

import { DEEPEST_PASTED_LEVEL, MOST_PASTED_ELEMENTS, readPastedMarkup, type PastedNode } from "../../src/model/pasted-tree.ts";
import { disguisedNesting, reopenedFormatting } from "../support/pasted-markup.ts";

/** The body's text of a read tree, the elements in it and how deep the deepest lies. */
function measured(nodes: readonly PastedNode[]): { text: string; elements: number; deepest: number } {
  const levels: number[] = [];
  const inBody: boolean[] = [];
  let text = "";
  for (const node of nodes) {
    if ("text" in node) {
      if (inBody[node.parent]) text += node.text;
    } else {
      levels.push((levels[node.parent] ?? 0) + 1);
      inBody.push(inBody[node.parent] === true || (node.parent === 0 && node.name === "body"));
    }
  }
  return { text, elements: levels.length, deepest: levels.reduce((deepest, level) => Math.max(deepest, level), 0) };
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

test("every element the parser makes counts toward the bound, the formatting elements it reopens too", () => {
  // The root, head and body, a paragraph and its bold element; then each paragraph and the bold
  // element reopened in it.
  const paragraphs = Math.floor((MOST_PASTED_ELEMENTS - 5) / 2);
  const atTheBound = `<p><b>x${"<p>x".repeat(paragraphs)}${"<br>".repeat(MOST_PASTED_ELEMENTS - 5 - 2 * paragraphs)}`;
  const read = readPastedMarkup(atTheBound);
  assert.ok("nodes" in read);
  assert.equal(measured(read.nodes).elements, MOST_PASTED_ELEMENTS);
  assert.deepEqual(readPastedMarkup(`${atTheBound}<br>`), { tooLarge: true });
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
    assert.ok(elements <= MOST_PASTED_ELEMENTS && deepest <= DEEPEST_PASTED_LEVEL, `${what}: ${elements} elements, ${deepest} deep`);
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
