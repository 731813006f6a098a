// The editor application: the rich-text editor over the page markup, the autosaved workspace of
// up to 100 documents, the document list and status lines, the command gate and the page's part
// of the close handshake. It reaches the back end only through the desktop bridge.
import Quill, { Delta, type Range } from "quill";
import type History from "quill/modules/history";

import {
  emptyAttribution,
  reconcileAttribution,
  type Attribution,
  type ReadableText,
  type AttributionToken,
  type Contribution,
} from "../model/attribution/index.ts";
import type { DesktopApi, MenuAction } from "../desktop/desktop-bridge.ts";
import type { Document, DocumentEnvironment, DocumentOperation, Workspace } from "../model/document-codec.ts";
import { DOCUMENT_FORMAT_NAMES } from "../model/document-formats.ts";
import { INTERFACE_LANGUAGE, LANGUAGES, isTextLanguage } from "../model/languages.ts";
import { attachAttributionHistory, type AttributionHistory, type PendingAttribution } from "./attribution-history.ts";
import { loadDocumentProjection } from "./document-compatibility.ts";
import { findLiteralMatches, planLiteralReplace, type FindMatch } from "./find-replace.ts";
import { element as $, errorMessage, option } from "./dom.ts";
import { EditorText, textEdits } from "./editor/editor-text.ts";
import { registerPageBreakFormat } from "./editor/editor-formats.ts";
import { registerEditorTheme } from "./editor/editor-theme.ts";
import { PageRuler } from "./ruler.ts";
import { shortcutLabel } from "./shortcuts.ts";
import { followTextNodeEdits } from "./editor/text-node-edits.ts";

export const MAX_TEXT_LENGTH = 2_000_000;
export const MAX_DOCUMENTS = 100;
export const AUTOSAVE_DELAY = 250;
const MAX_DOCUMENT_OPERATIONS = 50_000;
const HISTORY_DELAY = 800;
const HISTORY_STEPS = 150;
const MAX_TITLE = 200;
const PREVIEW_LENGTH = 64;

const WELCOME_TITLE = "İlk sayfa";
const WELCOME_TEXT =
  "Bir düşünceyi yazıya dökmek, ona biraz daha yakından bakmanın bir yolu.\n\n" +
  "Burada yeni bir metne başlayabilir, bir dosya açabilir ya da bu sayfayı kendi sözcüklerinle değiştirebilirsin.\n";
const UNTITLED = "Başlıksız belge";
const EMPTY_PREVIEW = "Henüz bir şey yazılmadı";
const NO_ACTIVE_DOCUMENT = "Açık belge bulunamadı.";
const LINK_REFUSED = "Bağlantı adresi https://, http:// veya mailto: ile başlamalı.";
const CHANGE_REFUSED =
  "Belge yalnızca metin içerebilir ve 2 milyon karakteri aşamaz. Çok yoğun biçimlendirmeyi de azaltmayı deneyebilirsin.";
const CLOSE_ABORTED = "Kapatma veya güncelleme tamamlanamadı. Belgen açık kaldı.";
const FAILED_PREFIX = "İşlem tamamlanamadı. ";
const DOCUMENT_LIMIT = "Bu ilk sürümde en fazla 100 belge saklanabilir. Mevcut belgelerinden birini kullanabilirsin.";
const FILE_SAVED = "Dosya kaydedildi.";
const ALREADY_REPLACED = "Eşleşen metin zaten bu şekilde; değişiklik yapılmadı.";
const NO_RESULTS = "Sonuç yok";

export const SAVE_STATUS = Object.freeze({
  opening: "Açılıyor…",
  openFailed: "Açılamadı",
  pending: "Kaydediliyor…",
  saved: "Bu bilgisayara kaydedildi",
  failed: "Kaydedilemedi",
  readOnly: "Salt okunur · aslı korunuyor",
});

export type SaveState = "saved" | "pending" | "error";

const ALLOWED_LINK = /^(?:https:\/\/|http:\/\/|mailto:)/i;
const grouping = new Intl.NumberFormat("tr-TR");

export function documentName(doc: Pick<Document, "title">): string {
  const title = doc.title.trim();
  return title === "" ? UNTITLED : title;
}

function plainText(ops: readonly DocumentOperation[]): string {
  let text = "";
  for (const op of ops) text += op.insert;
  return text;
}

