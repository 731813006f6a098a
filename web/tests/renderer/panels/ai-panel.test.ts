// The AI panel on the real page markup (jsdom) over the real AI bridge, whose commands the test
// answers: the catalogue cache and remembered choices, the tickets that drop late answers, the
// cancel rules of a settings change, a close that starts during a catalogue load, the word
// translation for the reference panel and the texts built from the catalogue and the billing.
import assert from "node:assert/strict";
import { test } from "node:test";

import { installPage } from "../../support/page-window.ts";

installPage();

const { createAIApi } = await import("../../../src/desktop/ai-bridge.ts");
const { AIPanel, billingNote, turkishNumber } = await import("../../../src/renderer/panels/ai-panel.ts");
const { deferred } = await import("../../support/deferred.ts");
const { settle } = await import("../../support/fake-help.ts");
type AIPanelType = import("../../../src/renderer/panels/ai-panel.ts").AIPanel;
type TextSnapshot = import("../../../src/renderer/ai-editing.ts").TextSnapshot;
type AIOutcome = import("../../../src/renderer/ai-editing.ts").AIOutcome;
type AIPanelHost = import("../../../src/renderer/ai-editing.ts").AIPanelHost;
type SettingsView = import("../../../src/model/ai-types.ts").SettingsView;
type ConnectionView = import("../../../src/model/ai-types.ts").ConnectionView;
type NewsArticle = import("../../../src/renderer/desktop-api.ts").NewsArticle;

type Args = Record<string, any> | undefined;

const $ = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T;
const ok = (value: unknown) => ({ ok: true, value });

const OPENAI: ConnectionView = { id: "c-openai", name: "OpenAI hesabım", provider: "openai", baseUrl: "https://api.openai.com/v1", hasKey: true };
const GATEWAY: ConnectionView = { id: "c-gateway", name: "Gateway", provider: "gateway", baseUrl: "https://gw.penwise.test/v1", hasKey: true };

function view(...connections: ConnectionView[]): SettingsView {
  return { version: 1, profile: { displayName: "Ayşe" }, connections };
}

function catalogFor(connectionId: string, modes: string[] = ["direct"], extra: Record<string, unknown> = {}) {
  return {
    connectionId,
    modes: modes.map((id) => ({ id, name: id === "direct" ? "Doğrudan" : id === "router" ? "Router" : "Connector", description: `${id} açıklaması` })),
    models: [
      { id: "m-1", name: "Model Bir", available: true },
      { id: "m-2", name: "m-2", available: true },
      { id: "m-3", name: "Eski", available: false },
    ],
    ...extra,
  };
}

function resultFor(request: Record<string, any>, extra: Record<string, unknown> = {}) {
  return {
    requestId: request["requestId"],
    connectionId: request["connectionId"],
    mode: request["mode"],
    text: "Düzeltilmiş metin.",
    model: request["modelId"] ?? "m-1",
    createdAt: "2026-12-14T10:00:00Z",
    ...extra,
  };
}

/** A panel over commands the test answers, with a snapshot the test sets. */
class World {
  calls: [string, Args][] = [];
  answers = new Map<string, (args: Args) => unknown>();
  closing = false;
  language = "tr";
  snapshot: TextSnapshot | null = {
    documentId: "d-1",
    revision: 1,
    range: { index: 0, length: 17 },
    text: "Bugun hava guzel.",
    scope: "selection",
    insertionIndex: 17,
  };
  current = true;
  applied: [TextSnapshot, Record<string, any>, Record<string, any>, NewsArticle | undefined][] = [];
  outcome: AIOutcome = true;
  settingsOpened = 0;
  panel: AIPanelType;

  constructor(findNews = false) {
    document.getElementById("ai-panel")?.remove();
    this.answers.set("list_models", (args) => ok(catalogFor(String(args?.["connectionId"]))));
    this.answers.set("generate", (args) => ok(resultFor(args?.["request"])));
    this.answers.set("cancel_ai", () => ok(null));
    const api = createAIApi({
      invoke: async (command, args) => {
        this.calls.push([command, args]);
        const answer = this.answers.get(command);
        if (answer === undefined) throw "Bilinmeyen komut.";
        return answer(args);
      },
      disposed: () => false,
    });
    const host: AIPanelHost = {
        isClosing: () => this.closing,
        getLanguage: () => this.language,
        getSnapshot: () => this.snapshot,
        isCurrent: () => this.current,
        apply: (snapshot, result, request, article) => {
          this.applied.push([snapshot, result, request, article]);
          return this.outcome;
        },
        openSettings: () => {
          this.settingsOpened += 1;
        },
    };
    if (findNews) host.findNews = () => undefined;
    this.panel = new AIPanel(api, host, $("workspace"));
  }

