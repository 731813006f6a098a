// The reference panel: what the Turkish Wiktionary, the Turkish Wikipedia, the offline guides and an
// AI translation say about the word or short concept the writer picked. Nothing is searched until a
// source is chosen. Every change of the input, the languages or the source, and every hide, starts
// a new sequence: what an older one was waiting for is cancelled and never shown.
import { INTERFACE_LANGUAGE, LANGUAGES, isLanguageCode, isTextLanguage, languageLabel } from "../../model/languages.ts";
import type { HelpApi } from "../desktop-api.ts";
import { closeOnEscape, create, errorMessage, option, panelHeader } from "../dom.ts";
import { HELP_GUIDES, type HelpGuide } from "./help-guides.ts";

export const SOURCES = ["dictionary", "encyclopedia", "help", "translation"] as const;
export type ReferenceSource = (typeof SOURCES)[number];
export const SOURCE_NAMES: Readonly<Record<ReferenceSource, string>> = Object.freeze({
  dictionary: "Vikisözlük",
  encyclopedia: "Vikipedi",
  help: "Penwise yardımı",
  translation: "AI çevirisi",
});

const MAX_QUERY = 120;
const MAX_WORDS = 8;
const MAX_RESULTS = 5;
const PICK_SOURCE = "Bir kaynak seç.";
const OPENED = "Sözlük, ansiklopedi, yardım veya çeviri seç.";
const INVALID_QUERY = "En fazla 120 karakter ve 8 kelimelik bir kavram yaz.";
const PICK_LANGUAGES = "Dilleri seçip Çevir düğmesine bas.";
const SAME_LANGUAGES = "Kaynak ve hedef için farklı diller seç.";
const NO_CONNECTION = "Önce bir AI bağlantısı ayarla.";
const MISMATCH = "Kaynak yanıtı aranan kavramla eşleşmedi.";
const TRANSLATION_MISMATCH = "Çeviri yanıtı bu istekle eşleşmedi.";
const PAGE_FAILED = "Kaynak sayfası açılamadı. Lütfen tekrar dene.";
const NO_EXCERPT = "Bu madde için arama özeti yok; tam metni kaynağında açabilirsin.";
const NO_GUIDE = "Bu ifadeye özel yardım maddesi yok. Mevcut kısa rehberler:";
const FALLBACK_ERROR = "İşlem tamamlanamadı. Lütfen yeniden dene.";
const AUTO = "auto";

export interface ReferenceResult {
  title: string;
  excerpt: string;
  url: string;
}

export interface LanguageContext {
  textLanguage: string;
  environmentLanguage: string;
}

export interface TermTranslationRequest {
  requestId: string;
  text: string;
  sourceLanguage: string;
  targetLanguage: string;
}

export interface TermTranslation {
  requestId: string;
  model: string;
  text: string;
}

export interface ReferencePanelOptions {
  /** True while the window closes or before the editor is ready. */
  isClosing(): boolean;
  openHelp(): void;
  restoreFocus(): void;
  getLanguageContext(): LanguageContext;
  /** The AI panel's term translation; without it the panel cannot translate. */
  readonly translateTerm?: ((request: TermTranslationRequest) => Promise<TermTranslation>) | undefined;
  readonly cancelTermTranslation?: ((requestId: string) => Promise<void>) | undefined;
}

/** The query with its white space collapsed, or null when it is not a short concept. */
export function normaliseQuery(text: string): string | null {
  const query = text.trim().replace(/\s+/g, " ");
  if (query === "" || query.length > MAX_QUERY || query.split(" ").length > MAX_WORDS) return null;
  return query;
}

