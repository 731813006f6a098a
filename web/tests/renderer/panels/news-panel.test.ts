// The news panel on the page (jsdom) over a news API that stands in for the back end, or over the
// bridge's own news calls where what is sent matters: the topic set-up and the consent kept per
// account scope (and what happens when the page's storage fails), paging by ticket, the search
// from the AI panel, the usage line, the cards and their actions.
import assert from "node:assert/strict";
import { beforeEach, test } from "node:test";

import { JSDOM } from "jsdom";

import { installPage } from "../../support/page-window.ts";

installPage();
// The page's storage of a real origin; the page under test has none.
Object.assign(globalThis, { localStorage: new JSDOM("", { url: "https://app.example/" }).window.localStorage });

const panels = await import("../../../src/renderer/panels/news-panel.ts");
const { createNewsApi } = await import("../../../src/desktop/news-bridge.ts");
type Api = import("../../../src/renderer/desktop-api.ts").NewsApi;
type Query = import("../../../src/renderer/desktop-api.ts").NewsQuery;
type Page = import("../../../src/renderer/desktop-api.ts").NewsPage;
type Article = import("../../../src/renderer/desktop-api.ts").NewsArticle;
type Categories = import("../../../src/renderer/desktop-api.ts").NewsCategories;

const SCOPE = "0123456789abcdef".repeat(4);
const OTHER_SCOPE = "f".repeat(64);
const flush = () => new Promise((resolve) => setImmediate(resolve));

function article(id: string, extra: Partial<Article> = {}): Article {
  return {
    id,
    title: `Başlık ${id}`,
    summary: `Özet ${id}`,
    sourceName: "Gazete",
    sourceUrl: `https://gazete.example.com/${id}`,
    publishedAt: null,
    category: "spor",
    ...extra,
  };
}

class FakeNews implements Api {
  queries: Query[] = [];
  opened: string[] = [];
  categoriesCalls = 0;
  reply: Categories = {
    accountScope: SCOPE,
    categories: [
      { slug: "spor", name: "Spor" },
      { slug: "bilim", name: "Bilim" },
    ],
    tariffEnabled: true,
  };
  pages: ((query: Query) => Promise<Page>) | undefined;

  async categories() {
    this.categoriesCalls += 1;
    return this.reply;
  }
  async list(query: Query) {
    this.queries.push(query);
    if (this.pages !== undefined) return this.pages(query);
    const offset = query.offset ?? 0;
    return {
      articles: [article(`n${offset}`), article(`n${offset + 1}`)],
      nextOffset: offset === 0 ? 12 : null,
      usage: { countedSummaries: 2, summariesInCurrentBatch: 7, chargedPlinks: offset === 0 ? 0 : 1 },
    };
  }
  async openSource(id: string) {
    this.opened.push(id);
  }
}

let news: FakeNews;
let root: HTMLElement | undefined;
let signedIn: boolean;
let inserted: Article[];
let panel: InstanceType<typeof panels.NewsPanel> | undefined;
const byId = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T;
const status = () => byId("news-status").textContent;

beforeEach(() => {
  localStorage.clear();
  news = new FakeNews();
  signedIn = true;
  inserted = [];
  // One panel on the page at a time, as in the program: its ids are unique.
  panel?.dispose();
  root?.remove();
  root = document.createElement("section");
  document.body.append(root);
  panel = new panels.NewsPanel(root, news, {
    openSettings: () => undefined,
    isClosing: () => false,
    signedIn: () => signedIn,
    insert: (item) => (inserted.push(item), true),
    adapt: () => false,
  });
});

test("signed out: the panel asks to connect the account and calls nothing", async () => {
  signedIn = false;
  panel!.open();
  await flush();
  assert.equal(status(), panels.NEWS_SIGN_IN);
  assert.equal(news.categoriesCalls, 0);
});