  commands(name: string): Args[] {
    return this.calls.filter(([command]) => command === name).map(([, args]) => args);
  }

  async open(settings: SettingsView = view(OPENAI)): Promise<void> {
    this.panel.setSettings(settings);
    this.panel.toggle(true);
    await settle();
  }

  /** Starts a generation whose answer the test gives later. */
  async heldGeneration(): Promise<{ answer: (value: unknown) => void; running: Promise<void> }> {
    const held = deferred<unknown>();
    this.answers.set("generate", () => held.promise);
    const running = this.panel.generate();
    await settle();
    return { answer: held.resolve, running };
  }

  select(id: string, value: string): void {
    const control = $<HTMLSelectElement>(id);
    control.value = value;
    control.dispatchEvent(new Event("change"));
  }
}

const feedback = () => $("ai-feedback").textContent;
const generateButton = () => $<HTMLButtonElement>("ai-generate");
const catalogStatus = () => $("ai-catalog-status").textContent;

test("the panel opens on its catalogue: default mode and first available model, status, and the model labels", async () => {
  const world = new World();
  assert.equal($("ai-panel").hidden, true);
  world.panel.setSettings(view());
  assert.equal($("ai-empty").hidden, false);
  assert.equal($("ai-controls").hidden, true);
  await world.open(view(OPENAI));
  assert.equal($("ai-empty").hidden, true);
  assert.equal(document.body.classList.contains("ai-is-open"), true);
  assert.equal($("ai-toggle").getAttribute("aria-expanded"), "true");
  assert.equal(catalogStatus(), "Katalogda 2 uygun model");
  assert.equal($("ai-refresh").textContent, "Yenile");
  assert.deepEqual(
    [...$<HTMLSelectElement>("ai-model").options].map((entry) => [entry.textContent, entry.disabled]),
    [
      ["Model Bir · m-1", false],
      ["m-2 · m-2", false],
      ["Eski · m-3 · Kullanılamıyor", true],
    ],
  );
  assert.equal($<HTMLSelectElement>("ai-mode").value, "direct");
  assert.equal($<HTMLSelectElement>("ai-model").value, "m-1");
  assert.equal(generateButton().disabled, false);
  assert.equal(generateButton().textContent, "Yerinde düzelt");
  assert.equal($("ai-generation-effect").textContent, "Seçili bölüm yerinde düzeltilir.");
});

test("a catalogue that offers router defaults to it and hides the model field; otherwise its first mode", async () => {
  const cases: [string[], string, boolean][] = [
    [["connector", "router", "direct"], "router", true],
    [["connector", "direct"], "connector", false],
  ];
  for (const [modes, expected, modelHidden] of cases) {
    const world = new World();
    world.answers.set("list_models", (args) => ok(catalogFor(String(args?.["connectionId"]), modes)));
    await world.open();
    assert.equal($<HTMLSelectElement>("ai-mode").value, expected, modes.join());
    assert.equal($("ai-model-field").hidden, modelHidden);
    assert.equal($("ai-router-note").hidden, !modelHidden);
  }
});

test("remembered mode and model survive a settings change that keeps the connection's endpoint, and only that", async () => {
  const cases: [string, Partial<ConnectionView> | null, boolean][] = [
    ["a new name", { name: "Yeni ad" }, true],
    ["another address", { baseUrl: "https://api.openai.com/v2" }, false],
    ["another provider", { provider: "xai" }, false],
    ["its key removed", { hasKey: false }, false],
    ["the connection removed and added back", null, false],
  ];
  for (const [label, change, kept] of cases) {
    const world = new World();
    await world.open(view(OPENAI, GATEWAY));
    world.select("ai-model", "m-2");
    assert.equal(world.commands("list_models").length, 1);
    if (change === null) world.panel.setSettings(view(GATEWAY));
    world.panel.setSettings(view({ ...OPENAI, ...(change ?? {}) }, GATEWAY));
    await settle();
    assert.equal(world.commands("list_models").length, change === null ? 3 : 2, `${label}: the catalogue is loaded again`);
    assert.equal($<HTMLSelectElement>("ai-model").value, kept ? "m-2" : "m-1", label);
  }
});

