// The AI workspace beside the editor: a connection, a routing mode ("Penmod") and a model from the
// connection's catalogue, an operation on the text around the caret or the selection, and the
// result handed to the editor, which applies it only while the text it was made for is unchanged.
// One request runs at a time; word translations for the reference panel, regenerations of AI
// contributions and adaptations of news articles share that one slot. Two tickets make late
// answers harmless: `catalogSequence` for catalogue loads, `requestSequence` for requests.
import {
  AI_TOTAL_INPUT_MAX_CHARS,
  MORVANE_ACCOUNT_CONNECTION,
  PROVIDERS,
  SUPPORT_KINDS,
  SUPPORT_SOURCE_MAX_CHARS,
  hasSupportSourceExcerpt,
  isBlank,
  type AIMode,
  type AIOperation,
  type ConnectionView,
  type GatewayBilling,
  type GenerationRequest,
  type GenerationResult,
  type ModelCatalog,
  type SettingsView,
} from "../../model/ai-types.ts";
import { INTERFACE_LANGUAGE, LANGUAGES, isLanguageCode, isTextLanguage, languageLabel } from "../../model/languages.ts";
import type { AIOutcome, AIPanelHost, AIPanelLink, TextSnapshot } from "../ai-editing.ts";
import type { AIApi, NewsArticle } from "../desktop-api.ts";
import { create, errorMessage, option } from "../dom.ts";
import type { TermTranslationRequest } from "./reference-panel.ts";

const MAX_INSTRUCTION = 4_000;
const MAX_SCOPE = 40_000;
const MAX_TERM = 120;
const MAX_TERM_WORDS = 8;
const TERM_ID = /^[a-zA-Z0-9_-]{1,100}$/;

const OPERATIONS: readonly { id: AIOperation; label: string }[] = [
  { id: "proofread", label: "Yazımı düzelt" },
  { id: "rewrite", label: "Yeniden yaz" },
  { id: "summarize", label: "Özetle" },
  { id: "translate", label: "Çevir" },
  { id: "support", label: "Destekle" },
  { id: "custom", label: "Kendi yönergem" },
];

const MODE_NAMES: Record<string, string> = {
  router: "Router",
  connector: "Connector",
  direct: "Doğrudan",
  brace: "Brace",
  lcm: "LCM",
};

const ROUTER_NOTE =
  "Router, erişebildiği modellerden otomatik seçer. Gateway’de geçerli bir sağlayıcı anahtarı gerekir. Yanıtta kullanılan modeli görebilirsin.";
const SHARING_HELP = "Bağlam metni, yönergen ve kaynağın seçili API’ye gönderilir; hesabının kullanım ücreti geçerlidir.";
const SOURCE_HELP =
  "Bağlantılar açılmaz; ilgili bölümü de ekle. Haber, makale ve tarihsel olay için bağlantılar dışında en az 40 harf veya rakam gerekir. Kaynak bağımsız doğrulanmaz. Kaynak en fazla 16.000; metin, kaynak ve yönerge toplamı 56.000 karakter.";

const CATALOG_MISMATCH = "Model kataloğu seçili bağlantıyla eşleşmedi. Bağlantıyı yeniden seçip deneyebilirsin.";
const NO_MODELS = "Bu bağlantı henüz bir model bildirmedi. API adresini ve hesabını kontrol edebilirsin.";
const RESULT_MISMATCH = "API yanıtı bu istekle eşleşmediği için uygulanmadı.";
const STALE = "Belge veya katkı bu istek sırasında değişti. Yanıt uygulanmadı; güncel metinle yeniden deneyebilirsin.";
const UNCHANGED = "Model bu bölümde yazım değişikliği önermedi. Metin değiştirilmedi.";
const CANCELLED = "İstek iptal edildi. API’ye ulaşmış kullanım ücretlendirilebilir.";
const TERM_CANCELLED = "Çeviri isteği iptal edildi.";
const PROOFREAD_DONE = "Yazım kontrolü tamamlandı.";
const INSERTED = "AI metni imleç konumuna eklendi.";
const REGENERATED = "AI katkısı yenilendi.";

interface Selection {
  modeId: string;
  modelId: string;
}

const TURKISH_NUMBER = new Intl.NumberFormat("tr-TR");

/** A count written with Turkish digit grouping: 40.000. */
export function turkishNumber(value: number): string {
  return TURKISH_NUMBER.format(value);
}

/** What a success message says about the gateway's charge; amounts are written without grouping. */
export function billingNote(billing: GatewayBilling | undefined): string {
  if (billing === undefined) return "";
  const output = billing.outputTokenLimit === undefined ? "" : ` Yanıt üst sınırı: ${billing.outputTokenLimit} token.`;
  if (billing.status === "settled") return ` Ücret: ${billing.chargedAttach ?? 0} Plinks.${output}`;
  if (billing.status === "released" || billing.status === "insufficient") return ` Bu işlem için ücret alınmadığı doğrulandı.${output}`;
  const reserved =
    billing.reservedAttach !== undefined && Number.isInteger(billing.reservedAttach) && billing.reservedAttach > 0
      ? "rezervasyon tahsilat değildir."
      : "Gateway kesin ücret makbuzu bildirmedi.";
  return ` Ücret durumu henüz kesinleşmedi; ${reserved} Aynı işi yeniden üretmeden önce hesabından kontrol et. İşlem: ${billing.operationId}.${output}`;
}

/** The local runtime's note under the mode select. */
export function localRuntimeNote(catalog: ModelCatalog, modelId: string): string {
  const runtime = catalog.localRuntime;
  if (runtime === undefined) return "";
  const minutes = Math.round(runtime.generationTimeoutMs / 60_000);
  const loaded = runtime.loadedModels.find((model) => model.id === modelId);
  const tail =
    loaded === undefined
      ? " İlk model yüklemesi zaman alabilir; uzun belgede kısa bir bölüm seç."
      : ` Seçili model şu anda ${turkishNumber(loaded.contextLength)} token bağlamla yüklü. Token ve karakter farklı ölçülerdir; uzun belgede kısa bir bölüm seç.`;
  return `Ollama ${runtime.version} · bu bilgisayarda çalışır. Editör işlemlerinde destekleyen modellerin düşünmesi kapatılır; üretim için en fazla ${minutes} dakika beklenir.${tail}`;
}