export function documentPreview(doc: Pick<Document, "delta">): string {
  const preview = plainText(doc.delta.ops).replace(/\s+/g, " ").trim().slice(0, PREVIEW_LENGTH);
  return preview === "" ? EMPTY_PREVIEW : preview;
}

export interface TextCounts {
  words: number;
  characters: number;
}

/** Words are the pieces of the trimmed text between runs of white space; characters are code points. */
export function textCounts(text: string): TextCounts {
  return countsBetween(text, 0, text.length);
}

// Each unit's share depends only on itself and the unit before it: a character unless it is the
// low half of a pair, a word when it starts a run of non-space units.
function countsBetween(text: ReadableText, from: number, to: number): TextCounts {
  let words = 0;
  let characters = 0;
  let previous = from > 0 ? text.charCodeAt(from - 1) : 0x20;
  for (let i = from; i < to; i += 1) {
    const unit = text.charCodeAt(i);
    if (unit < 0xdc00 || unit > 0xdfff || i === 0 || !isHighSurrogate(previous)) characters += 1;
    if (!isSpace(unit) && (i === 0 || isSpace(previous))) words += 1;
    previous = unit;
  }
  return { words, characters };
}

/**
 * The counts of `newText` from those of `oldText` when `change` made one edit: only the edited
 * units and the one after them can count differently. Changes with several edits are counted anew.
 */
export function countsAfterChange(counts: TextCounts, oldText: ReadableText, newText: ReadableText, change: Delta): TextCounts {
  const edits = textEdits(change.ops);
  if (edits.length === 0) return counts;
  if (edits.length > 1) return textCounts(newText.toString());
  const edit = edits[0]!;
  const before = countsBetween(oldText, edit.start, Math.min(oldText.length, edit.end + 1));
  const after = countsBetween(newText, edit.start, Math.min(newText.length, edit.start + edit.insert.length + 1));
  return {
    words: counts.words - before.words + after.words,
    characters: counts.characters - before.characters + after.characters,
  };
}

function isHighSurrogate(unit: number): boolean {
  return unit >= 0xd800 && unit <= 0xdbff;
}

// The white space of the pattern language's \s, tested by code unit so that counting a large
// document allocates nothing.
function isSpace(unit: number): boolean {
  if (unit <= 0x20) return unit === 0x20 || (unit >= 0x09 && unit <= 0x0d);
  if (unit < 0xa0) return false;
  return (
    unit === 0xa0 ||
    unit === 0x1680 ||
    (unit >= 0x2000 && unit <= 0x200a) ||
    unit === 0x2028 ||
    unit === 0x2029 ||
    unit === 0x202f ||
    unit === 0x205f ||
    unit === 0x3000 ||
    unit === 0xfeff
  );
}

/** Why a change of the editor's contents cannot be taken into a document, or undefined when it can. */
export function refusedChange(contents: { ops: readonly Record<string, unknown>[] }, length: number): string | undefined {
  if (length > MAX_TEXT_LENGTH || contents.ops.length > MAX_DOCUMENT_OPERATIONS) return CHANGE_REFUSED;
  let badLink = false;
  for (const op of contents.ops) {
    if (typeof op["insert"] !== "string") return CHANGE_REFUSED;
    const attributes = op["attributes"] as Record<string, unknown> | undefined;
    if (attributes === undefined || !("link" in attributes)) continue;
    const link = attributes["link"];
    if (typeof link !== "string" || !ALLOWED_LINK.test(link)) badLink = true;
  }
  return badLink ? LINK_REFUSED : undefined;
}

/**
 * The record an undo or redo step returns to: the step's snapshot, with the declarations the
 * user made meanwhile kept as they now are and every contribution the snapshot does not know
 * carried along (generated text it does not know collapses to nothing).
 */
