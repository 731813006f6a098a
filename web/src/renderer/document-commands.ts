// The document commands of the toolbar and the native menu: new, open, save, save as, the text
// exports, the Blogger dialog, undo and redo, and find. Each runs through the application's
// command gate.
import type Quill from "quill";

import { emptyAttribution } from "../model/attribution/index.ts";
import { disclosureText } from "../model/disclosure.ts";
import type { Document, Workspace } from "../model/document-codec.ts";
import { EXPORT_PRESETS, getExportPreset } from "../model/export-presets.ts";
import { ArticleDisclosureDialog } from "./article-disclosure.ts";
import type { DesktopApi, MenuAction } from "./desktop-api.ts";
import { instagramExcerpt, type InstagramCardPanel } from "./instagram-card.ts";
import type { BloggerPanel } from "./panels/blogger-panel.ts";
import { element as $, option } from "./dom.ts";
import { MAX_DOCUMENT_LINES, TOO_MANY_LINES, documentLines } from "./editing-session.ts";
import { OutputProgress } from "./output-progress.ts";
import { failureMessage, type StatusLine } from "./status.ts";

export const MAX_DOCUMENTS = 100;

const DOCUMENT_LIMIT = "Bu ilk sürümde en fazla 100 belge saklanabilir. Mevcut belgelerinden birini kullanabilirsin.";
const FILE_SAVED = "Dosya kaydedildi.";
const RICH_COPIED = "Biçimli metin panoya kopyalandı.";
/**
 * The menu's commands that leave the writer where they are, handing the document to a file, the
 * printer or the clipboard: keys typed while they run go into the text at once.
 */
const IN_PLACE: ReadonlySet<MenuAction> = new Set(["save", "save-as", "export-text", "export-pdf", "print"]);

/** The application as the commands meet it. */
export interface CommandHost {
  readonly editor: Quill;
  readonly history: { undo(): void; redo(): void };
  readonly workspace: Workspace;
  readonly closing: boolean;
  readonly compatibilityBlocked: boolean;
  readonly autosave: { readonly revision: number };
  /**
   * Runs `callback` in its turn, after what was given before it, unless the application is not
   * ready or is closing; keys typed meanwhile wait for it unless it `holdsKeys` not.
   */
  runCommand(callback: () => unknown, holdsKeys?: boolean): Promise<void>;
  flushWorkspace(): Promise<void>;
  /** Notes `doc` as a file now holds it. */
  savedToFile(doc: Document): void;
  freshDocument(): Document;
  /** Puts `doc` at the front of the list and shows it. */
  addDocument(doc: Document): void;
  activeDocument(): Document;
  /** The editor's last selection, in UTF-16 units of its text. */
  readonly selectedRange: { index: number; length: number } | null;
  updateHistoryButtons(): void;
  showFind(): void;
  /** Shows the editor section, where every menu command acts. */
  showEditor(): void;
  /** Gives the keys to the text at its caret while they are still on `control`, or nowhere. */
  keysBackFrom(control: HTMLElement): void;
}

export class DocumentCommands {
  /** The native menu's items that have a command here. */
  readonly menuActions: Partial<Record<MenuAction, () => unknown>> = {
    new: () => this.newDocument(),
    open: () => this.openDocument(),
    save: () => this.saveDocument(),
    "save-as": () => this.saveDocument("penwise", true),
    "export-text": () => this.saveDocument("txt", true),
    "export-pdf": () => this.saveDocument("pdf", true),
    print: () => this.printDocument(),
    find: () => this.host.showFind(),
  };
  private readonly listening = new AbortController();
  private readonly stopMenu: () => void;
  private readonly progress: OutputProgress;
  private readonly stopProgress: () => void;
  private readonly articleDisclosure: ArticleDisclosureDialog;