/** The mode chosen for a catalogue: the remembered one, else "router" when offered, else the first. */
export function chosenMode(catalog: ModelCatalog, remembered: Selection | undefined): string {
  if (remembered !== undefined) return remembered.modeId;
  if (catalog.modes.some((mode) => mode.id === "router")) return "router";
  return catalog.modes[0]?.id ?? "";
}

/** The model chosen for a catalogue: the remembered one, else the first available one. */
export function chosenModel(catalog: ModelCatalog, remembered: Selection | undefined): string {
  if (remembered !== undefined) return remembered.modelId;
  return catalog.models.find((model) => model.available)?.id ?? "";
}

/** A remembered choice still holds only while its connection keeps its provider, address and key. */
function sameEndpoint(before: ConnectionView | undefined, after: ConnectionView | undefined): boolean {
  return (
    before !== undefined &&
    after !== undefined &&
    before.provider === after.provider &&
    before.baseUrl === after.baseUrl &&
    before.hasKey === after.hasKey
  );
}

function infoTip(id: string, text = ""): HTMLElement {
  const tip = create("span", { id, class: "info-tip", role: "img" }, "ⓘ");
  setTip(tip, text);
  return tip;
}

function setTip(tip: HTMLElement, text: string): void {
  tip.title = text;
  tip.setAttribute("aria-label", text);
  tip.hidden = text === "";
}

/** A labelled control; `tips` stand beside the label. */
function field(label: string, control: HTMLElement, ...tips: (Node | string)[]): HTMLElement {
  return create(
    "div",
    { class: "ai-field" },
    create("div", { class: "ai-label-row" }, create("label", { class: "field-label", for: control.id }, label), ...tips),
    control,
  );
}

export class AIPanel implements AIPanelLink {
  settings: SettingsView = { version: 1, profile: { displayName: "" }, connections: [] };
  catalog: ModelCatalog | null = null;
  readonly catalogs = new Map<string, ModelCatalog>();
  readonly selections = new Map<string, Selection>();
  catalogSequence = 0;
  requestSequence = 0;
  requestId: string | null = null;
  loadingModels = false;
  catalogLoad: Promise<void> | null = null;
  generating = false;
  termRequestId: string | null = null;
  rejectTerm: ((error: Error) => void) | null = null;
  documentLanguage: string | null = null;
  newsArticle: { documentId: string; article: NewsArticle } | null = null;
  /** The connection of the running request as the settings showed it when the request started. */
  private runningConnection: ConnectionView | undefined;
  private snapshot: TextSnapshot | null = null;
  private scopeText = "";

  readonly panel: HTMLElement;
  private readonly toggleButton: HTMLElement | null;
  private readonly empty: HTMLElement;
  private readonly controls: HTMLElement;
  private readonly connection: HTMLSelectElement;
  private readonly catalogStatus: HTMLElement;
  private readonly refresh: HTMLButtonElement;
  private readonly catalogFields: HTMLElement;
  private readonly mode: HTMLSelectElement;
  private readonly modeDescription: HTMLElement;
  private readonly routerNote: HTMLElement;
  private readonly localNote: HTMLElement;
  private readonly modelField: HTMLElement;
  private readonly model: HTMLSelectElement;
  private readonly operation: HTMLSelectElement;
  private readonly instruction: HTMLTextAreaElement;
  private readonly instructionOptional: HTMLElement;
  private readonly selectionInstruction: HTMLButtonElement;
  private readonly scopeCount: HTMLElement;
  private readonly scopeDescription: HTMLElement;
  private readonly scopeHelp: HTMLElement;
  private readonly wholeDocument: HTMLInputElement;
  private readonly wholeDocumentField: HTMLElement;
  private readonly sourceDetails: HTMLDetailsElement;
  private readonly sourcePreview: HTMLElement;
  private readonly languageDescription: HTMLElement;
  private readonly translationFields: HTMLElement;
  private readonly target: HTMLSelectElement;
  private readonly supportFields: HTMLElement;
  private readonly supportKind: HTMLSelectElement;
  private readonly supportDescription: HTMLElement;
  private readonly newsEntry: HTMLElement;
  private readonly newsSearch: HTMLButtonElement;
  private readonly source: HTMLTextAreaElement;
  private readonly sourceOptional: HTMLElement;
  private readonly sourceRequirement: HTMLElement;
  private readonly newsSource: HTMLElement;
  private readonly effect: HTMLElement;
  private readonly generateButton: HTMLButtonElement;
  private readonly cancelButton: HTMLButtonElement;
  private readonly feedback: HTMLElement;
  private readonly listening = new AbortController();

