// The editor application: the rich-text editor over the page markup and the workspace of up to
// 100 documents it shows, one at a time. The application itself keeps the workspace, shows the
// active document, takes the editor's changes into it and runs the command gate; the behaviours
// it composes do the rest (autosave, the document list, the status line, the find bar, the close
// flush and the document commands). It reaches the back end only through the desktop API.
import Quill, { Delta, type Range } from "quill";

import { emptyAttribution, reconcileAttribution, type Attribution } from "../model/attribution/index.ts";
import type { SettingsView } from "../model/ai-types.ts";
import type { Document, DocumentEnvironment, DocumentOperation, Workspace } from "../model/document-codec.ts";
import { DOCUMENT_FORMAT_NAMES } from "../model/document-formats.ts";
import { INTERFACE_LANGUAGE, LANGUAGES, isTextLanguage } from "../model/languages.ts";
import { AIEditing, newsInsertion, type AIPanelLink } from "./ai-editing.ts";
import { AttributionView } from "./attribution-view.ts";
import { Autosave } from "./autosave.ts";
import { installCloseFlush } from "./close-flush.ts";
import { hideDeclarationContext } from "./declaration-context.ts";
import type { DesktopApi, HelpApi, NewsArticle } from "./desktop-api.ts";
import { loadDocumentProjection } from "./document-compatibility.ts";
import { DocumentCommands } from "./document-commands.ts";
import { DocumentList, documentName } from "./document-list.ts";
import { giveKeysBackAfterDropDowns } from "./drop-downs.ts";
import { element as $, option } from "./dom.ts";
import { EditingSession, isHighSurrogate, refusedChange, refusedPaste } from "./editing-session.ts";
import { textEdits } from "./editor/editor-text.ts";
import { registerAttributionHistory, type AttributionHistory } from "./editor/attribution-history.ts";
import { keepContentsInPieces, type EditorContents } from "./editor/contents-in-pieces.ts";
import { dropDraggedText, registerDraggableScroll } from "./editor/dragged-text.ts";
import { registerPageBreakFormat } from "./editor/editor-formats.ts";
import { keepChangesLinear } from "./editor/linear-changes.ts";
import { keepChildListsLinear } from "./editor/linear-children.ts";
import { selectFromMargin } from "./editor/margin-press.ts";
import { OUTDENT_BINDINGS } from "./editor/outdent-keys.ts";
import { readMarkupOffThread } from "./editor/markup-reader.ts";
import { registerPastedTextClipboard, type PastedTextClipboard } from "./editor/pasted-text.ts";
import { giveKeysBackAfterPickers, registerEditorTheme, showDefaultFormats } from "./editor/editor-theme.ts";
import { FindBar } from "./find-bar.ts";
import { InputOrder } from "./input-order.ts";
import { InstagramCardPanel } from "./instagram-card.ts";
import { OutputView } from "./output-view.ts";
import { BloggerPanel } from "./panels/blogger-panel.ts";
import { AIPanel } from "./panels/ai-panel.ts";
import { NewsPanel, type NewsSearch } from "./panels/news-panel.ts";
import { HelpPanel } from "./panels/help-panel.ts";
import { ReferencePanel, type TermTranslation, type TermTranslationRequest } from "./panels/reference-panel.ts";
import { SettingsPanel } from "./panels/settings-panel.ts";
import { mountUpdateSection, type UpdatePanel } from "./panels/update-panel.ts";
import { PageRuler } from "./ruler.ts";
import { shortcutLabel } from "./shortcuts.ts";
import { PAGE_RESTORED, SAVE_STATUS, StatusLine } from "./status.ts";
import { WELCOME_TEXT, WELCOME_TITLE } from "./welcome-document.ts";

const HISTORY_DELAY = 800;
const HISTORY_STEPS = 150;
// The AI panel's scope is read anew this long after the last change of text or selection: reading
// it takes the whole text, which must not happen on every keystroke of a long document.
const SCOPE_PAUSE = 250;
const MAX_TITLE = 200;

const NO_ACTIVE_DOCUMENT = "Açık belge bulunamadı.";
const INSERTION_TOO_LARGE = "Bu ek belgenin boyut sınırını aşıyor.";
const MAX_COMPOSED_LENGTH = 2_000_000;
const MAX_COMPOSED_OPERATIONS = 50_000;
const CONTENTS_REBUILT = "The editor's contents, its length and the page's text of the document disagreed; all were read anew from the editor's document.";

export type DesktopSection = "heraldo" | "penwise";

/** The place in the document where news articles go: the caret when the news section was entered. */
export interface NewsDestination {
  documentId: string;
  revision: number;
  insertionIndex: number;
}

export interface ApplicationOptions {
  environment: DocumentEnvironment;
  /** The platform string that decides how shortcuts are written. */
  platform?: string;
  /** The window loaded this page again after its page was lost: the writer is told at start. */
  pageRestored?: boolean;
}

/** The AI panel's term translation, which the reference panel's "Çeviri" hands its term to. */
export interface TermTranslator {
  translateTerm(request: TermTranslationRequest): Promise<TermTranslation>;
  cancelTermTranslation(requestId: string): Promise<void>;
}

