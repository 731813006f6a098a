// The reference panel in the editor application on the real page markup (jsdom), over a back end
// that stands in for the wikis: queries are checked before anything is sent, answers of an older
// sequence never appear, the guides are ranked offline, and the translation goes to the AI panel.
import assert from "node:assert/strict";
import { test } from "node:test";

import { installPage } from "../../support/page-window.ts";

installPage();

const app = await import("../../../src/renderer/app.ts");
const { HELP_GUIDES } = await import("../../../src/renderer/panels/help-guides.ts");
const { rankGuides, normaliseQuery } = await import("../../../src/renderer/panels/reference-panel.ts");
const { TestBridge } = await import("../../support/test-bridge.ts");
const { FakeHelp, settle } = await import("../../support/fake-help.ts");
const { emptyAttribution } = await import("../../../src/model/attribution/index.ts");
type Document = import("../../../src/model/document-codec.ts").Document;
type TermTranslationRequest = import("../../../src/renderer/panels/reference-panel.ts").TermTranslationRequest;

function storedDocument(id: string, language: string): Document {
  return {
    id,
    title: id,
    delta: { ops: [{ insert: "Kitap okumak.\n" }] },
    createdAt: "2026-01-01T00:00:00.000Z",
    updatedAt: "2026-01-01T00:00:00.000Z",
    origin: "created",
    language,
    attribution: emptyAttribution(),
  };
}

const help = new FakeHelp();
const bridge = new TestBridge(
  { version: 1, activeId: "00000000-0000-4000-8000-000000000001", documents: [storedDocument("00000000-0000-4000-8000-000000000001", "auto")] },
  undefined,
  undefined,
  help,
);
const environment = { newId: () => crypto.randomUUID(), now: () => "2026-12-14T10:00:00.000Z" };
const application = new app.EditorApplication(bridge, { environment, platform: "Linux x86_64" });
await application.initialize();
const panel = application.reference!;

const $ = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T;
const statusText = () => $("reference-status").textContent;
const cards = () => [...$("reference-results").querySelectorAll(".reference-card")];
const cardTitles = () => cards().map((card) => card.querySelector("summary, h3")!.textContent);

function type(text: string): void {
  $<HTMLInputElement>("reference-query").value = text;
  $("reference-query").dispatchEvent(new Event("input"));
}

test("queries are normalised, and a long or wordy one sends nothing", async () => {
  assert.equal(normaliseQuery("  iki \t  kelime\u00a0 "), "iki kelime");
  application.lookUp("");
  for (const text of ["", "k".repeat(121), "1 2 3 4 5 6 7 8 9"]) {
    type(text);
    $("reference-dictionary").click();
    assert.equal(statusText(), "En fazla 120 karakter ve 8 kelimelik bir kavram yaz.");
  }
  assert.equal(help.named("lookupReference").length, 0);
});

test("the dictionary answers cards whose texts are never markup, and opens the article", async () => {
  application.lookUp("  kitap  ");
  assert.equal(panel.shown, true);
  assert.equal(statusText(), "Sözlük, ansiklopedi, yardım veya çeviri seç.");
  $("reference-dictionary").click();
  assert.equal(statusText(), "Vikisözlük içinde aranıyor…");
  assert.equal($("reference-dictionary").getAttribute("aria-pressed"), "true");
  const search = help.searches.at(-1)!;
  assert.equal(search.request["kind"], "dictionary");
  assert.equal(search.request["query"], "kitap");
  search.resolve({
    kind: "dictionary",
    query: "kitap",
    results: [
      { title: "<b>kitap</b>", excerpt: "<img src=x onerror=alert(1)>", url: "https://tr.wiktionary.org/wiki/kitap" },
      { title: "Kitapçı", excerpt: "", url: "https://tr.wiktionary.org/wiki/Kitap%C3%A7%C4%B1" },
    ],
  });
  await settle();
  assert.equal(statusText(), "Vikisözlük · 2 karşılık · Arama özetleri");
  assert.deepEqual(cardTitles(), ["<b>kitap</b>", "Kitapçı"]);
  assert.equal($("reference-results").querySelector("img, b"), null);
  assert.equal(cards()[1]!.querySelector(".reference-excerpt")!.textContent, "Bu madde için arama özeti yok; tam metni kaynağında açabilirsin.");
  assert.equal(cards()[0]!.querySelector(".reference-source-line")!.textContent, "Vikisözlük · Arama özeti");
  cards()[1]!.querySelector<HTMLButtonElement>(".reference-open")!.click();
  await settle();
  assert.deepEqual(help.named("openReference").at(-1), ["openReference", { kind: "dictionary", title: "Kitapçı" }]);
  help.opens = false;
  cards()[1]!.querySelector<HTMLButtonElement>(".reference-open")!.click();
  await settle();
  assert.equal(statusText(), "Kaynak sayfası açılamadı. Lütfen tekrar dene.");
  help.opens = true;
});

