import assert from "node:assert/strict";
import { test } from "node:test";
import {
  articleSource,
  newsCitationText,
  newsSourceLine,
  publicationLabel,
  rememberNewsSource,
  validateNewsSource,
  validateNewsSources,
  visibleNewsSources,
  type CitingDocument,
  type NewsSource,
} from "../../src/model/news-provenance.ts";
import { deepFreeze } from "../support/attribution-fixtures.ts";

const INVALID_SOURCE = "Haber kaynağının künyesi geçersiz.";
const INVALID_SOURCES = "Haber kaynakları geçersiz veya belge sınırını aşıyor.";
const TOO_MANY = "Bu belgeye en fazla 256 ayrı haber kaynağı eklenebilir.";

function source(overrides: Record<string, unknown> = {}): NewsSource {
  return {
    id: "article-1",
    title: "Kentte yeni park açıldı",
    sourceName: "Yerel Gazete",
    sourceUrl: "https://gazete.example/haber/1",
    publishedAt: "2025-04-30T08:15:00+03:00",
    ...overrides,
  } as NewsSource;
}

function rejects(action: () => unknown, sentence: string, name?: string): void {
  assert.throws(action, (error: unknown) => error instanceof Error && error.message === sentence, name);
}

test("a citation is rebuilt with exactly its five members in order", () => {
  const value = { publishedAt: null, sourceUrl: "HTTP://Gazete.example/a", sourceName: "Gazete", title: "Başlık", id: "A_b-9" };
  const checked = validateNewsSource(deepFreeze(value));
  assert.deepEqual(Object.keys(checked), ["id", "title", "sourceName", "sourceUrl", "publishedAt"]);
  assert.deepEqual(checked, { id: "A_b-9", title: "Başlık", sourceName: "Gazete", sourceUrl: "HTTP://Gazete.example/a", publishedAt: null });
});

test("citation members that break their rule are refused", () => {
  const withoutDate: Record<string, unknown> = { ...source() };
  delete withoutDate["publishedAt"];
  const cases: [string, unknown][] = [
    ["not an object", "x"],
    ["an array", [source()]],
    ["an unknown member", { ...source(), summary: "özet" }],
    ["missing date member", withoutDate],
    ["empty id", source({ id: "" })],
    ["id of 121", source({ id: "a".repeat(121) })],
    ["id with a dot", source({ id: "a.b" })],
    ["blank title", source({ title: "   " })],
    ["title of 501", source({ title: "b".repeat(501) })],
    ["title with a right-to-left override", source({ title: "Başlık \u202e" })],
    ["title with a line separator", source({ title: "Başlık\u2028" })],
    ["title with a C1 control", source({ title: "Başlık\u0085" })],
    ["title with an unpaired surrogate", source({ title: "Başlık \ud83d" })],
    ["source name of 201", source({ sourceName: "c".repeat(201) })],
    ["link with a user name", source({ sourceUrl: "https://ali@gazete.example/" })],
    ["link with a password", source({ sourceUrl: "https://:gizli@gazete.example/" })],
    ["link with a space", source({ sourceUrl: "https://gazete.example/a b" })],
    ["link with a backslash", source({ sourceUrl: "https://gazete.example\\a" })],
    ["link of another scheme", source({ sourceUrl: "ftp://gazete.example/" })],
    ["link without a host", source({ sourceUrl: "https://" })],
    ["link of 2,049", source({ sourceUrl: `https://gazete.example/${"a".repeat(2026)}` })],
    ["31st of April", source({ publishedAt: "2025-04-31T08:15:00Z" })],
    ["29th of February outside a leap year", source({ publishedAt: "2025-02-29T08:15:00Z" })],
    ["fraction of 10 digits", source({ publishedAt: "2025-04-30T08:15:00.1234567891Z" })],
    ["offset hour 24", source({ publishedAt: "2025-04-30T08:15:00+24:00" })],
    ["hour 24", source({ publishedAt: "2025-04-30T24:00:00Z" })],
    ["no offset", source({ publishedAt: "2025-04-30T08:15:00" })],
    ["date only", source({ publishedAt: "2025-04-30" })],
    ["lower-case t", source({ publishedAt: "2025-04-30t08:15:00Z" })],
    ["a number", source({ publishedAt: 0 })],
  ];
  for (const [name, value] of cases) rejects(() => validateNewsSource(value), INVALID_SOURCE, name);

  const accepted: [string, unknown][] = [
    ["plain http", source({ sourceUrl: "http://gazete.example/a?b=c#d" })],
    ["title of 500", source({ title: "b".repeat(500) })],
    ["a symbol outside the BMP", source({ title: "Başlık 😀" })],
    ["link of 2,048", source({ sourceUrl: `https://gazete.example/${"a".repeat(2025)}` })],
    ["29th of February in a leap year", source({ publishedAt: "2024-02-29T23:59:59.123456789Z" })],
    ["negative offset", source({ publishedAt: "2025-12-31T00:00:00-23:59" })],
  ];
  for (const [name, value] of accepted) assert.doesNotThrow(() => validateNewsSource(value), name);
});