test("a first visit opens the topic set-up; saving starts the followed feed", async () => {
  localStorage.setItem(panels.PREFERENCE_PREFIX + SCOPE, JSON.stringify(["spor"]));
  panel!.open();
  await flush();
  // A followed list without consent still opens the set-up.
  assert.equal(byId("news-setup").hidden, false);
  assert.equal(root!.querySelector(".news-tariff")!.textContent, "Her 100 yeni haber özeti 1 Plinks. Daha önce sayılan özetler yeniden sayılmaz.");
  const boxes = [...byId("news-checklist").querySelectorAll<HTMLInputElement>("input")];
  assert.deepEqual(boxes.map((box) => [box.value, box.checked]), [["spor", true], ["bilim", false]]);
  boxes[1]!.click();
  byId<HTMLButtonElement>("news-save-topics").click();
  await flush();
  assert.equal(localStorage.getItem(panels.PREFERENCE_PREFIX + SCOPE), '["spor","bilim"]');
  assert.equal(localStorage.getItem(panels.TARIFF_CONSENT_PREFIX + SCOPE), "1");
  assert.deepEqual(news.queries, [{ topics: ["spor", "bilim"], limit: 12, offset: 0 }]);
  assert.equal(byId("news-setup").hidden, true);
  assert.equal(status(), "2 haber");
  assert.equal(byId("news-usage").textContent, "7/100 yeni özet");
  assert.deepEqual([...byId("news-followed").querySelectorAll("button")].map((b) => b.textContent), ["Spor", "Bilim"]);
});

test("a stored choice loads the followed feed; paging adds new articles only; the usage line counts charges", async () => {
  localStorage.setItem(panels.PREFERENCE_PREFIX + SCOPE, JSON.stringify(["bilim", "gone"]));
  localStorage.setItem(panels.TARIFF_CONSENT_PREFIX + SCOPE, "1");
  panel!.open();
  await flush();
  assert.deepEqual(news.queries[0], { topics: ["bilim"], limit: 12, offset: 0 });
  news.pages = async (query) => ({
    articles: [article("n1"), article(`more${query.offset}`)],
    nextOffset: null,
    usage: { countedSummaries: 1, summariesInCurrentBatch: 8, chargedPlinks: 1 },
  });
  byId<HTMLButtonElement>("news-more").click();
  await flush();
  assert.deepEqual(news.queries[1], { topics: ["bilim"], limit: 12, offset: 12 });
  assert.deepEqual([...byId("news-list").querySelectorAll("h3")].map((h) => h.textContent), ["Başlık n0", "Başlık n1", "Başlık more12"]);
  assert.equal(status(), "3 haber");
  assert.equal(byId("news-usage").textContent, "8/100 yeni özet · Bu yükleme 1 Plinks");
  assert.equal(byId("news-more").hidden, true);
});

test("only the newest load may change the list", async () => {
  localStorage.setItem(panels.PREFERENCE_PREFIX + SCOPE, JSON.stringify(["spor"]));
  localStorage.setItem(panels.TARIFF_CONSENT_PREFIX + SCOPE, "1");
  panel!.open();
  await flush();
  let release!: (page: Page) => void;
  news.pages = () => new Promise<Page>((resolve) => (release = resolve));
  const slow = panel!.load(0);
  const held = release;
  news.pages = async () => ({ articles: [article("fresh")], nextOffset: null, usage: { countedSummaries: 0, summariesInCurrentBatch: 0, chargedPlinks: 0 } });
  await panel!.load(0);
  held({ articles: [article("late")], nextOffset: null, usage: { countedSummaries: 0, summariesInCurrentBatch: 0, chargedPlinks: 0 } });
  await slow;
  assert.deepEqual(panel!.items.map((item) => item.id), ["fresh"]);
});