export function restoreAttribution(snapshot: Attribution | undefined, current: Attribution): Attribution {
  const target = snapshot ?? emptyAttribution();
  const declared = new Map<string, Contribution>();
  for (const contribution of current.contributions) {
    if (contribution.kind === "declared") declared.set(contribution.id, contribution);
  }
  const contributions: Contribution[] = [];
  for (const contribution of target.contributions) {
    if (contribution.kind !== "declared") contributions.push(contribution);
    else {
      const kept = declared.get(contribution.id);
      if (kept !== undefined) contributions.push(kept);
    }
  }
  const known = new Set(contributions.map((contribution) => contribution.id));
  for (const contribution of current.contributions) {
    if (!known.has(contribution.id)) contributions.push(contribution);
  }
  const tokens: AttributionToken[] = target.tokens.filter((token) => known.has(token.contributionId));
  for (const token of current.tokens) {
    if (known.has(token.contributionId)) continue;
    tokens.push(declared.has(token.contributionId) ? token : { ...token, end: token.start });
  }
  const restored: Attribution = {
    ...target,
    contributions,
    tokens,
    presentation: current.presentation,
    disclosure: current.disclosure,
  };
  if (current.modelColors !== undefined) restored.modelColors = current.modelColors;
  return restored;
}

export interface ApplicationOptions {
  environment: DocumentEnvironment;
  /** The platform string that decides how shortcuts are written. */
  platform?: string;
}

type ControlElement = HTMLButtonElement | HTMLInputElement | HTMLSelectElement | HTMLTextAreaElement;

export class EditorApplication {
  workspace: Workspace = { version: 1, activeId: "", documents: [] };
  ready = false;
  closing = false;
  loadingDocument = false;
  compatibilityBlocked = false;
  commandBusy = false;
  saveTimer: ReturnType<typeof setTimeout> | undefined;
  revision = 0;
  persistedRevision = 0;
  saveQueue: Promise<void> = Promise.resolve();
  selectedRange: Range | null = null;
  transactionAttribution: Attribution | undefined;
  historyAttribution: PendingAttribution | undefined;
  findMatches: FindMatch[] = [];
  currentMatch = -1;

  readonly editor: Quill;
  readonly history: History;
  readonly attributionHistory: AttributionHistory;
  readonly ruler: PageRuler;
  private readonly environment: DocumentEnvironment;
  private restoreAfterClose: (() => void) | undefined;
  // The active document's plain text as the editor holds it, so that a change need not read the
  // whole editor back.
  private activeText = EditorText.of("\n");
  // The counts of `activeText`, final line break included.
  private counts: TextCounts = { words: 0, characters: 1 };

  constructor(
    readonly api: DesktopApi,
    options: ApplicationOptions,
  ) {
    this.environment = options.environment;
    labelShortcuts(options.platform ?? navigator.platform);
    fillSelects();
    registerPageBreakFormat(Quill);
    registerEditorTheme(Quill);
    this.editor = new Quill($("editor"), {
      theme: "snow",
      placeholder: "İlk cümlenle başla…",
      formats: [...DOCUMENT_FORMAT_NAMES],
      modules: {
        toolbar: $("toolbar"),
        history: { delay: HISTORY_DELAY, maxStack: HISTORY_STEPS, userOnly: true },
      },
    });
    followTextNodeEdits(this.editor);
    this.editor.disable();
    this.editor.root.setAttribute("aria-label", "Belge metni");
    this.editor.root.spellcheck = true;
    labelPickers();
    this.ruler = new PageRuler($("page-ruler"), pageElement(), this.editor.root);
    this.history = this.editor.getModule("history") as History;
    this.attributionHistory = attachAttributionHistory(this.history, {
      delay: HISTORY_DELAY,
      get: () => this.activeDocumentOrUndefined()?.attribution,
      setPending: (pending) => {
        this.historyAttribution = pending;
      },
    });
    this.installHandlers();
    this.installFindHandlers();
    this.installCommandHandlers();
    api.onBeforeClose(() => this.prepareClose());
    api.onCloseAborted(() => {
      this.restoreAfterClose?.();
      this.showMessage(CLOSE_ABORTED, true);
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
      } else {
        const welcome = this.freshDocument(true);
        this.workspace = { version: 1, activeId: welcome.id, documents: [welcome] };
        mustStore = true;
      }
      this.ready = true;
      this.displayActiveDocument();
      document.body.classList.remove("is-loading");
      this.setSaveStatus(SAVE_STATUS.saved);
      if (mustStore) {
        this.scheduleSave();
        await this.flushWorkspace();
      }
    } catch (error) {
      this.setSaveStatus(SAVE_STATUS.openFailed, "error");
      this.showError(error);
    }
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
    this.activeText = EditorText.of(this.editor.getText());
    const needsAttribution = !this.compatibilityBlocked && doc.attribution === undefined;
    if (needsAttribution) doc.attribution = emptyAttribution();

    const title = $<HTMLInputElement>("document-title");
    const language = $<HTMLSelectElement>("document-language");
    title.value = doc.title;
    language.value = doc.language ?? "auto";
    this.applyEditability();
    $("document-compatibility").hidden = !this.compatibilityBlocked;
    this.applyLanguage(doc);

    this.attributionHistory.clear();
    this.selectedRange = null;
    $<HTMLButtonElement>("ai-declaration-button").disabled = true;
    $("ai-declaration-context").hidden = true;

    this.loadingDocument = false;
    if (!this.closing && !this.compatibilityBlocked) this.editor.enable();
    this.renderDocumentList();
    this.updateTitles();
    this.updateCounts();
    this.updateHistoryButtons();
    this.refreshFind(false);
    $("page-scroll").scrollTop = 0;
    if (needsAttribution) this.scheduleSave();
  }