export class EditorApplication {
  workspace: Workspace = { version: 1, activeId: "", documents: [] };
  ready = false;
  closing = false;
  loadingDocument = false;
  compatibilityBlocked = false;
  commandBusy = false;
  selectedRange: Range | null = null;
  currentSettings: SettingsView | undefined;

  readonly editor: Quill;
  readonly history: AttributionHistory;
  readonly ruler: PageRuler;
  readonly session = new EditingSession();
  /** The turns of the commands, the pastes and the keys held behind them. */
  readonly order = new InputOrder();
  readonly status: StatusLine;
  readonly autosave: Autosave;
  readonly documentList: DocumentList;
  readonly findBar: FindBar;
  readonly commands: DocumentCommands;
  readonly blogger: BloggerPanel | undefined;
  readonly instagramCard: InstagramCardPanel | undefined;
  /** The output view; the attribution view's "Çıktı görünümü" list chooses its mode. */
  readonly outputView: OutputView;
  readonly settingsPanel: SettingsPanel;
  /** The update section of the settings dialog. */
  readonly updates: UpdatePanel;
  readonly news: NewsPanel | undefined;
  newsDestination: NewsDestination | null = null;
  /** The AI panel's door for an article to adapt; it answers whether it took the article. */
  useNewsArticle: ((article: NewsArticle, destination: NewsDestination) => boolean) | null = null;
  readonly help: HelpPanel | undefined;
  readonly reference: ReferencePanel | undefined;
  /** Set by the AI panel; until then the reference panel cannot translate. */
  termTranslator: TermTranslator | undefined;
  /** The AI panel, once it is mounted (`attachAIPanel`). */
  aiPanel: AIPanelLink | undefined;
  /** The AI panel beside the page, opened by the toolbar's AI button. */
  readonly aiView: AIPanel;
  /** The snapshots AI requests are built from, the application of their results, and the contributions' actions. */
  readonly ai: AIEditing;
  readonly attributionView: AttributionView;
  private readonly contents: EditorContents;
  private readonly environment: DocumentEnvironment;
  private readonly pageRestored: boolean;
  private readonly disposers: (() => void)[] = [];