test("cards: credit line, open, insert; the followed list is kept per account scope", async () => {
  localStorage.setItem(panels.PREFERENCE_PREFIX + SCOPE, JSON.stringify(["spor"]));
  localStorage.setItem(panels.TARIFF_CONSENT_PREFIX + SCOPE, "1");
  news.pages = async () => ({
    articles: [article("x", { publishedAt: "2026-03-01T08:00:00Z", language: "en" })],
    nextOffset: null,
    usage: { countedSummaries: 1, summariesInCurrentBatch: 1, chargedPlinks: 0 },
  });
  panel!.open();
  await flush();
  const card = byId("news-list").querySelector("article")!;
  assert.match(card.querySelector(".news-credit")!.textContent!, /^Gazete · 1 Mar 2026 · İngilizce$/);
  const [open, insert, adapt] = [...card.querySelectorAll("button")];
  open!.click();
  insert!.click();
  adapt!.click();
  await flush();
  assert.deepEqual(news.opened, ["x"]);
  assert.deepEqual(inserted.map((item) => item.id), ["x"]);
  assert.equal(status(), panels.NO_DOCUMENT);

  news.reply = { ...news.reply, accountScope: OTHER_SCOPE };
  panel!.invalidateAccount();
  await flush();
  assert.equal(byId("news-setup").hidden, false);
  assert.equal(byId("news-list").children.length, 0);
});

test("without the tariff the topics load but nothing can be searched", async () => {
  news.reply = { ...news.reply, tariffEnabled: false };
  localStorage.setItem(panels.PREFERENCE_PREFIX + SCOPE, JSON.stringify(["spor"]));
  localStorage.setItem(panels.TARIFF_CONSENT_PREFIX + SCOPE, "1");
  panel!.open();
  await flush();
  assert.equal(status(), panels.TARIFF_OFF);
  assert.equal(byId<HTMLButtonElement>("news-search").disabled, true);
  assert.equal(byId<HTMLSelectElement>("news-category").disabled, true);
  assert.equal(news.queries.length, 0);
});

/** Mounts the panel anew over the bridge's news calls, with commands answered by `answer`; records what is sent. */
function mountOverBridge(answer: (command: string, args: Record<string, unknown> | undefined) => unknown): [string, unknown][] {
  const sent: [string, unknown][] = [];
  const api = createNewsApi({
    invoke: async (command, args) => {
      sent.push([command, args]);
      return answer(command, args);
    },
    disposed: () => false,
    closing: () => false,
  });
  panel!.dispose();
  panel = new panels.NewsPanel(root!, api, {
    openSettings: () => undefined,
    isClosing: () => false,
    signedIn: () => true,
    insert: () => true,
    adapt: () => true,
  });
  return sent;
}

const PAGE = { articles: [], nextOffset: 12, usage: { countedSummaries: 0, summariesInCurrentBatch: 0, chargedPlinks: 0 } };

test("the AI panel's search sends its terms and languages, not the field's text; typing returns to a title search", async () => {
  localStorage.setItem(panels.PREFERENCE_PREFIX + SCOPE, JSON.stringify(["spor"]));
  localStorage.setItem(panels.TARIFF_CONSENT_PREFIX + SCOPE, "1");
  const sent = mountOverBridge((command) => (command === "news_categories" ? news.reply : PAGE));
  panel!.open({ terms: ["enflasyon", "inflation", "ekonomi"], languages: ["tr", "en"] });
  await flush();
  await flush();
  const query = byId<HTMLInputElement>("news-query");
  assert.equal(query.value, "enflasyon, inflation, ekonomi");
  assert.deepEqual(sent, [
    ["news_categories", undefined],
    ["news_articles", { query: { terms: ["enflasyon", "inflation", "ekonomi"], languages: ["tr", "en"], limit: 12, offset: 0 } }],
  ]);

  query.value = "enflasyon";
  query.dispatchEvent(new window.Event("input"));
  query.form!.dispatchEvent(new window.Event("submit", { cancelable: true }));
  await flush();
  assert.deepEqual(sent.at(-1), ["news_articles", { query: { q: "enflasyon", limit: 12, offset: 0 } }]);
});