  async switchDocument(id: string): Promise<void> {
    if (id === this.workspace.activeId) return;
    await this.flushWorkspace();
    this.workspace.activeId = id;
    this.displayActiveDocument();
    this.scheduleSave();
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
  }

  // ---------------------------------------------------------------------------------------------
  // Autosave

  scheduleSave(): void {
    this.revision += 1;
    this.setSaveStatus(SAVE_STATUS.pending, "pending");
    if (this.saveTimer !== undefined) clearTimeout(this.saveTimer);
    this.saveTimer = setTimeout(() => {
      this.saveTimer = undefined;
      this.flushWorkspace().catch((error: unknown) => this.showError(error));
    }, AUTOSAVE_DELAY);
  }

  flushWorkspace(): Promise<void> {
    if (this.saveTimer !== undefined) clearTimeout(this.saveTimer);
    this.saveTimer = undefined;
    if (!this.ready) return Promise.resolve();
    const revision = this.revision;
    const copy = workspaceSnapshot(this.workspace);
    const step = this.saveQueue.then(
      () => this.storeRevision(revision, copy),
      () => this.storeRevision(revision, copy),
    );
    this.saveQueue = step;
    return step;
  }

  private async storeRevision(revision: number, copy: Workspace): Promise<void> {
    if (revision <= this.persistedRevision) return;
    try {
      await this.api.saveWorkspace(copy);
    } catch (error) {
      this.setSaveStatus(SAVE_STATUS.failed, "error");
      throw error;
    }
    this.persistedRevision = revision;
    if (this.revision === revision) this.setSaveStatus(SAVE_STATUS.saved);
  }

  // ---------------------------------------------------------------------------------------------
  // Editing

  private installHandlers(): void {
    this.editor.on("text-change", (change: Delta, oldContents: Delta) => this.takeTextChange(change, oldContents));
    this.editor.on("selection-change", (range: Range | null) => {
      if (range !== null) this.selectedRange = range;
      $<HTMLButtonElement>("ai-declaration-button").disabled = !(this.selectedRange !== null && this.selectedRange.length > 0);
    });

    const title = $<HTMLInputElement>("document-title");
    title.addEventListener("input", () => {
      if (!this.editable()) return;
      const doc = this.activeDocument();
      doc.title = cutUtf16(title.value, MAX_TITLE);
      doc.updatedAt = this.environment.now();
      this.updateActiveEntry(doc);
      this.updateTitles();
      this.scheduleSave();
    });
    title.addEventListener("keydown", (event) => {
      if (event.key !== "Enter") return;
      event.preventDefault();
      this.editor.focus();
    });

    const language = $<HTMLSelectElement>("document-language");
    language.addEventListener("change", () => {
      if (!this.editable() || !isTextLanguage(language.value)) return;
      const doc = this.activeDocument();
      doc.language = language.value;
      doc.updatedAt = this.environment.now();
      this.applyLanguage(doc);
      this.scheduleSave();
    });

    $("message-dismiss").addEventListener("click", () => {
      $("message-bar").hidden = true;
    });
  }

  /** Ready, with an editable document shown and no close under way. */
  private editable(): boolean {
    return this.ready && !this.loadingDocument && !this.closing && !this.compatibilityBlocked;
  }