  constructor(
    private readonly api: Pick<AIApi, "getModels" | "generate" | "cancelAI">,
    private readonly options: AIPanelHost,
    host: HTMLElement,
  ) {
    const closeButton = create("button", { id: "ai-close", type: "button", class: "icon-button", "aria-label": "AI alanını kapat" }, "×");
    const addConnection = create("button", { id: "ai-add-connection", type: "button", class: "primary-button" }, "Bağlantı ekle");
    this.empty = create(
      "div",
      { id: "ai-empty", class: "ai-empty" },
      create("h3", {}, "Bir bağlantıyla başla"),
      create("p", { class: "field-help" }, "Gateway’ini veya API hesabını ekle. Kullanabileceğin Penmod ve modeller burada görünür."),
      addConnection,
    );

    this.connection = create("select", { id: "ai-connection" });
    this.catalogStatus = create("p", { id: "ai-catalog-status", class: "field-help" });
    this.refresh = create("button", { id: "ai-refresh", type: "button", class: "small-button" }, "Modelleri yükle");
    this.mode = create("select", { id: "ai-mode" });
    this.modeDescription = infoTip("ai-mode-description");
    this.routerNote = infoTip("ai-router-note", ROUTER_NOTE);
    this.localNote = infoTip("ai-local-runtime-note");
    this.model = create("select", { id: "ai-model" });
    this.modelField = field("Model", this.model);
    this.modelField.id = "ai-model-field";
    this.catalogFields = create(
      "div",
      { id: "ai-catalog-fields", class: "ai-catalog-fields" },
      field("Penmod", this.mode, this.modeDescription, this.routerNote, this.localNote),
      this.modelField,
    );

    this.operation = create("select", { id: "ai-operation" });
    this.operation.append(...OPERATIONS.map((entry) => option(entry.id, entry.label)));
    this.instructionOptional = create("span", { id: "ai-instruction-optional", class: "ai-mark" }, "(isteğe bağlı)");
    this.instruction = create("textarea", {
      id: "ai-instruction",
      rows: "3",
      maxlength: String(MAX_INSTRUCTION),
      placeholder: "Örn. Sesimi koru, yalnızca anlatımı sadeleştir.",
    });
    this.selectionInstruction = create(
      "button",
      {
        id: "ai-selection-instruction",
        type: "button",
        class: "text-button",
        title: "Metindeki seçimi yönerge kutusuna kopyala ve gönderimden önce düzenle.",
      },
      "Seçimi yönergeye al",
    );

    this.scopeCount = create("span", { id: "ai-scope-count", class: "ai-scope-count" });
    this.scopeDescription = create("p", { id: "ai-scope-description", class: "ai-scope-description" }, "Kapsam seç");
    this.scopeHelp = infoTip("ai-scope-help");
    this.wholeDocument = create("input", { id: "ai-whole-document", type: "checkbox" });
    this.wholeDocumentField = create(
      "label",
      { id: "ai-whole-document-field", class: "checkbox-field" },
      this.wholeDocument,
      "Her zaman belgenin tamamını kullan",
    );
    this.sourcePreview = create("pre", { id: "ai-source-preview", class: "ai-source-preview" });
    this.sourceDetails = create(
      "details",
      { id: "ai-source-details", class: "ai-source-details" },
      create("summary", {}, "Gönderilecek metni gör"),
      this.sourcePreview,
    );
    this.languageDescription = create("p", { id: "ai-language-description", class: "field-help" });

    this.target = create("select", { id: "ai-translation-target" });
    this.target.append(...LANGUAGES.map((language) => option(language.code, language.label)));
    this.translationFields = create("div", { id: "ai-translation-fields" }, field("Çeviri dili", this.target));

    this.supportKind = create("select", { id: "ai-support-kind" });
    const creative = create("optgroup", { label: "Yaratıcı yazı" });
    for (const kind of SUPPORT_KINDS) (kind.requiresSource ? this.supportKind : creative).append(option(kind.id, kind.name));
    this.supportKind.append(creative);
    this.supportDescription = infoTip("ai-support-description");
    this.newsSearch = create("button", { id: "ai-news-search", type: "button", class: "small-button" }, "Haber ara");
    this.newsEntry = create("div", { id: "ai-news-entry" }, this.newsSearch);
    this.sourceOptional = create("span", { id: "ai-support-source-optional", class: "ai-mark" }, "(isteğe bağlı)");
    this.source = create("textarea", { id: "ai-support-source", rows: "5", maxlength: String(SUPPORT_SOURCE_MAX_CHARS) });
    this.sourceRequirement = create(
      "p",
      { id: "ai-support-source-requirement", class: "field-help" },
      "En az 40 harf veya rakamlık kaynak alıntısı gerekli.",
    );
    this.newsSource = create("p", { id: "ai-news-source", class: "field-help" });
    this.supportFields = create(
      "div",
      { id: "ai-support-fields" },
      field("Destek türü", this.supportKind, this.supportDescription),
      this.newsEntry,
      field("Kaynak metni ve künyesi", this.source, this.sourceOptional, infoTip("ai-support-source-help", SOURCE_HELP)),
      this.sourceRequirement,
      this.newsSource,
    );

    this.effect = create("p", { id: "ai-generation-effect", class: "ai-effect" });
    this.generateButton = create("button", { id: "ai-generate", type: "button", class: "primary-button" }, "İmlece ekle ↗");
    this.cancelButton = create("button", { id: "ai-cancel", type: "button", class: "small-button" }, "İptal et");
    this.cancelButton.hidden = true;
    this.feedback = create("p", { id: "ai-feedback", class: "ai-feedback", role: "status", "aria-live": "polite" });

    this.controls = create(
      "div",
      { id: "ai-controls", class: "ai-controls" },
      field("Bağlantı", this.connection),
      create("div", { class: "ai-catalog-row" }, this.catalogStatus, this.refresh),
      this.catalogFields,
      field("Ne yapalım?", this.operation),
      field("Modele yönerge", this.instruction, this.instructionOptional),
      this.selectionInstruction,
      create("h3", { class: "ai-section-heading" }, "Metin üzerinde çalış ", this.scopeCount),
      create("div", { class: "ai-scope" }, this.scopeDescription, this.scopeHelp),
      this.wholeDocumentField,
      this.sourceDetails,
      this.languageDescription,
      this.translationFields,
      this.supportFields,
      create("div", { class: "ai-effect-row" }, this.effect, infoTip("ai-sharing-help", SHARING_HELP)),
      create("div", { class: "ai-actions" }, this.generateButton, this.cancelButton),
    );
    this.controls.hidden = true;

    this.panel = create(
      "aside",
      { id: "ai-panel", class: "ai-panel", "aria-labelledby": "ai-heading" },
      create("header", { class: "ai-header" }, create("h2", { id: "ai-heading" }, "AI çalışma alanı"), closeButton),
      this.empty,
      this.controls,
      this.feedback,
    );
    this.panel.hidden = true;
    host.append(this.panel);
    this.toggleButton = document.getElementById("ai-toggle");

    const signal = this.listening.signal;
    const on = (target: HTMLElement, type: string, handler: () => void) => target.addEventListener(type, handler, { signal });
    on(closeButton, "click", () => this.toggle(false));
    on(addConnection, "click", () => this.options.openSettings());
    on(this.connection, "change", () => this.changeConnection());
    on(this.refresh, "click", () => void this.loadModels());
    on(this.mode, "change", () => {
      this.rememberSelection();
      this.renderCatalog();
    });
    on(this.model, "change", () => {
      this.rememberSelection();
      this.renderCatalog();
    });
    on(this.operation, "change", () => this.renderOperation());
    on(this.supportKind, "change", () => this.renderOperation());
    on(this.wholeDocument, "change", () => this.refreshScope());
    on(this.sourceDetails, "toggle", () => {
      this.sourcePreview.textContent = this.sourceDetails.open ? this.scopeText : "";
    });
    on(this.instruction, "input", () => this.updateControls());
    on(this.target, "change", () => this.updateControls());
    on(this.source, "input", () => {
      if (this.newsArticle !== null) {
        this.newsArticle = null;
        this.renderOperation();
        return;
      }
      this.updateControls();
    });
    on(this.selectionInstruction, "click", () => this.takeSelectionAsInstruction());
    on(this.newsSearch, "click", () => this.searchNews());
    on(this.generateButton, "click", () => void this.generate());
    on(this.cancelButton, "click", () => this.cancel());
    this.renderCatalog();
    this.renderOperation();
  }

