// The page's workspace check against the back end's: every workspace the page accepts, stored as
// the page stores it, must be accepted by the back end's check (run through the test tool named by
// PENWISE_WORKSPACE_VERDICT, which ctest sets). Random workspaces cover the text, format, record
// and address rules; fixtures cover the size and value limits at and over their edge.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { test } from "node:test";

import { validateWorkspace } from "../../src/document-codec.ts";
import { random } from "../attribution-fixtures.ts";
import { countValues, documentRecord, workspaceOf, workspaceWithValues } from "../document-fixtures.ts";

type Loose = Record<string, unknown>;

const tool = process.env["PENWISE_WORKSPACE_VERDICT"];

function verdicts(texts: string[]): string[] {
  assert.ok(tool, "PENWISE_WORKSPACE_VERDICT must name the back end's test tool (ctest sets it)");
  const input = Buffer.concat(texts.map((text) => Buffer.from(`${text}\0`, "utf8")));
  const run = spawnSync(tool, { input, encoding: "utf8", maxBuffer: 1 << 24 });
  assert.equal(run.status, 0, run.stderr);
  const lines = run.stdout.split("\n");
  assert.equal(lines.pop(), "");
  assert.equal(lines.length, texts.length);
  return lines;
}

/** The text the page stores for `value`, or the page's sentence when it refuses the workspace. */
function stored(value: unknown): string | Error {
  try {
    return JSON.stringify(validateWorkspace(value));
  } catch (error) {
    return error as Error;
  }
}

// ---------------------------------------------------------------------------------------------
// Random workspaces: each part is valid most of the time, so that whole workspaces pass often,
// and now and then breaks one rule of the page.

type Random = () => number;

const PIECES = [
  "a", "Z", "0", " ", "\t", "\n", "\r\n", "ş", "İ", "ı", "ğ", "é", "e\u0301", "ß", "€", "—", "’", "\"", "\\", "/",
  "<", ">", "&", "{", "}", "[", "]", "😀", "👩‍💻", "🇹🇷", "𝔘", "中", "日本", "한", "مرحبا", "שלום", "\u200f", "\u2028",
  "\ufeff", "\u0000", "\u0007", "\u007f", "\u0085", "\u00a0", "\ufffd", "\uffff",
];
// Texts for citations, which refuse control and direction characters.
const PLAIN_PIECES = ["a", "Z", "0", " ", "ş", "İ", "é", "e\u0301", "€", "—", "’", "\"", "\\", "😀", "中", "مرحبا", "\u00a0"];
const DATES = [
  "2025-03-01T10:00:00.000Z",
  "2025-03-01",
  "2025-03-01T10:00:00+03:00",
  "Tue, 01 Apr 2025 10:00:00 GMT",
  "0001-01-01T00:00:00Z",
  "+275760-09-13T00:00:00.000Z",
  "2024-02-29T23:59:59.999Z",
];
// Odd but well-formed addresses. Hosts that UTS #46 admits and IDNA2008 refuses (emoji names
// such as xn--ls8h.la) are left out: the back end's URL parser refuses them (see url_test).
const SOURCE_URLS = [
  "https://haber.example/yagmur",
  "HTTP://EXAMPLE.COM/A?b=c#d",
  "https://bücher.example/ünlü?ş=ğ",
  "https://xn--bcher-kva.example/",
  "https://例え.テスト/パス",
  "https://faß.example/",
  "https://ＥＸＡＭＰＬＥ.com/",
  "http://[::1]:8080/x",
  "http://127.0.0.1/",
  "http://0x7f.1/",
  "http://1.2.3/",
  "http://a%2eb/",
  "https://%41.example/",
  "https://a.example:443/",
  "http://a.example:0/",
  "https://a.example:/x",
  "https://:@a.example/",
  "https://example.com./",
  "https://a..example/",
  "http://.a/",
  "https://-a-.example/",
  "http://a.exa_mple/",
  "http:///x.example",
  "https://example.com/%7Euser/%zz",
  "https://a.example/%",
  "https://a.example/a%20b",
  "https://a.example/^`{}|<>",
  "http://a.example/\u00ad",
  "https://a.example?#",
  "http://a.b/../c/./d",
  "https://a.example/" + "p".repeat(2000),
];
const BAD_SOURCE_URLS = ["https://user@a.example/", "https://a.example/ b", "ftp://a.example/", "https://a.example:99999/", "http://256.0.0.1/"];
const PUBLISHED = [
  null,
  "2025-03-01T08:30:00Z",
  "2025-03-01T08:30:00.123456789+14:00",
  "2024-02-29T23:59:59-23:59",
  "0000-01-01T00:00:00Z",
  "9999-12-31T23:59:59.1Z",
];
const BAD_PUBLISHED = ["2023-02-29T10:00:00Z", "2025-03-01t08:30:00z", "2025-03-01T24:00:00Z", "2025-03-01 08:30:00Z"];
const FORMAT_NAMES = [
  "bold", "italic", "underline", "strike", "blockquote", "header", "list", "align", "indent", "link", "size",
  "font", "color", "background", "code", "code-block", "script", "direction", "page-break",
];