  private takeTextChange(change: Delta, oldContents: Delta): void {
    if (!this.editable()) return;
    const contents = this.editor.getContents();
    const refusal = refusedChange(contents as { ops: Record<string, unknown>[] }, this.editor.getLength());
    if (refusal !== undefined) {
      this.editor.setContents(oldContents, "silent");
      this.attributionHistory.clear();
      this.showMessage(refusal, true);
      this.updateHistoryButtons();
      return;
    }
    const doc = this.activeDocument();
    const oldText = this.activeText;
    const newText = oldText.applyChange(change);
    this.activeText = newText;
    if (this.transactionAttribution !== undefined) {
      doc.attribution = this.transactionAttribution;
    } else if (doc.attribution !== undefined || this.historyAttribution !== undefined) {
      const reconciled = reconcileAttribution(doc.attribution ?? emptyAttribution(), oldText, newText, change);
      doc.attribution =
        this.historyAttribution === undefined ? reconciled : restoreAttribution(this.historyAttribution.snapshot, reconciled);
    }
    this.attributionHistory.afterChange();
    doc.delta = { ops: contents.ops as DocumentOperation[] };
    doc.updatedAt = this.environment.now();
    this.counts = countsAfterChange(this.counts, oldText, newText, change);
    this.showCounts();
    this.scheduleSave();
    this.refreshFind(false);
    // At once, not on the next frame: the native menu's undo clicks the button only while it is
    // enabled, and may come before a frame does.
    this.updateHistoryButtons();
    this.updateActiveEntry(doc);
  }

  // ---------------------------------------------------------------------------------------------
  // Display

  renderDocumentList(): void {
    const list = $("document-list");
    $("document-count").textContent = String(this.workspace.documents.length);
    const entries = this.workspace.documents.map((doc) => {
      const active = doc.id === this.workspace.activeId;
      const button = document.createElement("button");
      button.type = "button";
      button.className = active ? "document-item is-active" : "document-item";
      button.dataset["documentId"] = doc.id;
      button.setAttribute("aria-current", active ? "page" : "false");
      const icon = document.createElement("span");
      icon.className = "document-icon";
      icon.setAttribute("aria-hidden", "true");
      const copy = document.createElement("span");
      copy.className = "document-copy";
      const name = document.createElement("strong");
      name.textContent = documentName(doc);
      const preview = document.createElement("span");
      preview.textContent = documentPreview(doc);
      copy.append(name, preview);
      button.append(icon, copy);
      button.addEventListener("click", () => void this.runCommand(() => this.switchDocument(doc.id)));
      return button;
    });
    list.replaceChildren(...entries);
  }

  /** Rewrites the active entry's name and preview in place; rebuilding the list on every keystroke would be wasted. */
  private updateActiveEntry(doc: Document): void {
    const entry = $("document-list").querySelector(`.document-item.is-active .document-copy`);
    if (entry === null) return;
    const name = entry.querySelector("strong");
    const preview = entry.querySelector("span");
    if (name !== null) name.textContent = documentName(doc);
    if (preview !== null) preview.textContent = textPreview(this.activeText);
  }

  updateTitles(): void {
    const name = $("heraldo").hidden ? documentName(this.activeDocument()) : "Heraldo";
    $("window-document").textContent = name;
    document.title = `${name} — Morvane`;
  }

  updateCounts(): void {
    this.counts = textCounts(this.activeText.toString());
    this.showCounts();
  }

  // The editor's final line break is neither a word nor a character the writer typed.
  private showCounts(): void {
    $("word-count").textContent = `${grouping.format(this.counts.words)} kelime`;
    $("character-count").textContent = `${grouping.format(this.counts.characters - 1)} karakter`;
  }

  updateHistoryButtons(): void {
    const locked = this.closing || this.compatibilityBlocked;
    $<HTMLButtonElement>("undo").disabled = locked || this.history.stack.undo.length === 0;
    $<HTMLButtonElement>("redo").disabled = locked || this.history.stack.redo.length === 0;
  }

  setSaveStatus(text: string, state: SaveState = "saved"): void {
    const shown = state === "saved" && this.compatibilityBlocked && this.ready ? SAVE_STATUS.readOnly : text;
    $("save-status-text").textContent = shown;
    $("save-status").dataset["state"] = state;
  }