test("typing while a search runs cancels it, and its late answer is not shown", async () => {
  application.lookUp("ağaç");
  $("reference-encyclopedia").click();
  const search = help.searches.at(-1)!;
  type("ağaçlar");
  assert.deepEqual(help.named("cancelReference").at(-1), ["cancelReference", search.request["requestId"]]);
  assert.equal(statusText(), "Bir kaynak seç.");
  search.resolve({ kind: "encyclopedia", query: "ağaç", results: [{ title: "Ağaç", excerpt: "x", url: "https://x/" }] });
  await settle();
  assert.deepEqual(cards(), []);
  assert.equal(statusText(), "Bir kaynak seç.");
});

test("an answer for another query fails, and a back-end sentence reaches the status", async () => {
  application.lookUp("kalem");
  $("reference-encyclopedia").click();
  help.searches.at(-1)!.resolve({ kind: "encyclopedia", query: "kalemler", results: [] });
  await settle();
  assert.equal(statusText(), "Kaynak yanıtı aranan kavramla eşleşmedi.");
  $("reference-encyclopedia").click();
  help.searches.at(-1)!.reject(new Error("Kaynak arama sınırına ulaşıldı. Biraz bekleyip tekrar deneyin."));
  await settle();
  assert.equal(statusText(), "Kaynak arama sınırına ulaşıldı. Biraz bekleyip tekrar deneyin.");
  $("reference-encyclopedia").click();
  help.searches.at(-1)!.resolve({ kind: "encyclopedia", query: "kalem", results: [] });
  await settle();
  assert.equal(statusText(), "Vikipedi içinde karşılık bulunamadı. İfadeyi kısaltmayı deneyebilirsin.");
});

test("the guides are ranked with Turkish lower-casing, all shown when none matches", () => {
  assert.deepEqual(rankGuides("hiçbiryerde").guides, [...HELP_GUIDES]);
  assert.equal(rankGuides("hiçbiryerde").matched, false);
  const ollama = rankGuides("OLLAMA");
  assert.deepEqual(ollama.guides.map((guide) => guide.question), ["Penmod nasıl seçilir?", "Yerel model nasıl bağlanır?"]);
  // "İ" lower-cases to "i" only under Turkish rules: "İZLENİR" finds the fourth guide's question.
  assert.deepEqual(rankGuides("İZLENİR").guides.map((guide) => guide.question), ["AI katkıları nasıl izlenir?"]);
  // Two words: the guide holding both comes before the one holding one, whatever the table order.
  assert.deepEqual(rankGuides("ollama adres").guides.map((guide) => guide.question), [
    "Yerel model nasıl bağlanır?",
    "Penmod nasıl seçilir?",
  ]);
  application.lookUp("ollama");
  $("reference-help").click();
  assert.equal(statusText(), "Penwise yardımı · 2 ilgili rehber · Çevrimdışı");
  assert.deepEqual(cardTitles(), ["Penmod nasıl seçilir?", "Yerel model nasıl bağlanır?"]);
  type("hiçbiryerde");
  $("reference-help").click();
  assert.equal(statusText(), "Bu ifadeye özel yardım maddesi yok. Mevcut kısa rehberler:");
  assert.equal(cards().length, 4);
});

