// Random document and workspace records for the differential tests against the back end: each
// part is valid most of the time, so that whole records pass often, and now and then breaks one
// rule of the page. Texts mix scripts, surrogate pairs, controls and HTML's special characters.
import { documentRecord, workspaceOf } from "./document-fixtures.ts";

type Loose = Record<string, unknown>;
export type Random = () => number;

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
export const SOURCE_URLS = [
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

export function pick<T>(next: Random, list: readonly T[]): T {
  return list[Math.floor(next() * list.length)]!;
}

/** True once in `times` draws: how often a part breaks one of the page's rules. */
export function rarely(next: Random, times = 40): boolean {
  return next() * times < 1;
}

export function text(next: Random, maxPieces: number, pieces: readonly string[] = PIECES): string {
  let out = "";
  const count = Math.floor(next() * (maxPieces + 1));
  for (let n = 0; n < count; n++) out += pick(next, pieces);
  return out;
}

export function identifier(next: Random, alphabet: string, max: number): string {
  const length = 1 + Math.floor(next() * max);
  let out = "";
  for (let n = 0; n < length; n++) out += alphabet[Math.floor(next() * alphabet.length)];
  return out;
}

export const ID_CHARS = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-";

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

export function randomDocument(next: Random, id: string): Loose {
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

export function randomWorkspace(next: Random): Loose {
  const count = Math.floor(next() * 4);
  const documents = Array.from({ length: count }, () => randomDocument(next, identifier(next, ID_CHARS, 80)));
  return workspaceOf(documents, documents.length > 0 && !rarely(next) ? String(documents[0]!["id"]) : "any");
}
