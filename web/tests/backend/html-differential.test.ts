// The standalone HTML projection against the back end's save check: every page the page would
// send as an "html" save, for random and fixture documents, must pass `validate_save_request` (run
// through the test tool named by PENWISE_SAVE_REQUEST_VERDICT, which ctest sets). Random documents
// stress escaping, every format with canonical and stray values, links, AI provenance in each
// presentation and news citations; fixtures cover the size edge and the largest note numbers.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { test } from "node:test";

import type { AIOperation } from "../../src/model/ai-types.ts";
import {
  declareContribution,
  emptyAttribution,
  recordContribution,
  type Attribution,
  type Contribution,
} from "../../src/model/attribution/index.ts";
import { validateDocument, type Document } from "../../src/model/document-codec.ts";
import { renderStandaloneHtml } from "../../src/model/html-export.ts";
import { random } from "../support/attribution-fixtures.ts";
import { documentRecord, newsSource } from "../support/document-fixtures.ts";
import {
  ID_CHARS,
  SOURCE_URLS,
  identifier,
  pick,
  rarely,
  randomDocument,
  text,
  type Random,
} from "../support/random-records.ts";

type Loose = Record<string, unknown>;

const tool = process.env["PENWISE_SAVE_REQUEST_VERDICT"];
const HTML_LIMIT = "HTML çıktısı boyut sınırını aşıyor.";

function verdicts(pages: { id: string; html: string }[]): string[] {
  assert.ok(tool, "PENWISE_SAVE_REQUEST_VERDICT must name the back end's test tool (ctest sets it)");
  const input = Buffer.concat(pages.map(({ id, html }) => Buffer.from(`${id}\0${html}\0`, "utf8")));
  const run = spawnSync(tool, ["html"], { input, encoding: "utf8", maxBuffer: 1 << 24 });
  assert.equal(run.status, 0, run.stderr);
  const lines = run.stdout.split("\n");
  assert.equal(lines.pop(), "");
  assert.equal(lines.length, pages.length);
  return lines;
}

function assertAllPass(pages: { id: string; html: string }[]): void {
  const answers = verdicts(pages);
  const disagreements = answers.flatMap((answer, index) => (answer === "ok" ? [] : [`${answer} ${pages[index]!.html.slice(0, 2000)}`]));
  assert.deepEqual(disagreements, []);
}

// ---------------------------------------------------------------------------------------------
// Documents shaped for the projection: many lines with canonical formats, now and then a value
// that the projection must drop, links of every kind, and attribution made by the engine itself.

const LINKS = [
  "https://a.example/?q=1&x='y'#\"frag\"",
  "HTTP://EXAMPLE.COM/<script>",
  "mailto:ali@example.com?subject=Merhaba&body=a%20b",
  "MailTo:",
  "https://user:pw@a.example/",
  "https://a.example/a b",
  "http://",
  "https://a.example/\u0085",
  "https://例え.テスト/パス?ş=ğ",
  "https://a.example/%22onmouseover=%22x",
  ...SOURCE_URLS,
];
const MODELS = ["gpt-4o", "claude<3>&'\"", "openrouter/auto", "ünlü-model", "router", "x/y:z"];
const ALIASES = ["Takma ad", "<b>kalın</b>", "A & B \"C\" 'D'", "Yerel model"];
const PROVIDER_IDS = ["gateway", "openai", "openrouter", "anthropic", "xai", "custom"];
const OPERATIONS: AIOperation[] = ["proofread", "rewrite", "summarize", "translate", "custom", "support"];
const LAYOUTS = [
  { width: 11906, height: 16838, top: 1417, right: 1417, bottom: 1417, left: 1417 },
  { width: 12241, height: 15841, top: 1, right: 3, bottom: 7, left: 9 },
  { width: 31680, height: 1440, top: 0, right: 0, bottom: 0, left: 0 },
];

function inlineFormats(next: Random): Loose {
  const formats: Loose = {};
  for (const name of ["bold", "italic", "underline", "strike", "code"]) if (next() < 0.15) formats[name] = rarely(next, 10) ? false : true;
  if (next() < 0.15) formats["script"] = pick(next, ["sub", "super", "middle"]);
  if (next() < 0.15) formats["font"] = pick(next, ["serif", "monospace", "sans-serif", "x\"><script>"]);
  if (next() < 0.15) formats["size"] = pick(next, ["small", "large", "huge", "10px"]);
  if (next() < 0.15) formats["color"] = pick(next, ["#A0b1C2", "#123456", "red", "#abc", "rgb(1,2,3)"]);
  if (next() < 0.15) formats["background"] = pick(next, ["#ffee00", "#FFEE00", "url(x)"]);
  if (next() < 0.2) formats["link"] = pick(next, LINKS);
  return formats;
}

