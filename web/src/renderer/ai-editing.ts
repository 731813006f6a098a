// How AI work enters the document: the text snapshot a request is built from, the application of
// a result (a proofreading as word-level corrections, any other text at the caret) as one undo
// step that carries its attribution record, the revert and regeneration of a contribution, and
// the user's declarations of AI text made elsewhere. A result is applied only while its snapshot
// is current: same document, same revision, same text in the snapshot's range.
import type Quill from "quill";
import { Delta, type Range } from "quill";

import { planCaretInsertion, removalSeparator, type CaretInsertion } from "../model/ai-insertion.ts";
import type { AIOperation, GenerationRequest, GenerationResult, SettingsView } from "../model/ai-types.ts";
import {
  contributionRanges,
  declareContribution,
  emptyAttribution,
  hasEditedContribution,
  MAX_CREDITS,
  reconcileAttribution,
  recordContribution,
  reviseDeclaration,
  sourceSummary,
  type Attribution,
  type GeneratedContribution,
  type TextRange,
} from "../model/attribution/index.ts";
import type { Document } from "../model/document-codec.ts";
import { newsSourceLine, rememberNewsSource } from "../model/news-provenance.ts";
import { expandProofreadScope, planProofread, MAX_REPLY } from "../model/proofread-plan.ts";
import { nearbySentences, supportSearch, type SupportSearch } from "../model/support-context.ts";
import { hideDeclarationContext, installDeclarationContext } from "./declaration-context.ts";
import type { NewsArticle } from "./desktop-api.ts";
import { element as $, errorMessage } from "./dom.ts";
import { MAX_DOCUMENT_OPERATIONS, MAX_TEXT_LENGTH, type EditingSession } from "./editing-session.ts";
import { EditorText, textEdits } from "./editor/editor-text.ts";
import type { AttributionHistory } from "./editor/attribution-history.ts";
import { DECLARATION_MARK, markText } from "./editor/range-marks.ts";


const INSERTION_TOO_LARGE = "Bu ek belgenin boyut sınırını aşıyor. Daha kısa bir metin isteyebilirsin.";
const CORRECTION_TOO_LARGE = "Bu düzeltme belgenin boyut sınırını aşıyor. Daha kısa bir bölüm seçebilirsin.";
const NEWS_TOO_LARGE = "Bu ek belgenin boyut sınırını aşıyor.";
const CORRECTION_REVERT = "Yazım düzeltmesi tek işlem olarak kaydedildi. Araç çubuğundaki Geri al veya {} ile geri alabilirsin.";
const REVERTED = "Bu katkının AI bölümleri kaldırıldı. Kendi düzeltmelerin korundu. {} ile geri getirebilirsin.";
const CORRECTION_REGENERATE = "Yeni bir yazım kontrolü için ilgili metni seçip AI alanından Yazımı düzelt’i kullanabilirsin.";
const CONNECTION_CHANGED =
  "Bu katkının bağlantısı değişmiş veya kaldırılmış. AI alanından güncel bağlantıyla yeni bir ek oluşturabilirsin.";
const CONTRIBUTION_EDITED =
  "Bu katkı üzerinde düzenleme var. Düzeltmelerini korumak için AI alanından yeni bir ek oluştur; “Geri al” yalnız değişmemiş AI bölümlerini kaldırır.";
const NOTHING_SELECTED = "Önce AI katkısı olarak işaretlemek istediğin metni seç.";
const MARK_TITLE = "AI katkısı olarak işaretle";
const EDIT_TITLE = "AI katkısı etiketini düzenle";

/** The text an AI request is built from, and where its result goes. */
export interface TextSnapshot {
  documentId: string;
  revision: number;
  range: { index: number; length: number };
  text: string;
  scope: "selection" | "document";
  /** The end of the selection: where generated text is inserted. */
  insertionIndex: number;
  /** For a support request on the whole document: the sentences around the caret. */
  context?: string;
}