test("without the AI panel nothing translates; with it the term goes there and its answer is shown", async () => {
  application.termTranslator = undefined;
  application.lookUp("kitap");
  $("reference-translation").click();
  assert.equal($("reference-translation-controls").hidden, false);
  assert.equal(statusText(), "Dilleri seçip Çevir düğmesine bas.");
  assert.equal($<HTMLSelectElement>("reference-source-language").value, "auto");
  assert.equal($<HTMLSelectElement>("reference-target-language").value, "en");
  assert.equal($<HTMLButtonElement>("reference-interface-to-text").disabled, true);
  assert.equal($<HTMLButtonElement>("reference-translate").disabled, true);
  assert.equal($("reference-translate").title, "Önce bir AI bağlantısı ayarla.");

  const asked: TermTranslationRequest[] = [];
  let answer!: (value: { requestId: string; model: string; text: string }) => void;
  application.termTranslator = {
    translateTerm: (request) => {
      asked.push(request);
      return new Promise((resolve) => (answer = resolve));
    },
    cancelTermTranslation: async () => undefined,
  };
  panel.updateTranslationControls();
  assert.equal($<HTMLButtonElement>("reference-translate").disabled, false);
  $("reference-translate").click();
  assert.equal(asked.length, 1);
  assert.deepEqual({ ...asked[0], requestId: "" }, { requestId: "", text: "kitap", sourceLanguage: "auto", targetLanguage: "en" });
  assert.equal(statusText(), "Otomatik → İngilizce · AI çevirisi hazırlanıyor…");
  answer({ requestId: asked[0]!.requestId, model: "gpt-test", text: "book" });
  await settle();
  assert.deepEqual(cardTitles(), ["AI çevirisi · gpt-test"]);
  assert.equal(cards()[0]!.querySelector(".reference-excerpt")!.textContent, "book");
  assert.equal(statusText(), "Otomatik → İngilizce · Sonuç belgeye eklenmedi.");
  application.termTranslator = undefined;
});

test("the side bar's help button hides the panel, and the assistant button opens the help panel", () => {
  application.lookUp("kitap");
  $("reference-assistant").click();
  assert.equal(panel.shown, false);
  assert.equal($("help-panel").hidden, false);
  application.lookUp("kitap");
  assert.equal($("help-panel").hidden, true);
  $("help-toggle").click();
  assert.equal(panel.shown, false);
  assert.equal($("help-panel").hidden, false);
  $("help-toggle").click();
  $("reference-license").click();
  assert.deepEqual(help.named("openReferenceLicense").length, 1);
});

test("a change of the document's language during a search searches again; a finished search stays as it is", async () => {
  const language = $<HTMLSelectElement>("document-language");
  const cases = [
    { button: "reference-dictionary", kind: "dictionary", name: "Vikisözlük", to: "en" },
    { button: "reference-encyclopedia", kind: "encyclopedia", name: "Vikipedi", to: "de" },
  ];
  for (const { button, kind, name, to } of cases) {
    application.lookUp("kitap");
    $(button).click();
    const first = help.searches.at(-1)!;
    language.value = to;
    language.dispatchEvent(new Event("change"));
    assert.deepEqual(help.named("cancelReference").at(-1), ["cancelReference", first.request["requestId"]], kind);
    const again = help.searches.at(-1)!;
    assert.notEqual(again.request["requestId"], first.request["requestId"], kind);
    assert.deepEqual([again.request["kind"], again.request["query"], statusText()], [kind, "kitap", `${name} içinde aranıyor…`]);
    first.resolve({ kind, query: "kitap", results: [{ title: "Eski", excerpt: "x", url: "https://x/" }] });
    again.resolve({ kind, query: "kitap", results: [{ title: "Kitap", excerpt: "y", url: "https://x/" }] });
    await settle();
    assert.deepEqual([statusText(), cardTitles()], [`${name} · 1 karşılık · Arama özetleri`, ["Kitap"]], kind);

    const searches = help.searches.length;
    language.value = "auto";
    language.dispatchEvent(new Event("change"));
    assert.equal(help.searches.length, searches, kind);
    assert.deepEqual([statusText(), cardTitles()], [`${name} · 1 karşılık · Arama özetleri`, ["Kitap"]], kind);
  }
});

test("a change of the document's language keeps the panel open with the new languages; another document hides it", () => {
  application.lookUp("kitap");
  $("reference-translation").click();
  assert.equal($("reference-language-context").textContent, "Metin: Otomatik · Ortam: Türkçe");
  const language = $<HTMLSelectElement>("document-language");
  language.value = "en";
  language.dispatchEvent(new Event("change"));
  assert.equal(panel.shown, true);
  assert.deepEqual(
    {
      context: $("reference-language-context").textContent,
      source: $<HTMLSelectElement>("reference-source-language").value,
      target: $<HTMLSelectElement>("reference-target-language").value,
      status: statusText(),
      query: $<HTMLInputElement>("reference-query").value,
    },
    { context: "Metin: İngilizce · Ortam: Türkçe", source: "en", target: "tr", status: "Dilleri seçip Çevir düğmesine bas.", query: "kitap" },
  );
  language.value = "auto";
  language.dispatchEvent(new Event("change"));
  assert.equal(panel.shown, true);

  application.addDocument(application.freshDocument());
  assert.equal(panel.shown, false);
});