  get shown(): boolean {
    return !this.panel.hidden;
  }

  isBusy(): boolean {
    return this.generating;
  }

  // -------------------------------------------------------------------------------------------
  // Settings and catalogues

  setSettings(view: SettingsView): void {
    if (this.options.isClosing()) return;
    this.rememberSelection();
    const before = new Map(this.settings.connections.map((connection) => [connection.id, connection]));
    const after = new Map(view.connections.map((connection) => [connection.id, connection]));
    for (const id of [...this.selections.keys()]) {
      if (!sameEndpoint(before.get(id), after.get(id))) this.selections.delete(id);
    }
    this.catalogs.clear();
    const selected = this.connection.value;
    this.settings = view;
    this.connection.replaceChildren(...view.connections.map((connection) => option(connection.id, connection.name)));
    this.connection.value = after.has(selected) ? selected : (view.connections[0]?.id ?? "");
    this.catalogSequence += 1;
    this.loadingModels = false;
    this.catalogLoad = null;
    this.catalog = null;
    // A change that leaves the running request's connection as it was (a display name, another
    // connection) lets the request finish: cancelling it would throw away work already billed.
    const running = this.runningConnection;
    const keepRequest = this.generating && running !== undefined && sameEndpoint(running, after.get(running.id));
    if (!keepRequest) {
      this.cancel();
      this.setFeedback("");
    }
    this.empty.hidden = view.connections.length > 0;
    this.controls.hidden = view.connections.length === 0;
    this.renderCatalog();
    this.renderOperation();
    if (this.shown) void this.loadModels(keepRequest);
  }

  /** Stores the shown catalogue's mode and model for its connection. */
  private rememberSelection(): void {
    if (this.catalog === null) return;
    this.selections.set(this.catalog.connectionId, { modeId: this.mode.value, modelId: this.model.value });
  }

  private selectedConnection(): ConnectionView | undefined {
    return this.settings.connections.find((connection) => connection.id === this.connection.value);
  }

  private changeConnection(): void {
    if (this.options.isClosing()) return;
    this.rememberSelection();
    this.catalogSequence += 1;
    this.loadingModels = false;
    this.catalogLoad = null;
    this.catalog = this.catalogs.get(this.connection.value) ?? null;
    this.cancel();
    this.setFeedback("");
    this.renderCatalog();
    if (this.catalog === null) void this.loadModels();
  }

  /** Loads the selected connection's catalogue; callers during a load share it. */
  loadModels(whileRunning = false): Promise<void> {
    const connectionId = this.connection.value;
    if (this.options.isClosing() || connectionId === "") return Promise.resolve();
    if (this.catalogLoad !== null) return this.catalogLoad;
    if (this.generating && !whileRunning) return Promise.resolve();
    this.rememberSelection();
    this.catalogs.delete(connectionId);
    const sequence = ++this.catalogSequence;
    this.loadingModels = true;
    this.catalog = null;
    if (!this.generating) this.setFeedback("");
    this.renderCatalog();
    const latest = () => !this.options.isClosing() && this.catalogSequence === sequence;
    const load = (async () => {
      try {
        const catalog = await this.api.getModels(connectionId);
        if (!latest() || this.connection.value !== connectionId) return;
        if (catalog.connectionId !== connectionId) throw new Error(CATALOG_MISMATCH);
        this.catalog = catalog;
        this.catalogs.set(connectionId, catalog);
        if (catalog.models.length === 0) this.setFeedback(NO_MODELS, true);
      } catch (error) {
        if (latest()) this.setFeedback(errorMessage(error), true);
      } finally {
        if (this.catalogSequence === sequence) this.catalogLoad = null;
        if (latest()) {
          this.loadingModels = false;
          this.renderCatalog();
        }
      }
    })();
    this.catalogLoad = load;
    return load;
  }

  private renderCatalog(): void {
    const catalog = this.catalog;
    this.catalogFields.hidden = catalog === null;
    this.catalogStatus.textContent = this.loadingModels
      ? "Katalog yükleniyor…"
      : catalog !== null
        ? `Katalogda ${catalog.models.filter((model) => model.available).length} uygun model`
        : "Model listesi henüz yüklenmedi.";
    this.refresh.textContent = catalog === null ? "Modelleri yükle" : "Yenile";
    if (catalog !== null) {
      const remembered = this.selections.get(catalog.connectionId);
      this.mode.replaceChildren(...catalog.modes.map((mode) => option(mode.id, mode.name)));
      this.model.replaceChildren(
        ...catalog.models.map((model) =>
          option(model.id, `${model.name} · ${model.id}${model.available ? "" : " · Kullanılamıyor"}`, !model.available),
        ),
      );
      this.mode.value = chosenMode(catalog, remembered);
      this.model.value = chosenModel(catalog, remembered);
      if (remembered === undefined) this.rememberSelection();
      const mode = catalog.modes.find((entry) => entry.id === this.mode.value);
      setTip(this.modeDescription, mode?.description ?? "");
      const router = this.mode.value === "router";
      this.modelField.hidden = router;
      this.routerNote.hidden = !router;
      setTip(this.localNote, localRuntimeNote(catalog, this.model.value));
    } else {
      this.mode.replaceChildren();
      this.model.replaceChildren();
    }
    this.updateControls();
  }