/**
 * false: nothing was applied; "unchanged": a proofreading found nothing to correct; true: applied;
 * a refusal: the result itself cannot be applied (a proofreading whose plan was refused), for the
 * reason its sentence gives, and the document is as it was.
 */
export type AIOutcome = boolean | "unchanged" | AIRefusal;

export interface AIRefusal {
  refused: string;
}

/** Applies a result of a repeated request; the AI panel runs it when the answer arrives. */
export type ApplyResult = (result: GenerationResult, request: GenerationRequest) => AIOutcome;

/** What the editor asks of the AI panel. */
export interface AIPanelLink {
  /** True while a request runs; edits of AI contributions wait until it ends. */
  isBusy(): boolean;
  setSettings(settings: SettingsView): void;
  /** Runs a stored request again and hands its result to `apply`. */
  regenerate(request: GenerationRequest, apply: ApplyResult): unknown;
  prepareClose(): Promise<void>;
  resumeAfterCloseFailure(): void;
}

/** The options the AI panel is built with. */
export interface AIPanelHost {
  isClosing(): boolean;
  getLanguage(): string;
  getSnapshot(wholeDocument: boolean, operation: AIOperation): TextSnapshot | null;
  isCurrent(snapshot: TextSnapshot): boolean;
  apply(snapshot: TextSnapshot, result: GenerationResult, request: GenerationRequest, article?: NewsArticle): AIOutcome;
  openSettings(): void;
  /** Present only when the news feed exists. */
  findNews?: (snapshot: TextSnapshot) => void;
}

/** The editor application as AI editing meets it. */
export interface AIEditingHost {
  readonly editor: Quill;
  readonly history: AttributionHistory;
  readonly session: EditingSession;
  readonly closing: boolean;
  readonly selectedRange: Range | null;
  readonly currentSettings: SettingsView | undefined;
  readonly aiPanel: AIPanelLink | undefined;
  readonly hasNews: boolean;
  editable(): boolean;
  activeDocument(): Document;
  /** Counts the workspace's changes. */
  revision(): number;
  now(): string;
  storeAttribution(record: Attribution): void;
  showMessage(message: string, isError?: boolean): void;
  updateHistoryButtons(): void;
  openSettings(): void;
  openNews(destination: TextSnapshot, search: SupportSearch): void;
  /** Hides the attribution view's word toolbar and "Kaynak izi" panel. */
  hideAttributionTools(): void;
}

/** Where a contribution's text will stand, and what it is made of. */
interface NewContribution {
  index: number;
  text: string;
  result: GenerationResult;
  request: GenerationRequest;
  kind?: "correction";
  credits?: Pick<GeneratedContribution, "sourceModels" | "translationModels">;
  ranges?: TextRange[];
}

/**
 * A Delta that keeps the first `index` characters of `text`, then inserts the news text, its source
 * line linked to the article and the line breaks that set them apart; `start` is where the news
 * text begins and `caret` the place after the inserted block.
 */
export function newsInsertion(text: string, index: number, body: string, article: NewsArticle): { change: Delta; start: number; caret: number } {
  const before = index > 0 && text[index - 1] !== "\n" ? "\n" : "";
  const after = text[index] === "\n" ? "" : "\n";
  const line = newsSourceLine(article);
  const change = new Delta().retain(index).insert(`${before}${body}\n`).insert(line, { link: article.sourceUrl });
  if (after !== "") change.insert(after);
  return { change, start: index + before.length, caret: index + before.length + body.length + 1 + line.length + after.length };
}

function fill(template: string, label: string): string {
  return template.replace("{}", label);
}

export class AIEditing {
  private readonly dialog = $<HTMLDialogElement>("ai-declaration-dialog");
  private readonly nameField = $<HTMLInputElement>("ai-declaration-model");
  private readonly title = $("ai-declaration-title");
  private readonly listening = new AbortController();
  private declaration: { documentId: string; revision: number; range: Range; id?: string } | undefined;

