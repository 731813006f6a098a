// The "Heraldo" tab: the news feed of the signed-in Morvane account. The user chooses topics to
// follow, searches and pages through summarised articles, and per article opens the publisher's
// page, inserts the summary with its citation, or hands it to the AI panel to adapt. Only the
// newest load may change what is shown; a reply of an older ticket is dropped.
import { isLanguageCode, languageLabel } from "../../model/languages.ts";
import type { NewsApi, NewsArticle, NewsCategory, NewsQuery } from "../desktop-api.ts";
import { create, errorMessage, option } from "../dom.ts";

export const PAGE_SIZE = 12;
export const FOLLOWED = "@followed";
export const PREFERENCE_PREFIX = "morvane.news.followed.";
export const TARIFF_CONSENT_PREFIX = "morvane.news.tariff100.";
const MAX_STORED_PREFERENCE = 24_000;
const MAX_SEARCH = 100;

export const NEWS_SIGN_IN = "Haber akışını açmak için Profil ve ayarlar’dan Morvane hesabını bağla.";
export const NO_TOPICS = "Şu anda seçilebilecek haber konusu yok.";
export const TARIFF_OFF = "Bu sürümün Heraldo tarifesi sunucuda henüz etkin değil.";
export const NO_DOCUMENT = "Penwise’ta düzenlenebilir bir belge aç.";
const NO_TERMS = "Bağlamdan anahtar sözcük çıkmadı. Aramak istediğin konuyu yaz.";
const NOT_STORED = "Konu tercihi bu cihazda kaydedilemedi.";
const TARIFF_LINE = "Her 100 yeni haber özeti 1 Plinks. Daha önce sayılan özetler yeniden sayılmaz.";

const dateFormat = new Intl.DateTimeFormat("tr-TR", { dateStyle: "medium" });

export interface NewsSearch {
  terms: string[];
  languages: string[];
}

export interface NewsPanelOptions {
  openSettings(): void;
  isClosing(): boolean;
  signedIn(): boolean;
  insert(article: NewsArticle): boolean;
  adapt(article: NewsArticle): boolean;
}

function button(id: string | null, label: string, className = "text-button"): HTMLButtonElement {
  return create("button", { ...(id === null ? {} : { id }), type: "button", class: className }, label);
}