/** Guides whose text holds the query's words, best first; all of them when none does. */
export function rankGuides(query: string, guides: readonly HelpGuide[] = HELP_GUIDES): { guides: HelpGuide[]; matched: boolean } {
  const words = query.toLocaleLowerCase("tr").split(/\s+/).filter((word) => word !== "");
  const scored = guides
    .map((guide, index) => {
      const text = `${guide.question} ${guide.answer}`.toLocaleLowerCase("tr");
      return { guide, index, score: words.filter((word) => text.includes(word)).length };
    })
    .filter((entry) => entry.score > 0)
    .sort((a, b) => b.score - a.score || a.index - b.index);
  return scored.length === 0 ? { guides: [...guides], matched: false } : { guides: scored.map((entry) => entry.guide), matched: true };
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function referenceAnswer(value: unknown, kind: string, query: string): ReferenceResult[] {
  if (!isRecord(value)) throw new Error(FALLBACK_ERROR);
  if (value["kind"] !== kind || value["query"] !== query) throw new Error(MISMATCH);
  const results = value["results"];
  if (!Array.isArray(results) || results.length > MAX_RESULTS) throw new Error(FALLBACK_ERROR);
  return results.map((result: unknown) => {
    if (!isRecord(result)) throw new Error(FALLBACK_ERROR);
    const { title, excerpt, url } = result;
    if (typeof title !== "string" || typeof excerpt !== "string" || typeof url !== "string") throw new Error(FALLBACK_ERROR);
    return { title, excerpt, url };
  });
}

export class ReferencePanel {
  source: ReferenceSource | null = null;
  sequence = 0;
  requestId: string | null = null;
  translationRequestId: string | null = null;

  readonly section: HTMLElement;
  readonly input: HTMLInputElement;
  private readonly sourceButtons: Map<ReferenceSource, HTMLButtonElement>;
  private readonly controls: HTMLElement;
  private readonly contextLine: HTMLElement;
  private readonly sourceLanguage: HTMLSelectElement;
  private readonly targetLanguage: HTMLSelectElement;
  private readonly forwardButton: HTMLButtonElement;
  private readonly reverseButton: HTMLButtonElement;
  private readonly translateButton: HTMLButtonElement;
  private readonly statusLine: HTMLElement;
  private readonly results: HTMLElement;
  private readonly listening = new AbortController();

  constructor(
    private readonly api: HelpApi,
    private readonly options: ReferencePanelOptions,
  ) {
    const button = (id: string, text: string, attributes: Record<string, string> = {}) =>
      create("button", { id, type: "button", class: "reference-button", ...attributes }, text);
    const closeButton = create("button", { type: "button", class: "help-close", "aria-label": "Kaynak aramasını kapat" }, "×");
    this.input = create("input", {
      id: "reference-query",
      class: "reference-query",
      type: "text",
      maxlength: String(MAX_QUERY),
      autocomplete: "off",
    });
    this.sourceButtons = new Map<ReferenceSource, HTMLButtonElement>([
      ["dictionary", button("reference-dictionary", "Sözlük", { "aria-pressed": "false" })],
      ["encyclopedia", button("reference-encyclopedia", "Ansiklopedi", { "aria-pressed": "false" })],
      ["help", button("reference-help", "Yardımımız", { "aria-pressed": "false" })],
      ["translation", button("reference-translation", "Çeviri", { "aria-pressed": "false", title: "Yabancı dilde karşılık" })],
    ]);
    this.contextLine = create("p", { id: "reference-language-context", class: "reference-language-context" });
    this.sourceLanguage = create("select", { id: "reference-source-language" });
    this.sourceLanguage.append(option(AUTO, "Otomatik"));
    this.targetLanguage = create("select", { id: "reference-target-language" });
    for (const language of LANGUAGES) {
      this.sourceLanguage.append(option(language.code, language.label));
      this.targetLanguage.append(option(language.code, language.label));
    }
    this.forwardButton = button("reference-text-to-interface", "Metin → Ortam");
    this.reverseButton = button("reference-interface-to-text", "Ortam → Metin");
    this.translateButton = button("reference-translate", "Çevir");
    const note = "Seçili AI bağlantısı, Penmod ve model kullanılır; sağlayıcının kullanım ücreti uygulanabilir. Sonuç yalnız burada gösterilir. AI çevirisi bir sözlük kaydı değildir.";
    this.controls = create(
      "div",
      { id: "reference-translation-controls", class: "reference-translation-controls", "aria-label": "Yabancı dilde karşılık" },
      this.contextLine,
      create("label", { for: "reference-source-language" }, "Kaynak dil"),
      this.sourceLanguage,
      create("label", { for: "reference-target-language" }, "Hedef dil"),
      this.targetLanguage,
      this.forwardButton,
      this.reverseButton,
      this.translateButton,
      create("p", { class: "reference-note", title: note, "aria-label": note }, "Seçili AI bağlantısıyla · Model karşılığı"),
    );
    this.controls.hidden = true;
    this.statusLine = create("p", { id: "reference-status", class: "reference-status", role: "status" }, PICK_SOURCE);
    this.results = create("div", { id: "reference-results", class: "reference-results", "aria-live": "polite" });
    const assistantButton = button("reference-assistant", "Yardım asistanını aç ↗");
    const licenseButton = button("reference-license", "CC BY-SA 4.0 ↗");
    this.section = create(
      "section",
      { id: "reference-panel", class: "help-panel reference-panel", role: "dialog", "aria-label": "Kelime ve kavram kaynakları" },
      panelHeader("ATAÇ · KELİME VE KAVRAM", "Biraz daha yakından", closeButton),
      create("label", { for: "reference-query" }, "Aranacak kelime veya kavram"),
      this.input,
      create("div", { class: "reference-sources" }, ...this.sourceButtons.values()),
      this.controls,
      this.statusLine,
      this.results,
      create(
        "footer",
        { class: "reference-footer" },
        assistantButton,
        create("p", {}, "Yalnız aradığın kısa ifade seçtiğin kaynağa gönderilir. Üzerine gelmek arama başlatmaz."),
        create("p", {}, "Vikisözlük / Vikipedi metinleri: ", licenseButton),
      ),
    );
    this.section.hidden = true;
    document.body.append(this.section);

    const signal = this.listening.signal;
    closeButton.addEventListener("click", () => this.hide(true), { signal });
    for (const [source, sourceButton] of this.sourceButtons) {
      sourceButton.addEventListener("click", () => void this.choose(source), { signal });
    }
    this.input.addEventListener("input", () => this.typed(), { signal });
    this.input.addEventListener(
      "keydown",
      (event) => {
        if (event.key !== "Enter") return;
        event.preventDefault();
        if (this.source !== null && this.source !== "translation") void this.choose(this.source);
      },
      { signal },
    );
    this.sourceLanguage.addEventListener("change", () => this.translationChanged(), { signal });
    this.targetLanguage.addEventListener("change", () => this.translationChanged(), { signal });
    this.forwardButton.addEventListener("click", () => this.setTranslationDirection(false), { signal });
    this.reverseButton.addEventListener("click", () => this.setTranslationDirection(true), { signal });
    this.translateButton.addEventListener("click", () => void this.translate(), { signal });
    assistantButton.addEventListener(
      "click",
      () => {
        this.hide();
        this.options.openHelp();
      },
      { signal },
    );
    licenseButton.addEventListener("click", () => void this.api.openReferenceLicense().catch(() => false), { signal });
    closeOnEscape(this.section, () => this.hide(true), signal);
    this.resetTranslationLanguages();
  }

  get shown(): boolean {
    return !this.section.hidden;
  }

  open(text: string): void {
    if (this.options.isClosing()) return;
    this.invalidate();
    this.section.hidden = false;
    this.input.value = text;
    this.resetTranslationLanguages();
    this.results.replaceChildren();
    this.setSource(null);
    this.setStatus(OPENED);
    this.input.focus();
  }

  hide(restoreFocus = false): void {
    this.section.hidden = true;
    this.invalidate();
    if (restoreFocus) this.options.restoreFocus();
  }

  invalidate(): void {
    this.sequence += 1;
    const search = this.requestId;
    this.requestId = null;
    if (search !== null) void this.api.cancelReference(search).catch(() => undefined);
    const translation = this.translationRequestId;
    this.translationRequestId = null;
    if (translation !== null) void this.options.cancelTermTranslation?.(translation).catch(() => undefined);
    this.results.setAttribute("aria-busy", "false");
    this.updateTranslationControls();
  }

  setSource(source: ReferenceSource | null): void {
    this.source = source;
    for (const [name, sourceButton] of this.sourceButtons) sourceButton.setAttribute("aria-pressed", String(name === source));
    this.controls.hidden = source !== "translation";
  }

  async choose(source: ReferenceSource): Promise<void> {
    if (this.options.isClosing() || !this.shown) return;
    const query = normaliseQuery(this.input.value);
    if (query === null) {
      this.setStatus(INVALID_QUERY);
      return;
    }
    this.invalidate();
    const sequence = this.sequence;
    this.setSource(source);
    this.results.replaceChildren();
    if (source === "help") {
      this.showGuides(query);
      return;
    }
    if (source === "translation") {
      this.updateTranslationControls();
      this.setStatus(PICK_LANGUAGES);
      return;
    }
    const name = SOURCE_NAMES[source];
    const requestId = crypto.randomUUID();
    this.setStatus(`${name} içinde aranıyor…`);
    this.requestId = requestId;
    this.results.setAttribute("aria-busy", "true");
    const current = () => !this.options.isClosing() && this.shown && this.sequence === sequence;
    try {
      const answer = await this.api.lookupReference({ requestId, kind: source, query });
      if (!current()) return;
      const results = referenceAnswer(answer, source, query);
      this.setStatus(
        results.length > 0
          ? `${name} · ${results.length} karşılık · Arama özetleri`
          : `${name} içinde karşılık bulunamadı. İfadeyi kısaltmayı deneyebilirsin.`,
      );
      for (const result of results) this.addResult(source, result);
    } catch (error) {
      if (!this.options.isClosing() && this.sequence === sequence) this.setStatus(errorMessage(error));
    } finally {
      if (this.sequence === sequence) {
        this.requestId = null;
        this.results.setAttribute("aria-busy", "false");
      }
    }
  }

  addResult(kind: ReferenceSource, result: ReferenceResult): void {
    const sequence = this.sequence;
    const openButton = create("button", { type: "button", class: "reference-open" }, "Tam maddeyi tarayıcıda aç ↗");
    openButton.addEventListener("click", () => {
      const failed = () => {
        if (this.shown && this.sequence === sequence) this.setStatus(PAGE_FAILED);
      };
      this.api.openReference({ kind, title: result.title }).then((opened) => {
        if (!opened) failed();
      }, failed);
    });
    const summary = create("summary");
    summary.textContent = result.title;
    const line = create("p", { class: "reference-source-line" });
    line.textContent = `${SOURCE_NAMES[kind]} · Arama özeti`;
    const excerpt = create("p", { class: "reference-excerpt" });
    excerpt.textContent = result.excerpt === "" ? NO_EXCERPT : result.excerpt;
    this.results.append(create("details", { class: "reference-card" }, summary, line, excerpt, openButton));
  }

  showGuides(query: string): void {
    const { guides, matched } = rankGuides(query);
    this.setStatus(matched ? `Penwise yardımı · ${guides.length} ilgili rehber · Çevrimdışı` : NO_GUIDE);
    for (const guide of guides) {
      const summary = create("summary");
      summary.textContent = guide.question;
      const answer = create("p", { class: "reference-excerpt" });
      answer.textContent = guide.answer;
      this.results.append(create("details", { class: "reference-card" }, summary, answer));
    }
  }

  languageContext(): LanguageContext {
    const context = this.options.getLanguageContext();
    return {
      textLanguage: isTextLanguage(context.textLanguage) ? context.textLanguage : AUTO,
      environmentLanguage: isLanguageCode(context.environmentLanguage) ? context.environmentLanguage : INTERFACE_LANGUAGE,
    };
  }

  resetTranslationLanguages(): void {
    const { textLanguage, environmentLanguage } = this.languageContext();
    this.sourceLanguage.value = textLanguage;
    this.targetLanguage.value =
      textLanguage === AUTO || textLanguage === environmentLanguage
        ? environmentLanguage === "en"
          ? "tr"
          : "en"
        : environmentLanguage;
    this.updateTranslationControls();
  }

  updateTranslationControls(): void {
    const { textLanguage, environmentLanguage } = this.languageContext();
    const textLabel = languageLabel(textLanguage);
    const environmentLabel = languageLabel(environmentLanguage);
    const same = textLanguage === environmentLanguage;
    const sameTitle = "Metin ve ortam dili aynı. Hedef dilden başka bir dil seçebilirsin.";
    this.contextLine.textContent = `Metin: ${textLabel} · Ortam: ${environmentLabel}`;
    this.forwardButton.disabled = same;
    this.forwardButton.title = same ? sameTitle : `${textLabel} → ${environmentLabel}`;
    this.reverseButton.disabled = same || textLanguage === AUTO;
    this.reverseButton.title =
      textLanguage === AUTO ? "Önce belgenin metin dilini seç." : same ? sameTitle : `${environmentLabel} → ${textLabel}`;
    const source = this.sourceLanguage.value;
    const target = this.targetLanguage.value;
    const validSelection = isTextLanguage(source) && isLanguageCode(target) && source !== target;
    this.translateButton.disabled =
      this.options.translateTerm === undefined || !validSelection || this.translationRequestId !== null;
    this.translateButton.title =
      this.options.translateTerm === undefined
        ? NO_CONNECTION
        : !validSelection
          ? SAME_LANGUAGES
          : "Yalnız bu kelime veya kavramı seçili AI bağlantısıyla çevir.";
  }

  setTranslationDirection(reverse: boolean): void {
    const { textLanguage, environmentLanguage } = this.languageContext();
    if (textLanguage === environmentLanguage || (reverse && textLanguage === AUTO)) return;
    this.sourceLanguage.value = reverse ? environmentLanguage : textLanguage;
    this.targetLanguage.value = reverse ? textLanguage : environmentLanguage;
    this.translationChanged();
  }

  translationChanged(): void {
    this.invalidate();
    this.results.replaceChildren();
    this.updateTranslationControls();
    if (this.source === "translation") {
      this.setStatus(this.sourceLanguage.value === this.targetLanguage.value ? SAME_LANGUAGES : PICK_LANGUAGES);
    }
  }

  refreshLanguageContext(): void {
    // The wikis are searched the same in every document language: a search the change cancels runs again.
    const interrupted = this.requestId === null ? null : this.source;
    this.invalidate();
    this.resetTranslationLanguages();
    if (this.source === "translation") {
      this.results.replaceChildren();
      this.setStatus(PICK_LANGUAGES);
    }
    if (interrupted !== null) void this.choose(interrupted);
  }

  async translate(): Promise<void> {
    if (this.options.isClosing() || !this.shown || this.source !== "translation" || this.translationRequestId !== null) return;
    const query = normaliseQuery(this.input.value);
    if (query === null) {
      this.setStatus(INVALID_QUERY);
      return;
    }
    const sourceLanguage = this.sourceLanguage.value;
    const targetLanguage = this.targetLanguage.value;
    if (!isTextLanguage(sourceLanguage) || !isLanguageCode(targetLanguage) || sourceLanguage === targetLanguage) {
      this.setStatus(SAME_LANGUAGES);
      return;
    }
    const translateTerm = this.options.translateTerm;
    if (translateTerm === undefined) {
      this.setStatus(NO_CONNECTION);
      return;
    }
    this.invalidate();
    const sequence = this.sequence;
    const requestId = crypto.randomUUID();
    this.translationRequestId = requestId;
    this.results.replaceChildren();
    this.results.setAttribute("aria-busy", "true");
    this.updateTranslationControls();
    const direction = `${languageLabel(sourceLanguage)} → ${languageLabel(targetLanguage)}`;
    this.setStatus(`${direction} · AI çevirisi hazırlanıyor…`);
    const current = () => !this.options.isClosing() && this.shown && this.sequence === sequence;
    try {
      const result = await translateTerm({ requestId, text: query, sourceLanguage, targetLanguage });
      if (!current()) return;
      if (result.requestId !== requestId) throw new Error(TRANSLATION_MISMATCH);
      const heading = create("h3");
      heading.textContent = `AI çevirisi · ${result.model}`;
      const line = create("p", { class: "reference-source-line" });
      line.textContent = direction;
      const text = create("p", { class: "reference-excerpt" });
      text.textContent = result.text;
      this.results.append(create("div", { class: "reference-card reference-translation-card" }, heading, line, text));
      this.setStatus(`${direction} · Sonuç belgeye eklenmedi.`);
    } catch (error) {
      if (current()) this.setStatus(errorMessage(error));
    } finally {
      if (this.sequence === sequence) {
        this.translationRequestId = null;
        this.results.setAttribute("aria-busy", "false");
        this.updateTranslationControls();
      }
    }
  }

  /** Cancels what runs and waits for both cancels; their failures are ignored. */
  async prepareClose(): Promise<void> {
    const search = this.requestId;
    const translation = this.translationRequestId;
    this.requestId = null;
    this.translationRequestId = null;
    this.invalidate();
    await Promise.all([
      search === null ? undefined : this.api.cancelReference(search).catch(() => undefined),
      translation === null ? undefined : this.options.cancelTermTranslation?.(translation).catch(() => undefined),
    ]);
  }

  dispose(): void {
    this.listening.abort();
  }

  private typed(): void {
    this.invalidate();
    this.results.replaceChildren();
    if (this.source === "translation") {
      this.setStatus(PICK_LANGUAGES);
    } else {
      this.setStatus(PICK_SOURCE);
      this.setSource(null);
    }
    this.updateTranslationControls();
  }

  private setStatus(text: string): void {
    this.statusLine.textContent = text;
  }
}
