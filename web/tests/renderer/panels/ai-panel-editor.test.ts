// The AI panel mounted in the editor application on the real page markup (jsdom) and real Quill,
// over the real AI bridge whose commands the test answers: the toolbar button opens it, a
// proofreading of the selection lands as one undo step, an edit during the reply keeps the reply
// out, and the reference panel's translation goes through the panel's busy slot.
import assert from "node:assert/strict";
import { test } from "node:test";

import { installPage } from "../../support/page-window.ts";

installPage();

const app = await import("../../../src/renderer/app.ts");
const { TestBridge } = await import("../../support/test-bridge.ts");
const { FakeHelp, settle } = await import("../../support/fake-help.ts");
const { deferred } = await import("../../support/deferred.ts");
const { emptyAttribution } = await import("../../../src/model/attribution/index.ts");

const DOCUMENT_ID = "00000000-0000-4000-8000-0000000000a1";
const CONNECTION = { id: "c-1", name: "Deneme", provider: "custom", baseUrl: "https://api.deneme.test/v1", hasKey: true };

const bridge = new TestBridge(
  {
    version: 1,
    activeId: DOCUMENT_ID,
    documents: [
      {
        id: DOCUMENT_ID,
        title: "Deneme",
        delta: { ops: [{ insert: "Bugun hava guzel. Yarın da öyle.\n" }] },
        createdAt: "2026-01-01T00:00:00.000Z",
        updatedAt: "2026-01-01T00:00:00.000Z",
        origin: "created",
        language: "tr",
        attribution: emptyAttribution(),
      },
    ],
  },
  undefined,
  undefined,
  new FakeHelp(),
);
bridge.aiCommands.set("get_settings", () => ({ ok: true, value: { version: 1, profile: { displayName: "" }, connections: [CONNECTION] } }));
bridge.aiCommands.set("list_models", () => ({
  ok: true,
  value: { connectionId: CONNECTION.id, modes: [{ id: "direct", name: "Doğrudan", description: "" }], models: [{ id: "m-1", name: "m-1", available: true }] },
}));
bridge.aiCommands.set("cancel_ai", () => ({ ok: true, value: null }));
let reply: (request: Record<string, unknown>) => unknown = () => undefined;
bridge.aiCommands.set("generate", (args) => reply(args?.["request"] as Record<string, unknown>));
const answer = (request: Record<string, unknown>, text: string) => ({
  ok: true,
  value: { requestId: request["requestId"], connectionId: request["connectionId"], mode: request["mode"], text, model: "m-1", createdAt: "2026-12-14T10:00:00Z" },
});

const environment = { newId: () => crypto.randomUUID(), now: () => "2026-12-14T10:00:00.000Z" };
const application = new app.EditorApplication(bridge, { environment, platform: "Linux x86_64" });
await application.initialize();
await settle();

const $ = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T;
const text = () => application.editor.getText();

test("the toolbar's AI button opens the panel on the settings' connection and its catalogue", async () => {
  assert.equal($("ai-panel").hidden, true);
  $("ai-toggle").dispatchEvent(new window.MouseEvent("mousedown", { cancelable: true }));
  $("ai-toggle").click();
  await settle();
  assert.equal($("ai-panel").hidden, false);
  assert.equal($<HTMLSelectElement>("ai-connection").value, CONNECTION.id);
  assert.equal($("ai-catalog-status").textContent, "Katalogda 1 uygun model");
});

test("a proofreading of the selection is applied in place as one undo step", async () => {
  reply = (request) => answer(request, "Bugün hava güzel.");
  application.editor.setSelection(0, 17, "user");
  application.aiView.refreshScope();
  assert.equal($("ai-scope-description").textContent, "Seçili bölüm");
  $("ai-generate").click();
  await settle();
  assert.equal(text(), "Bugün hava güzel. Yarın da öyle.\n");
  assert.match($("ai-feedback").textContent ?? "", /^Yazım kontrolü tamamlandı\. Kullanılan model: m-1\./);
  assert.equal(application.activeDocument().attribution?.contributions.length, 1);
  application.history.undo();
  assert.equal(text(), "Bugun hava guzel. Yarın da öyle.\n");
});