  constructor(
    readonly api: DesktopApi,
    options: ApplicationOptions,
  ) {
    this.environment = options.environment;
    this.pageRestored = options.pageRestored === true;
    labelShortcuts(options.platform ?? navigator.platform);
    fillSelects();
    copyElsevierGuidance();
    registerPageBreakFormat(Quill);
    registerEditorTheme(Quill);
    registerAttributionHistory(Quill);
    registerPastedTextClipboard(Quill);
    registerDraggableScroll(Quill);
    this.editor = new Quill($("editor"), {
      theme: "snow",
      placeholder: "İlk cümlenle başla…",
      formats: [...DOCUMENT_FORMAT_NAMES],
      modules: {
        toolbar: $("toolbar"),
        history: { delay: HISTORY_DELAY, maxStack: HISTORY_STEPS, userOnly: true },
        keyboard: { bindings: OUTDENT_BINDINGS },
      },
    });
    this.contents = keepContentsInPieces(this.editor);
    keepChildListsLinear(this.editor);
    keepChangesLinear(this.editor);
    this.editor.disable();
    this.editor.root.setAttribute("aria-label", "Belge metni");
    this.editor.root.spellcheck = true;
    labelPickers();
    this.ruler = new PageRuler($("page-ruler"), pageElement(), this.editor.root);
    this.history = this.editor.getModule("history") as AttributionHistory;
    this.history.attach({
      delay: HISTORY_DELAY,
      get: () => this.activeDocumentOrUndefined()?.attribution,
      setPending: (pending) => {
        this.session.pendingAttribution = pending;
      },
    });

    this.status = new StatusLine(() => this.compatibilityBlocked && this.ready);
    const incoming = {
      refused: (change: Delta) => this.session.refusedLines(change) ?? refusedPaste(change, this.editor.getLength()),
      refuse: (reason: string) => this.status.showMessage(reason, true),
    };
    (this.editor.getModule("clipboard") as PastedTextClipboard).attach({
      ...incoming,
      copy: (html, text) => void this.api.copyRichText(html, text).catch((error: unknown) => this.status.showError(error)),
      readPrimary: (withinMs) => this.api.readPrimarySelection(withinMs),
      shown: () => this.activeDocumentOrUndefined(),
      readMarkup: (html) => readMarkupOffThread(html),
      inTurn: (work, holdsKeys) => this.order.run(work, holdsKeys),
    });
    dropDraggedText(this.editor, incoming);
    selectFromMargin(this.editor, pageElement());
    this.autosave = new Autosave({
      store: (workspace) => api.saveWorkspace(workspace),
      workspace: () => this.workspace,
      ready: () => this.ready,
      beforeStore: () => this.checkEditor(),
      status: this.status,
      changed: () => this.outputView.refresh(),
    });
    this.outputView = new OutputView(this.editor, () =>
      this.ready && !this.compatibilityBlocked ? this.activeDocumentOrUndefined() : undefined);
    this.documentList = new DocumentList({
      workspace: () => this.workspace,
      select: (id) => void this.runCommand(() => this.switchDocument(id)),
    });
    this.findBar = new FindBar({
      editor: this.editor,
      history: this.history,
      text: () => this.session.text.toString(),
      ready: () => this.ready,
      editable: () => this.editable(),
      status: this.status,
      replaced: () => this.updateHistoryButtons(),
    });
    this.settingsPanel = new SettingsPanel(api, {
      isClosing: () => this.closing,
      onAccountConnected: () => this.selectDesktopSection("heraldo"),
      onChange: (settings) => this.settingsChanged(settings),
    });
    this.blogger = api.blogger === undefined ? undefined : new BloggerPanel(api.blogger);
    $("blogger-export-option").hidden = this.blogger === undefined;
    this.news =
      api.news === undefined
        ? undefined
        : new NewsPanel($("heraldo"), api.news, {
            openSettings: () => $("profile-toggle").click(),
            isClosing: () => this.closing,
            signedIn: () => this.signedIn(),
            insert: (article) => this.insertNewsArticle(article),
            adapt: (article) => this.adaptNewsArticle(article),
          });
    $("desktop-sections").hidden = this.news === undefined;
    const saveImage = api.saveInstagramImage;
    this.instagramCard = saveImage === undefined ? undefined : new InstagramCardPanel((bytes, title) => saveImage(bytes, title));
    $("instagram-image-export-option").hidden = this.instagramCard === undefined;
    this.disposers.push(() => this.outputView.dispose(), () => this.instagramCard?.dispose());
    this.commands = new DocumentCommands(api, this, this.status, this.blogger, this.instagramCard);
    const closeFlush = installCloseFlush(api, this, this.status);
    // After the close's listener for the back end's mark, which the hold must never take.
    const holding = new AbortController();
    this.order.holdKeys(window, holding.signal);
    this.disposers.push(() => holding.abort());
    this.updates = mountUpdateSection(this.settingsPanel.body, api, () => this.closing);
    this.settingsPanel.attachUpdateSection(this.updates);
    const stopUpdates = [
      api.onMenuAction((action) => {
        if (action === "updates") this.openSettings();
      }),
      api.onCloseAborted(() => {
        if (!this.closing) this.updates.refresh();
      }),
    ];
    this.disposers.push(() => stopUpdates.forEach((stop) => stop()));
    const notReady = () => this.closing || !this.ready;
    this.help = hasHelp(api) ? new HelpPanel(api, { isClosing: notReady }) : undefined;
    this.reference = hasHelp(api) ? this.referencePanel(api, notReady) : undefined;
    this.ai = new AIEditing(this.aiEditingHost(), shortcutLabel("Z", options.platform ?? navigator.platform));
    this.attributionView = this.mountAttributionView();
    this.aiView = this.mountAIPanel();
    this.installHandlers();
    const panels = [
      this.settingsPanel,
      this.updates,
      this.blogger,
      this.news,
      this.help,
      this.reference,
      this.ai,
      this.aiView,
      this.attributionView,
    ].filter((panel) => panel !== undefined);
    for (const behaviour of [this.status, this.autosave, this.documentList, this.findBar, this.commands, closeFlush, ...panels]) {
      this.disposers.push(() => behaviour.dispose());
    }
  }

  /** The "Profil ve ayarlar" dialog, with its update section brought up to date. */
  openSettings(): void {
    if (!this.ready || this.closing) return;
    this.settingsPanel.open();
    this.updates.refresh();
  }

  /** Mounts the AI panel: it gets the current settings and every later change of them. */
  attachAIPanel(panel: AIPanelLink): void {
    this.aiPanel = panel;
    if (this.currentSettings !== undefined) panel.setSettings(this.currentSettings);
  }

  /**
   * The AI panel, its toolbar button, the reference panel's translations and the news feed's
   * adaptations. Its scope follows the editor once typing pauses, and only while it shows.
   */
  private mountAIPanel(): AIPanel {
    const panel = new AIPanel(this.api, this.ai.panelHost(), $("workspace"));
    this.attachAIPanel(panel);
    this.termTranslator = panel;
    this.useNewsArticle = (article, destination) => panel.useNewsArticle(article, destination);
    const listening = new AbortController();
    const toggle = $<HTMLButtonElement>("ai-toggle");
    // The selection stays in the editor while the button is pressed.
    toggle.addEventListener("mousedown", (event) => event.preventDefault(), { signal: listening.signal });
    toggle.addEventListener(
      "click",
      () => {
        if (this.editable()) panel.toggle();
      },
      { signal: listening.signal },
    );
    let pending: ReturnType<typeof setTimeout> | undefined;
    const refresh = () => {
      clearTimeout(pending);
      if (panel.shown) pending = setTimeout(() => panel.refreshScope(), SCOPE_PAUSE);
    };
    this.editor.on("editor-change", refresh);
    $("document-language").addEventListener("change", refresh, { signal: listening.signal });
    this.disposers.push(() => {
      listening.abort();
      this.editor.off("editor-change", refresh);
      clearTimeout(pending);
    });
    return panel;
  }