function pick<T>(next: Random, list: readonly T[]): T {
  return list[Math.floor(next() * list.length)]!;
}

/** True once in `times` draws: how often a part breaks one of the page's rules. */
function rarely(next: Random, times = 40): boolean {
  return next() * times < 1;
}

function text(next: Random, maxPieces: number, pieces: readonly string[] = PIECES): string {
  let out = "";
  const count = Math.floor(next() * (maxPieces + 1));
  for (let n = 0; n < count; n++) out += pick(next, pieces);
  return out;
}

function identifier(next: Random, alphabet: string, max: number): string {
  const length = 1 + Math.floor(next() * max);
  let out = "";
  for (let n = 0; n < length; n++) out += alphabet[Math.floor(next() * alphabet.length)];
  return out;
}

const ID_CHARS = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-";

function formatValue(next: Random, name: string): unknown {
  if (rarely(next)) return pick(next, [null, "x".repeat(2049), "javascript:x", ["list"]]);
  if (name === "link") return pick(next, ["http://", "https://", "HTTPS://", "mailto:", "MailTo:"]) + text(next, 8);
  switch (Math.floor(next() * 5)) {
    case 0:
      return text(next, 10);
    case 1:
      return pick(next, [0, -0, 1, 2, 7, -5, 0.5, 1e308, -1e-308, 2 ** 53 + 2, 123456789.125]);
    case 2:
      return next() < 0.5;
    case 3:
      return pick(next, ["#A0b1C2", "red", "bullet", "ordered", "before", "rtl", "plain", "serif", "huge"]);
    default:
      return "ğ".repeat(Math.floor(next() * 1100));
  }
}

function operations(next: Random): Loose[] {
  const ops: Loose[] = [];
  const count = Math.floor(next() * 12);
  for (let n = 0; n < count; n++) {
    const op: Loose = { insert: rarely(next, 200) ? { image: "x" } : text(next, 12) };
    if (next() < 0.5) {
      const attributes: Loose = {};
      const formats = Math.floor(next() * 4);
      for (let f = 0; f < formats; f++) {
        const name = rarely(next, 100) ? "weight" : pick(next, FORMAT_NAMES);
        attributes[name] = formatValue(next, name);
      }
      op["attributes"] = attributes;
    }
    if (next() < 0.05) op["retain"] = 3;
    ops.push(op);
  }
  return ops;
}

