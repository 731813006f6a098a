// The output view on the real page markup and a real editor (jsdom): what the bar says for each
// view, the marker at the caption's limit or the declaration's place, and its upkeep as the text
// changes and documents switch.
import assert from "node:assert/strict";
import { test } from "node:test";

import { installPage } from "../support/page-window.ts";

installPage();

const app = await import("../../src/renderer/app.ts");
const { TestBridge } = await import("../support/test-bridge.ts");
const { emptyAttribution } = await import("../../src/model/attribution/index.ts");
const { validDocument } = await import("../support/document-fixtures.ts");
type Document = import("../../src/model/document-codec.ts").Document;

const environment = { newId: () => "00000000-0000-4000-8000-000000000009", now: () => "2026-12-14T10:00:00.000Z" };
const application = new app.EditorApplication(new TestBridge(null), { environment, platform: "Linux x86_64" });
await application.initialize();
const view = application.outputView;

const $ = (id: string) => document.getElementById(id)!;
const frame = () => new Promise((resolve) => setTimeout(resolve, 40));
const marker = () => document.querySelector<HTMLElement>(".output-view-marker")!;

let shown = 0;
async function show(text: string, title = "Gezi"): Promise<Document> {
  shown += 1;
  const doc = validDocument({ id: `doc-${shown}`, title, delta: { ops: [{ insert: text }] }, origin: "created", language: "tr", attribution: emptyAttribution() });
  application.workspace.documents.push(doc);
  await application.runCommand(() => application.switchDocument(doc.id));
  await frame();
  return doc;
}

test("the Penwise view shows nothing", async () => {
  await show("Kısa bir metin.\n");
  assert.equal($("output-view-bar").hidden, true);
  assert.equal(marker().hidden, true);
});

test("the Instagram view counts the caption against the limit and marks where a long text is cut", async () => {
  await show("Kısa bir metin.\n");
  view.select("instagram");
  await frame();
  assert.equal($("output-view-bar").hidden, false);
  assert.equal($("output-view-label").textContent, "Instagram açıklaması");
  assert.equal($("output-view-status").textContent, "46 / 2.200 karakter · Başlık ve kaynak notları dahil. Metnin tamamı dahil.");
  assert.equal($("output-view-jump").hidden, true);
  assert.equal(marker().hidden, true);
  assert.equal($("output-view-policy").hidden, true);

  await show("kelime ".repeat(400) + "\n");
  const status = $("output-view-status").textContent!;
  assert.match(status, /^2\.\d{3} \/ 2\.200 karakter · Başlık ve kaynak notları dahil\. İşaretten önceki metin dahil\.$/);
  assert.equal($("output-view-jump").textContent, "Sınıra git");
  assert.equal($("output-view-jump").hidden, false);
  assert.equal(marker().hidden, false);
  assert.equal(marker().getAttribute("aria-label"), "Instagram sınırı");
  assert.ok(Number.parseFloat(marker().style.height) >= 16);

  // Typing follows: the whole text fits again once most of it is gone.
  application.editor.deleteText(20, 2_700, "user");
  await frame();
  assert.match($("output-view-status").textContent!, / Metnin tamamı dahil\.$/);
  assert.equal(marker().hidden, true);

  await show(" \n");
  assert.equal($("output-view-status").textContent, "Instagram açıklaması için önce bir metin yaz.");
  assert.equal($("output-view-jump").hidden, true);
});

test("the Elsevier view shows the guidance and where the declaration goes, or why it cannot", async () => {
  await show("Giriş\nMetin\nKaynakça\nA\n");
  view.select("elsevier");
  await frame();
  assert.equal($("output-view-label").textContent, "Elsevier AI beyanı");
  assert.equal($("output-view-status").textContent, "Onaylanan beyan, Elsevier çıktısında kaynakçanın hemen önüne eklenir.");
  assert.equal($("output-view-policy").hidden, false);
  assert.ok($("output-view-policy").querySelector(".elsevier-guidance"));
  assert.equal($("output-view-jump").textContent, "Beyan yerine git");
  assert.equal(marker().getAttribute("aria-label"), "AI beyanının yeri");

  await show("Giriş\nMetin\n");
  assert.equal($("output-view-status").textContent, "Kaynakça başlığı bulunamadı. Onaylanan beyan Elsevier çıktısında metnin sonuna eklenir.");
  await show("Metin\nAI Disclosure\n");
  assert.equal($("output-view-status").textContent, "Belgede mevcut bir AI beyanı var. İkinci bir beyan eklemek yerine mevcut bölümü düzenle.");

  view.select("penwise");
  assert.equal($("output-view-bar").hidden, true);
  assert.equal($("output-view-policy").hidden, true);
  assert.equal(marker().hidden, true);
});
