// The Elsevier-style draft's declaration dialog: it suggests the tools and purposes the document's
// contributions show, tells where the declaration goes, and saves a DOCX copy that carries it.
// The workspace document never receives the declaration.
import {
  articleDisclosurePlacement,
  documentWithArticleDisclosure,
  suggestedArticleAIUse,
  type DeclarationLanguage,
} from "../model/article-ai-disclosure.ts";
import type { Document } from "../model/document-codec.ts";
import { element as $ } from "./dom.ts";

const BEFORE_REFERENCES = "Beyan DOCX kopyasında kaynakçanın hemen önüne eklenir.";
const AT_END =
  "Kaynakça başlığı bulunamadı. Beyan makalenin sonuna eklenir. Kaynakçan varsa Word’de beyanın hemen sonrasına yerleştir.";
const CHANGED = "Beyan açıkken belge değişti. Beyan penceresini yeniden aç.";
const NOT_SAVED = "Beyan kaydedilemedi.";
const MAX_TOOLS = 1_000;

export interface DisclosureHost {
  /** Its revision counts every change of the workspace, the title and language among them. */
  readonly autosave: { readonly revision: number };
  runCommand(callback: () => unknown): Promise<void>;
  flushWorkspace(): Promise<void>;
  activeDocument(): Document;
}

/** Saves a document copy as DOCX with the article preset; true when a file was written. */
export type SaveCopy = (doc: Document) => Promise<boolean>;

interface Target {
  documentId: string;
  revision: number;
  suggestedPurpose: string;
}

export class ArticleDisclosureDialog {
  private readonly dialog = $<HTMLDialogElement>("article-disclosure-dialog");
  private readonly form = $<HTMLFormElement>("article-disclosure-form");
  private readonly language = $<HTMLSelectElement>("article-disclosure-language");
  private readonly tools = $<HTMLTextAreaElement>("article-disclosure-tools");
  private readonly purpose = $<HTMLTextAreaElement>("article-disclosure-purpose");
  private readonly oversight = $<HTMLTextAreaElement>("article-disclosure-oversight");
  private readonly reviewed = $<HTMLInputElement>("article-disclosure-reviewed");
  private readonly status = $("article-disclosure-status");
  private readonly save = $<HTMLButtonElement>("article-disclosure-save");
  private readonly listening = new AbortController();
  private target: Target | undefined;

  constructor(
    private readonly host: DisclosureHost,
    private readonly saveCopy: SaveCopy,
  ) {
    const signal = this.listening.signal;
    this.language.addEventListener("change", () => this.languageChanged(), { signal });
    this.dialog.addEventListener("cancel", (event) => {
      if (this.saving) event.preventDefault();
    }, { signal });
    $("article-disclosure-cancel").addEventListener("click", () => {
      if (!this.saving) this.dialog.close();
    }, { signal });
    this.form.addEventListener("submit", (event) => {
      event.preventDefault();
      this.submit();
    }, { signal });
  }

  private get saving(): boolean {
    return this.save.disabled;
  }

  /** Opens the dialog for the active document; throws the placement's refusal. */
  show(): void {
    if (this.dialog.open) return;
    const doc = this.host.activeDocument();
    const placement = articleDisclosurePlacement(doc);
    const language: DeclarationLanguage = doc.language === "en" ? "en" : "tr";
    const suggestion = suggestedArticleAIUse(doc, language);
    this.language.value = language;
    this.tools.value = suggestion.tools.length <= MAX_TOOLS ? suggestion.tools : "";
    this.purpose.value = suggestion.purpose;
    this.oversight.value = "";
    this.reviewed.checked = false;
    this.status.textContent = "";
    $("article-disclosure-placement").textContent = placement.beforeReferences ? BEFORE_REFERENCES : AT_END;
    this.target = { documentId: doc.id, revision: this.host.autosave.revision, suggestedPurpose: suggestion.purpose };
    this.dialog.showModal();
  }

  dispose(): void {
    this.listening.abort();
  }

  private languageChanged(): void {
    if (this.target === undefined || this.purpose.value !== this.target.suggestedPurpose) return;
    const suggestion = suggestedArticleAIUse(this.host.activeDocument(), this.language.value as DeclarationLanguage);
    this.purpose.value = suggestion.purpose;
    this.target.suggestedPurpose = suggestion.purpose;
  }

  private submit(): void {
    if (this.saving) return;
    void this.host.runCommand(async () => {
      this.status.textContent = "";
      this.save.disabled = true;
      try {
        const doc = this.host.activeDocument();
        const target = this.target;
        if (target === undefined || doc.id !== target.documentId || this.host.autosave.revision !== target.revision) {
          throw new Error(CHANGED);
        }
        const copy = documentWithArticleDisclosure(
          structuredClone(doc),
          { tools: this.tools.value, purpose: this.purpose.value, oversight: this.oversight.value },
          this.language.value as DeclarationLanguage,
          this.reviewed.checked,
        );
        await this.host.flushWorkspace();
        if (await this.saveCopy(copy)) this.dialog.close();
      } catch (error) {
        const message = error instanceof Error ? error.message : "";
        this.status.textContent = message === "" ? NOT_SAVED : message;
      } finally {
        this.save.disabled = false;
      }
    });
  }
}