function lineFormats(next: Random): Loose {
  const formats: Loose = {};
  const kinds = rarely(next, 5) ? 2 : 1;
  for (let n = 0; n < kinds; n++) {
    switch (Math.floor(next() * 6)) {
      case 0:
        formats["list"] = pick(next, ["ordered", "bullet", "checked", "unchecked", "dashed"]);
        break;
      case 1:
        formats["header"] = pick(next, [1, 2, 3, 4, 5, 6, 7, "2"]);
        break;
      case 2:
        formats["blockquote"] = true;
        break;
      case 3:
        formats["code-block"] = pick(next, [true, "plain", "javascript"]);
        break;
      default:
        break;
    }
  }
  if (next() < 0.3) formats["indent"] = pick(next, [1, 2, 3, 8, 9, 0.5]);
  if (next() < 0.2) formats["align"] = pick(next, ["center", "right", "justify", "left"]);
  if (next() < 0.1) formats["direction"] = pick(next, ["rtl", "ltr"]);
  if (next() < 0.1) formats["page-break"] = pick(next, ["before", "after"]);
  return formats;
}

function contribution(next: Random, id: string, slice: string): Contribution {
  const operation = pick(next, OPERATIONS);
  const model = pick(next, MODELS);
  const request: Loose = {
    requestId: `r-${id}`,
    connectionId: "k1",
    mode: pick(next, ["connector", "direct"]),
    modelId: model,
    operation,
    instruction: operation === "custom" ? "Kısa yaz" : "",
    text: "kaynak",
  };
  if (operation === "translate" && next() < 0.7) request["targetLanguage"] = pick(next, ["en", "de", "ar"]);
  if (operation === "support") {
    request["support"] = { kind: pick(next, ["news", "anecdote"]), sourceText: next() < 0.5 ? "" : "Kaynak <metin> & 'alıntı'" };
  }
  const result: Loose = { id, model, provider: pick(next, PROVIDER_IDS), createdAt: "2025-03-01T10:00:00Z", text: slice, request };
  if (operation === "proofread" && next() < 0.5) result["kind"] = "correction";
  if (next() < 0.3) result["modelAlias"] = pick(next, ALIASES);
  if (next() < 0.3) result["sourceModels"] = [{ model: "gpt-4o" }, { model: "user declared:Kaynak", alias: "Kaynak" }];
  if (next() < 0.2) result["translationModels"] = [{ model: "deepl<x>", alias: "Deep\"L\"" }];
  return result as unknown as Contribution;
}

function attributionFor(next: Random, fullText: string): Attribution {
  let record: Attribution = { ...emptyAttribution(), presentation: pick(next, ["color", "gray", "footnote"] as const) };
  const count = fullText.length === 0 ? 0 : Math.floor(next() * 6);
  for (let n = 0; n < count; n++) {
    const start = Math.floor(next() * fullText.length);
    const end = Math.min(fullText.length, start + 1 + Math.floor(next() * 30));
    try {
      record =
        next() < 0.25
          ? declareContribution(record, fullText, start, end, `d${n}`, "2025-03-01T10:00:00Z", pick(next, ["", "Claude", "A<&>B"]))
          : recordContribution(record, contribution(next, `c${n}`, fullText.slice(start, end)), start, fullText.slice(start, end));
    } catch {
      // A slice the engine refuses (nothing new to declare, say) simply adds no contribution.
    }
  }
  if (record.contributions.length > 0 && next() < 0.4) {
    record = { ...record, modelColors: Object.fromEntries(record.contributions.map((entry) => [entry.model, pick(next, ["#00Aa11", "#123456"])])) };
  }
  return record;
}

function htmlDocument(next: Random): Loose {
  const ops: Loose[] = [];
  const sources: Loose[] = [];
  const lines = Math.floor(next() * 14);
  for (let line = 0; line < lines; line++) {
    const runs = Math.floor(next() * 5);
    for (let n = 0; n < runs; n++) {
      const op: Loose = { insert: text(next, 6) || "x" };
      const formats = inlineFormats(next);
      if (Object.keys(formats).length > 0) op["attributes"] = formats;
      ops.push(op);
    }
    if (next() < 0.1 && sources.length < 3) {
      const url = `${pick(next, SOURCE_URLS)}#${sources.length}`;
      sources.push(newsSource({ id: `n${sources.length}`, title: `Başlık <${line}> & "alıntı"`, sourceName: "Heraldo & Co", sourceUrl: url }));
      ops.push({ insert: "Haber kaynağı: Heraldo", attributes: { link: url } });
    }
    const formats = lineFormats(next);
    ops.push(Object.keys(formats).length > 0 ? { insert: "\n", attributes: formats } : { insert: "\n" });
  }
  const fullText = ops.map((op) => op["insert"]).join("");
  const document = documentRecord({
    id: identifier(next, ID_CHARS, 80),
    title: text(next, 40),
    delta: { ops },
    attribution: attributionFor(next, fullText),
  });
  if (sources.length > 0 || next() < 0.05) document["newsSources"] = [...sources, newsSource({ id: "unlinked", sourceUrl: "https://b.example/" })];
  if (next() < 0.5) document["origin"] = pick(next, ["created", "imported"]);
  if (next() < 0.6) document["language"] = pick(next, ["auto", "tr", "ar", "zh"]);
  if (next() < 0.3) document["pageLayout"] = pick(next, LAYOUTS);
  return document;
}