  constructor(
    private readonly host: AIEditingHost,
    /** How the undo shortcut is written on this platform. */
    private readonly undoLabel: string,
  ) {
    const signal = this.listening.signal;
    for (const id of ["ai-declaration-button", "ai-declaration-context"]) {
      $(id).addEventListener("click", () => this.showDeclaration(), { signal });
    }
    installDeclarationContext(
      host.editor,
      {
        canShow: () => this.canEditDeclaration() && (host.editor.getSelection()?.length ?? 0) > 0,
        markSelection: () => {
          const range = host.selectedRange;
          if (range !== null) markText(host.editor, DECLARATION_MARK, range.index, range.length);
        },
        hideTools: () => host.hideAttributionTools(),
        restoreFocus: () => host.editor.focus(),
      },
      signal,
    );
    $("ai-declaration-cancel").addEventListener("click", () => this.dialog.close(), { signal });
    $("ai-declaration-form").addEventListener(
      "submit",
      (event) => {
        event.preventDefault();
        this.submitDeclaration();
      },
      { signal },
    );
  }

  dispose(): void {
    this.listening.abort();
  }

  /** The options the AI panel is built with. */
  panelHost(): AIPanelHost {
    const host: AIPanelHost = {
      isClosing: () => this.host.closing,
      getLanguage: () => this.language(),
      getSnapshot: (wholeDocument, operation) => this.getTextSnapshot(wholeDocument, operation),
      isCurrent: (snapshot) => this.isSnapshotCurrent(snapshot),
      apply: (snapshot, result, request, article) => this.apply(snapshot, result, request, article),
      openSettings: () => this.host.openSettings(),
    };
    if (this.host.hasNews) host.findNews = (snapshot) => this.findNews(snapshot);
    return host;
  }

  private language(): string {
    if (!this.host.editable()) return "auto";
    return this.host.activeDocument().language ?? "auto";
  }

  // -------------------------------------------------------------------------------------------
  // Snapshots

  /**
   * The text a request for `operation` is built from: the selection (widened to whole words for a
   * proofreading) unless `wholeDocument`, else the document without its final line feed; for a
   * support request on the document, the sentences around the caret as its context. Null while
   * nothing can be edited.
   */
  getTextSnapshot(wholeDocument: boolean, operation: AIOperation): TextSnapshot | null {
    if (!this.host.editable()) return null;
    const text = this.host.session.text;
    const last = Math.max(text.length - 1, 0);
    const selection = this.host.selectedRange;
    const selectionStart = Math.min(selection?.index ?? 0, last);
    const selectionEnd = Math.min(selectionStart + (selection?.length ?? 0), last);
    const base = { documentId: this.host.activeDocument().id, revision: this.host.revision(), insertionIndex: selectionEnd };
    if (!wholeDocument && selectionEnd > selectionStart) {
      let range = { index: selectionStart, length: selectionEnd - selectionStart };
      if (operation === "proofread") range = expandProofreadScope(text, range);
      return { ...base, range, text: text.slice(range.index, range.index + range.length), scope: "selection" };
    }
    const snapshot: TextSnapshot = { ...base, range: { index: 0, length: last }, text: text.slice(0, last), scope: "document" };
    if (operation === "support" && !wholeDocument) {
      const context = nearbySentences(text.toString(), selectionEnd, this.language());
      if (context !== "") snapshot.context = context;
    }
    return snapshot;
  }

  isSnapshotCurrent(snapshot: TextSnapshot): boolean {
    if (!this.host.editable()) return false;
    const { index, length } = snapshot.range;
    return (
      snapshot.documentId === this.host.activeDocument().id &&
      snapshot.revision === this.host.revision() &&
      this.host.session.text.slice(index, index + length) === snapshot.text
    );
  }