function request(next: Random): Loose {
  const operation = pick(next, ["proofread", "rewrite", "summarize", "translate", "custom", "support"]);
  const mode = pick(next, ["router", "connector", "brace", "lcm", "direct"]);
  const value: Loose = {
    requestId: identifier(next, ID_CHARS + "_", 100),
    connectionId: identifier(next, ID_CHARS + "_", 100),
    mode,
    operation,
    instruction: operation === "custom" ? "Kısa yaz " + text(next, 4) : text(next, 5),
    text: "kaynak " + text(next, 5),
  };
  if (mode !== "router" || rarely(next)) value["modelId"] = pick(next, ["gpt-4o", "claude-3", "x/ü"]);
  if ((operation === "translate" && next() < 0.7) || rarely(next)) value["targetLanguage"] = pick(next, ["en", "de", "zh"]);
  if (next() < 0.5) value["textLanguage"] = pick(next, ["auto", "tr", "ar"]);
  if (operation === "support" || rarely(next)) {
    value["support"] = {
      kind: pick(next, ["news", "article", "history", "anecdote", "joke", "social"]),
      sourceText: (rarely(next) ? "" : "Ankara'da bugün yapılan toplantıda belediye yeni ulaşım planını açıkladı. ") + text(next, 6),
    };
  }
  return value;
}

function attribution(next: Random, textLength: number): Loose {
  const contributions: Loose[] = [];
  const credited: string[] = [];
  const count = Math.floor(next() * 4);
  for (let n = 0; n < count; n++) {
    if (next() < 0.3) {
      const alias = pick(next, ["", "Claude", "Gemini 2", "Yerel model"]);
      const declared: Loose = { id: `d${n}`, kind: "declared", model: `user declared:${alias}`, createdAt: pick(next, DATES), text: "beyan " + text(next, 3) };
      if (alias !== "") declared["modelAlias"] = alias;
      credited.push(`user declared:${alias}`);
      contributions.push(declared);
      continue;
    }
    const request_ = request(next);
    const contribution: Loose = {
      id: `c${n}`,
      model: pick(next, ["gpt-4o", "claude-3", "openrouter/auto", "ünlü-model"]),
      provider: pick(next, ["gateway", "openai", "openrouter", "anthropic", "xai", "custom"]),
      createdAt: pick(next, DATES),
      text: "metin " + text(next, 6),
      request: request_,
    };
    credited.push(contribution["model"] as string);
    if (next() < 0.3) contribution["modelAlias"] = "Takma ad";
    if (next() < 0.3) {
      contribution["sourceModels"] = [{ model: "gpt-4o" }, { model: "user declared:Kaynak", alias: "Kaynak" }];
      credited.push("gpt-4o", "user declared:Kaynak");
    }
    if (next() < 0.2) {
      contribution["translationModels"] = [{ model: "deepl-x", alias: "DeepL" }];
      credited.push("deepl-x");
    }
    if (request_["operation"] === "proofread" ? next() < 0.5 : rarely(next)) contribution["kind"] = "correction";
    contributions.push(contribution);
  }
  const tokens: Loose[] = [];
  const tokenCount = contributions.length === 0 ? 0 : Math.floor(next() * 5);
  for (let n = 0; n < tokenCount; n++) {
    const start = Math.floor(next() * (textLength + 1));
    const end = Math.min(textLength + (rarely(next) ? 1 : 0), start + Math.floor(next() * 20));
    tokens.push({ id: `t${n}`, contributionId: pick(next, contributions)["id"], original: text(next, 3) || "x", start, end });
  }
  const record: Loose = {
    version: rarely(next) ? 2 : pick(next, [1, 1.0]),
    contributions,
    tokens,
    presentation: pick(next, ["gray", "color", "footnote"]),
    disclosure: next() < 0.5,
  };
  if (credited.length > 0 && next() < 0.4) {
    record["modelColors"] = Object.fromEntries(credited.map((model) => [model, pick(next, ["#00Aa11", "#123456", "#ffffff"])]));
  }
  return record;
}

function newsSources(next: Random): Loose[] {
  const count = Math.floor(next() * 4);
  return Array.from({ length: count }, (_, n) => ({
    id: identifier(next, ID_CHARS + "_", 120),
    title: rarely(next) ? "  " : "Başlık " + text(next, 6, PLAIN_PIECES),
    sourceName: "Kaynak " + text(next, 3, PLAIN_PIECES),
    sourceUrl: (rarely(next) ? pick(next, BAD_SOURCE_URLS) : pick(next, SOURCE_URLS)) + (n > 0 ? `#${n}` : ""),
    publishedAt: rarely(next) ? pick(next, BAD_PUBLISHED) : pick(next, PUBLISHED),
  }));
}