  showMessage(message: string, isError = false, detail = ""): void {
    $("message-text").textContent = message;
    const bar = $("message-bar");
    bar.title = detail;
    bar.dataset["kind"] = isError ? "error" : "info";
    bar.hidden = false;
  }

  showError(error: unknown): void {
    this.showMessage(FAILED_PREFIX + errorMessage(error), true);
  }

  // ---------------------------------------------------------------------------------------------
  // Document commands

  private installCommandHandlers(): void {
    $("new-document").addEventListener("click", () => void this.runCommand(() => this.newDocument()));
    $("open-document").addEventListener("click", () => void this.runCommand(() => this.openDocument()));
    $("save-document").addEventListener("click", () => void this.runCommand(() => this.saveDocument()));
    $("undo").addEventListener("click", () => this.stepHistory("undo"));
    $("redo").addEventListener("click", () => this.stepHistory("redo"));
    const exportSelect = $<HTMLSelectElement>("export-format");
    exportSelect.addEventListener("change", () => {
      const format = exportSelect.value;
      exportSelect.value = "";
      if (format === "txt" || format === "html") void this.runCommand(() => this.saveDocument(format, true));
    });
    this.api.onMenuAction((action) => this.menuAction(action));
  }

  /** The native menu's items as they reach the page; an item without a command here does nothing. */
  menuAction(action: MenuAction): void {
    const command = this.menuActions[action];
    if (command !== undefined) void this.runCommand(command);
  }

  readonly menuActions: Partial<Record<MenuAction, () => unknown>> = {
    new: () => this.newDocument(),
    open: () => this.openDocument(),
    save: () => this.saveDocument(),
    "save-as": () => this.saveDocument("penwise", true),
    "export-text": () => this.saveDocument("txt", true),
    find: () => this.showFind(),
  };

  async newDocument(): Promise<void> {
    if (this.workspace.documents.length >= MAX_DOCUMENTS) {
      this.showMessage(DOCUMENT_LIMIT, true);
      return;
    }
    await this.flushWorkspace();
    this.addDocument(this.freshDocument());
    this.editor.focus();
  }

  async openDocument(): Promise<void> {
    if (this.workspace.documents.length >= MAX_DOCUMENTS) {
      this.showMessage(DOCUMENT_LIMIT, true);
      return;
    }
    await this.flushWorkspace();
    const opened = await this.api.openDocument();
    if (opened === null) return;
    this.addDocument(opened.document);
    if (opened.warnings.length > 0) this.showMessage(opened.warnings.slice(0, 2).join(" "), false, opened.warnings.join("\n"));
  }

  /** New and opened documents enter at the front of the list. */
  private addDocument(doc: Document): void {
    this.workspace.documents.unshift(doc);
    this.workspace.activeId = doc.id;
    this.displayActiveDocument();
    this.scheduleSave();
  }

  /**
   * Stores the workspace, then saves the active document. When the workspace cannot be stored the
   * document is still saved from the page's own copy, so that its text can be rescued to a file,
   * and the store's failure is shown with the save's result.
   */
  async saveDocument(format = "penwise", saveAs = false): Promise<void> {
    let storeFailure: unknown;
    try {
      await this.flushWorkspace();
    } catch (error) {
      storeFailure = error;
    }
    const saved = await this.saveDocumentSnapshot(structuredClone(this.activeDocument()), format, saveAs);
    if (storeFailure === undefined) return;
    const failure = FAILED_PREFIX + errorMessage(storeFailure);
    this.showMessage(saved === null ? failure : `${saved} ${failure}`, true);
  }

  /** Answers the message shown for a written file, or null when the user cancelled. */
  async saveDocumentSnapshot(doc: Document, format: string, saveAs: boolean): Promise<string | null> {
    const result = await this.api.saveDocument(doc, format, saveAs);
    if (result.canceled) return null;
    const name = result.path?.split(/[/\\]/).pop();
    const message = name ? `${name} dosyası kaydedildi.` : FILE_SAVED;
    this.showMessage(message);
    return message;
  }

  private stepHistory(direction: "undo" | "redo"): void {
    if (this.closing || this.compatibilityBlocked) return;
    if (direction === "undo") this.history.undo();
    else this.history.redo();
    this.editor.focus();
    this.updateHistoryButtons();
  }