  // -------------------------------------------------------------------------------------------
  // Applying results

  /** The AI panel's `apply`: a proofreading in place, a news adaptation as a cited block, anything else at the caret. */
  apply(snapshot: TextSnapshot, result: GenerationResult, request: GenerationRequest, article?: NewsArticle): AIOutcome {
    if (!this.isSnapshotCurrent(snapshot)) return false;
    if (request.operation === "proofread") return this.applyProofread(snapshot, result, request);
    if (article !== undefined) return this.insertNewsText(snapshot, result, request, article);
    const insertion = planCaretInsertion(this.host.session.text.toString(), snapshot.insertionIndex, result.text);
    if (insertion === null) return false;
    const translated =
      request.operation === "translate" ? { start: snapshot.range.index, end: snapshot.range.index + snapshot.range.length } : undefined;
    return this.insertAI(result, request, insertion, translated);
  }

  /**
   * Inserts generated text as planned and records it as a contribution of the result's model (for
   * a translation, with the credits of the translated range); one undo step, caret after it.
   */
  insertAI(result: GenerationResult, request: GenerationRequest, insertion: CaretInsertion, translated?: TextRange): boolean {
    try {
      const text = this.host.session.text.toString();
      const change = new Delta().retain(insertion.index).insert(insertion.text);
      const credits = translated === undefined ? undefined : this.creditsOf(text, translated);
      const contribution: NewContribution = { index: insertion.index, text: insertion.text, result, request };
      if (credits !== undefined) contribution.credits = credits;
      const attribution = this.recorded(change, contribution, INSERTION_TOO_LARGE);
      if (attribution === null) return false;
      return this.commitAIChange(change, attribution, insertion.index + insertion.text.length);
    } catch (error) {
      this.host.showMessage(errorMessage(error), true);
      return false;
    }
  }

  /**
   * Applies a proofreading reply as word-level corrections, recorded as a "correction" of the
   * inserted words. A plan the reply cannot make, or one the document cannot hold, is a refusal
   * with its sentence, for the AI panel to show.
   */
  applyProofread(snapshot: TextSnapshot, result: GenerationResult, request: GenerationRequest): AIOutcome {
    if (!this.isSnapshotCurrent(snapshot)) return false;
    try {
      const doc = this.host.activeDocument();
      const plan = planProofread(doc.delta.ops, snapshot.range, result.text);
      if (plan === null) return "unchanged";
      const change = new Delta(plan.changeOps);
      const start = snapshot.range.index;
      const newText = this.host.session.text.withEdits(textEdits(change.ops));
      const contribution: NewContribution = {
        index: start,
        text: newText.slice(start, plan.caretIndex),
        result,
        request,
        kind: "correction",
        credits: this.creditsOf(this.host.session.text.toString(), { start, end: start + snapshot.range.length }),
        ranges: plan.additions.map((addition) => ({ start: addition.index, end: addition.index + addition.text.length })),
      };
      const attribution = this.recorded(change, contribution, CORRECTION_TOO_LARGE, newText);
      if (attribution === null) return false;
      return this.commitAIChange(change, attribution, plan.caretIndex);
    } catch (error) {
      return { refused: errorMessage(error) };
    }
  }

  /** A news-based text, trimmed and with plain line feeds, inserted as a block with its source line and cited. */
  private insertNewsText(snapshot: TextSnapshot, result: GenerationResult, request: GenerationRequest, article: NewsArticle): boolean {
    const body = result.text.trim().replace(/\r\n?/g, "\n");
    if (body === "" || body.length > MAX_REPLY) return false;
    try {
      const { change, start, caret } = newsInsertion(this.host.session.text.toString(), snapshot.insertionIndex, body, article);
      const attribution = this.recorded(change, { index: start, text: body, result, request }, NEWS_TOO_LARGE);
      if (attribution === null) return false;
      return this.commitAIChange(change, attribution, caret, article);
    } catch (error) {
      this.host.showMessage(errorMessage(error), true);
      return false;
    }
  }