  /** Stores a record changed outside the text's edits (declarations, presentation, colours). */
  storeAttribution(record: Attribution): void {
    if (!this.editable()) return;
    const doc = this.activeDocument();
    doc.attribution = record;
    doc.updatedAt = this.environment.now();
    this.autosave.schedule();
    this.attributionView.renderNow();
  }

  private aiEditingHost(): ConstructorParameters<typeof AIEditing>[0] {
    const app = this;
    return {
      editor: this.editor,
      history: this.history,
      session: this.session,
      get closing() {
        return app.closing;
      },
      get selectedRange() {
        return app.selectedRange;
      },
      get currentSettings() {
        return app.currentSettings;
      },
      get aiPanel() {
        return app.aiPanel;
      },
      hasNews: this.news !== undefined,
      editable: () => this.editable(),
      activeDocument: () => this.activeDocument(),
      revision: () => this.autosave.revision,
      now: () => this.environment.now(),
      storeAttribution: (record) => this.storeAttribution(record),
      showMessage: (message, isError) => this.status.showMessage(message, isError),
      updateHistoryButtons: () => this.updateHistoryButtons(),
      openSettings: () => this.openSettings(),
      hideAttributionTools: () => this.attributionView.hideTools(),
      openNews: (snapshot, search) => {
        if (!this.editable()) return;
        this.newsDestination = { documentId: snapshot.documentId, revision: snapshot.revision, insertionIndex: snapshot.insertionIndex };
        this.selectDesktopSection("heraldo", search);
      },
    };
  }

  /** The attribution view's word tools: the help panel gives way to the reference panel. */
  lookUp(text: string): void {
    this.help?.toggle(false);
    this.reference?.open(text);
  }

  private mountAttributionView(): AttributionView {
    return new AttributionView(this.editor, {
      document: () => (this.ready ? this.activeDocumentOrUndefined() : undefined),
      text: () => this.session.text.toString(),
      isClosing: () => this.closing || this.compatibilityBlocked,
      isBusy: () => this.aiPanel?.isBusy() ?? false,
      lookup: (text) => this.lookUp(text),
      outputView: (mode) => this.outputView.select(mode),
      changed: (record) => this.storeAttribution(record),
      regenerate: (id) => this.ai.regenerateContribution(id),
      revert: (id) => this.ai.revertContribution(id),
      editDeclaration: (id) => this.ai.showDeclaration(id),
      removeDeclaration: (id) => this.ai.removeDeclaration(id),
    });
  }

  private referencePanel(helpApi: HelpApi, isClosing: () => boolean): ReferencePanel {
    const app = this;
    return new ReferencePanel(helpApi, {
      isClosing,
      openHelp: () => this.help?.toggle(true),
      restoreFocus: () => this.editor.focus(),
      getLanguageContext: () => ({
        textLanguage: this.ready ? (this.activeDocumentOrUndefined()?.language ?? "auto") : "auto",
        environmentLanguage: INTERFACE_LANGUAGE,
      }),
      get translateTerm() {
        const translator = app.termTranslator;
        return translator === undefined ? undefined : (request: TermTranslationRequest) => translator.translateTerm(request);
      },
      get cancelTermTranslation() {
        const translator = app.termTranslator;
        return translator === undefined ? undefined : (requestId: string) => translator.cancelTermTranslation(requestId);
      },
    });
  }

  // ---------------------------------------------------------------------------------------------
  // Start-up

  async initialize(): Promise<void> {
    try {
      const loaded = await this.api.loadWorkspace();
      let mustStore = false;
      if (loaded !== null && loaded.documents.length > 0) {
        this.workspace = loaded;
        this.autosave.noteStored(loaded);
      } else {
        const welcome = this.freshDocument(true);
        this.workspace = { version: 1, activeId: welcome.id, documents: [welcome] };
        mustStore = true;
      }
      this.ready = true;
      this.displayActiveDocument();
      if (this.pageRestored) this.status.showMessage(PAGE_RESTORED);
      await this.readSettings();
      document.body.classList.remove("is-loading");
      this.status.setSaveStatus(SAVE_STATUS.saved);
      void this.updates.initialize();
      if (mustStore) {
        this.autosave.schedule();
        await this.autosave.flush();
      }
      // Entered after the first store, so that the place for news articles is the current one.
      if (this.signedIn()) this.selectDesktopSection("heraldo");
      this.caretToStart();
    } catch (error) {
      this.status.setSaveStatus(SAVE_STATUS.openFailed, "error");
      this.status.showError(error);
    }
  }

  /**
   * The writer's keys go into the document the start shows at once, at its start, as after a new or
   * an opened one. A start that shows the news feed leaves the caret alone, and so does one during
   * which the writer gave the focus to something else.
   */
  private caretToStart(): void {
    const focused = document.activeElement;
    if (!$("heraldo").hidden || !this.editable() || (focused !== null && focused !== document.body)) return;
    this.editor.setSelection(0, 0);
  }