  // ---------------------------------------------------------------------------------------------
  // Find and replace

  private installFindHandlers(): void {
    const query = $<HTMLInputElement>("find-query");
    const replacement = $<HTMLInputElement>("replace-query");
    $("find-toggle").addEventListener("click", () => ($("find-bar").hidden ? this.showFind() : this.hideFind()));
    $("find-close").addEventListener("click", () => this.hideFind());
    $("find-previous").addEventListener("click", () => this.stepFind(-1));
    $("find-next").addEventListener("click", () => this.stepFind(1));
    $("replace-one").addEventListener("click", () => this.replaceMatches(false));
    $("replace-all").addEventListener("click", () => this.replaceMatches(true));
    query.addEventListener("input", () => this.refreshFind());
    $("find-case-sensitive").addEventListener("change", () => this.refreshFind());
    query.addEventListener("keydown", (event) => {
      if (event.key === "Enter") this.stepFind(event.shiftKey ? -1 : 1);
      else if (event.key === "Escape") this.hideFind();
      else return;
      event.preventDefault();
    });
    replacement.addEventListener("keydown", (event) => {
      if (event.key === "Enter") this.replaceMatches(event.metaKey || event.ctrlKey);
      else if (event.key === "Escape") this.hideFind();
      else return;
      event.preventDefault();
    });
  }

  showFind(): void {
    $("find-bar").hidden = false;
    const query = $<HTMLInputElement>("find-query");
    query.focus();
    query.select();
    this.refreshFind(false);
  }

  hideFind(): void {
    $("find-bar").hidden = true;
    this.editor.focus();
  }

  refreshFind(selectFirst = true): void {
    if (!this.ready || $("find-bar").hidden) return;
    try {
      this.findMatches = findLiteralMatches(this.activeText.toString(), $<HTMLInputElement>("find-query").value, {
        caseSensitive: $<HTMLInputElement>("find-case-sensitive").checked,
      });
    } catch (error) {
      this.findMatches = [];
      this.showError(error);
    }
    this.currentMatch = this.findMatches.length > 0 ? 0 : -1;
    this.updateFindCount();
    if (selectFirst) this.selectMatch();
  }

  stepFind(direction: 1 | -1): void {
    const total = this.findMatches.length;
    if (total === 0) return;
    this.currentMatch = (this.currentMatch + direction + total) % total;
    this.updateFindCount();
    this.selectMatch();
  }

  selectMatch(): void {
    const match = this.findMatches[this.currentMatch];
    if (match === undefined) return;
    const focused = document.activeElement;
    const inFindBar = focused instanceof HTMLElement && $("find-bar").contains(focused);
    this.editor.setSelection(match.index, match.length, "silent");
    this.editor.scrollSelectionIntoView();
    if (inFindBar) focused.focus({ preventScroll: true });
  }

  updateFindCount(): void {
    const total = this.findMatches.length;
    const query = $<HTMLInputElement>("find-query").value;
    $("find-count").textContent = query === "" ? "" : total > 0 ? `${grouping.format(this.currentMatch + 1)} / ${grouping.format(total)}` : NO_RESULTS;
    $<HTMLButtonElement>("find-previous").disabled = total === 0;
    $<HTMLButtonElement>("find-next").disabled = total === 0;
    const replaceLocked = total === 0 || !this.editable();
    $<HTMLButtonElement>("replace-one").disabled = replaceLocked;
    $<HTMLButtonElement>("replace-all").disabled = replaceLocked;
  }

