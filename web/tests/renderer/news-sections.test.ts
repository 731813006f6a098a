// The news section in the editor application (jsdom, real Quill) for a signed-in account: it is
// the first view, "Penwise’a ekle" puts the summary, the source line and the citation into the
// document at the caret, a menu command brings the editor back, and a reply that a window close
// dropped does not hold the feed once the close is called off.
import assert from "node:assert/strict";
import { test } from "node:test";

import { JSDOM } from "jsdom";

import { installPage } from "../support/page-window.ts";

installPage();
Object.assign(globalThis, { localStorage: new JSDOM("", { url: "https://app.example/" }).window.localStorage });

const app = await import("../../src/renderer/app.ts");
const { TestBridge } = await import("../support/test-bridge.ts");
const { FakeHelp } = await import("../support/fake-help.ts");
const { emptyAttribution } = await import("../../src/model/attribution/index.ts");
const { visibleNewsSources } = await import("../../src/model/news-provenance.ts");
type Article = import("../../src/renderer/desktop-api.ts").NewsArticle;

const SCOPE = "a".repeat(64);
const flush = () => new Promise((resolve) => setImmediate(resolve));
const ARTICLE: Article = {
  id: "haber-1",
  title: "Kıyıda yeni dönem",
  summary: "Belediye sahil yolunu\r\nyayalara açtı.",
  sourceName: "Ege Gazetesi",
  sourceUrl: "https://ege.example.com/sahil",
  publishedAt: "2026-12-14T09:30:00+03:00",
  category: "yerel",
};

localStorage.setItem(`morvane.news.followed.${SCOPE}`, '["yerel"]');
localStorage.setItem(`morvane.news.tariff100.${SCOPE}`, "1");
const calls: string[] = [];
// While set, a page of articles waits for it.
let pageHeld: Promise<void> | undefined;
const news = {
  categories: async () => (calls.push("categories"), { accountScope: SCOPE, categories: [{ slug: "yerel", name: "Yerel" }], tariffEnabled: true }),
  list: async () => {
    calls.push("list");
    await pageHeld;
    return { articles: [ARTICLE], nextOffset: null, usage: { countedSummaries: 1, summariesInCurrentBatch: 1, chargedPlinks: 0 } };
  },
  openSource: async () => undefined,
};
const stored = {
  version: 1 as const,
  activeId: "00000000-0000-4000-8000-000000000001",
  documents: [
    {
      id: "00000000-0000-4000-8000-000000000001",
      title: "Notlar",
      delta: { ops: [{ insert: "Giriş\n" }] },
      createdAt: "2026-01-01T00:00:00.000Z",
      updatedAt: "2026-01-01T00:00:00.000Z",
      origin: "created" as const,
      language: "tr",
      attribution: emptyAttribution(),
    },
  ],
};
const bridge = new TestBridge(stored, undefined, news, new FakeHelp());
bridge.account = { email: "yazar@example.com", expiresAt: Date.parse("2026-12-15T10:00:00Z") / 1000 };
const environment = { newId: () => crypto.randomUUID(), now: () => "2026-12-14T10:00:00.000Z" };
const application = new app.EditorApplication(bridge, { environment, platform: "Linux x86_64" });

test("a signed-in start shows the news feed first", async () => {
  await application.initialize();
  await flush();
  assert.equal(document.getElementById("heraldo")!.hidden, false);
  assert.equal(document.getElementById("workspace")!.hidden, true);
  assert.equal(document.getElementById("heraldo-tab")!.getAttribute("aria-selected"), "true");
  assert.equal(document.title, "Heraldo — Morvane");
  assert.deepEqual(calls, ["categories", "list"]);
});

test("“Penwise’a ekle” inserts the summary, the linked source line and the citation, then shows the editor", async () => {
  const insert = [...document.querySelectorAll<HTMLButtonElement>("#news-list article button")].find(
    (button) => button.textContent === "Penwise’a ekle",
  )!;
  insert.click();
  assert.equal(document.getElementById("workspace")!.hidden, false);
  assert.equal(document.getElementById("heraldo")!.hidden, true);
  assert.equal(application.editor.getText(), "Belediye sahil yolunu\nyayalara açtı.\nHaber kaynağı: Ege Gazetesi · 2026-12-14\nGiriş\n");
  const doc = application.activeDocument();
  assert.deepEqual(doc.newsSources, [
    { id: ARTICLE.id, title: ARTICLE.title, sourceName: ARTICLE.sourceName, sourceUrl: ARTICLE.sourceUrl, publishedAt: ARTICLE.publishedAt },
  ]);
  assert.deepEqual(visibleNewsSources(doc).map((source) => source.id), [ARTICLE.id]);
  await application.flushWorkspace();
  assert.deepEqual(bridge.stores.at(-1)!.documents[0]!.newsSources?.map((source) => source.sourceUrl), [ARTICLE.sourceUrl]);
});