  /**
   * The record after `change` with the new contribution in it; null when the result's connection
   * is gone. Throws `tooLarge` when the document could not hold the change.
   */
  private recorded(change: Delta, contribution: NewContribution, tooLarge: string, newText?: EditorText): Attribution | null {
    const connection = this.host.currentSettings?.connections.find((entry) => entry.id === contribution.result.connectionId);
    if (connection === undefined) return null;
    if (this.exceedsLimits(change)) throw new Error(tooLarge);
    const tooManyLines = this.host.session.refusedLines(change);
    if (tooManyLines !== undefined) throw new Error(tooManyLines);
    const oldText = this.host.session.text;
    const after = newText ?? oldText.withEdits(textEdits(change.ops));
    const doc = this.host.activeDocument();
    const { result, request } = contribution;
    const generated: GeneratedContribution = {
      id: crypto.randomUUID(),
      model: result.model,
      provider: connection.provider,
      createdAt: result.createdAt,
      text: contribution.text,
      request: structuredClone(request),
      ...contribution.credits,
    };
    if (contribution.kind !== undefined) generated.kind = contribution.kind;
    if (result.modelAlias !== undefined) generated.modelAlias = result.modelAlias;
    const reconciled = reconcileAttribution(doc.attribution ?? emptyAttribution(), oldText, after, change);
    return recordContribution(reconciled, generated, contribution.index, contribution.text, contribution.ranges);
  }

  private exceedsLimits(change: Delta): boolean {
    const composed = this.host.editor.getContents().compose(change);
    return composed.length() > MAX_TEXT_LENGTH || composed.ops.length > MAX_DOCUMENT_OPERATIONS;
  }

  /** The credits of the text in `range`, by role, to carry into a contribution made from it. */
  private creditsOf(text: string, range: TextRange): Pick<GeneratedContribution, "sourceModels" | "translationModels"> {
    const attribution = this.host.activeDocument().attribution;
    if (attribution === undefined) return {};
    const summary = sourceSummary(attribution, text, range);
    const credits: Pick<GeneratedContribution, "sourceModels" | "translationModels"> = {};
    if (summary.models.length > 0) credits.sourceModels = summary.models.slice(0, MAX_CREDITS);
    if (summary.translators.length > 0) credits.translationModels = summary.translators.slice(0, MAX_CREDITS);
    return credits;
  }

  /**
   * Applies `change` as one undo step of its own that carries `attribution` (and, with an
   * article, the article's citation), puts the caret at `caret` and focuses the editor. False
   * when nothing can be edited now.
   */
  commitAIChange(change: Delta, attribution: Attribution, caret: number, article?: NewsArticle): boolean {
    if (!this.host.editable()) return false;
    const doc = this.host.activeDocument();
    const previousSources = doc.newsSources;
    if (article !== undefined) {
      const cited = rememberNewsSource(doc, article);
      if (cited.newsSources !== undefined) doc.newsSources = cited.newsSources;
    }
    const { history, session, editor } = this.host;
    const revision = this.host.revision();
    try {
      history.cutoff();
      session.transactionAttribution = attribution;
      editor.updateContents(change, "user");
    } catch (error) {
      if (previousSources === undefined) delete doc.newsSources;
      else doc.newsSources = previousSources;
      throw error;
    } finally {
      session.transactionAttribution = undefined;
      history.cutoff();
    }
    if (this.host.revision() === revision) {
      // The change was put back (its refusal is shown): the citation goes with it.
      if (previousSources === undefined) delete doc.newsSources;
      else doc.newsSources = previousSources;
      return false;
    }
    editor.setSelection(caret, 0, "api");
    editor.focus();
    this.host.updateHistoryButtons();
    return true;
  }

  // -------------------------------------------------------------------------------------------
  // A contribution's actions