test("switching connections shows the cached catalogue of each and keeps the choices made there", async () => {
  const world = new World();
  await world.open(view(OPENAI, GATEWAY));
  world.select("ai-model", "m-2");
  world.select("ai-connection", GATEWAY.id);
  await settle();
  assert.equal($<HTMLSelectElement>("ai-model").value, "m-1");
  world.select("ai-connection", OPENAI.id);
  await settle();
  assert.equal($<HTMLSelectElement>("ai-model").value, "m-2");
  assert.deepEqual(
    world.commands("list_models").map((args) => args?.["connectionId"]),
    [OPENAI.id, GATEWAY.id],
    "the second visit reads the cache",
  );
});

test("catalogue tickets: a late catalogue of a connection left behind is never shown; concurrent loads are one", async () => {
  const world = new World();
  const held = deferred<unknown>();
  world.answers.set("list_models", (args) => (args?.["connectionId"] === OPENAI.id ? held.promise : ok(catalogFor(GATEWAY.id))));
  world.panel.setSettings(view(OPENAI, GATEWAY));
  world.panel.toggle(true);
  assert.equal(catalogStatus(), "Katalog yükleniyor…");
  assert.equal(generateButton().disabled, true);
  void world.panel.loadModels();
  assert.equal(world.commands("list_models").length, 1);
  world.select("ai-connection", GATEWAY.id);
  await settle();
  held.resolve(ok(catalogFor(OPENAI.id)));
  await settle();
  assert.equal(world.panel.catalog?.connectionId, GATEWAY.id);
  assert.equal(world.panel.catalogs.has(OPENAI.id), false);
  assert.equal(catalogStatus(), "Katalogda 2 uygun model");
});

test("a catalogue for another connection, or one without models, is reported", async () => {
  const cases: [unknown, string][] = [
    [ok(catalogFor("c-other")), "Penwise beklenmeyen bir AI yanıtı aldı. Lütfen tekrar dene."],
    [ok({ ...catalogFor(OPENAI.id), models: [] }), "Bu bağlantı henüz bir model bildirmedi. API adresini ve hesabını kontrol edebilirsin."],
    [{ ok: false, error: { message: "API anahtarı geçersiz." } }, "API anahtarı geçersiz."],
  ];
  for (const [answer, message] of cases) {
    const world = new World();
    world.answers.set("list_models", () => answer);
    await world.open();
    assert.equal(feedback(), message);
    assert.equal($("ai-feedback").classList.contains("is-error"), true);
    assert.equal(generateButton().disabled, true);
  }
});

