// The news family of the bridge: what its query and reply checks accept and rebuild, which
// refusals reach the page as they are, and that nothing is sent while a close is under way.
import assert from "node:assert/strict";
import { describe, test } from "node:test";

import {
  NEWS_LINK_INVALID,
  NEWS_QUERY_INVALID,
  NEWS_REPLY_INVALID,
  NEWS_UNREACHABLE,
  createNewsApi,
  newsCategories,
  newsError,
  newsPage,
  newsQuery,
  publisherUrl,
} from "../../src/desktop/news-bridge.ts";
import { articleSource } from "../../src/model/news-provenance.ts";

const SCOPE = "0123456789abcdef".repeat(4);

function refused(check: () => unknown, sentence: string, name: string): void {
  assert.throws(check, (error: unknown) => error instanceof Error && error.message === sentence, name);
}

function article(extra: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    id: "a1",
    title: "Başlık",
    summary: "Özet",
    sourceName: "Gazete",
    sourceUrl: "https://gazete.example.com/a1",
    publishedAt: null,
    category: "spor",
    ...extra,
  };
}

function page(articles: unknown[], extra: Record<string, unknown> = {}): Record<string, unknown> {
  return { articles, nextOffset: null, usage: { countedSummaries: 0, summariesInCurrentBatch: 0, chargedPlinks: 0 }, ...extra };
}

describe("query check", () => {
  test("rebuilt in order, trimmed, without duplicates, with limit and offset", () => {
    assert.deepEqual(newsQuery({}), { limit: 12, offset: 0 });
    assert.equal(
      JSON.stringify(newsQuery({ offset: 12, topics: ["a", "b", "a"], q: undefined, languages: ["tr", "tr"] })),
      '{"topics":["a","b"],"languages":["tr"],"limit":12,"offset":12}',
    );
    assert.deepEqual(newsQuery({ q: "  maç  " }), { q: "maç", limit: 12, offset: 0 });
  });

  test("what the feed's rules refuse", () => {
    for (const value of [
      null,
      [],
      { page: 1 },
      { limit: 0 },
      { limit: 31 },
      { limit: 1.5 },
      { offset: 201 },
      { q: "   " },
      { q: "a\tb" },
      { q: "a".repeat(101) },
      { category: "Spor" },
      { category: "spor/" },
      { category: "spor", topics: ["a"] },
      { q: "a", terms: ["iki kelime"] },
      { terms: ["a"] },
      { terms: ["a-b"] },
      { terms: ["  "] },
      { languages: ["tr", "en", "de"] },
      { topics: Array.from({ length: 251 }, (_, i) => `t${i}`) },
      { topics: Array.from({ length: 40 }, (_, i) => `${"t".repeat(115)}${String(i).padStart(3, "0")}`) },
    ]) {
      refused(() => newsQuery(value), NEWS_QUERY_INVALID, JSON.stringify(value).slice(0, 80));
    }
    assert.deepEqual(newsQuery({ terms: ["iki kelime", "ağ"] }).terms, ["iki kelime", "ağ"]);
  });
});