test("an edit while the reply is on its way keeps the reply out of the document", async () => {
  const held = deferred<unknown>();
  reply = () => held.promise;
  application.editor.setSelection(0, 17, "user");
  application.aiView.refreshScope();
  $("ai-generate").click();
  await settle();
  const request = bridge.aiCalls.filter(([command]) => command === "generate").at(-1)![1]!["request"] as Record<string, unknown>;
  application.editor.insertText(text().length - 1, " Ek.", "user");
  held.resolve(answer(request, "Bugün hava güzel."));
  await settle();
  assert.equal(text(), "Bugun hava guzel. Yarın da öyle. Ek.\n");
  assert.equal(
    $("ai-feedback").textContent,
    "Belge veya katkı bu istek sırasında değişti. Yanıt uygulanmadı; güncel metinle yeniden deneyebilirsin.",
  );
});

test("a proofreading whose plan is refused shows the plan's own sentence, and the document stays as it was", async () => {
  const shuffle = (words: string[]) => words.map((_, n) => words[(n * 17) % words.length]!);
  const longSpan = Array.from({ length: 1_200 }, (_, n) => ["kalem", "defter", "sayfa"][(n * 7) % 3]!).join(" ");
  // Each case adds its text after the document's, selects `selected` at its start and gets `reply`.
  const cases: { name: string; added: string; selected: string; reply: string; sentence: string }[] = [
    {
      name: "a reply that reorders a long span",
      added: longSpan,
      selected: longSpan,
      reply: shuffle(longSpan.split(" ")).join(" "),
      sentence: "Düzeltme çok geniş veya belirsiz bir değişiklik içeriyor. Metni korumak için daha kısa bir bölüm seçip yeniden deneyebilirsin.",
    },
    {
      name: "a reply with a lone surrogate",
      added: "Bugun hava guzel.",
      selected: "Bugun hava guzel.",
      reply: "Bugün hava güzel.\ud800",
      sentence: "Model boş veya geçersiz bir düzeltme döndürdü; metnin korundu.",
    },
    {
      name: "a correction the document cannot hold",
      added: `Bugun ${"x".repeat(1_990_000)}`,
      selected: "Bugun",
      reply: `Bugün ${"z".repeat(20_000)}`,
      sentence: "Bu düzeltme belgenin boyut sınırını aşıyor. Daha kısa bir bölüm seçebilirsin.",
    },
  ];
  const editor = application.editor;
  for (const entry of cases) {
    const start = editor.getLength();
    editor.insertText(start - 1, ` ${entry.added}`, "user");
    const before = text();
    const record = application.activeDocument().attribution;
    editor.setSelection(start, entry.selected.length, "user");
    application.aiView.refreshScope();
    reply = (request) => answer(request, entry.reply);
    $("ai-generate").click();
    await settle();
    assert.equal($("ai-feedback").textContent, entry.sentence, entry.name);
    assert.ok($("ai-feedback").classList.contains("is-error"), entry.name);
    assert.equal(text(), before, entry.name);
    assert.equal(application.activeDocument().attribution, record, entry.name);
    editor.deleteText(start - 1, entry.added.length + 1, "user");
  }
});

test("the reference panel's translation goes through the AI panel and writes nothing", async () => {
  reply = (request) => answer(request, "weather");
  const before = text();
  application.lookUp("hava");
  $("reference-translation").click();
  $("reference-translate").click();
  await settle();
  const request = bridge.aiCalls.filter(([command]) => command === "generate").at(-1)![1]!["request"] as Record<string, unknown>;
  assert.equal(request["operation"], "translate");
  assert.equal(request["text"], "hava");
  assert.equal($("reference-results").querySelector(".reference-excerpt")?.textContent, "weather");
  assert.equal(text(), before);
});