  // -------------------------------------------------------------------------------------------
  // Operation and scope

  private renderOperation(): void {
    const operation = this.operation.value as AIOperation;
    const support = operation === "support";
    const kind = SUPPORT_KINDS.find((entry) => entry.id === this.supportKind.value);
    this.translationFields.hidden = operation !== "translate";
    this.supportFields.hidden = !support;
    this.wholeDocumentField.hidden = support;
    if (this.newsArticle !== null && this.supportKind.value !== "news") this.dropNewsArticle();
    const newsSupport = support && this.supportKind.value === "news";
    this.newsEntry.hidden = !(newsSupport && this.options.findNews !== undefined);
    this.newsSource.textContent =
      newsSupport && this.newsArticle !== null ? `Heraldo kaynağı · ${this.newsArticle.article.sourceName}` : "";
    this.newsSource.hidden = this.newsSource.textContent === "";
    const required = kind?.requiresSource === true;
    this.sourceOptional.textContent = required ? "(gerekli)" : "(isteğe bağlı)";
    this.sourceRequirement.hidden = !required;
    this.source.placeholder =
      kind?.id === "article"
        ? "İlgili pasajı yapıştır. Varsa yazar, eser, baskı, bölüm veya sayfa ve bağlantıyı ekle."
        : "Kaynağın ilgili bölümünü; varsa başlık, yazar, tarih ve bağlantısıyla birlikte buraya ekle.";
    this.instruction.placeholder =
      support && kind?.id === "article"
        ? "Örn. Seçili ifade kaynakta aynen geçiyor mu, yoksa bir yorum mu? Yalnızca verilen pasajı kullan."
        : operation === "custom"
          ? "Modele ne yapmak istediğini yaz."
          : "Örn. Sesimi koru, yalnızca anlatımı sadeleştir.";
    this.instruction.required = operation === "custom";
    this.instructionOptional.hidden = operation === "custom";
    setTip(
      this.supportDescription,
      kind?.id === "article"
        ? "Makale, kitap bölümü veya yazarın özgün metninden eklediğin pasajı seçili metinle karşılaştırabilirsin."
        : kind?.requiresSource === true
          ? "Paylaştığın kaynağa dayanarak metnine uygun bir ek önerir. Kaynakta olmayan olay, alıntı veya bilgi eklenmemeli."
          : kind?.id === "social"
            ? "Kaynak paylaşırsan ona dayanır; paylaşmazsan özgün bir sosyal medya taslağı önerir. Gerçek bir kişinin gönderisi gibi sunulmaz."
            : "Metnine uygun özgün bir ek önerir. Bilinen bir kişiye ya da gerçek olaya mal edilmez.",
    );
    this.refreshScope();
  }

  private dropNewsArticle(): void {
    this.newsArticle = null;
    this.source.value = "";
  }

  private takeSnapshot(): TextSnapshot | null {
    const operation = this.operation.value as AIOperation;
    return this.options.getSnapshot(operation === "support" ? false : this.wholeDocument.checked, operation);
  }

  /** Re-reads the snapshot and the document language; the editor calls it after every change. */
  refreshScope(): void {
    if (this.options.isClosing()) return;
    const language = this.options.getLanguage();
    if (language !== this.documentLanguage) {
      this.documentLanguage = language;
      this.target.value = language === INTERFACE_LANGUAGE || language === "auto" ? "en" : "tr";
    }
    const label = languageLabel(language);
    this.languageDescription.textContent = `Metin dili: ${label}`;
    this.languageDescription.title =
      language === "auto"
        ? "Model mevcut metnin dilini korur. Belge dilini üst çubuktan belirleyebilirsin."
        : `Düzenleme ve üretim isteklerinde ${label} kullanılır; çeviride hedef dil geçerlidir.`;

    const snapshot = this.takeSnapshot();
    this.snapshot = snapshot;
    if (this.newsArticle !== null && snapshot !== null && this.newsArticle.documentId !== snapshot.documentId) {
      this.dropNewsArticle();
    }
    const text = snapshot === null ? "" : (snapshot.context ?? snapshot.text);
    this.scopeCount.textContent = text.length === 0 ? "" : `${turkishNumber(text.length)} karakter`;
    const whole = this.wholeDocument.checked && this.operation.value !== "support";
    const [tip, scopeLabel] =
      snapshot === null
        ? ["İmleci metnin ekleneceği yere getir.", "Kapsam seç"]
        : isBlank(text)
          ? ["Belge boş. “Kendi yönergem” ile imleç konumunda yeni bir metin başlatabilirsin.", "Bağlam boş"]
          : snapshot.scope === "selection"
            ? [
                "Seçtiğin bölüm API’ye gönderilir. Yazımı düzelt kısmi kelime seçimini tam kelimeye genişletir ve yerinde düzeltir; diğer işlemler yanıtı imleç konumuna ekler. Gönderilecek metni aşağıdan kontrol edebilirsin.",
                "Seçili bölüm",
              ]
            : snapshot.context !== undefined
              ? ["Destekle, imlecin öncesindeki ve sonrasındaki cümleleri bağlam olarak kullanır.", "İmleç çevresi"]
              : whole
                ? ["Tercihine göre bu belgenin tamamı bağlam olarak kullanılacak. Başlık ve diğer belgeler gönderilmez.", "Belgenin tamamı"]
                : [
                    "Seçili bölüm olmadığı için bu belgenin tamamı bağlam olarak kullanılacak. Daha kısa bir bölüm için editörde metni seç. Başlık ve diğer belgeler gönderilmez.",
                    "Belgenin tamamı",
                  ];
    setTip(this.scopeHelp, tip);
    const tooLong = text.length > MAX_SCOPE;
    this.scopeDescription.textContent = tooLong
      ? `Bu kapsam ${turkishNumber(text.length)} karakter. Penwise tek istekte en fazla 40.000 karakter gönderir; bu, modelin token kapasitesi değildir. Editörden daha kısa bir bölüm seç. Belgenin tamamı korunur.`
      : scopeLabel;
    this.scopeDescription.classList.toggle("is-error", tooLong);
    this.scopeText = text;
    // The preview of a long text is built only while it is unfolded.
    this.sourcePreview.textContent = this.sourceDetails.open ? text : "";
    this.sourceDetails.hidden = snapshot === null;
    this.updateControls();
  }