  replaceMatches(all: boolean): void {
    if (!this.editable() || this.findMatches.length === 0) return;
    const single = this.currentMatch >= 0 ? this.currentMatch : 0;
    try {
      const plan = planLiteralReplace(
        this.editor.getContents().ops as DocumentOperation[],
        $<HTMLInputElement>("find-query").value,
        $<HTMLInputElement>("replace-query").value,
        all
          ? { caseSensitive: $<HTMLInputElement>("find-case-sensitive").checked }
          : { caseSensitive: $<HTMLInputElement>("find-case-sensitive").checked, matchIndex: single },
      );
      if (plan === null) {
        if (!all && this.findMatches.length > 0) {
          this.currentMatch = (single + 1) % this.findMatches.length;
          this.updateFindCount();
          this.selectMatch();
        }
        this.showMessage(ALREADY_REPLACED);
        return;
      }
      this.history.cutoff();
      this.editor.updateContents(new Delta(plan.changeOps), "user");
      this.history.cutoff();
      this.editor.setSelection(plan.caretIndex, 0, "silent");
      this.editor.focus();
      const next = this.findMatches.findIndex((match) => match.index >= plan.caretIndex);
      this.currentMatch = this.findMatches.length === 0 ? -1 : next >= 0 ? next : 0;
      this.updateFindCount();
      if (!all) this.selectMatch();
      this.updateHistoryButtons();
      this.showMessage(
        `${grouping.format(plan.replacedCount)} eşleşme değiştirildi. Geri al ile tek adımda geri getirebilirsin.`,
      );
    } catch (error) {
      this.showError(error);
    }
  }

  // ---------------------------------------------------------------------------------------------
  // Commands and closing

  async runCommand(callback: () => unknown): Promise<void> {
    if (!this.ready || this.commandBusy || this.closing) return;
    this.commandBusy = true;
    try {
      await callback();
    } catch (error) {
      this.showError(error);
    } finally {
      this.commandBusy = false;
    }
  }

  private async prepareClose(): Promise<void> {
    this.closing = true;
    this.editor.disable();
    const controls = [...document.querySelectorAll<ControlElement>("button, input, select, textarea")];
    const recorded = controls.map((control) => control.disabled);
    for (const control of controls) control.disabled = true;
    const restore = () => {
      this.closing = false;
      if (this.ready && !this.compatibilityBlocked) this.editor.enable();
      controls.forEach((control, index) => {
        control.disabled = recorded[index]!;
      });
      $("toolbar").inert = this.compatibilityBlocked;
      this.updateHistoryButtons();
    };
    this.restoreAfterClose = restore;
    $("toolbar").inert = true;
    try {
      if (this.saveTimer !== undefined) clearTimeout(this.saveTimer);
      this.saveTimer = undefined;
      while (this.ready && this.persistedRevision < this.revision) await this.flushWorkspace();
      await this.saveQueue;
    } catch (error) {
      restore();
      this.showError(error);
      throw error;
    }
  }
}

/**
 * A copy of the workspace that later changes cannot reach. A document's delta and attribution
 * are never changed in place, only replaced (the editor reports new contents, the attribution
 * functions return new records), so copying the list and each document is enough; cloning every
 * operation and token of a large workspace would stall the page at every store.
 */
function workspaceSnapshot(workspace: Workspace): Workspace {
  return { ...workspace, documents: workspace.documents.map((doc) => ({ ...doc })) };
}

function textPreview(text: EditorText): string {
  // The first 64 units of the collapsed text never need more than a few hundred of the original.
  const head = text.slice(0, PREVIEW_LENGTH * 4);
  const preview = head.replace(/\s+/g, " ").trim().slice(0, PREVIEW_LENGTH);
  if (preview.length < PREVIEW_LENGTH && head.length < text.length) return documentPreview({ delta: { ops: [{ insert: text.toString() }] } });
  return preview === "" ? EMPTY_PREVIEW : preview;
}

/** At most `limit` UTF-16 units, never ending inside a surrogate pair. */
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

function fillSelects(): void {
  const language = $<HTMLSelectElement>("document-language");
  language.replaceChildren(option("auto", "Otomatik"), ...LANGUAGES.map((entry) => option(entry.code, entry.label)));
  const toolbar = $("toolbar");
  const font = toolbar.querySelector<HTMLSelectElement>("select.ql-font");
  const size = toolbar.querySelector<HTMLSelectElement>("select.ql-size");
  if (font === null || size === null) throw new Error("Eksik arayüz öğesi: toolbar");
  font.replaceChildren(option("", "Varsayılan"), option("serif", "Serif"), option("monospace", "Eş aralıklı"));
  size.replaceChildren(option("small", "Küçük"), option("", "Normal"), option("large", "Büyük"), option("huge", "Çok büyük"));
  font.value = "";
  size.value = "";
  for (const select of [font, size]) {
    for (const entry of select.options) entry.selected = entry.value === "";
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
