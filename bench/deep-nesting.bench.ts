// The pass that leaves deep nesting out of pasted markup before the page parses it, on 1 MB of
// ordinary markup (paragraphs with formats, links, character references, lists and tables) and on
// markup that nests tens of thousands of levels deep or hides how deep it nests, including an
// unfinished tag repeated 4,000 times. Figures are medians of several runs.
import { performance } from "node:perf_hooks";

import { withoutDeepNesting } from "../web/src/renderer/editor/deep-nesting.ts";
import { alternatingMarkup, disguisedNesting, nestedTables } from "../web/tests/support/pasted-markup.ts";
import { median } from "./window-session.ts";

const RUNS = 7;

/** Some 1,000,000 characters of the markup a web page or a word processor puts on the clipboard. */
function ordinaryMarkup(): string {
  const paragraph = (n: number) =>
    `<p class="MsoNormal" style="margin:0cm">Paragraf ${n}: <b>kalın</b> bir söz, <i>eğik</i> bir başka, <a href="https://example.org/${n}?a=1&amp;b=2">bağlantı</a> ve &quot;tırnak&quot; &amp; daha fazlası.<br>Satır sonu, <span style="color:#c00">renkli</span> yazı.</p>\n`;
  const table = (n: number) => `<table border="1"><tbody><tr><td>hücre ${n}</td><td><b>kalın</b> hücre</td></tr><tr><td>alt</td><td>satır</td></tr></tbody></table>\n`;
  const list = (n: number) => `<ul><li>madde ${n}</li><li><i>eğik</i> madde<ol><li>iç madde</li></ol></li></ul>\n`;
  const parts: string[] = [];
  let length = 0;
  for (let n = 0; length < 1_000_000; n += 1) {
    const part = n % 10 === 9 ? table(n) : n % 10 === 4 ? list(n) : paragraph(n);
    parts.push(part);
    length += part.length;
  }
  return `<html><head><style>p { margin: 0 }</style></head><body>${parts.join("")}</body></html>`;
}

const cases = [
  { name: "ordinary markup", html: ordinaryMarkup() },
  { name: "100,000 levels of spans and bold elements", html: alternatingMarkup(100_000) },
  { name: "30,000 tables in tables", html: nestedTables(30_000) },
  ...disguisedNesting(),
  { name: "an unfinished tag 4,000 times", html: `<p>derin</p>${"<b".repeat(4_000)}` },
];

for (const { name, html } of cases) {
  const times: number[] = [];
  for (let run = 0; run < RUNS; run += 1) {
    const start = performance.now();
    withoutDeepNesting(html);
    times.push(performance.now() - start);
  }
  console.log(`withoutDeepNesting, ${name} (${Math.round(html.length / 1000)} KB): median ${median(times).toFixed(1)} ms of ${RUNS} runs`);
}