function randomDocument(next: Random, id: string): Loose {
  const ops = operations(next);
  const textLength = ops.reduce((sum, op) => sum + (typeof op["insert"] === "string" ? op["insert"].length : 0), 0);
  const document = documentRecord({
    id,
    title: text(next, 40),
    delta: { ops },
    createdAt: pick(next, DATES),
    updatedAt: pick(next, DATES),
  });
  if (next() < 0.2) document["unknownKey"] = "dropped";
  if (next() < 0.5) document["origin"] = pick(next, ["created", "imported"]);
  if (next() < 0.5) document["language"] = pick(next, ["auto", "tr", "en", "ko"]);
  if (next() < 0.3) document["pageLayout"] = { width: 11906, height: 16838, top: 1417, right: 1417, bottom: 1417, left: 1417 };
  if (next() < 0.6) document["attribution"] = attribution(next, textLength);
  if (next() < 0.5) document["newsSources"] = newsSources(next);
  return document;
}

function randomWorkspace(next: Random): Loose {
  const count = Math.floor(next() * 4);
  const documents = Array.from({ length: count }, () => randomDocument(next, identifier(next, ID_CHARS, 80)));
  return workspaceOf(documents, documents.length > 0 && !rarely(next) ? String(documents[0]!["id"]) : "any");
}

test("every random workspace the page accepts is accepted by the back end", () => {
  const next = random(20250301);
  const accepted: string[] = [];
  let refused = 0;
  for (let n = 0; n < 3000; n++) {
    const text = stored(randomWorkspace(next));
    if (text instanceof Error) refused += 1;
    else accepted.push(text);
  }
  // The generator must exercise both sides of the page's rules.
  assert.ok(accepted.length > 500 && refused > 500, `${accepted.length} accepted, ${refused} refused`);
  const answers = verdicts(accepted);
  const disagreements = answers.flatMap((answer, index) => (answer === "ok" ? [] : [`${answer} ${accepted[index]!.slice(0, 400)}`]));
  assert.deepEqual(disagreements, []);
});

test("the size and value limits meet the back end's at their edge", () => {
  const atValues = workspaceWithValues(1_000_000);
  const overValues = workspaceWithValues(1_000_001);
  const full = (spare: number) =>
    workspaceOf(
      Array.from({ length: 17 }, (_, n) =>
        documentRecord({ id: `d${n}`, title: "", delta: { ops: [{ insert: "a".repeat(n < 16 ? 1_999_000 : spare) }] } }),
      ),
    );
  const spare = 32_000_000 - Buffer.byteLength(JSON.stringify(full(0)));
  const atBytes = stored(full(spare));
  const heavy = workspaceOf([
    documentRecord({ id: "A".repeat(80), title: "😀".repeat(100), delta: { ops: [{ insert: "😀".repeat(1_000_000) }] } }),
    documentRecord({ id: "b", delta: { ops: Array.from({ length: 50_000 }, () => ({ insert: "ş", attributes: { link: "https://x.example/" + "ğ".repeat(100) } })) } }),
  ]);
  const hundred = workspaceOf(Array.from({ length: 100 }, (_, n) => documentRecord({ id: `d${n}` })));

  const accepted = [stored(atValues), atBytes, stored(heavy), stored(hundred)];
  for (const text of accepted) assert.equal(typeof text, "string");
  assert.equal(Buffer.byteLength(atBytes as string), 32_000_000);
  assert.deepEqual(verdicts(accepted as string[]), ["ok", "ok", "ok", "ok"]);

  // One over each edge: the page refuses with its own sentence, and the back end would too.
  const overBytes = full(spare + 1);
  for (const over of [overValues, overBytes]) {
    assert.equal((stored(over) as Error).message, "Yerel belge alanı doldu. Belgelerini dosyaya kaydet.");
  }
  assert.equal(countValues(overValues), 1_000_001);
  assert.deepEqual(verdicts([JSON.stringify(overValues), JSON.stringify(overBytes)]), [
    "Belge yapısı çok büyük.",
    "Dosya boyutu sınırı aşıldı.",
  ]);
});