  /** Takes back the AI parts of a generated contribution as one undo step, keeping what the user wrote. */
  revertContribution(id: string): void {
    if (!this.host.editable() || this.host.aiPanel?.isBusy() === true) return;
    const doc = this.host.activeDocument();
    const record = doc.attribution;
    const contribution = record?.contributions.find((entry) => entry.id === id);
    if (record === undefined || contribution === undefined || contribution.kind === "declared") return;
    if (contribution.kind === "correction") {
      this.host.showMessage(fill(CORRECTION_REVERT, this.undoLabel));
      return;
    }
    const text = this.host.session.text.toString();
    const ranges = contributionRanges(record, text, id);
    if (ranges.length === 0) return;
    const edited = hasEditedContribution(record, text, id);
    const change = new Delta();
    let at = 0;
    for (const range of ranges) {
      change.retain(range.start - at).delete(range.end - range.start);
      const separator = removalSeparator(text, range.start, range.end, edited);
      if (separator !== "") change.insert(separator);
      at = range.end;
    }
    try {
      const after = this.host.session.text.withEdits(textEdits(change.ops));
      const attribution = reconcileAttribution(record, this.host.session.text, after, change);
      if (!this.commitAIChange(change, attribution, ranges[0]!.start)) return;
      this.host.showMessage(fill(REVERTED, this.undoLabel));
    } catch (error) {
      this.host.showMessage(errorMessage(error), true);
    }
  }

  /** Asks the AI panel to run the contribution's request again and puts the new text in place of the unchanged old one. */
  regenerateContribution(id: string): void {
    if (!this.host.editable()) return;
    const doc = this.host.activeDocument();
    const record = doc.attribution;
    const contribution = record?.contributions.find((entry) => entry.id === id);
    if (record === undefined || contribution === undefined || contribution.kind === "declared") return;
    if (contribution.kind === "correction") {
      this.host.showMessage(CORRECTION_REGENERATE);
      return;
    }
    const connection = this.host.currentSettings?.connections.find((entry) => entry.id === contribution.request.connectionId);
    if (connection === undefined || connection.provider !== contribution.provider) {
      this.host.showMessage(CONNECTION_CHANGED, true);
      return;
    }
    const text = this.host.session.text.toString();
    if (hasEditedContribution(record, text, id)) {
      this.host.showMessage(CONTRIBUTION_EDITED, true);
      return;
    }
    const panel = this.host.aiPanel;
    if (panel === undefined) return;
    let start = Infinity;
    for (const token of record.tokens) if (token.contributionId === id) start = Math.min(start, token.start);
    const span = { start, end: start + contribution.text.length };
    const target = { documentId: doc.id, revision: this.host.revision() };
    const credits: Pick<GeneratedContribution, "sourceModels" | "translationModels"> = {};
    if (contribution.sourceModels !== undefined) credits.sourceModels = contribution.sourceModels;
    if (contribution.translationModels !== undefined) credits.translationModels = contribution.translationModels;
    const { mode, ...rest } = contribution.request;
    if (mode !== "router" && mode !== "connector" && mode !== "direct") {
      this.host.showMessage(CONNECTION_CHANGED, true);
      return;
    }
    panel.regenerate({ ...rest, mode }, (result, request) =>
      this.replaceSpan(target, span, contribution.text, result, request, credits),
    );
  }