function readStorage(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

export class NewsPanel {
  accountScope = "";
  topics: NewsCategory[] = [];
  followed = new Set<string>();
  items: NewsArticle[] = [];
  nextOffset: number | null = null;
  generation = 0;
  search = "";
  contextualSearch: NewsSearch | null = null;
  pendingTopics: Set<string> | null = null;
  enabled = false;
  loading = false;
  // The reply of the newest load came while the window closed and was dropped: that load is over.
  private droppedByClose = false;

  private readonly tariff: HTMLElement;
  private readonly setup: HTMLElement;
  private readonly topicSearch: HTMLInputElement;
  private readonly checklist: HTMLElement;
  private readonly saveTopicsButton: HTMLButtonElement;
  private readonly searchForm: HTMLFormElement;
  private readonly query: HTMLInputElement;
  private readonly searchButton: HTMLButtonElement;
  private readonly category: HTMLSelectElement;
  private readonly configureButton: HTMLButtonElement;
  private readonly refreshButton: HTMLButtonElement;
  private readonly followedRow: HTMLElement;
  private readonly usage: HTMLElement;
  private readonly status: HTMLElement;
  private readonly list: HTMLElement;
  private readonly moreButton: HTMLButtonElement;
  private readonly listening = new AbortController();

  constructor(
    private readonly root: HTMLElement,
    private readonly news: NewsApi,
    private readonly options: NewsPanelOptions,
  ) {
    const settingsButton = button("news-settings", "Profil ve ayarlar");
    this.tariff = create("p", { class: "news-tariff" }, TARIFF_LINE);
    this.topicSearch = create("input", {
      id: "news-topic-search",
      type: "search",
      "aria-label": "Konularda ara",
      placeholder: "Konularda ara…",
    });
    this.checklist = create("div", { id: "news-checklist", class: "news-checklist" });
    this.saveTopicsButton = button("news-save-topics", "Konuları kaydet ve akışı aç", "file-button save-button");
    this.setup = create(
      "section",
      { id: "news-setup", class: "news-setup" },
      create("h3", {}, "Hangi konuları takip edelim?"),
      this.topicSearch,
      this.checklist,
      this.saveTopicsButton,
    );
    this.setup.hidden = true;
    this.query = create("input", {
      id: "news-query",
      type: "search",
      maxlength: String(MAX_SEARCH),
      placeholder: "Haber başlığında ara…",
    });
    this.searchButton = create("button", { id: "news-search", type: "submit", class: "file-button" }, "Ara");
    this.searchForm = create(
      "form",
      { role: "search", "aria-label": "Haber ara", class: "news-search" },
      create("label", { for: "news-query", class: "visually-hidden" }, "Haber başlığında ara"),
      this.query,
      this.searchButton,
    );
    this.category = create("select", { id: "news-category" });
    this.configureButton = button("news-configure", "Konularımı düzenle");
    this.configureButton.hidden = true;
    this.refreshButton = button("news-refresh", "Yenile");
    this.followedRow = create("nav", { id: "news-followed", class: "news-followed", "aria-label": "Takip ettiğin konular" });
    this.followedRow.hidden = true;
    this.usage = create("p", { id: "news-usage", class: "news-usage" });
    this.usage.hidden = true;
    this.status = create("p", { id: "news-status", class: "news-status", "aria-live": "polite" });
    this.list = create("div", { id: "news-list", class: "news-list", "aria-label": "Haber sonuçları" });
    this.moreButton = button("news-more", "Daha fazla haber", "file-button");
    this.moreButton.hidden = true;
    root.replaceChildren(
      create("header", { class: "news-header" }, create("h2", {}, "Heraldo"), settingsButton),
      this.tariff,
      this.setup,
      this.searchForm,
      create(
        "div",
        { class: "news-filters" },
        create("label", { for: "news-category" }, "Konu"),
        this.category,
        this.configureButton,
        this.refreshButton,
      ),
      this.followedRow,
      this.usage,
      this.status,
      this.list,
      this.moreButton,
    );

    const signal = this.listening.signal;
    settingsButton.addEventListener("click", () => options.openSettings(), { signal });
    this.searchForm.addEventListener(
      "submit",
      (event) => {
        event.preventDefault();
        if (!this.loading) void this.load(0);
      },
      { signal },
    );
    this.query.addEventListener("input", () => (this.contextualSearch = null), { signal });
    this.category.addEventListener("change", () => void this.load(0), { signal });
    this.refreshButton.addEventListener("click", () => void this.reload(), { signal });
    this.moreButton.addEventListener(
      "click",
      () => {
        if (this.nextOffset !== null && !this.loading) void this.load(this.nextOffset);
      },
      { signal },
    );
    this.configureButton.addEventListener("click", () => this.editTopics(), { signal });
    this.topicSearch.addEventListener("input", () => this.renderChecklist(), { signal });
    this.saveTopicsButton.addEventListener("click", () => this.saveTopics(), { signal });
    this.renderControls();
  }

  dispose(): void {
    this.listening.abort();
  }

  /** After a close was called off: a load whose reply the close dropped no longer holds the controls. */
  resumeAfterCloseFailure(): void {
    if (this.options.isClosing()) return;
    if (this.droppedByClose) {
      this.droppedByClose = false;
      this.loading = false;
      this.setStatus("");
    }
    this.renderControls();
  }

  /** Called whenever the tab is shown; a search comes from the AI panel's news search. */
  open(search?: NewsSearch): void {
    if (search !== undefined) {
      this.contextualSearch = search.terms.length > 0 ? { terms: [...search.terms], languages: [...search.languages] } : null;
      this.query.value = search.terms.join(", ").slice(0, MAX_SEARCH);
      this.category.value = "";
      if (search.terms.length === 0 && this.accountScope !== "" && this.pendingTopics === null) {
        this.setStatus(NO_TERMS);
        this.query.focus();
        return;
      }
    }
    if (this.accountScope === "") {
      void this.reload(search === undefined);
    } else if (search !== undefined && this.pendingTopics === null) {
      void this.load(0);
    }
  }

  /** The account changed: everything of the old one is forgotten. */
  invalidateAccount(): void {
    this.generation += 1;
    this.loading = false;
    this.accountScope = "";
    this.topics = [];
    this.followed = new Set();
    this.items = [];
    this.nextOffset = null;
    this.search = "";
    this.contextualSearch = null;
    this.pendingTopics = null;
    this.enabled = false;
    this.usage.hidden = true;
    this.query.value = "";
    this.category.replaceChildren();
    this.list.replaceChildren();
    this.setStatus("");
    this.renderControls();
    if (!this.root.hidden) void this.reload();
  }

  async reload(preferFollowed = true): Promise<void> {
    if (this.options.isClosing() || this.loading) return;
    if (!this.options.signedIn()) {
      this.setStatus(NEWS_SIGN_IN);
      this.renderControls();
      return;
    }
    const ticket = ++this.generation;
    const previousTopic = this.category.value;
    const previousScope = this.accountScope;
    this.loading = true;
    this.setStatus("Haber konuları yükleniyor…");
    this.renderControls();
    try {
      const reply = await this.news.categories();
      if (!this.current(ticket)) return;
      const sameAccount = reply.accountScope === previousScope;
      this.accountScope = reply.accountScope;
      this.topics = reply.categories;
      this.followed = this.readFollowed();
      this.enabled = reply.tariffEnabled;
      this.fillSelector();
      const stillThere =
        previousTopic === FOLLOWED ? this.followed.size > 0 : this.topics.some((topic) => topic.slug === previousTopic);
      if (sameAccount && previousTopic !== "" && stillThere) {
        this.category.value = previousTopic;
      } else if (preferFollowed && this.followed.size > 0 && this.query.value.trim() === "") {
        this.category.value = FOLLOWED;
      } else {
        this.category.value = "";
      }
      this.loading = false;
      if (readStorage(TARIFF_CONSENT_PREFIX + this.accountScope) !== "1" || this.followed.size === 0) {
        this.setStatus(this.topics.length > 0 ? "" : NO_TOPICS);
        this.editTopics();
        return;
      }
      await this.load(0);
    } catch (error) {
      if (!this.current(ticket)) return;
      this.accountScope = "";
      this.items = [];
      this.topics = [];
      this.followed = new Set();
      this.category.replaceChildren();
      this.list.replaceChildren();
      this.nextOffset = null;
      this.setStatus(errorMessage(error));
      this.loading = false;
      this.renderControls();
    }
  }

  async load(offset = 0): Promise<void> {
    if (this.options.isClosing()) return;
    if (this.accountScope === "") {
      await this.reload(false);
      return;
    }
    if (this.pendingTopics !== null) return;
    if (!this.enabled) {
      this.setStatus(TARIFF_OFF);
      this.renderControls();
      return;
    }
    const q = this.query.value.trim();
    const category = this.category.value;
    if (offset > 0 && q !== this.search) return;
    const ticket = ++this.generation;
    this.loading = true;
    if (offset === 0) {
      this.items = [];
      this.list.replaceChildren();
      this.nextOffset = null;
      this.search = q;
    }
    this.setStatus("Haberler yükleniyor…");
    this.renderControls();
    try {
      const query: NewsQuery = this.contextualSearch !== null ? { ...this.contextualSearch } : q !== "" ? { q } : {};
      if (category === FOLLOWED) query.topics = [...this.followed];
      else if (category !== "") query.category = category;
      query.limit = PAGE_SIZE;
      query.offset = offset;
      const page = await this.news.list(query);
      if (!this.current(ticket)) return;
      const known = new Set(this.items.map((item) => item.id));
      this.items.push(...page.articles.filter((article) => !known.has(article.id)));
      this.nextOffset = page.nextOffset;
      this.setStatus(
        this.items.length > 0
          ? `${this.items.length} haber`
          : page.nextOffset === null
            ? "Özetli haber bulunamadı."
            : "Bu sayfada eşleşen özetli haber yok.",
      );
      const charged = page.usage.chargedPlinks !== 0 ? ` · Bu yükleme ${page.usage.chargedPlinks} Plinks` : "";
      this.usage.textContent = `${page.usage.summariesInCurrentBatch}/100 yeni özet${charged}`;
      this.usage.hidden = false;
      this.renderArticles();
    } catch (error) {
      if (this.current(ticket)) this.setStatus(errorMessage(error));
    } finally {
      if (this.current(ticket)) {
        this.loading = false;
        this.renderControls();
      }
    }
  }

  editTopics(): void {
    this.pendingTopics = new Set(this.followed);
    this.topicSearch.value = "";
    this.renderChecklist();
    this.renderControls();
    this.topicSearch.focus();
  }

  saveTopics(): void {
    const chosen = this.pendingTopics;
    if (this.accountScope === "" || chosen === null || chosen.size === 0 || this.loading) return;
    const slugs = this.topics.map((topic) => topic.slug).filter((slug) => chosen.has(slug));
    try {
      localStorage.setItem(PREFERENCE_PREFIX + this.accountScope, JSON.stringify(slugs));
      localStorage.setItem(TARIFF_CONSENT_PREFIX + this.accountScope, "1");
    } catch {
      this.setStatus(NOT_STORED);
      return;
    }
    this.followed = new Set(slugs);
    this.pendingTopics = null;
    this.fillSelector();
    this.category.value = this.query.value.trim() === "" ? FOLLOWED : "";
    this.renderControls();
    void this.load(0);
  }

  /** Whether the reply of `ticket` may change the panel: the newest load's, and no close under way. */
  private current(ticket: number): boolean {
    if (ticket !== this.generation) return false;
    if (!this.options.isClosing()) return true;
    this.droppedByClose = true;
    return false;
  }

  private setStatus(text: string): void {
    this.status.textContent = text;
  }

  /** The stored followed slugs that are still topics; anything unreadable counts as none. */
  private readFollowed(): Set<string> {
    const stored = readStorage(PREFERENCE_PREFIX + this.accountScope);
    if (stored === null || stored.length > MAX_STORED_PREFERENCE) return new Set();
    let parsed: unknown;
    try {
      parsed = JSON.parse(stored);
    } catch {
      return new Set();
    }
    if (!Array.isArray(parsed)) return new Set();
    const slugs = new Set(this.topics.map((topic) => topic.slug));
    return new Set(parsed.filter((slug): slug is string => typeof slug === "string" && slugs.has(slug)));
  }

  private fillSelector(): void {
    const entries = [option("", "Tüm konular")];
    if (this.followed.size > 0) entries.push(option(FOLLOWED, "Takip ettiklerim"));
    entries.push(...this.topics.map((topic) => option(topic.slug, topic.name)));
    this.category.replaceChildren(...entries);
  }

  private renderChecklist(): void {
    const pending = this.pendingTopics;
    if (pending === null) return;
    const needle = this.topicSearch.value.trim().toLocaleLowerCase("tr-TR");
    const shown = this.topics.filter((topic) => needle === "" || topic.name.toLocaleLowerCase("tr-TR").includes(needle));
    this.checklist.replaceChildren(
      ...shown.map((topic) => {
        const box = create("input", { type: "checkbox", value: topic.slug });
        box.checked = pending.has(topic.slug);
        box.addEventListener("change", () => {
          if (box.checked) pending.add(topic.slug);
          else pending.delete(topic.slug);
          this.renderControls();
        });
        return create("label", { class: "news-topic" }, box, topic.name);
      }),
    );
    this.renderControls();
  }

  private renderControls(): void {
    const choosing = this.pendingTopics !== null;
    const signedIn = this.options.signedIn();
    const noAccount = this.accountScope === "";
    this.setup.hidden = !choosing;
    this.saveTopicsButton.disabled = !choosing || this.pendingTopics!.size === 0;
    this.searchButton.disabled = noAccount || choosing || this.loading || !this.enabled;
    this.category.disabled = noAccount || choosing || this.loading || !this.enabled;
    this.refreshButton.disabled = choosing || this.loading || !signedIn;
    this.moreButton.hidden = this.nextOffset === null;
    this.moreButton.disabled = this.loading;
    this.configureButton.hidden = noAccount || choosing;
    this.configureButton.disabled = this.loading;
    this.list.hidden = choosing;
    const followedTopics = this.topics.filter((topic) => this.followed.has(topic.slug));
    this.followedRow.replaceChildren(
      ...followedTopics.map((topic) => {
        const topicButton = create("button", { type: "button", class: "news-topic-button" }, topic.name);
        topicButton.disabled = choosing || this.loading || !this.enabled;
        topicButton.setAttribute("aria-pressed", String(this.category.value === topic.slug));
        topicButton.addEventListener("click", () => {
          this.category.value = topic.slug;
          void this.load(0);
        });
        return topicButton;
      }),
    );
    this.followedRow.hidden = choosing || followedTopics.length === 0;
  }

  private renderArticles(): void {
    this.list.replaceChildren(...this.items.map((article) => this.card(article)));
  }

  private card(article: NewsArticle): HTMLElement {
    const date = article.publishedAt === null ? "" : dateFormat.format(new Date(article.publishedAt));
    const language = article.language !== undefined && isLanguageCode(article.language) ? languageLabel(article.language) : "";
    const credit = [article.sourceName, date, language].filter((part) => part !== "").join(" · ");
    const open = button(null, "Kaynağı aç ↗");
    const insert = button(null, "Penwise’a ekle", "file-button");
    const adapt = button(null, "Metne AI ile uyarla", "file-button");
    open.addEventListener("click", () => {
      if (this.options.isClosing()) return;
      this.news.openSource(article.id).catch((error: unknown) => this.setStatus(errorMessage(error)));
    });
    insert.addEventListener("click", () => {
      if (!this.options.isClosing() && !this.options.insert(article)) this.setStatus(NO_DOCUMENT);
    });
    adapt.addEventListener("click", () => {
      if (!this.options.isClosing() && !this.options.adapt(article)) this.setStatus(NO_DOCUMENT);
    });
    return create(
      "article",
      { class: "news-card" },
      create("p", { class: "news-credit" }, credit),
      create("h3", {}, article.title),
      create("p", { class: "news-summary" }, article.summary),
      create("footer", {}, open, insert, adapt),
    );
  }
}
