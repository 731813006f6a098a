// The reading of pasted markup into a tree of bounded size and depth, as the paste's worker does
// it, on 1 MB of ordinary markup, 20,000 paragraphs, markup the parser grows by reopening
// formatting elements (at the sizes that held the page for minutes or lost the paste), and markup
// that nests tens of thousands of levels deep or hides how deep it nests, a text split by 1,500,000
// comments and bold elements of 250 attributes reopened in 6,000 paragraphs. Figures are medians of
// several runs, with the elements read or the refusal.
import { performance } from "node:perf_hooks";

import { readPastedMarkup } from "../web/src/model/pasted-tree.ts";
import {
  alternatingMarkup,
  attributedFormatting,
  commentedText,
  disguisedNesting,
  nestedTables,
  ordinaryMarkup,
  paragraphsOf,
  reopenedFormatting,
} from "../web/tests/support/pasted-markup.ts";
import { median } from "./window-session.ts";

const RUNS = 5;

const cases = [
  { name: "ordinary markup", html: ordinaryMarkup() },
  { name: "20,000 paragraphs", html: paragraphsOf(20_000) },
  ...reopenedFormatting(30_000).map(({ name, html }) => ({ name: `${name}, 30,000 times`, html })),
  { name: "bold in spans, 100,000 times", html: reopenedFormatting(100_000)[0]!.html },
  ...reopenedFormatting(1_000)
    .filter(({ name }) => name.includes("identifiers"))
    .map(({ name, html }) => ({ name: `${name}, 1,000 times`, html })),
  { name: "100,000 levels of spans and bold elements", html: alternatingMarkup(100_000) },
  { name: "30,000 tables in tables", html: nestedTables(30_000) },
  ...disguisedNesting(),
  { name: "a text split by 1,500,000 comments", html: commentedText(1_500_000) },
  { name: "40 bold elements of 250 attributes each, reopened in 6,000 paragraphs", html: attributedFormatting(40, 250, 6_000) },
];

for (const { name, html } of cases) {
  const times: number[] = [];
  let outcome = "";
  for (let run = 0; run < RUNS; run += 1) {
    const start = performance.now();
    const tree = readPastedMarkup(html);
    times.push(performance.now() - start);
    outcome = "nodes" in tree ? `${tree.nodes.filter((node) => !("text" in node)).length} elements` : "refused";
  }
  console.log(`readPastedMarkup, ${name} (${Math.round(html.length / 1000)} KB): median ${median(times).toFixed(1)} ms of ${RUNS} runs, ${outcome}`);
}