  // -------------------------------------------------------------------------------------------
  // Controls

  private modelUsable(): boolean {
    const catalog = this.catalog;
    if (catalog === null) return false;
    if (this.mode.value === "router") return catalog.models.some((model) => model.available);
    return catalog.models.some((model) => model.id === this.model.value && model.available);
  }

  /** The held article while news support is chosen and the connection cannot adapt it. */
  private newsNeedsGateway(): boolean {
    return (
      this.newsArticle !== null &&
      this.operation.value === "support" &&
      this.supportKind.value === "news" &&
      this.selectedConnection()?.provider !== "gateway"
    );
  }

  private blocked(): boolean {
    const operation = this.operation.value as AIOperation;
    const snapshot = this.snapshot;
    if (snapshot === null || this.generating || this.loadingModels) return true;
    const text = snapshot.context ?? snapshot.text;
    if (operation !== "custom" && isBlank(text)) return true;
    if (text.length > MAX_SCOPE || this.mode.value === "" || !this.modelUsable()) return true;
    let source = "";
    if (operation === "support") {
      const kind = SUPPORT_KINDS.find((entry) => entry.id === this.supportKind.value);
      source = this.source.value;
      if (kind === undefined || source.length > SUPPORT_SOURCE_MAX_CHARS) return true;
      if (kind.requiresSource && !hasSupportSourceExcerpt(source)) return true;
    }
    if (text.length + this.instruction.value.length + source.length > AI_TOTAL_INPUT_MAX_CHARS) return true;
    if (operation === "translate" && !isLanguageCode(this.target.value)) return true;
    if (this.newsNeedsGateway()) return true;
    return operation === "custom" && isBlank(this.instruction.value);
  }

  private updateControls(): void {
    if (this.options.isClosing()) return;
    const operation = this.operation.value;
    const running = this.generating;
    this.generateButton.disabled = this.blocked();
    this.generateButton.textContent = running ? "Metin hazırlanıyor…" : operation === "proofread" ? "Yerinde düzelt" : "İmlece ekle ↗";
    this.effect.textContent = this.newsNeedsGateway()
      ? "Heraldo uyarlaması için Morvane Gateway bağlantısını seç."
      : operation === "proofread"
        ? this.snapshot?.scope === "selection"
          ? "Seçili bölüm yerinde düzeltilir."
          : "Belgenin tamamı yerinde düzeltilir."
        : "Yanıt imleç konumuna eklenir.";
    for (const control of [
      this.connection,
      this.mode,
      this.model,
      this.operation,
      this.supportKind,
      this.source,
      this.instruction,
      this.target,
      this.wholeDocument,
    ]) {
      control.disabled = running;
    }
    this.selectionInstruction.disabled = this.snapshot === null || running;
    this.refresh.disabled = this.connection.value === "" || this.loadingModels || running;
    this.newsSearch.disabled =
      !(operation === "support" && this.supportKind.value === "news") ||
      this.options.findNews === undefined ||
      this.snapshot === null ||
      running;
    this.cancelButton.hidden = !running;
  }

  private setFeedback(text: string, error = false): void {
    if (this.options.isClosing()) return;
    this.feedback.textContent = text;
    this.feedback.classList.toggle("is-error", error);
  }

  // -------------------------------------------------------------------------------------------
  // Opening

  toggle(open?: boolean): void {
    if (this.options.isClosing()) return;
    const show = open ?? this.panel.hidden;
    this.panel.hidden = !show;
    this.toggleButton?.setAttribute("aria-expanded", String(show));
    this.toggleButton?.classList.toggle("is-active", show);
    document.body.classList.toggle("ai-is-open", show);
    if (!show) return;
    this.refreshScope();
    if (this.catalog === null && !this.loadingModels) void this.loadModels();
  }

  // -------------------------------------------------------------------------------------------
  // Requests

  async generate(): Promise<void> {
    if (this.options.isClosing() || this.generating || this.generateButton.disabled) return;
    const snapshot = this.takeSnapshot();
    const mode = this.mode.value as AIMode;
    if (snapshot === null || this.mode.value === "") return;
    const operation = this.operation.value as AIOperation;
    const language = this.options.getLanguage();
    const request: GenerationRequest = {
      requestId: crypto.randomUUID(),
      connectionId: this.connection.value,
      mode,
      operation,
      instruction: this.instruction.value.trim(),
      text: snapshot.context ?? snapshot.text,
      textLanguage: isTextLanguage(language) ? language : "auto",
    };
    if (mode !== "router") request.modelId = this.model.value;
    if (operation === "translate" && isLanguageCode(this.target.value)) request.targetLanguage = this.target.value;
    if (operation === "support") request.support = { kind: this.supportKind.value, sourceText: this.source.value.trim() };
    const article = operation === "support" && this.supportKind.value === "news" ? this.newsArticle?.article : undefined;
    await this.runGeneration(
      request,
      async (result, sent) => (this.options.isCurrent(snapshot) ? this.options.apply(snapshot, result, sent, article) : false),
      operation === "proofread" ? PROOFREAD_DONE : INSERTED,
    );
  }