  freshDocument(welcome = false): Document {
    const now = this.environment.now();
    return {
      id: this.environment.newId(),
      title: welcome ? WELCOME_TITLE : "",
      delta: { ops: [{ insert: welcome ? WELCOME_TEXT : "\n" }] },
      createdAt: now,
      updatedAt: now,
      origin: "created",
      language: INTERFACE_LANGUAGE,
      attribution: emptyAttribution(),
    };
  }

  /** Stops every behaviour's listeners and timers. */
  dispose(): void {
    for (const dispose of this.disposers.splice(0)) dispose();
  }

  // ---------------------------------------------------------------------------------------------
  // Documents

  activeDocument(): Document {
    const doc = this.activeDocumentOrUndefined();
    if (doc === undefined) throw new Error(NO_ACTIVE_DOCUMENT);
    return doc;
  }

  private activeDocumentOrUndefined(): Document | undefined {
    return this.workspace.documents.find((doc) => doc.id === this.workspace.activeId);
  }

  displayActiveDocument(): void {
    const doc = this.activeDocument();
    this.loadingDocument = true;
    this.editor.disable();
    this.compatibilityBlocked = true;
    this.compatibilityBlocked = !loadDocumentProjection(this.editor, doc.delta);
    this.session.open(this.editor.getText());
    const needsAttribution = !this.compatibilityBlocked && doc.attribution === undefined;
    if (needsAttribution) doc.attribution = emptyAttribution();

    const title = $<HTMLInputElement>("document-title");
    const language = $<HTMLSelectElement>("document-language");
    title.value = doc.title;
    language.value = doc.language ?? "auto";
    this.applyEditability();
    $("document-compatibility").hidden = !this.compatibilityBlocked;
    // A lookup made in another document does not belong to this one.
    this.reference?.hide();
    this.applyLanguage(doc);

    this.history.clear();
    this.selectedRange = null;
    showDefaultFormats(this.editor);
    $<HTMLButtonElement>("ai-declaration-button").disabled = true;
    hideDeclarationContext();

    this.loadingDocument = false;
    if (!this.closing && !this.compatibilityBlocked) this.editor.enable();
    this.documentList.render();
    this.outputView.refresh();
    this.updateTitles();
    this.status.showCounts(this.session.counts);
    this.updateHistoryButtons();
    this.findBar.refresh(false);
    if (this.aiView.shown) this.aiView.refreshScope();
    $("page-scroll").scrollTop = 0;
    this.attributionView.render();
    if (needsAttribution) this.autosave.schedule();
  }

  async switchDocument(id: string): Promise<void> {
    if (id === this.workspace.activeId) return;
    await this.flushWorkspace();
    this.workspace.activeId = id;
    this.displayActiveDocument();
    this.autosave.schedule();
    // The writer types on in the chosen document, at its start, not on its entry in the list.
    if (this.editable()) this.editor.setSelection(0, 0);
  }

  /** New and opened documents enter at the front of the list. */
  addDocument(doc: Document): void {
    this.workspace.documents.unshift(doc);
    this.workspace.activeId = doc.id;
    this.displayActiveDocument();
    this.autosave.schedule();
  }

  flushWorkspace(): Promise<void> {
    return this.autosave.flush();
  }

  inTurn(work: () => void): Promise<void> {
    return this.order.run(work);
  }

  settle(): Promise<void> {
    return this.autosave.settle();
  }

  storeFailureRun(): number {
    return this.autosave.failureRun;
  }

  everyChangeKept(): boolean {
    return this.autosave.everyChangeKept(this.workspace);
  }

  savedToFile(doc: Document): void {
    this.autosave.noteSavedToFile(doc);
  }

  showFind(): void {
    this.findBar.show();
  }

  /** Title field, language select and AI toggle follow the document's editability; the toolbar too. */
  private applyEditability(): void {
    const locked = this.closing || this.compatibilityBlocked;
    $<HTMLInputElement>("document-title").disabled = locked;
    $<HTMLSelectElement>("document-language").disabled = locked;
    $<HTMLButtonElement>("ai-toggle").disabled = locked;
    $("toolbar").inert = locked;
  }

  private applyLanguage(doc: Document): void {
    const language = doc.language === undefined || doc.language === "auto" ? "" : doc.language;
    this.editor.root.lang = language;
    $("document-title").lang = language;
    this.reference?.refreshLanguageContext();
  }

  // ---------------------------------------------------------------------------------------------
  // Editing