test("an old destination is stale: inserting again without re-entering the feed does nothing", () => {
  application.selectDesktopSection("heraldo");
  application.editor.insertText(0, "x", "user");
  assert.equal(application.insertNewsArticle(ARTICLE), false);
});

test("a menu command switches to the editor first", () => {
  application.selectDesktopSection("heraldo");
  application.commands.menuAction("find");
  assert.equal(document.getElementById("workspace")!.hidden, false);
  assert.equal(document.getElementById("penwise-tab")!.getAttribute("aria-selected"), "true");
});

test("“Haber ara” opens the feed with the text's terms; an adapted article goes in as the model's text, with its source line and citation", () => {
  application.showEditor();
  const gateway = { id: "penwise-account", name: "Morvane", provider: "gateway" as const, baseUrl: "https://gateway.example/v1", hasKey: true };
  application.currentSettings = { version: 1, profile: { displayName: "" }, connections: [gateway] };
  const host = application.ai.panelHost();
  application.editor.setSelection(0, 0, "user");
  host.findNews!(host.getSnapshot(false, "support")!);
  assert.equal(document.getElementById("heraldo")!.hidden, false);
  assert.match((document.getElementById("news-query") as HTMLInputElement).value, /Belediye/);
  application.showEditor();

  const snapshot = host.getSnapshot(false, "support")!;
  const request = { requestId: "uyarlama-1", connectionId: gateway.id, mode: "router" as const, operation: "support" as const, instruction: "", text: snapshot.text };
  const article = { ...ARTICLE, id: "haber-2", sourceUrl: "https://ege.example.com/liman", title: "Limanda yeni dönem" };
  const reply = { requestId: request.requestId, connectionId: gateway.id, mode: "router" as const, text: "  Liman yenilendi.\r\nGemiler döndü.  ", model: "router-model", createdAt: "2026-12-14T10:00:00Z" };
  const before = application.editor.getText();
  assert.equal(host.apply(snapshot, reply, request, article), true);
  assert.equal(application.editor.getText(), `Liman yenilendi.\nGemiler döndü.\nHaber kaynağı: Ege Gazetesi · 2026-12-14\n${before}`);
  const doc = application.activeDocument();
  assert.deepEqual(doc.newsSources?.map((source) => source.id), [ARTICLE.id, "haber-2"]);
  const contribution = doc.attribution!.contributions.at(-1)!;
  assert.equal(contribution.text, "Liman yenilendi.\nGemiler döndü.");
  assert.equal(host.apply(snapshot, reply, request, article), false, "the snapshot is no longer current");
});

test("a page that arrives while the window closes is dropped, and once the close is called off the feed works again", async () => {
  // The account of the start again, after the test before put in settings without one.
  application.settingsPanel.update(await bridge.getSettings());
  application.selectDesktopSection("heraldo");
  await flush();
  await flush();
  const byId = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T;
  assert.equal(byId("news-status").textContent, "1 haber");
  let release!: () => void;
  pageHeld = new Promise((resolve) => (release = resolve));
  byId("news-refresh").click();
  await flush();
  assert.equal(application.news!.loading, true);
  await bridge.beforeClose();
  release();
  pageHeld = undefined;
  await flush();
  bridge.closeAborted();

  assert.equal(application.news!.loading, false);
  assert.equal(byId("news-status").textContent, "");
  const controls = ["news-refresh", "news-search", "news-category", "news-configure"].map((id) => byId<HTMLButtonElement>(id));
  controls.push(...document.querySelectorAll<HTMLButtonElement>("#news-followed button"));
  assert.deepEqual(controls.map((control) => control.disabled), controls.map(() => false));
  const before = calls.length;
  byId("news-refresh").click();
  await flush();
  await flush();
  assert.deepEqual(calls.slice(before), ["categories", "list"]);
  assert.equal(byId("news-status").textContent, "1 haber");
});

test("the editor's floating tools leave with the editor section", () => {
  application.showEditor();
  const tools = ["word-toolbar", "source-explanation", "reference-panel", "ai-declaration-context"];
  application.editor.setSelection(0, 5, "user");
  application.attributionView.focusSelection({ index: 0, length: 5 });
  application.attributionView.panel.open();
  application.lookUp("Liman");
  document.getElementById("ai-declaration-context")!.hidden = false;
  assert.deepEqual(
    tools.map((id) => document.getElementById(id)!.hidden),
    [false, false, false, false],
  );

  application.selectDesktopSection("heraldo");
  assert.deepEqual(
    tools.map((id) => document.getElementById(id)!.hidden),
    [true, true, true, true],
  );
  assert.equal(document.getElementById("source-info")!.getAttribute("aria-expanded"), "false");
});