test("a generation sends the request built from the panel and reports the model and the billing", async () => {
  const world = new World();
  world.answers.set("generate", (args) =>
    ok(
      resultFor(args?.["request"], {
        modelAlias: "Bir",
        billing: { operationId: args?.["request"]["requestId"], status: "settled", reservedAttach: 9, chargedAttach: 7, outputTokenLimit: 4096 },
      }),
    ),
  );
  await world.open();
  $<HTMLTextAreaElement>("ai-instruction").value = "  sade yaz  ";
  await world.panel.generate();
  await settle();
  const [sent] = world.commands("generate");
  const request = sent?.["request"];
  assert.match(request.requestId, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  assert.deepEqual(
    { ...request, requestId: "" },
    {
      requestId: "",
      connectionId: OPENAI.id,
      mode: "direct",
      modelId: "m-1",
      operation: "proofread",
      instruction: "sade yaz",
      text: "Bugun hava guzel.",
      textLanguage: "tr",
    },
  );
  assert.equal(world.applied.length, 1);
  assert.equal(
    feedback(),
    "Yazım kontrolü tamamlandı. Kullanılan model: Bir. Ücret: 7 Plinks. Yanıt üst sınırı: 4096 token.",
  );
  assert.equal(world.panel.isBusy(), false);
});

test("results that are not applied: a changed document, a mismatched reply, nothing to correct", async () => {
  const cases: [string, (world: World) => void, string][] = [
    [
      "the snapshot went stale",
      (world) => {
        world.current = false;
      },
      "Belge veya katkı bu istek sırasında değişti. Yanıt uygulanmadı; güncel metinle yeniden deneyebilirsin.",
    ],
    [
      "the editor refused it",
      (world) => {
        world.outcome = false;
      },
      "Belge veya katkı bu istek sırasında değişti. Yanıt uygulanmadı; güncel metinle yeniden deneyebilirsin.",
    ],
    [
      "the proofreading changed nothing",
      (world) => {
        world.outcome = "unchanged";
      },
      "Model bu bölümde yazım değişikliği önermedi. Metin değiştirilmedi. Kullanılan model: m-1.",
    ],
    [
      "an error of the back end",
      (world) => world.answers.set("generate", () => ({ ok: false, error: { message: "AI isteği zaman aşımına uğradı." } })),
      "OpenAI / Doğrudan. Seçilen model: Model Bir (m-1). AI isteği zaman aşımına uğradı.",
    ],
  ];
  for (const [label, arrange, message] of cases) {
    const world = new World();
    await world.open();
    arrange(world);
    await world.panel.generate();
    assert.equal(feedback(), message, label);
    assert.equal(world.applied.length, label === "the editor refused it" || label === "the proofreading changed nothing" ? 1 : 0, label);
    assert.equal(generateButton().disabled, false, label);
  }
});

test("request tickets: a cancelled generation's late answer is dropped and the back end is told to cancel", async () => {
  const world = new World();
  await world.open();
  const { answer, running } = await world.heldGeneration();
  assert.equal(world.panel.isBusy(), true);
  assert.equal(generateButton().textContent, "Metin hazırlanıyor…");
  assert.equal($("ai-cancel").hidden, false);
  assert.equal($<HTMLSelectElement>("ai-connection").disabled, true);
  assert.equal(feedback(), "OpenAI / Doğrudan. Seçilen model: Model Bir (m-1). Seçtiğin API’den yanıt bekleniyor…");
  const requestId = world.commands("generate")[0]?.["request"]["requestId"];
  $("ai-cancel").click();
  assert.equal(feedback(), "İstek iptal edildi. API’ye ulaşmış kullanım ücretlendirilebilir.");
  assert.equal(world.panel.isBusy(), false);
  answer(ok(resultFor(world.commands("generate")[0]?.["request"])));
  await running;
  await settle();
  assert.deepEqual(world.commands("cancel_ai"), [{ requestId }]);
  assert.equal(world.applied.length, 0);
  assert.equal(feedback(), "İstek iptal edildi. API’ye ulaşmış kullanım ücretlendirilebilir.");
});

test("a settings change during a generation cancels it only when its connection's endpoint changed", async () => {
  const cases: [string, SettingsView, boolean][] = [
    ["a display-name change", { ...view(OPENAI, GATEWAY), profile: { displayName: "Başka" } }, false],
    ["the connection renamed", view({ ...OPENAI, name: "Yeni ad" }, GATEWAY), false],
    ["another connection removed", view(OPENAI), false],
    ["its address changed", view({ ...OPENAI, baseUrl: "https://api.openai.com/v2" }, GATEWAY), true],
    ["its provider changed", view({ ...OPENAI, provider: "openrouter" }, GATEWAY), true],
    ["its key removed", view({ ...OPENAI, hasKey: false }, GATEWAY), true],
    ["the connection removed", view(GATEWAY), true],
  ];
  for (const [label, next, cancelled] of cases) {
    const world = new World();
    await world.open(view(OPENAI, GATEWAY));
    const { answer, running } = await world.heldGeneration();
    world.panel.setSettings(next);
    await settle();
    assert.equal(world.commands("cancel_ai").length, cancelled ? 1 : 0, label);
    assert.equal(world.panel.isBusy(), !cancelled, label);
    answer(ok(resultFor(world.commands("generate")[0]?.["request"])));
    await running;
    await settle();
    assert.equal(world.applied.length, cancelled ? 0 : 1, label);
    if (!cancelled) {
      assert.equal(feedback(), "Yazım kontrolü tamamlandı. Kullanılan model: m-1.", label);
      assert.equal(world.panel.catalog?.connectionId, OPENAI.id, `${label}: the catalogue came back`);
      assert.equal(generateButton().disabled, false, label);
    }
  }
});

test("a close that starts during a catalogue load and is aborted leaves the panel usable", async () => {
  const world = new World();
  const held = deferred<unknown>();
  world.answers.set("list_models", () => held.promise);
  world.panel.setSettings(view(OPENAI));
  world.panel.toggle(true);
  assert.equal(catalogStatus(), "Katalog yükleniyor…");
  world.closing = true;
  void world.panel.prepareClose();
  held.resolve(ok(catalogFor(OPENAI.id)));
  await settle();
  assert.equal(world.panel.catalog, null, "the load the close cut off is not shown");
  world.answers.set("list_models", (args) => ok(catalogFor(String(args?.["connectionId"]))));
  world.closing = false;
  world.panel.resumeAfterCloseFailure();
  await settle();
  assert.equal(world.panel.loadingModels, false);
  assert.equal(catalogStatus(), "Katalogda 2 uygun model");
  assert.equal(generateButton().disabled, false);
});

test("a close during a generation cancels it and leaves the screen as it was", async () => {
  const world = new World();
  await world.open();
  const { answer, running } = await world.heldGeneration();
  const before = feedback();
  world.closing = true;
  void world.panel.prepareClose();
  answer(ok(resultFor(world.commands("generate")[0]?.["request"])));
  await running;
  await settle();
  assert.equal(world.commands("cancel_ai").length, 1);
  assert.equal(feedback(), before);
  assert.equal(world.applied.length, 0);
  world.closing = false;
  world.panel.resumeAfterCloseFailure();
  assert.equal(generateButton().disabled, false);
  assert.equal($("ai-cancel").hidden, true);
});

test("the scope line counts with Turkish digit grouping and refuses more than 40,000 characters", async () => {
  const cases: [string, string, string, boolean][] = [
    ["", "", "Bağlam boş", true],
    ["Kısa.", "5 karakter", "Seçili bölüm", false],
    ["a".repeat(40_000), "40.000 karakter", "Seçili bölüm", false],
    [
      "a".repeat(40_001),
      "40.001 karakter",
      "Bu kapsam 40.001 karakter. Penwise tek istekte en fazla 40.000 karakter gönderir; bu, modelin token kapasitesi değildir. Editörden daha kısa bir bölüm seç. Belgenin tamamı korunur.",
      true,
    ],
  ];
  const world = new World();
  await world.open();
  for (const [text, count, label, disabled] of cases) {
    world.snapshot = { ...world.snapshot!, text, range: { index: 0, length: text.length } };
    world.panel.refreshScope();
    assert.equal($("ai-scope-count").textContent, count);
    assert.equal($("ai-scope-description").textContent, label);
    assert.equal($("ai-scope-description").classList.contains("is-error"), text.length > 40_000);
    assert.equal(generateButton().disabled, disabled, `${text.length} characters`);
  }
  world.snapshot = null;
  world.panel.refreshScope();
  assert.equal($("ai-scope-description").textContent, "Kapsam seç");
  assert.equal($("ai-source-details").hidden, true);
});

test("numbers: Turkish grouping for counts and context lengths, none in billing notes", () => {
  const numbers: [number, string][] = [
    [0, "0"],
    [999, "999"],
    [4096, "4.096"],
    [40_000, "40.000"],
    [16_777_216, "16.777.216"],
  ];
  for (const [value, text] of numbers) assert.equal(turkishNumber(value), text);
  const operationId = "0b6f1c1e-8a0e-4a4e-9d6c-2f9b3c1d5e7a";
  const notes: [Parameters<typeof billingNote>[0], string][] = [
    [undefined, ""],
    [{ operationId, status: "settled", chargedAttach: 12345, outputTokenLimit: 4096 }, " Ücret: 12345 Plinks. Yanıt üst sınırı: 4096 token."],
    [{ operationId, status: "released", chargedAttach: 0 }, " Bu işlem için ücret alınmadığı doğrulandı."],
    [{ operationId, status: "insufficient", chargedAttach: 0, outputTokenLimit: 512 }, " Bu işlem için ücret alınmadığı doğrulandı. Yanıt üst sınırı: 512 token."],
    [
      { operationId, status: "reserved", reservedAttach: 1200 },
      ` Ücret durumu henüz kesinleşmedi; rezervasyon tahsilat değildir. Aynı işi yeniden üretmeden önce hesabından kontrol et. İşlem: ${operationId}.`,
    ],
    [
      { operationId, status: "unknown" },
      ` Ücret durumu henüz kesinleşmedi; Gateway kesin ücret makbuzu bildirmedi. Aynı işi yeniden üretmeden önce hesabından kontrol et. İşlem: ${operationId}.`,
    ],
  ];
  for (const [billing, note] of notes) assert.equal(billingNote(billing), note, billing?.status ?? "none");
});

test("the waiting line names a gateway or a local runtime, and the runtime's note its loaded context", async () => {
  const runtime = { kind: "ollama", version: "0.5.7", generationTimeoutMs: 300_000, loadedModels: [{ id: "m-1", contextLength: 131_072 }] };
  const cases: [ConnectionView, string[], Record<string, unknown>, string][] = [
    [GATEWAY, ["router", "connector"], {}, "Morvane Gateway / Router. Gateway Router yanıtı bekleniyor… İstersen iptal edebilirsin."],
    [
      { ...OPENAI, provider: "custom", baseUrl: "http://127.0.0.1:11434/v1" },
      ["direct"],
      { localRuntime: runtime },
      "Diğer (OpenAI uyumlu) / Doğrudan. Seçilen model: Model Bir (m-1). Ollama bu bilgisayarda yanıt hazırlıyor. İlk model yüklemesi zaman alabilir; istersen iptal edebilirsin.",
    ],
  ];
  for (const [connection, modes, extra, waiting] of cases) {
    const world = new World();
    world.answers.set("list_models", (args) => ok(catalogFor(String(args?.["connectionId"]), modes, extra)));
    world.answers.set("generate", () => new Promise(() => undefined));
    await world.open(view(connection));
    void world.panel.generate();
    await settle();
    assert.equal(feedback(), waiting);
  }
  assert.equal(
    $("ai-local-runtime-note").title,
    "Ollama 0.5.7 · bu bilgisayarda çalışır. Editör işlemlerinde destekleyen modellerin düşünmesi kapatılır; üretim için en fazla 5 dakika beklenir. Seçili model şu anda 131.072 token bağlamla yüklü. Token ve karakter farklı ölçülerdir; uzun belgede kısa bir bölüm seç.",
  );
});

test("word translations: refused before any request, cancelled by id, and answered through the busy slot", async () => {
  const world = new World();
  await world.open();
  const term = { requestId: "t-1", text: "kitap", sourceLanguage: "tr", targetLanguage: "en" };
  const refusals: [Partial<typeof term>, string][] = [
    [{ text: "bir iki üç dört beş altı yedi sekiz dokuz" }, "Çeviri için kısa bir sözcük veya kavram ve geçerli diller seç."],
    [{ requestId: "t 1" }, "Çeviri için kısa bir sözcük veya kavram ve geçerli diller seç."],
    [{ targetLanguage: "auto" }, "Çeviri için kısa bir sözcük veya kavram ve geçerli diller seç."],
    [{ targetLanguage: "tr" }, "Kaynak ve hedef dil farklı olmalı."],
  ];
  for (const [change, message] of refusals) {
    await assert.rejects(world.panel.translateTerm({ ...term, ...change }), new Error(message));
  }
  assert.equal(world.commands("generate").length, 0);

  const held = deferred<unknown>();
  world.answers.set("generate", () => held.promise);
  const waiting = world.panel.translateTerm(term);
  await settle();
  assert.equal(feedback(), "Sözcük çevirisi hazırlanıyor…");
  await assert.rejects(world.panel.translateTerm({ ...term, requestId: "t-2" }), new Error("Önce devam eden AI isteğini tamamla veya iptal et."));
  world.panel.cancelTermTranslation("t-other");
  assert.equal(world.panel.isBusy(), true);
  world.panel.cancelTermTranslation("t-1");
  await assert.rejects(waiting, new Error("Çeviri isteği iptal edildi."));
  assert.deepEqual(world.commands("cancel_ai"), [{ requestId: "t-1" }]);

  world.answers.set("generate", (args) => ok(resultFor(args?.["request"], { text: "book" })));
  const result = await world.panel.translateTerm({ ...term, requestId: "t-3", text: "  kitap \n okumak " });
  assert.equal(result.text, "book");
  const sent = world.commands("generate").at(-1)?.["request"];
  assert.deepEqual(
    [sent.text, sent.operation, sent.textLanguage, sent.targetLanguage, sent.instruction],
    ["kitap okumak", "translate", "tr", "en", ""],
  );
  assert.equal(feedback(), "Sözcük çevirisi tamamlandı. Kullanılan model: m-1.");
  assert.equal(world.applied.length, 0, "nothing is written into the document");
});

test("a word translation before any catalogue waits for it; without a usable connection it is refused", async () => {
  const world = new World();
  world.panel.setSettings(view(OPENAI));
  const result = await world.panel.translateTerm({ requestId: "t-1", text: "kitap", sourceLanguage: "auto", targetLanguage: "en" });
  assert.equal(result.requestId, "t-1");
  assert.equal(world.commands("list_models").length, 1);
  world.panel.setSettings(view({ ...OPENAI, hasKey: false }));
  await assert.rejects(
    world.panel.translateTerm({ requestId: "t-2", text: "kitap", sourceLanguage: "auto", targetLanguage: "en" }),
    new Error("Çeviri için Profil’den bir AI bağlantısı ekle ve AI alanından seç."),
  );
});

test("a news article is adapted through a gateway connection; without one the settings open", async () => {
  const article: NewsArticle = {
    id: "a-1",
    title: "Başlık",
    summary: "Özet metni.",
    sourceName: "Kaynak",
    sourceUrl: "https://haber.test/a-1",
    publishedAt: null,
    category: "gundem",
  };
  const world = new World(true);
  await world.open(view(OPENAI));
  assert.equal(world.panel.useNewsArticle(article, { documentId: "d-1" }), false);
  assert.equal(world.settingsOpened, 1);

  world.panel.setSettings(view(OPENAI, GATEWAY));
  await settle();
  assert.equal(world.panel.useNewsArticle(article, { documentId: "d-1" }), true);
  await settle();
  assert.equal($<HTMLSelectElement>("ai-connection").value, GATEWAY.id);
  assert.equal($<HTMLSelectElement>("ai-operation").value, "support");
  assert.equal($<HTMLTextAreaElement>("ai-support-source").value, "Başlık\nKaynak\nhttps://haber.test/a-1\nÖzet metni.");
  assert.equal($("ai-news-source").textContent, "Heraldo kaynağı · Kaynak");
  assert.equal(feedback(), "Haber kaynağı hazır. İmlece ekle seçildiğinde mevcut Gateway tarifesi uygulanır.");
  assert.equal($("ai-news-entry").hidden, false);

  world.select("ai-connection", OPENAI.id);
  await settle();
  assert.equal($("ai-generation-effect").textContent, "Heraldo uyarlaması için Morvane Gateway bağlantısını seç.");
  assert.equal(generateButton().disabled, true);
  world.select("ai-support-kind", "joke");
  assert.equal(world.panel.newsArticle, null);
  assert.equal($<HTMLTextAreaElement>("ai-support-source").value, "");
});

test("the selection becomes the instruction, within its limit", async () => {
  const world = new World();
  await world.open();
  $<HTMLTextAreaElement>("ai-instruction").value = "Önce bu:  ";
  $("ai-selection-instruction").click();
  assert.equal($<HTMLTextAreaElement>("ai-instruction").value, "Önce bu:\nBugun hava guzel.");
  assert.equal($<HTMLSelectElement>("ai-operation").value, "custom");
  assert.equal(feedback(), "Seçim yönergeye alındı. Göndermeden önce düzenleyebilirsin.");
  $<HTMLTextAreaElement>("ai-instruction").value = "a".repeat(3_990);
  $("ai-selection-instruction").click();
  assert.equal(feedback(), "Yönerge en fazla 4.000 karakter olabilir. Daha kısa bir bölüm seç.");
  world.snapshot = { ...world.snapshot!, scope: "document" };
  $("ai-selection-instruction").click();
  assert.equal(feedback(), "Yönerge olarak kullanacağın metni önce belgede seç.");
});

test("regeneration runs a copy of the stored request under a new id, or says the connection is gone", async () => {
  const world = new World();
  await world.open(view(OPENAI));
  const stored = {
    requestId: "old-id",
    connectionId: OPENAI.id,
    mode: "direct" as const,
    modelId: "m-2",
    operation: "rewrite" as const,
    instruction: "",
    text: "Metin.",
  };
  const outcomes: string[] = [];
  await world.panel.regenerate(stored, (result) => {
    outcomes.push(result.requestId);
    return true;
  });
  const sent = world.commands("generate")[0]?.["request"];
  assert.notEqual(sent.requestId, "old-id");
  assert.equal(stored.requestId, "old-id");
  assert.deepEqual(outcomes, [sent.requestId]);
  assert.equal(feedback(), "AI katkısı yenilendi. Kullanılan model: m-2.");
  await world.panel.regenerate({ ...stored, connectionId: "c-gone" }, () => true);
  assert.equal(feedback(), "Bu katkının API bağlantısı artık kullanılamıyor. Profil ayarlarında bağlantıyı kontrol et.");
});