  private installHandlers(): void {
    const listening = new AbortController();
    const signal = listening.signal;
    const textChange = (change: Delta, oldContents: Delta) => this.takeTextChange(change, oldContents);
    const selectionChange = (range: Range | null) => {
      if (range !== null) this.selectedRange = range;
      if (range !== null && range.length > 0) this.attributionView.focusSelection(range);
      $<HTMLButtonElement>("ai-declaration-button").disabled = !(this.selectedRange !== null && this.selectedRange.length > 0);
    };
    // The editor moves the caret over typed text and across its own changes silently, after it
    // has announced the change: the caret AI results and news articles go to follows every move.
    const caretMoved = (eventName: string, range: Range | null) => {
      if (eventName === "selection-change" && range !== null) this.selectedRange = range;
    };
    this.editor.on("text-change", textChange);
    this.editor.on("selection-change", selectionChange);
    this.editor.on("editor-change", caretMoved);
    $("help-toggle").addEventListener(
      "click",
      () => {
        this.reference?.hide();
        this.help?.toggle();
      },
      { signal },
    );
    this.disposers.push(() => {
      listening.abort();
      this.editor.off("text-change", textChange);
      this.editor.off("selection-change", selectionChange);
      this.editor.off("editor-change", caretMoved);
    });

    $("heraldo-tab").addEventListener("click", () => this.selectDesktopSection("heraldo"), { signal });
    $("penwise-tab").addEventListener("click", () => this.selectDesktopSection("penwise"), { signal });
    $("desktop-sections").addEventListener(
      "keydown",
      (event) => {
        const onNews = $("heraldo-tab").getAttribute("aria-selected") === "true";
        const chosen: Record<string, DesktopSection> = {
          ArrowLeft: onNews ? "penwise" : "heraldo",
          ArrowRight: onNews ? "penwise" : "heraldo",
          Home: "heraldo",
          End: "penwise",
        };
        const section = chosen[event.key];
        if (section === undefined) return;
        event.preventDefault();
        this.selectDesktopSection(section);
        $(section === "heraldo" ? "heraldo-tab" : "penwise-tab").focus();
      },
      { signal },
    );

    const title = $<HTMLInputElement>("document-title");
    title.addEventListener(
      "input",
      () => {
        if (!this.editable()) return;
        const doc = this.activeDocument();
        doc.title = cutUtf16(title.value, MAX_TITLE);
        doc.updatedAt = this.environment.now();
        this.documentList.updateActive(doc, this.session.text);
        this.updateTitles();
        this.autosave.schedule();
      },
      { signal },
    );
    title.addEventListener(
      "keydown",
      (event) => {
        if (event.key !== "Enter") return;
        event.preventDefault();
        this.editor.focus();
      },
      { signal },
    );

    $("profile-toggle").addEventListener("click", () => this.openSettings(), { signal });
    giveKeysBackAfterDropDowns([$("file-actions"), $("format-bar")], (dropDown) => this.giveKeysBack(dropDown), signal);
    giveKeysBackAfterPickers(this.editor, (label) => this.giveKeysBack(label), signal);
    // A closed dialog gives the focus back to what had it before; where that has gone (a button that
    // hid itself as the dialog opened), the focus is left nowhere or in the closed dialog, and the
    // keys go to the document.
    document.addEventListener(
      "close",
      (event) => {
        const dialog = event.target;
        const focused = document.activeElement;
        if (!(dialog instanceof HTMLDialogElement)) return;
        if (focused === null || focused === document.body || dialog.contains(focused)) this.giveKeysBack();
      },
      { signal, capture: true },
    );

    const language = $<HTMLSelectElement>("document-language");
    language.addEventListener(
      "change",
      () => {
        if (!this.editable() || !isTextLanguage(language.value)) return;
        const doc = this.activeDocument();
        doc.language = language.value;
        doc.updatedAt = this.environment.now();
        this.applyLanguage(doc);
        this.autosave.schedule();
      },
      { signal },
    );
  }

  /**
   * The writer's keys go to the document at its caret once `control` has done its work; where the
   * document takes none, they at least leave the control.
   */
  private giveKeysBack(control?: HTMLElement): void {
    if (this.editable()) this.editor.focus();
    else control?.blur();
  }

  keysBackFrom(control: HTMLElement): void {
    const focused = document.activeElement;
    if (focused === control || focused === null || focused === document.body) this.giveKeysBack(control);
  }

  /** Ready, with an editable document shown and no close under way. */
  editable(): boolean {
    return this.ready && !this.loadingDocument && !this.closing && !this.compatibilityBlocked;
  }

  private takeTextChange(change: Delta, oldContents: Delta): void {
    if (!this.editable()) return;
    const contents = this.editor.getContents();
    const refusal =
      refusedChange(contents as { ops: Record<string, unknown>[] }, this.editor.getLength()) ?? this.session.refusedEdits(change);
    if (refusal !== undefined) {
      // Taking back the change alone: the rest of a long document is not loaded anew.
      this.editor.updateContents(change.invert(oldContents), "silent");
      this.history.clear();
      this.status.showMessage(refusal, true);
      this.updateHistoryButtons();
      return;
    }
    const doc = this.activeDocument();
    this.session.take(doc, change, contents.ops as DocumentOperation[], this.environment.now());
    this.history.afterChange();
    this.autosave.schedule();
    this.showTextChange(doc);
  }

  /** Counts, matches, undo and redo, and the list entry follow the document's new text. */
  private showTextChange(doc: Document): void {
    this.status.showCounts(this.session.counts);
    this.findBar.refresh(false);
    // At once, not on the next frame: the native menu's undo clicks the button only while it is
    // enabled, and may come before a frame does.
    this.updateHistoryButtons();
    this.documentList.updateActive(doc, this.session.text);
    this.attributionView.render();
  }