/** The page the bridge would save for `value`, or undefined when the page refuses the record. */
function saved(value: unknown): { id: string; html: string } | undefined {
  let document: Document;
  try {
    document = validateDocument(value);
  } catch {
    return undefined;
  }
  return { id: document.id, html: renderStandaloneHtml(document) };
}

test("every random document's standalone page passes the back end's save check", () => {
  const next = random(20250415);
  const pages: { id: string; html: string }[] = [];
  let refused = 0;
  for (let n = 0; n < 3000; n++) {
    const page = saved(n % 2 === 0 ? htmlDocument(next) : randomDocument(next, identifier(next, ID_CHARS, 80)));
    if (page === undefined) refused += 1;
    else pages.push(page);
  }
  assert.ok(pages.length > 1500 && refused > 100, `${pages.length} pages, ${refused} refused`);
  // The generator must reach what the projection can write.
  const all = pages.map((page) => page.html).join("");
  for (const fragment of ['class="source-popover-trigger"', "<ol", 'dir="rtl"', "<pre", "<h6", "Haber kaynakları", "compatibility-note", "<sub>", "style=\"--origin:"]) {
    assert.ok(all.includes(fragment), fragment);
  }
  assertAllPass(pages);
});

test("the largest page, the deepest note numbers and the most blocks pass", () => {
  const empty = saved(documentRecord({ title: "", delta: { ops: [] } }))!;

  // 2,000 contributions, one word each, all cited as footnotes.
  const words = Array.from({ length: 2000 }, (_, n) => `w${n}`);
  let offset = 0;
  const contributions: Loose[] = [];
  const tokens: Loose[] = [];
  words.forEach((word, n) => {
    contributions.push({ id: `d${n}`, kind: "declared", model: "user declared:A<b>", modelAlias: "A<b>", createdAt: "2025-03-01T10:00:00Z", text: word });
    tokens.push({ id: `t${n}`, contributionId: `d${n}`, original: word, start: offset, end: offset + word.length });
    offset += word.length + 1;
  });
  const notes = saved(
    documentRecord({
      delta: { ops: [{ insert: `${words.join(" ")}\n` }] },
      attribution: { version: 1, contributions, tokens, presentation: "footnote", disclosure: true },
    }),
  )!;
  assert.ok(notes.html.includes("-popup-2000"));

  // 50,000 lines of changing list kinds and levels.
  const kinds = ["ordered", "bullet", "checked", "unchecked"];
  const lineOps = Array.from({ length: 50_000 }, (_, n) =>
    n % 7 === 0 ? { insert: "a\n" } : { insert: "\n", attributes: { list: kinds[n % 4], indent: (n % 3) + 1 } },
  );
  const blocks = saved(documentRecord({ delta: { ops: lineOps } }))!;

  // A page of exactly 8,000,000 bytes: escaped "<" (4 bytes each) and plain letters.
  const sized = (letters: number, escaped: number) =>
    documentRecord({ title: "Sınır", delta: { ops: [{ insert: `${"<".repeat(escaped)}${"a".repeat(letters)}\n` }] } });
  const overhead = Buffer.byteLength(saved(sized(1, 0))!.html) - 1;
  const room = 8_000_000 - overhead;
  const escaped = Math.floor(room / 4) - 1;
  const largest = saved(sized(room - 4 * escaped, escaped))!;
  assert.equal(Buffer.byteLength(largest.html), 8_000_000);
  assert.throws(() => saved(sized(room - 4 * escaped + 1, escaped)), { message: HTML_LIMIT });

  assertAllPass([empty, notes, blocks, largest]);
});

test("the check refuses pages that leave the safe-export shape", () => {
  const page = saved(
    documentRecord({
      delta: { ops: [{ insert: "Merhaba", attributes: { link: "https://a.example/" } }, { insert: "\n" }] },
      attribution: {
        version: 1,
        contributions: [{ id: "d1", kind: "declared", model: "user declared:", createdAt: "2025-03-01T10:00:00Z", text: "Merhaba" }],
        tokens: [{ id: "t1", contributionId: "d1", original: "Merhaba", start: 0, end: 7 }],
        presentation: "footnote",
        disclosure: true,
      },
    }),
  )!;
  const { id, html } = page;
  const tampered = [
    html.replace("<main>", "<main><script>alert(1)</script>"),
    html.replace("<main>", '<main><img src="x">'),
    html.replace("<p>", '<p onclick="alert(1)">'),
    html.replace('href="https://a.example/"', 'href="javascript:alert(1)"'),
    html.replace("</style>", "body{background:URL(x)}</style>"),
    html.replace("&#39;none&#39;", "&#39;self&#39;"),
    html.replace('class="source-popover-trigger" ', ""),
    `${html}\n`,
  ];
  assert.deepEqual(verdicts([page]), ["ok"]);
  for (const [index, answer] of verdicts(tampered.map((contents) => ({ id, html: contents }))).entries()) {
    assert.equal(answer, "HTML belgesi güvenli dışa aktarma biçimiyle eşleşmiyor.", `tampered page ${index}`);
  }
});