  /** Runs a request in the busy slot; `apply` hands the result to the document. */
  async runGeneration(
    request: GenerationRequest,
    apply: (result: GenerationResult, request: GenerationRequest) => AIOutcome | Promise<AIOutcome>,
    success: string,
  ): Promise<void> {
    if (this.options.isClosing() || this.generating) return;
    const sequence = this.takeSlot(request.requestId, request.connectionId);
    const latest = () => !this.options.isClosing() && this.requestSequence === sequence;
    const context = this.contextText(request);
    const catalog = this.catalogOf(request.connectionId);
    const waiting =
      catalog?.localRuntime !== undefined
        ? "Ollama bu bilgisayarda yanıt hazırlıyor. İlk model yüklemesi zaman alabilir; istersen iptal edebilirsin."
        : this.connectionOf(request.connectionId)?.provider === "gateway"
          ? `Gateway ${request.mode === "router" ? "Router" : "Connector"} yanıtı bekleniyor… İstersen iptal edebilirsin.`
          : "Seçtiğin API’den yanıt bekleniyor…";
    this.setFeedback(`${context} ${waiting}`);
    try {
      const result = await this.api.generate(request);
      if (!latest()) return;
      if (result.requestId !== request.requestId || result.connectionId !== request.connectionId || result.mode !== request.mode) {
        this.setFeedback(RESULT_MISMATCH, true);
        return;
      }
      const outcome = await apply(result, request);
      if (!latest()) return;
      if (outcome === false) {
        this.setFeedback(STALE, true);
        return;
      }
      if (typeof outcome === "object") {
        this.setFeedback(outcome.refused, true);
        return;
      }
      const head = outcome === "unchanged" && request.operation === "proofread" ? UNCHANGED : success;
      const kind = SUPPORT_KINDS.find((entry) => entry.id === request.support?.kind);
      const unverified = kind?.requiresSource === true ? " Kaynaklar bağımsız doğrulanmadı." : "";
      this.setFeedback(`${head} Kullanılan model: ${result.modelAlias ?? result.model}.${unverified}${billingNote(result.billing)}`);
      this.refreshScope();
    } catch (error) {
      if (latest()) {
        const connector = request.mode === "connector" ? " Connector’da farklı model yanıtı uygulanmaz." : "";
        this.setFeedback(`${context} ${errorMessage(error)}${connector}`, true);
      }
    } finally {
      if (latest()) this.releaseSlot();
    }
  }

  private takeSlot(requestId: string, connectionId: string): number {
    const sequence = ++this.requestSequence;
    this.requestId = requestId;
    this.generating = true;
    this.runningConnection = this.connectionOf(connectionId);
    this.updateControls();
    return sequence;
  }

  private releaseSlot(): void {
    this.generating = false;
    this.requestId = null;
    this.runningConnection = undefined;
    this.updateControls();
  }

  private connectionOf(id: string): ConnectionView | undefined {
    return this.settings.connections.find((connection) => connection.id === id);
  }

  private catalogOf(connectionId: string): ModelCatalog | undefined {
    return this.catalog?.connectionId === connectionId ? this.catalog : this.catalogs.get(connectionId);
  }

  /** "OpenAI / Doğrudan. Seçilen model: GPT (m-1)." */
  private contextText(request: GenerationRequest): string {
    const provider = this.connectionOf(request.connectionId)?.provider;
    const providerName = PROVIDERS.find((entry) => entry.id === provider)?.name ?? "Seçili API";
    const catalog = this.catalogOf(request.connectionId);
    const modeName = catalog?.modes.find((mode) => mode.id === request.mode)?.name ?? MODE_NAMES[request.mode] ?? request.mode;
    let text = `${providerName} / ${modeName}.`;
    if (request.modelId !== undefined) {
      const name = catalog?.models.find((model) => model.id === request.modelId)?.name;
      const label = name !== undefined && name !== request.modelId ? `${name} (${request.modelId})` : request.modelId;
      text += ` Seçilen model: ${label}.`;
    }
    return text;
  }

  /** Cancels the running request; its late answer is dropped by the ticket. */
  cancel(): void {
    const reject = this.rejectTerm;
    this.rejectTerm = null;
    this.termRequestId = null;
    reject?.(new Error(TERM_CANCELLED));
    this.requestSequence += 1;
    const running = this.requestId;
    this.requestId = null;
    this.generating = false;
    this.runningConnection = undefined;
    this.updateControls();
    if (running === null) return;
    this.setFeedback(CANCELLED);
    void this.api.cancelAI(running).catch(() => undefined);
  }

  // -------------------------------------------------------------------------------------------
  // Word translation, regeneration, news articles, the selection as instruction