  /**
   * Before each store: the editor's contents, its length and the text the session follows must
   * agree. Should they ever not, the contents are read anew from the editor's document, the
   * document and its text from them, and the undo history, built on the old contents, is dropped.
   * True when the document was read anew.
   */
  private checkEditor(): boolean {
    if (this.loadingDocument || this.compatibilityBlocked) return false;
    if (this.session.agreesWith(this.contents.kept(), this.editor.getLength())) return false;
    console.error(CONTENTS_REBUILT);
    this.contents.rebuild();
    const doc = this.activeDocument();
    this.session.reread(doc, this.editor.getText(), this.editor.getContents().ops as DocumentOperation[]);
    this.history.clear();
    this.showTextChange(doc);
    return true;
  }

  // ---------------------------------------------------------------------------------------------
  // Sections and the news feed

  /** The stored settings, read once when the page starts; a failed read counts as signed out. */
  private async readSettings(): Promise<void> {
    try {
      await this.settingsPanel.initialize();
    } catch (error) {
      this.status.showError(error);
    }
  }

  /** The news feed forgets what it knew of an account that is no longer the one signed in. */
  private settingsChanged(settings: SettingsView): void {
    const before = this.currentSettings?.account;
    this.currentSettings = settings;
    this.aiPanel?.setSettings(settings);
    if (before?.email !== settings.account?.email || before?.expiresAt !== settings.account?.expiresAt) {
      this.news?.invalidateAccount();
    }
  }

  signedIn(): boolean {
    const account = this.currentSettings?.account;
    return account !== undefined && account.expiresAt * 1000 > Date.parse(this.environment.now());
  }

  selectDesktopSection(section: DesktopSection, search?: NewsSearch): void {
    if (this.closing || !this.ready || this.news === undefined) return;
    const heraldo = $("heraldo");
    if (section === "heraldo" && search === undefined && heraldo.hidden) this.newsDestination = this.caretDestination();
    for (const [tab, chosen] of [
      ["heraldo-tab", section === "heraldo"],
      ["penwise-tab", section === "penwise"],
    ] as const) {
      $(tab).setAttribute("aria-selected", String(chosen));
      $(tab).tabIndex = chosen ? 0 : -1;
    }
    for (const id of ["format-bar", "workspace", "file-actions"]) $(id).hidden = section === "heraldo";
    if (section === "heraldo") this.hideEditorTools();
    heraldo.hidden = section !== "heraldo";
    this.updateTitles();
    if (section === "heraldo") this.news.open(search);
    else this.outputView.refresh();
  }

  /** The editor's floating tools stand over the page: with the editor section gone, they go too. */
  private hideEditorTools(): void {
    this.attributionView.hide();
    this.attributionView.panel.close();
    this.reference?.hide();
    hideDeclarationContext();
  }

  showEditor(): void {
    this.selectDesktopSection("penwise");
  }

  private caretDestination(): NewsDestination | null {
    if (!this.editable()) return null;
    const end = this.selectedRange === null ? 0 : this.selectedRange.index + this.selectedRange.length;
    return {
      documentId: this.workspace.activeId,
      revision: this.autosave.revision,
      insertionIndex: Math.min(end, Math.max(this.editor.getLength() - 1, 0)),
    };
  }

  private currentDestination(): NewsDestination | null {
    const destination = this.newsDestination;
    if (destination === null || !this.editable()) return null;
    if (destination.documentId !== this.workspace.activeId || destination.revision !== this.autosave.revision) return null;
    return destination;
  }

  /** The summary, its source line as a link to the article, and the article's citation. */
  insertNewsArticle(article: NewsArticle): boolean {
    const destination = this.currentDestination();
    if (destination === null || this.aiPanel?.isBusy() === true) return false;
    try {
      const summary = article.summary.trim().replace(/\r\n?/g, "\n");
      const { change, caret } = newsInsertion(this.session.text.toString(), destination.insertionIndex, summary, article);
      const composed = this.editor.getContents().compose(change);
      if (composed.length() > MAX_COMPOSED_LENGTH || composed.ops.length > MAX_COMPOSED_OPERATIONS) {
        throw new Error(INSERTION_TOO_LARGE);
      }
      const doc = this.activeDocument();
      const newText = this.session.text.withEdits(textEdits(change.ops));
      const attribution = reconcileAttribution(doc.attribution ?? emptyAttribution(), this.session.text, newText, change);
      this.selectDesktopSection("penwise");
      return this.ai.commitAIChange(change, attribution, caret, article);
    } catch (error) {
      this.selectDesktopSection("penwise");
      this.status.showError(error);
      return false;
    }
  }

  private adaptNewsArticle(article: NewsArticle): boolean {
    const destination = this.currentDestination();
    if (destination === null || this.useNewsArticle === null) return false;
    this.selectDesktopSection("penwise");
    return this.useNewsArticle(article, destination);
  }

  // ---------------------------------------------------------------------------------------------
  // Display

  /** The panels' own part of a window close: no secret left in the page, no action running. */
  async preparePanels(): Promise<void> {
    await Promise.allSettled([
      this.settingsPanel.prepareClose(),
      this.aiPanel?.prepareClose(),
      this.help?.prepareClose(),
      this.reference?.prepareClose(),
      this.updates.prepareClose(),
    ]);
  }

