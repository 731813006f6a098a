// The least a paste makes, as its reading counts it before the page builds anything (jsdom, real
// Quill, the application's clipboard): never more than the editor's conversion of the same markup
// makes, for markup written to trip the count and for random markup; and past the document's limits
// for the shapes that held the page before their sentence.
import assert from "node:assert/strict";
import { test } from "node:test";

import { leastPastedSize } from "../../../src/model/pasted-size.ts";
import { readPastedMarkup } from "../../../src/model/pasted-tree.ts";
import { MAX_DOCUMENT_LINES, MAX_TEXT_LENGTH } from "../../../src/renderer/editing-session.ts";
import { createTestEditor } from "../../support/quill-dom.ts";

const editor = createTestEditor();

function least(html: string) {
  const tree = readPastedMarkup(html);
  assert.ok("nodes" in tree, "read");
  return leastPastedSize(tree.nodes);
}

/** The line breaks and units the editor's conversion makes of `html`. */
function converted(html: string) {
  const text = editor.clipboard
    .convert({ html, text: "" })
    .ops.map(({ insert }) => (typeof insert === "string" ? insert : ""))
    .join("");
  return { lines: text.split("\n").length - 1, characters: text.length };
}

const WORD = 'xmlns:w="urn:schemas-microsoft-com:office:word"';
const TRICKS = [
  "",
  "   \n  ",
  "<p>bir</p><p>iki</p>",
  "<p>bir</p>",
  "bir<br>iki<br><br>",
  "<p>a</p><br><p>b</p>",
  '<b id="docs-internal-guid-1"><p>a</p><br><p>b</p><ul><li>c</li></ul><br><ol><li>d</li></ol></b>',
  "<span>a</span>\n<p>b</p>",
  "<div>a<span>b<p>c</p></span>d</div>",
  "<div>a<div></div></div>",
  "<ul><li>a<ul><li>b<ul><li>c</li></ul></li></ul></li></ul>",
  `${"<ul><li>a".repeat(600)}${"</li></ul>".repeat(600)}`,
  "<table><tr><th>a</th><td>b</td></tr><tr><td> </td><td>c</td></tr></table>",
  "<pre>a\nb\n\n</pre><pre>\n</pre>",
  "<p>önce<script>gizli()</script><style>p{}</style>sonra</p>",
  "<html><head><title>başlık</title></head><body><p>gövde</p></body></html>",
  `<html ${WORD}><body><p style="mso-list:l0 level1 lfo1"><span style="mso-list:Ignore">1.</span>bir</p><p style="mso-list:l0 level1 lfo1"><span style="mso-list:Ignore">·</span></p></body></html>`,
  "<p><o:p>&nbsp;</o:p></p><p>x\u0007\r\ny</p>",
  "<p>\u00a0\u00a0a\u00a0</p><p>\ufeff\u2028b</p>",
  "<math><mi>x</mi><mi>y</mi></math><svg><p>z</p></svg>",
  "<h1>a</h1>b<blockquote>c</blockquote>d<hr>e<center>f</center>",
  "<template><p>şablon</p></template><p>metin</p>",
  "<p>a<iframe>b</iframe>c<video>d</video></p><canvas>e</canvas>",
  "<li>a</li>b<li></li><p></p><p> </p>c",
];

/** Random markup of the elements, texts and attributes the count reads, from a seeded generator. */
function randomMarkup(seed: number): string {
  let state = seed;
  const next = (below: number) => {
    state = (state * 1_103_515_245 + 12_345) % 2 ** 31;
    return state % below;
  };
  const names = ["p", "div", "span", "b", "br", "li", "ul", "ol", "td", "tr", "table", "pre", "script", "h2", "o:p", "math", "mi", "blockquote", "i", "th"];
  const texts = ["a", " ", "\n", " b ", "\u00a0", "\r\nc", "\u0007", "  \n  ", "ç"];
  const styles = ["", ' style="mso-list:Ignore"', ' style="color: red"', ' id="docs-internal-guid-2"'];
  const part = (depth: number): string => {
    let markup = "";
    for (let count = next(4); count >= 0; count -= 1) {
      if (depth > 4 || next(3) === 0) markup += texts[next(texts.length)];
      else {
        const name = names[next(names.length)]!;
        markup += name === "br" ? "<br>" : `<${name}${styles[next(styles.length)]}>${part(depth + 1)}</${name}>`;
      }
    }
    return markup;
  };
  return next(4) === 0 ? `<html ${WORD}><body>${part(0)}</body></html>` : part(0);
}

test("the least a paste makes, as its reading counts it, is never more than the editor's conversion of it makes", () => {
  const cases = [...TRICKS, ...Array.from({ length: 400 }, (_, seed) => randomMarkup(seed + 1))];
  for (const html of cases) {
    const counted = least(html);
    const made = converted(html);
    assert.ok(counted.lines <= made.lines && counted.characters <= made.characters, `${JSON.stringify(html)}: counted ${JSON.stringify(counted)}, made ${JSON.stringify(made)}`);
  }
  // The count is no mere zero: ordinary markup is counted near what it makes.
  assert.deepEqual(least("<p>bir iki</p><p>üç</p><p>dört</p>"), { lines: 2, characters: 14 });
});

test("the shapes that held the page before their sentence are past the document's limits by the least their reading counts", () => {
  const cases = [
    { name: "200,000 line breaks", html: `<p>${"<br>".repeat(200_000)}</p>` },
    { name: "a table of 300 × 300 cells", html: `<table>${`<tr>${"<td>c</td>".repeat(300)}</tr>`.repeat(300)}</table>` },
    { name: "50,000 lists nested in one another", html: `${"<ul><li>a".repeat(50_000)}${"</li></ul>".repeat(50_000)}` },
    { name: "100,000 list items", html: `<ul>${"<li>a</li>".repeat(100_000)}</ul>` },
  ];
  // With the line an empty document has, past the limit.
  for (const { name, html } of cases) assert.ok(least(html).lines + 1 > MAX_DOCUMENT_LINES, name);
  assert.ok(least(`<p>${"metin ".repeat(500_000)}</p>`).characters > MAX_TEXT_LENGTH, "3 MB of text");
});