test("a list of citations: at most 256, every one valid, no address twice", () => {
  const many = Array.from({ length: 256 }, (_, i) => source({ id: `a${i}`, sourceUrl: `https://gazete.example/${i}` }));
  assert.equal(validateNewsSources(many).length, 256);
  rejects(() => validateNewsSources([...many, source({ sourceUrl: "https://gazete.example/x" })]), INVALID_SOURCES);
  rejects(() => validateNewsSources({}), INVALID_SOURCES);
  rejects(() => validateNewsSources([source(), source({ id: "other" })]), INVALID_SOURCE);
  rejects(() => validateNewsSources([source(), { ...source(), title: "" }]), INVALID_SOURCE);
});

test("remembering an article keeps the first citation of each address", () => {
  const article = { ...source(), summary: "Özet", category: "gündem", language: "tr" };
  const document = deepFreeze<CitingDocument & { title: string }>({ title: "Belge", delta: { ops: [{ insert: "\n" }] } });
  const once = rememberNewsSource(document, article);
  assert.deepEqual(once, { title: "Belge", delta: document.delta, newsSources: [source()] });
  assert.equal(rememberNewsSource(deepFreeze(once), article), once);
  assert.equal(rememberNewsSource(once, { ...article, id: "other", title: "Başka başlık" }), once);
  assert.deepEqual(articleSource(article), source());
  rejects(() => rememberNewsSource(document, { ...article, sourceUrl: "javascript:alert(1)" }), INVALID_SOURCE);

  const full = deepFreeze({
    delta: { ops: [] },
    newsSources: Array.from({ length: 256 }, (_, i) => source({ id: `a${i}`, sourceUrl: `https://gazete.example/${i}` })),
  });
  assert.equal(rememberNewsSource(full, source({ sourceUrl: "https://gazete.example/7" })), full);
  rejects(() => rememberNewsSource(full, source({ sourceUrl: "https://gazete.example/new" })), TOO_MANY);
});

test("only citations still linked from non-blank text are visible", () => {
  const first = source();
  const second = source({ id: "b", sourceUrl: "https://b.example/" });
  const third = source({ id: "c", sourceUrl: "https://c.example/" });
  const document = deepFreeze({
    delta: {
      ops: [
        { insert: "Haber metni\n" },
        { insert: "Haber kaynağı: C", attributes: { link: third.sourceUrl } },
        { insert: "  ", attributes: { link: second.sourceUrl } },
        { insert: "\n" },
        { insert: "Haber kaynağı: A", attributes: { link: first.sourceUrl, bold: true } },
        { insert: "\n" },
      ],
    },
    newsSources: [first, second, third],
  });
  assert.deepEqual(visibleNewsSources(document), [first, third]);
  assert.deepEqual(visibleNewsSources({ delta: { ops: [{ insert: "x\n" }] } }), []);
  rejects(() => visibleNewsSources({ ...document, newsSources: [first, first] }), INVALID_SOURCE);
});

test("citation texts", () => {
  assert.equal(publicationLabel(source()), "Yerel Gazete · 2025-04-30");
  assert.equal(publicationLabel(source({ publishedAt: null })), "Yerel Gazete");
  assert.equal(newsSourceLine(source()), "Haber kaynağı: Yerel Gazete · 2025-04-30");
  assert.equal(newsCitationText(source({ publishedAt: null })), "Kentte yeni park açıldı — Yerel Gazete");
  assert.equal(newsCitationText(source()), "Kentte yeni park açıldı — Yerel Gazete · 2025-04-30");
  rejects(() => newsSourceLine(source({ title: "" })), INVALID_SOURCE);
});