  constructor(
    private readonly api: Pick<
      DesktopApi,
      "openDocument" | "saveDocument" | "printDocument" | "copyDocumentHtml" | "onMenuAction" | "onPrintProgress"
    >,
    private readonly host: CommandHost,
    private readonly status: Pick<StatusLine, "showMessage" | "hideMessage" | "isShowing">,
    /** The Blogger dialog; none outside the desktop shell. */
    private readonly blogger?: Pick<BloggerPanel, "open">,
    /** The Instagram card; none where the bridge cannot save images. */
    private readonly card?: Pick<InstagramCardPanel, "open">,
  ) {
    const signal = this.listening.signal;
    // A button pressed with Return or Space keeps the keys once its dialog has closed, and the
    // letters typed next would be lost on it: they go back to the text within the command's turn,
    // before the keys held behind it are handed on.
    const run = (command: () => unknown, holdsKeys = true) => (event: Event) => {
      const button = event.currentTarget as HTMLElement;
      void host.runCommand(async () => {
        try {
          await command();
        } finally {
          host.keysBackFrom(button);
        }
      }, holdsKeys);
    };
    $("new-document").addEventListener("click", run(() => this.newDocument()), { signal });
    $("open-document").addEventListener("click", run(() => this.openDocument()), { signal });
    $("save-document").addEventListener("click", run(() => this.saveDocument(), false), { signal });
    $("print-document").addEventListener("click", run(() => this.printDocument(), false), { signal });
    $("undo").addEventListener("click", () => this.stepHistory("undo"), { signal });
    $("redo").addEventListener("click", () => this.stepHistory("redo"), { signal });
    const exportSelect = $<HTMLSelectElement>("export-format");
    for (const preset of EXPORT_PRESETS) {
      $(preset.format === "docx" ? "article-export-options" : "social-export-options").append(option(preset.id, preset.label));
    }
    this.articleDisclosure = new ArticleDisclosureDialog(host, async (doc) =>
      (await this.saveDocumentSnapshot(doc, "docx", true, "elsevier-ai")) !== null);
    exportSelect.addEventListener(
      "change",
      () => {
        const format = exportSelect.value;
        exportSelect.value = "";
        if (format === "txt" || format === "html" || format === "docx" || format === "pdf") {
          void host.runCommand(() => this.saveDocument(format, true), false);
        }
        if (format === "html-copy") void host.runCommand(() => this.copyDocumentHtml(), false);
        if (format === "elsevier-ai") void host.runCommand(() => this.articleDisclosure.show());
        else {
          const preset = getExportPreset(format);
          if (preset !== undefined) void host.runCommand(() => this.saveDocument(preset.format, true, preset.id), false);
        }
        if (format === "blogger") void host.runCommand(() => this.openBlogger());
        if (format === "instagram-image") void host.runCommand(() => this.openInstagramCard());
      },
      { signal },
    );
    this.stopMenu = api.onMenuAction((action) => this.menuAction(action));
    this.progress = new OutputProgress(status);
    this.stopProgress = api.onPrintProgress((stage) => this.progress.stage(stage));
  }

  /** The native menu's items as they reach the page; an item without a command here does nothing. */
  menuAction(action: MenuAction): void {
    const command = this.menuActions[action];
    if (command === undefined) return;
    this.host.showEditor();
    void this.host.runCommand(command, !IN_PLACE.has(action));
  }

  async newDocument(): Promise<void> {
    if (this.atLimit()) return;
    await this.host.flushWorkspace();
    this.host.addDocument(this.host.freshDocument());
    this.host.editor.focus();
  }

  async openDocument(): Promise<void> {
    if (this.atLimit()) return;
    await this.host.flushWorkspace();
    const opened = await this.api.openDocument();
    if (opened === null) return;
    if (documentLines(opened.document.delta.ops) > MAX_DOCUMENT_LINES) {
      this.status.showMessage(TOO_MANY_LINES, true);
      return;
    }
    this.host.addDocument(opened.document);
    // The writer goes on typing where the opened text begins, not on the button that opened it.
    this.host.editor.setSelection(0, 0);
    if (opened.warnings.length > 0) this.status.showMessage(opened.warnings.slice(0, 2).join(" "), false, opened.warnings.join("\n"));
  }

  /**
   * Stores the workspace, then saves the active document. When the workspace cannot be stored the
   * document is still saved from the page's own copy, so that its text can be rescued to a file,
   * and the store's failure is shown with the save's result. A PDF export shows its steps meanwhile.
   */
  async saveDocument(format = "penwise", saveAs = false, preset?: string): Promise<void> {
    if (format === "pdf") return this.progress.around("pdf", () => this.storeAndSave(format, saveAs, preset));
    return this.storeAndSave(format, saveAs, preset);
  }