  resumePanels(): void {
    this.settingsPanel.resumeAfterCloseFailure();
    this.aiPanel?.resumeAfterCloseFailure();
    this.help?.resumeAfterCloseFailure();
    this.news?.resumeAfterCloseFailure();
  }

  updateTitles(): void {
    const name = $("heraldo").hidden ? documentName(this.activeDocument()) : "Heraldo";
    $("window-document").textContent = name;
    document.title = `${name} — ${this.news === undefined ? "Penwise" : "Morvane"}`;
  }

  updateHistoryButtons(): void {
    const locked = this.closing || this.compatibilityBlocked;
    $<HTMLButtonElement>("undo").disabled = locked || this.history.stack.undo.length === 0;
    $<HTMLButtonElement>("redo").disabled = locked || this.history.stack.redo.length === 0;
  }

  // ---------------------------------------------------------------------------------------------
  // Commands

  /**
   * Runs `callback` in its turn: after the commands, pastes and keys given before it, each in its
   * document, and before those given after it, which go where it leads; keys wait for it unless it
   * `holdsKeys` not. A close that locked the window meanwhile takes its place.
   */
  runCommand(callback: () => unknown, holdsKeys = true): Promise<void> {
    if (!this.ready || this.closing) return Promise.resolve();
    return this.order.run(async () => {
      if (this.closing) return;
      this.commandBusy = true;
      try {
        await callback();
      } catch (error) {
        this.status.showError(error);
      } finally {
        this.commandBusy = false;
      }
    }, holdsKeys);
  }
}

/** At most `limit` UTF-16 units, never ending inside a surrogate pair. */
/** The help and reference panels need all six of the host's help and reference members. */
function hasHelp(api: DesktopApi): api is DesktopApi & HelpApi {
  return (
    api.askHelp !== undefined &&
    api.cancelHelp !== undefined &&
    api.lookupReference !== undefined &&
    api.cancelReference !== undefined &&
    api.openReference !== undefined &&
    api.openReferenceLicense !== undefined
  );
}

function cutUtf16(text: string, limit: number): string {
  if (text.length <= limit) return text;
  const end = isHighSurrogate(text.charCodeAt(limit - 1)) ? limit - 1 : limit;
  return text.slice(0, end);
}

function pageElement(): HTMLElement {
  const page = $("editor").closest<HTMLElement>(".page");
  if (page === null) throw new Error("Eksik arayüz öğesi: page");
  return page;
}

function labelShortcuts(platform: string): void {
  for (const control of document.querySelectorAll<HTMLElement>("[data-shortcut]")) {
    control.title = `${control.title} · ${shortcutLabel(control.dataset["shortcut"]!, platform)}`;
  }
}

/** Every place that names the Elsevier policy shows the same guidance, kept once in its template. */
function copyElsevierGuidance(): void {
  const template = $<HTMLTemplateElement>("elsevier-guidance-template");
  for (const place of document.querySelectorAll<HTMLElement>("[data-elsevier-guidance]")) {
    place.replaceChildren(template.content.cloneNode(true));
  }
}

function fillSelects(): void {
  const language = $<HTMLSelectElement>("document-language");
  language.replaceChildren(option("auto", "Otomatik"), ...LANGUAGES.map((entry) => option(entry.code, entry.label)));
  const toolbar = $("toolbar");
  const font = toolbar.querySelector<HTMLSelectElement>("select.ql-font");
  const size = toolbar.querySelector<HTMLSelectElement>("select.ql-size");
  if (font === null || size === null) throw new Error("Eksik arayüz öğesi: toolbar");
  font.replaceChildren(option("", "Varsayılan"), option("serif", "Serif"), option("monospace", "Eş aralıklı"));
  size.replaceChildren(option("small", "Küçük"), option("", "Normal"), option("large", "Büyük"), option("huge", "Çok büyük"));
  // Where the text lacks a format, the editor's toolbar shows the option whose `selected` attribute
  // marks it as the default, not the option chosen at the moment: the attribute goes on the empty
  // one, as on the paragraph picker's default in the page itself.
  for (const select of [font, size]) {
    for (const entry of select.options) entry.defaultSelected = entry.value === "";
  }
}

// The snow theme turns the selects into pickers; their labels must follow.
function labelPickers(): void {
  const toolbar = $("toolbar");
  const labels: [string, string][] = [
    ["ql-font", "Yazı tipi"],
    ["ql-size", "Yazı boyutu"],
    ["ql-header", "Paragraf biçimi"],
  ];
  for (const [name, label] of labels) {
    const picker = toolbar.querySelector(`.ql-picker.${name}`);
    picker?.querySelector(".ql-picker-label")?.setAttribute("aria-label", label);
    for (const item of picker?.querySelectorAll<HTMLElement>(".ql-picker-item") ?? []) {
      const text = item.dataset["label"] ?? item.textContent ?? "";
      if (text !== "") item.setAttribute("aria-label", text);
    }
  }
}

/** Builds the application on the page and loads the workspace; called once by the entry module. */
export function startApplication(api: DesktopApi, options: ApplicationOptions): EditorApplication {
  const application = new EditorApplication(api, options);
  void application.initialize();
  return application;
}