  private replaceSpan(
    target: { documentId: string; revision: number },
    span: TextRange,
    old: string,
    result: GenerationResult,
    request: GenerationRequest,
    credits: Pick<GeneratedContribution, "sourceModels" | "translationModels">,
  ): boolean {
    if (!this.host.editable()) return false;
    const current = this.host.session.text;
    if (
      this.host.activeDocument().id !== target.documentId ||
      this.host.revision() !== target.revision ||
      current.slice(span.start, span.end) !== old
    ) {
      return false;
    }
    try {
      const text = current.toString();
      const insertion = planCaretInsertion(text.slice(0, span.start) + text.slice(span.end), span.start, result.text);
      if (insertion === null) return false;
      const change = new Delta().retain(span.start).delete(span.end - span.start).insert(insertion.text);
      const attribution = this.recorded(change, { index: span.start, text: insertion.text, result, request, credits }, INSERTION_TOO_LARGE);
      if (attribution === null) return false;
      return this.commitAIChange(change, attribution, span.start + insertion.text.length);
    } catch (error) {
      this.host.showMessage(errorMessage(error), true);
      return false;
    }
  }

  // -------------------------------------------------------------------------------------------
  // News

  private findNews(snapshot: TextSnapshot): void {
    if (!this.host.editable()) return;
    this.host.openNews(snapshot, supportSearch(snapshot.context ?? snapshot.text, this.language()));
  }

  // -------------------------------------------------------------------------------------------
  // Declarations

  /**
   * Declarations are made only where AI results are applied: an editable document, and no
   * generation running, whose result a declaration would otherwise leave stale.
   */
  canEditDeclaration(): boolean {
    return this.host.editable() && this.host.aiPanel?.isBusy() !== true;
  }

  /**
   * The declaration dialog: "AI katkısı olarak işaretle" for the selection, or, with `id`,
   * "AI katkısı etiketini düzenle" to rename an existing declaration.
   */
  showDeclaration(id?: string): void {
    if (!this.canEditDeclaration() || this.dialog.open) return;
    const doc = this.host.activeDocument();
    const base = { documentId: doc.id, revision: this.host.revision() };
    let name = "";
    if (id === undefined) {
      const range = this.host.selectedRange;
      const selected = range === null ? "" : this.host.session.text.slice(range.index, range.index + range.length);
      if (range === null || selected.trim() === "") {
        this.host.showMessage(NOTHING_SELECTED, true);
        return;
      }
      this.declaration = { ...base, range: { index: range.index, length: range.length } };
    } else {
      const declared = doc.attribution?.contributions.find((entry) => entry.id === id);
      if (declared === undefined || declared.kind !== "declared") {
        this.host.showMessage(NOTHING_SELECTED, true);
        return;
      }
      name = declared.modelAlias ?? "";
      this.declaration = { ...base, range: { index: 0, length: 0 }, id };
    }
    this.nameField.value = name;
    this.title.textContent = id === undefined ? MARK_TITLE : EDIT_TITLE;
    hideDeclarationContext();
    this.host.hideAttributionTools();
    this.dialog.showModal();
  }

  /** Removes the label of a declared contribution, and with it the declaration. */
  removeDeclaration(id: string): void {
    if (!this.canEditDeclaration()) return;
    const record = this.host.activeDocument().attribution;
    if (record === undefined) return;
    const next = reviseDeclaration(record, id, null);
    if (next !== record) this.host.storeAttribution(next);
  }

  private submitDeclaration(): void {
    const target = this.declaration;
    this.declaration = undefined;
    this.dialog.close();
    if (target === undefined || !this.canEditDeclaration()) return;
    const doc = this.host.activeDocument();
    if (doc.id !== target.documentId || this.host.revision() !== target.revision) return;
    try {
      const record = doc.attribution ?? emptyAttribution();
      const name = this.nameField.value;
      if (target.id !== undefined) {
        this.host.storeAttribution(reviseDeclaration(record, target.id, name));
        return;
      }
      const text = this.host.session.text.toString();
      const end = Math.min(target.range.index + target.range.length, text.length - 1);
      const range = expandProofreadScope(text, { index: target.range.index, length: Math.max(end - target.range.index, 0) });
      this.host.storeAttribution(
        declareContribution(record, text, range.index, range.index + range.length, crypto.randomUUID(), this.host.now(), name),
      );
    } catch (error) {
      this.host.showMessage(errorMessage(error), true);
    }
  }
}