test("“Daha fazla haber” after the search text was edited loads nothing; a new search starts at the first page", async () => {
  localStorage.setItem(panels.PREFERENCE_PREFIX + SCOPE, JSON.stringify(["spor"]));
  localStorage.setItem(panels.TARIFF_CONSENT_PREFIX + SCOPE, "1");
  panel!.open();
  await flush();
  const query = byId<HTMLInputElement>("news-query");
  query.value = "maç";
  query.form!.dispatchEvent(new window.Event("submit", { cancelable: true }));
  await flush();
  assert.deepEqual(news.queries.at(-1), { q: "maç", topics: ["spor"], limit: 12, offset: 0 });
  assert.equal(byId("news-more").hidden, false);

  query.value = "lig";
  query.dispatchEvent(new window.Event("input"));
  const asked = news.queries.length;
  byId<HTMLButtonElement>("news-more").click();
  await flush();
  assert.equal(news.queries.length, asked, "no further page of another search");
  assert.deepEqual([...byId("news-list").querySelectorAll("h3")].map((h) => h.textContent), ["Başlık n0", "Başlık n1"]);

  query.form!.dispatchEvent(new window.Event("submit", { cancelable: true }));
  await flush();
  assert.deepEqual(news.queries.at(-1), { q: "lig", topics: ["spor"], limit: 12, offset: 0 });
});

test("a failed category load shows its sentence and forgets the account; Yenile tries again", async () => {
  const refusal = "Heraldo için Profil ve ayarlar’dan Morvane hesabını bağla.";
  let refuse = true;
  const sent = mountOverBridge((command) => {
    if (command === "news_categories" && refuse) throw refusal;
    return command === "news_categories" ? news.reply : PAGE;
  });
  panel!.open();
  await flush();
  assert.equal(status(), refusal);
  assert.deepEqual(
    { scope: panel!.accountScope, topics: panel!.topics, loading: panel!.loading, options: byId("news-category").children.length },
    { scope: "", topics: [], loading: false, options: 0 },
  );
  assert.equal(byId<HTMLButtonElement>("news-refresh").disabled, false);
  assert.equal(byId<HTMLButtonElement>("news-search").disabled, true);
  assert.equal(byId("news-configure").hidden, true);

  refuse = false;
  byId("news-refresh").click();
  await flush();
  assert.equal(panel!.accountScope, SCOPE);
  assert.deepEqual(sent.map(([command]) => command), ["news_categories", "news_categories"]);
  assert.equal(byId("news-setup").hidden, false, "no consent stored yet: the topic set-up");
});

test("a topic choice the page's storage refuses keeps the set-up open with its sentence", async () => {
  panel!.open();
  await flush();
  const storage = localStorage;
  Object.assign(globalThis, {
    localStorage: {
      getItem: (key: string) => storage.getItem(key),
      setItem: () => {
        throw new Error("QuotaExceededError");
      },
    },
  });
  try {
    byId("news-checklist").querySelector<HTMLInputElement>("input")!.click();
    byId<HTMLButtonElement>("news-save-topics").click();
    await flush();
  } finally {
    Object.assign(globalThis, { localStorage: storage });
  }
  assert.equal(status(), "Konu tercihi bu cihazda kaydedilemedi.");
  assert.equal(byId("news-setup").hidden, false);
  assert.equal(panel!.followed.size, 0);
  assert.deepEqual(news.queries, []);
  assert.equal(storage.getItem(panels.TARIFF_CONSENT_PREFIX + SCOPE), null);
});

test("a stored topic list of 24,000 characters is read; one character more counts as none", async () => {
  // ["spor","ppp…"] with the padding slug unknown to the topics: 11 characters around it.
  for (const [length, followed] of [
    [24_000, ["spor"]],
    [24_001, []],
  ] as const) {
    news = new FakeNews();
    const stored = JSON.stringify(["spor", "p".repeat(length - 11)]);
    assert.equal(stored.length, length);
    localStorage.setItem(panels.PREFERENCE_PREFIX + SCOPE, stored);
    localStorage.setItem(panels.TARIFF_CONSENT_PREFIX + SCOPE, "1");
    mountOverBridge((command) => (command === "news_categories" ? news.reply : PAGE));
    panel!.open();
    await flush();
    await flush();
    assert.deepEqual([...panel!.followed], followed, String(length));
    assert.equal(byId("news-setup").hidden, followed.length > 0, String(length));
  }
});