  /**
   * Stores the workspace, then prints the active document, showing the steps meanwhile; neither
   * printing nor a cancel shows anything at the end.
   */
  async printDocument(): Promise<void> {
    await this.progress.around("print", async () => {
      await this.host.flushWorkspace();
      await this.api.printDocument(structuredClone(this.host.activeDocument()));
    });
  }

  private async storeAndSave(format: string, saveAs: boolean, preset: string | undefined): Promise<void> {
    let storeFailure: unknown;
    try {
      await this.host.flushWorkspace();
    } catch (error) {
      storeFailure = error;
    }
    const doc = this.host.activeDocument();
    const kept = { ...doc };
    const saved = await this.saveDocumentSnapshot(structuredClone(doc), format, saveAs, preset);
    if (saved !== null) this.host.savedToFile(kept);
    if (storeFailure === undefined) return;
    const failure = failureMessage(storeFailure);
    this.status.showMessage(saved === null ? failure : `${saved} ${failure}`, true);
  }

  /** Copies the active document as rich text; the workspace is not stored first. */
  async copyDocumentHtml(): Promise<void> {
    await this.api.copyDocumentHtml(structuredClone(this.host.activeDocument()));
    this.status.showMessage(RICH_COPIED);
  }

  /** Stores the workspace, then shows a copy of the active document in the Blogger dialog. */
  async openBlogger(): Promise<void> {
    if (this.blogger === undefined) return;
    await this.host.flushWorkspace();
    await this.blogger.open(structuredClone(this.host.activeDocument()));
  }

  /**
   * Stores the workspace, then opens the card with the title, an excerpt of the non-blank selection
   * or of the whole text, and the credit of the excerpt's range.
   */
  async openInstagramCard(): Promise<void> {
    if (this.card === undefined) return;
    await this.host.flushWorkspace();
    const doc = this.host.activeDocument();
    const body = doc.delta.ops.map((op) => op.insert).join("");
    const selected = this.host.compatibilityBlocked ? null : this.host.selectedRange;
    let start = 0;
    let context = body;
    if (selected !== null && selected.length > 0) {
      const end = Math.min(selected.index + selected.length, Math.max(body.length - 1, 0));
      const text = body.slice(selected.index, end);
      if (text.trim() !== "") {
        start = selected.index;
        context = text;
      }
    }
    const excerpt = instagramExcerpt(context);
    const excerptStart = start + (context.length - context.trimStart().length);
    const range = { start: excerptStart, end: excerptStart + excerpt.length };
    this.card.open({
      title: doc.title,
      text: excerpt,
      shortened: excerpt !== context.trim(),
      credit: disclosureText(doc.attribution ?? emptyAttribution(), body, doc.origin, range),
    });
  }

  /** Answers the message shown for a written file, or null when the user cancelled. */
  async saveDocumentSnapshot(doc: Document, format: string, saveAs: boolean, preset?: string): Promise<string | null> {
    const result = preset === undefined
      ? await this.api.saveDocument(doc, format, saveAs)
      : await this.api.saveDocument(doc, format, saveAs, preset);
    if (result.canceled) return null;
    const name = result.path?.split(/[/\\]/).pop();
    const saved = name ? `${name} dosyası kaydedildi.` : FILE_SAVED;
    const warnings = result.warnings ?? [];
    const message = warnings.length > 0 ? `${saved} ${warnings[0]}` : saved;
    if (warnings.length > 0) this.status.showMessage(message, false, warnings.join("\n"));
    else this.status.showMessage(message);
    return message;
  }

  dispose(): void {
    this.listening.abort();
    this.stopMenu();
    this.stopProgress();
    this.progress.dispose();
    this.articleDisclosure.dispose();
  }

  private atLimit(): boolean {
    if (this.host.workspace.documents.length < MAX_DOCUMENTS) return false;
    this.status.showMessage(DOCUMENT_LIMIT, true);
    return true;
  }

  private stepHistory(direction: "undo" | "redo"): void {
    if (this.host.closing || this.host.compatibilityBlocked) return;
    if (direction === "undo") this.host.history.undo();
    else this.host.history.redo();
    this.host.editor.focus();
    this.host.updateHistoryButtons();
  }
}