describe("reply checks", () => {
  test("categories: rebuilt with the consent flag as a boolean", () => {
    assert.deepEqual(newsCategories({ accountScope: SCOPE, categories: [{ slug: "spor", name: "Spor", x: 1 }], y: 2 }), {
      accountScope: SCOPE,
      categories: [{ slug: "spor", name: "Spor" }],
      tariffEnabled: false,
    });
    for (const value of [
      { accountScope: SCOPE.toUpperCase(), categories: [] },
      { accountScope: SCOPE, categories: [], tariffEnabled: "true" },
      { accountScope: SCOPE, categories: [{ slug: "a", name: "A" }, { slug: "a", name: "B" }] },
      { accountScope: SCOPE },
    ]) {
      refused(() => newsCategories(value), NEWS_REPLY_INVALID, JSON.stringify(value));
    }
  });

  test("pages: only the named members, paging and usage in bounds", () => {
    const checked = newsPage(page([article({ extra: 1, language: "tr" })], { nextOffset: 12 }), 12, 0);
    assert.deepEqual(checked.articles[0], { ...article(), language: "tr" });
    refused(() => newsPage(page([], { nextOffset: 24 }), 12, 0), NEWS_REPLY_INVALID, "next offset");
    refused(() => newsPage(page([], { nextOffset: 204 }), 12, 192), NEWS_REPLY_INVALID, "beyond 200");
    refused(() => newsPage(page([article(), article()]), 12, 0), NEWS_REPLY_INVALID, "twice");
    refused(() => newsPage(page([article()]), 0, 0), NEWS_REPLY_INVALID, "over limit");
    refused(
      () => newsPage(page([], { usage: { countedSummaries: 0, summariesInCurrentBatch: 100, chargedPlinks: 0 } }), 12, 0),
      NEWS_REPLY_INVALID,
      "batch",
    );
  });

  // The feed lets through exactly the dates a citation keeps, so an inserted article always cites.
  test("one date rule for the feed and the citations", () => {
    for (const date of ["2026-03-01T08:00:00Z", "2026-03-01T08:00:00.123456789+03:00"]) {
      const [checked] = newsPage(page([article({ publishedAt: date })]), 12, 0).articles;
      assert.equal(articleSource(checked!).publishedAt, date);
    }
    for (const date of ["2016-12-31T23:59:60Z", "2026-03-01T08:00:00.1234567891Z", "2026-02-30T08:00:00Z"]) {
      refused(() => newsPage(page([article({ publishedAt: date })]), 12, 0), NEWS_REPLY_INVALID, date);
    }
  });

  test("publisher addresses", () => {
    for (const url of ["https://news.example.com/a", "https://example.com./x", "https://xn--i-7iq.ws/", "https://i❤.ws/"]) {
      assert.equal(publisherUrl(url), true, url);
    }
    for (const url of [
      "HTTPS://example.com/",
      "http://example.com/",
      "https://93.184.216.34/",
      "https://[::1]/",
      "https://intranet/",
      "https://printer.local/",
      "https://router.home.arpa/",
      "https://example.com:8443/",
      "https://user@example.com/",
      "https://a..example.com/",
      "https://example.com/a b",
    ]) {
      assert.equal(publisherUrl(url), false, url);
    }
  });
});

describe("calls", () => {
  test("only the family's sentences pass; the rest reads as unreachable", () => {
    assert.equal(newsError("Haber araması geçersiz.").message, NEWS_QUERY_INVALID);
    assert.equal(newsError("Pencere kapanıyor.").message, NEWS_UNREACHABLE);
    assert.equal(newsError(new Error("x")).message, NEWS_UNREACHABLE);
  });

  test("the checked query is what is sent; nothing leaves while closing or for a bad id", async () => {
    const sent: unknown[] = [];
    let closing = false;
    const api = createNewsApi({
      invoke: async (command, args) => {
        sent.push([command, args]);
        return command === "news_articles" ? page([]) : null;
      },
      disposed: () => false,
      closing: () => closing,
    });
    await api.list({ q: " a ", limit: 6 });
    assert.deepEqual(sent, [["news_articles", { query: { q: "a", limit: 6, offset: 0 } }]]);
    await assert.rejects(api.openSource("a.b"), { message: NEWS_LINK_INVALID });
    closing = true;
    await assert.rejects(api.categories(), { message: NEWS_UNREACHABLE });
    assert.equal(sent.length, 1);
  });

  test("a reply that arrives after a close began is dropped", async () => {
    let closing = false;
    const api = createNewsApi({
      invoke: async () => {
        closing = true;
        return { accountScope: SCOPE, categories: [] };
      },
      disposed: () => false,
      closing: () => closing,
    });
    await assert.rejects(api.categories(), { message: NEWS_UNREACHABLE });
  });
});