  async translateTerm(term: TermTranslationRequest): Promise<GenerationResult> {
    const text = term.text.trim().replace(/\s+/g, " ");
    if (
      !TERM_ID.test(term.requestId) ||
      text === "" ||
      text.length > MAX_TERM ||
      text.split(" ").length > MAX_TERM_WORDS ||
      !isTextLanguage(term.sourceLanguage) ||
      !isLanguageCode(term.targetLanguage)
    ) {
      throw new Error("Çeviri için kısa bir sözcük veya kavram ve geçerli diller seç.");
    }
    if (term.sourceLanguage === term.targetLanguage) throw new Error("Kaynak ve hedef dil farklı olmalı.");
    if (this.options.isClosing()) throw new Error("Penwise kapanıyor.");
    if (this.generating) throw new Error("Önce devam eden AI isteğini tamamla veya iptal et.");
    const connection = this.selectedConnection();
    if (connection === undefined || !connection.hasKey) {
      throw new Error("Çeviri için Profil’den bir AI bağlantısı ekle ve AI alanından seç.");
    }
    const sequence = this.takeSlot(term.requestId, connection.id);
    this.termRequestId = term.requestId;
    const cancelled = new Promise<never>((_, reject) => {
      this.rejectTerm = reject;
    });
    cancelled.catch(() => undefined);
    this.setFeedback("Sözcük çevirisi hazırlanıyor…");
    const latest = () => !this.options.isClosing() && this.requestSequence === sequence;
    try {
      if (this.catalog === null) await Promise.race([this.loadModels(true), cancelled]);
      if (!latest() || this.connection.value !== connection.id) throw new Error("Çeviri isteği iptal edildi veya bağlantı değişti.");
      const catalog = this.catalog as ModelCatalog | null;
      if (catalog === null || catalog.connectionId !== connection.id) {
        throw new Error("Çeviri için model kataloğu yüklenemedi. AI alanından bağlantıyı ve model listesini kontrol et.");
      }
      if (this.mode.value === "" || !this.modelUsable()) {
        throw new Error("Seçili bağlantıda uygun Penmod ve model yok. AI alanından modelini kontrol et.");
      }
      const mode = this.mode.value as AIMode;
      const request: GenerationRequest = {
        requestId: term.requestId,
        connectionId: connection.id,
        mode,
        operation: "translate",
        text,
        textLanguage: term.sourceLanguage,
        targetLanguage: term.targetLanguage,
        instruction: "",
      };
      if (mode !== "router") request.modelId = this.model.value;
      const result = await Promise.race([this.api.generate(request), cancelled]);
      if (!latest()) throw new Error(TERM_CANCELLED);
      if (result.requestId !== request.requestId || result.connectionId !== request.connectionId || result.mode !== request.mode) {
        throw new Error("API yanıtı bu çeviri isteğiyle eşleşmedi.");
      }
      this.setFeedback(`Sözcük çevirisi tamamlandı. Kullanılan model: ${result.model}.${billingNote(result.billing)}`);
      return result;
    } catch (error) {
      if (latest()) this.setFeedback(errorMessage(error), true);
      throw error;
    } finally {
      if (this.requestSequence === sequence) {
        this.termRequestId = null;
        this.rejectTerm = null;
        this.releaseSlot();
      }
    }
  }

  cancelTermTranslation(requestId: string): Promise<void> {
    if (this.termRequestId !== null && this.termRequestId === requestId) this.cancel();
    return Promise.resolve();
  }

  /** Runs a stored request again under a new id, for the contribution it made. */
  async regenerate(
    request: GenerationRequest,
    apply: (result: GenerationResult, request: GenerationRequest) => AIOutcome | Promise<AIOutcome>,
  ): Promise<void> {
    if (this.options.isClosing() || this.generating) return;
    const connection = this.connectionOf(request.connectionId);
    if (connection === undefined || !connection.hasKey) {
      this.setFeedback("Bu katkının API bağlantısı artık kullanılamıyor. Profil ayarlarında bağlantıyı kontrol et.", true);
      return;
    }
    const copy = structuredClone(request);
    copy.requestId = crypto.randomUUID();
    this.toggle(true);
    await this.runGeneration(copy, apply, REGENERATED);
  }

  /** Prepares the adaptation of a news article through the gateway; false when it cannot. */
  useNewsArticle(article: NewsArticle, snapshot: { documentId: string }): boolean {
    if (this.generating || this.options.isClosing()) return false;
    const withKey = this.settings.connections.filter((connection) => connection.hasKey);
    const connection =
      withKey.find((entry) => entry.id === MORVANE_ACCOUNT_CONNECTION) ?? withKey.find((entry) => entry.provider === "gateway");
    if (connection === undefined) {
      this.options.openSettings();
      return false;
    }
    if (this.connection.value !== connection.id) {
      this.connection.value = connection.id;
      this.changeConnection();
    }
    this.operation.value = "support";
    this.supportKind.value = "news";
    this.wholeDocument.checked = false;
    this.newsArticle = { documentId: snapshot.documentId, article };
    this.source.value = [article.title, article.sourceName, article.publishedAt ?? "", article.sourceUrl, article.summary]
      .filter((part) => part !== "")
      .join("\n");
    this.instruction.value = "";
    this.renderOperation();
    this.toggle(true);
    this.setFeedback("Haber kaynağı hazır. İmlece ekle seçildiğinde mevcut Gateway tarifesi uygulanır.");
    return true;
  }

  private takeSelectionAsInstruction(): void {
    if (this.options.isClosing() || this.generating) return;
    const snapshot = this.options.getSnapshot(false, "custom");
    if (snapshot === null || snapshot.scope !== "selection" || isBlank(snapshot.text)) {
      this.setFeedback("Yönerge olarak kullanacağın metni önce belgede seç.", true);
      return;
    }
    const instruction = [this.instruction.value.trimEnd(), snapshot.text.trim()].filter((part) => part !== "").join("\n");
    if (instruction.length > MAX_INSTRUCTION) {
      this.setFeedback("Yönerge en fazla 4.000 karakter olabilir. Daha kısa bir bölüm seç.", true);
      return;
    }
    this.instruction.value = instruction;
    this.operation.value = "custom";
    this.wholeDocument.checked = false;
    this.renderOperation();
    this.setFeedback("Seçim yönergeye alındı. Göndermeden önce düzenleyebilirsin.");
    this.instruction.focus();
  }

  private searchNews(): void {
    if (this.options.isClosing() || this.generating) return;
    if (this.operation.value !== "support" || this.supportKind.value !== "news") return;
    const snapshot = this.options.getSnapshot(false, "support");
    if (snapshot !== null) this.options.findNews?.(snapshot);
  }

  // -------------------------------------------------------------------------------------------
  // Closing

  /** A close begins: a running load is made stale and no longer counts as loading; the request is cancelled. */
  prepareClose(): Promise<void> {
    this.catalogSequence += 1;
    this.loadingModels = false;
    this.catalogLoad = null;
    this.cancel();
    return Promise.resolve();
  }

  /** The close was aborted: the panel shows its state again and reloads a catalogue the close cut off. */
  resumeAfterCloseFailure(): void {
    if (this.options.isClosing()) return;
    this.renderCatalog();
    this.refreshScope();
    if (this.shown && this.catalog === null) void this.loadModels();
  }

  dispose(): void {
    this.listening.abort();
  }
}
