// The page's one door to the back end: a frozen object whose members call the commands by name,
// check every reply field by field and rebuild what they accept, and turn every refusal into one
// of the bridge's own fixed sentences. It also carries the page's side of the close handshake.
import {
  MAX_FILE_BYTES,
  MAX_WORKSPACE_BYTES,
  OVER_TEXT_LIMIT,
  exportDocument,
  importDocument,
  isNativeDocumentName,
  utf8ByteLength,
  validateDocument,
  validateWorkspace,
  storedWorkspacePieces,
  checkedRecords,
  type Document,
  type DocumentEnvironment,
  type TextExportFormat,
  type Workspace,
} from "../model/document-codec.ts";
import { inSteps, pauseForInput } from "../model/steps.ts";
import { DOCX_EXPORT_REFUSALS, DOCX_IMPORT_REFUSALS } from "../model/docx-archive.ts";
import { validateExportPreset } from "../model/export-presets.ts";
import { instagramImageTitle, instagramJpeg } from "../model/instagram-jpeg.ts";
import { renderRichClipboard, renderStandaloneHtml } from "../model/html-export.ts";
import { PRINT_MAX_HTML, printDocumentSteps } from "../model/print-document.ts";
import { createAIApi } from "./ai-bridge.ts";
import { createBloggerApi } from "./blogger-bridge.ts";
import { base64Bytes } from "./byte-argument.ts";
import { conversionWarnings, createDocxExporter, zipBytes, type DocxExporter } from "./docx-export.ts";
import { PdfImportError } from "../model/pdf-import.ts";
import { RICH_COPY_FAILED, copyRichClipboard, readPrimarySelection } from "./rich-clipboard.ts";
import { createUpdateApi } from "./update-bridge.ts";
import { createNewsApi } from "./news-bridge.ts";
import { createHelpApi } from "./help-bridge.ts";
import { isInputMarkKey } from "../renderer/close-flush.ts";
import {
  MENU_ACTIONS,
  PRINT_STAGES,
  type CloseNotice,
  type DesktopApi,
  type MenuAction,
  type OpenedDocument,
  type PrimarySelection,
  type PrintStage,
  type SaveFormat,
  type SavedFile,
} from "../renderer/desktop-api.ts";

/** The shell's command call and event listening, as the bridge needs them. */
export interface DesktopTransport {
  /**
   * Rejects with the back end's sentence (a string) or another error. The texts of `raw` are
   * arguments too, carried without being escaped into the call; one given as pieces is their text
   * joined.
   */
  invoke(command: string, args?: Record<string, unknown>, raw?: Record<string, string | readonly string[]>): Promise<unknown>;
  /** Resolves, once listening, to a function that stops listening. */
  listen(event: string, callback: (payload: unknown) => void): Promise<() => void>;
}

export interface DesktopOptions {
  /** True only when the back end answered `print_supported` with true. */
  printAvailable?: boolean;
  /** The conversion client; a new one by default. */
  docxExporter?: DocxExporter;
}

export interface DesktopBridge {
  api: DesktopApi;
  dispose(): void;
}

export const READ_ERROR = "Yerel kayıt okunamadı. Mevcut dosyalar korundu; yeni kayıt yapılmadı.";
export const WRITE_ERROR = "Belge kaydedilemedi. Önceki kayıt korundu.";
export const FILE_ERROR = "Dosya açılamadı. Asıl dosya değiştirilmedi.";
export const DOCX_OPEN_ERROR = "DOCX açılamadı. Dosyanın geçerli ve 8 MB sınırı içinde olduğunu kontrol et. Asıl dosya değiştirilmedi.";
export const NOT_AVAILABLE = "Bu özellik masaüstü önizlemesinde henüz kullanılamıyor.";
export const CLOSED = "Belge penceresi kapandı.";
export const NOT_READY = "Belge penceresi hazırlanamadı.";
export const WINDOW_CLOSING = "Belge penceresi kapanıyor.";
export const PRINT_ERROR = "Yazdırma tamamlanamadı.";
export const PDF_ERROR = "PDF hazırlanamadı veya kaydedilemedi.";
export const PDF_OPEN_ERROR = "PDF açılamadı. Asıl dosya değiştirilmedi.";
const BAD_SAVE_REQUEST = "Geçersiz kayıt isteği.";
const CLOSING = "Belge penceresi kapanıyor.";
const BINARY_BUSY = "Önceki dosya işlemi henüz tamamlanmadı.";
const IMAGE_ERROR = "Instagram görseli kaydedilemedi.";

const MAX_OPENED_NAME = 255;
const MAX_SAVED_PATH = 4_096;
const MAX_SUGGESTED_NAME = 100;
const UNNAMED = "İsimsiz belge";
const OPENED_NAME_FORBIDDEN = /[/\\\u0000-\u001f]/;
const OPENED_TEXT_NAME = /\.(?:txt|md|markdown|json)$/i;
const PDF_NAME = /\.pdf$/i;
const OPENED_DOCX_NAME = /\.docx$/i;
const TOKEN = /^[A-Za-z0-9_-]{1,128}$/;
const FILE_NAME_UNSAFE = /[\\/:*?"<>|\u0000-\u001f]/g;
const SAVE_FORMATS: ReadonlySet<string> = new Set<SaveFormat>(["penwise", "txt", "html", "docx", "pdf"]);
const MENU_IDS: ReadonlySet<unknown> = new Set(MENU_ACTIONS);
const PRINT_STAGE_NAMES: ReadonlySet<unknown> = new Set(PRINT_STAGES);

type Fields = Record<string, unknown>;

/** A Word file refused for one of the import's limits: that limit's sentence in place of the open error's advice. */
export function docxOpenRefusal(reason: string): string {
  return `DOCX açılamadı. ${reason} Asıl dosya değiştirilmedi.`;
}

function isRecord(value: unknown): value is Fields {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** The epoch alone is a close without a word of its mark, which the page then does not wait for. */
function closeNotice(payload: unknown): CloseNotice | undefined {
  if (typeof payload === "number") return { epoch: payload, mark: null };
  if (!isRecord(payload)) return undefined;
  const { epoch, mark } = payload;
  if (typeof epoch !== "number") return undefined;
  if (mark === null || (typeof mark === "string" && isInputMarkKey(mark))) return { epoch, mark };
  return undefined;
}

function savedFile(value: unknown): SavedFile {
  if (!isRecord(value) || typeof value["canceled"] !== "boolean") throw new Error(WRITE_ERROR);
  const { canceled, path } = value;
  if (path === undefined) return { canceled };
  if (typeof path !== "string" || path.length > MAX_SAVED_PATH) throw new Error(WRITE_ERROR);
  return { canceled, path };
}

/** The name the save panel proposes: the cleaned title and the preset's suffix, at most 100 characters. */
function suggestedName(title: string, presetSuffix?: string): string {
  const cleaned = (title === "" ? UNNAMED : title).replace(FILE_NAME_UNSAFE, "-");
  const suffix = presetSuffix === undefined ? "" : ` - ${presetSuffix}`;
  return Array.from(cleaned).slice(0, MAX_SUGGESTED_NAME - suffix.length).join("") + suffix;
}

/** The bytes of an opened PDF or DOCX file: 1 to 8,000,000 integers 0 to 255; else throws `failure`. */
function selectedBinaryBytes(value: unknown, failure: string): Uint8Array {
  if (!Array.isArray(value) || value.length === 0 || value.length > MAX_FILE_BYTES) throw new Error(failure);
  const bytes = new Uint8Array(value.length);
  for (let i = 0; i < value.length; i += 1) {
    const byte: unknown = value[i];
    if (typeof byte !== "number" || !Number.isInteger(byte) || byte < 0 || byte > 255) throw new Error(failure);
    bytes[i] = byte;
  }
  return bytes;
}

function isOpenedName(name: unknown): name is string {
  return (
    typeof name === "string" &&
    name.length >= 1 &&
    name.length <= MAX_OPENED_NAME &&
    !OPENED_NAME_FORBIDDEN.test(name)
  );
}

function callEach<T extends unknown[]>(callbacks: Iterable<(...args: T) => unknown>, ...args: T): void {
  for (const callback of [...callbacks]) {
    try {
      callback(...args);
    } catch (error) {
      console.error(error);
    }
  }
}

function subscribe<T>(set: Set<T>, callback: T, disposed: () => boolean): () => void {
  if (disposed()) return () => undefined;
  set.add(callback);
  return () => {
    set.delete(callback);
  };
}

export async function createDesktopApi(
  transport: DesktopTransport,
  environment: DocumentEnvironment,
  options: DesktopOptions = {},
): Promise<DesktopBridge> {
  const printAvailable = options.printAvailable === true;
  let disposed = false;
  let workspaceBlocked = false;
  let lastCloseEpoch = 0;
  let activeCloseEpoch: number | null = null;
  // Moved on by every close: work that started before it is stale when it comes back.
  let binaryGeneration = 0;
  // Set while a byte-file conversion of the bridge (DOCX or PDF import, DOCX export, image save)
  // runs: a print or PDF export is refused meanwhile but never sets it.
  let binaryPending = false;
  const docxExporter = options.docxExporter ?? createDocxExporter();
  const menuCallbacks = new Set<(action: MenuAction) => void>();
  const printProgressCallbacks = new Set<(stage: PrintStage) => void>();
  const beforeCloseCallbacks = new Set<(progress: () => void, notice: CloseNotice) => unknown>();
  const closeAbortedCallbacks = new Set<() => void>();
  const stops: (() => void)[] = [];

  const isDisposed = () => disposed;
  const closing = () => activeCloseEpoch !== null;

  async function invokeCommand(command: string, args: Record<string, unknown> | undefined, failure: string, raw?: Record<string, string | readonly string[]>) {
    if (disposed) throw new Error(CLOSED);
    try {
      return await transport.invoke(command, args, raw);
    } catch {
      throw new Error(failure);
    }
  }

  async function prepareClose(notice: CloseNotice): Promise<void> {
    const { epoch } = notice;
    try {
      if (beforeCloseCallbacks.size === 0) throw new Error(NOT_READY);
      // The back end holds its deadline off while the page says it is still at work; a report
      // that does not arrive only leaves the deadline as it was.
      const progress = () => {
        if (disposed || activeCloseEpoch !== epoch) return;
        invokeCommand("close_progress", { epoch }, WRITE_ERROR).catch(() => undefined);
      };
      for (const callback of [...beforeCloseCallbacks]) await callback(progress, notice);
      if (disposed || activeCloseEpoch !== epoch) return;
      await invokeCommand("close_ready", { epoch }, WRITE_ERROR);
    } catch {
      if (disposed || activeCloseEpoch !== epoch) return;
      await invokeCommand("close_failed", { epoch }, WRITE_ERROR).catch(() => undefined);
    }
  }

  function beforeClose(payload: unknown): void {
    const notice = closeNotice(payload);
    if (disposed || notice === undefined || !Number.isSafeInteger(notice.epoch)) return;
    if (notice.epoch < 1 || notice.epoch <= lastCloseEpoch) return;
    lastCloseEpoch = notice.epoch;
    activeCloseEpoch = notice.epoch;
    cancelConversion();
    void prepareClose(notice);
  }

  function cancelConversion(): void {
    binaryGeneration += 1;
    try {
      docxExporter.cancel();
    } catch {
      // The running conversion is stale by its ticket either way.
    }
  }

  function closeAborted(): void {
    if (disposed) return;
    activeCloseEpoch = null;
    callEach(closeAbortedCallbacks);
  }

  function menu(payload: unknown): void {
    if (disposed || !MENU_IDS.has(payload)) return;
    callEach(menuCallbacks, payload as MenuAction);
  }

  function printProgress(payload: unknown): void {
    if (disposed || !PRINT_STAGE_NAMES.has(payload)) return;
    callEach(printProgressCallbacks, payload as PrintStage);
  }

  function dispose(): void {
    if (disposed) return;
    disposed = true;
    activeCloseEpoch = null;
    cancelConversion();
    try {
      docxExporter.dispose();
    } catch {
      // A client that cannot be torn down has nothing more to deliver: its tickets are stale.
    }
    for (const stop of stops.splice(0)) {
      try {
        stop();
      } catch {
        // Nothing more can be done for a listener the shell cannot drop.
      }
    }
    menuCallbacks.clear();
    printProgressCallbacks.clear();
    beforeCloseCallbacks.clear();
    closeAbortedCallbacks.clear();
  }

  // The editor replaces a document's delta and record on every change and never alters them: what
  // the read or a store accepted is not checked again.
  const storedRecords = checkedRecords();

  async function loadWorkspace(): Promise<Workspace | null> {
    if (disposed) throw new Error(CLOSED);
    try {
      const value = await invokeCommand("load_workspace", undefined, READ_ERROR);
      if (disposed) throw new Error(CLOSED);
      if (value === null) return null;
      if (typeof value !== "string" || utf8ByteLength(value) > MAX_WORKSPACE_BYTES) throw new Error(READ_ERROR);
      return validateWorkspace(JSON.parse(value), storedRecords);
    } catch {
      // A workspace that was not read must never be overwritten: block the page and the back end.
      workspaceBlocked = true;
      await invokeCommand("block_workspace", undefined, READ_ERROR).catch(() => undefined);
      throw new Error(READ_ERROR);
    }
  }

  async function saveWorkspace(workspace: Workspace): Promise<void> {
    if (workspaceBlocked) throw new Error(READ_ERROR);
    const contents = await storedWorkspacePieces(workspace, storedRecords, pauseForInput);
    await invokeCommand("store_workspace", {}, WRITE_ERROR, { contents });
  }

  /**
   * Runs one byte-file conversion or save under a new ticket and holds `binaryPending` until it
   * settles; `stale` is true once a close or dispose has overtaken it.
   */
  async function binaryWork<T>(work: (stale: () => boolean) => Promise<T>): Promise<T> {
    binaryPending = true;
    binaryGeneration += 1;
    const ticket = binaryGeneration;
    try {
      return await work(() => disposed || closing() || binaryGeneration !== ticket);
    } finally {
      binaryPending = false;
    }
  }

  async function openDocument(): Promise<OpenedDocument | null> {
    if (closing() || binaryPending) throw new Error(FILE_ERROR);
    const ticket = binaryGeneration;
    const stale = () => disposed || closing() || binaryGeneration !== ticket;
    const value = await invokeCommand("open_document", undefined, FILE_ERROR);
    if (stale()) throw new Error(FILE_ERROR);
    if (value === null) return null;
    if (!isRecord(value) || !isOpenedName(value["name"])) throw new Error(FILE_ERROR);
    const { name, contents, token } = value;
    if (PDF_NAME.test(name)) return importPdf(value, name);
    if (OPENED_DOCX_NAME.test(name)) return importDocx(value, name);
    if (
      value["bytes"] !== undefined ||
      typeof contents !== "string" ||
      utf8ByteLength(contents) > MAX_FILE_BYTES ||
      !(isNativeDocumentName(name) || OPENED_TEXT_NAME.test(name))
    ) {
      throw new Error(FILE_ERROR);
    }
    let document: Document;
    try {
      document = importDocument(contents, name, environment);
    } catch (error) {
      // A file over the document's length limit says so, as one over its limit of lines does.
      throw new Error(error instanceof Error && error.message === OVER_TEXT_LIMIT ? OVER_TEXT_LIMIT : FILE_ERROR);
    }
    if (token !== undefined) {
      if (!isNativeDocumentName(name) || typeof token !== "string" || !TOKEN.test(token)) throw new Error(FILE_ERROR);
      await invokeCommand("bind_document", { token, documentId: document.id }, FILE_ERROR);
      if (stale()) throw new Error(FILE_ERROR);
    }
    return { document, warnings: [] };
  }

  /** A PDF's selectable text as a new plain-text document named after the file. */
  async function importPdf(value: Fields, name: string): Promise<OpenedDocument> {
    if (value["contents"] !== undefined || value["token"] !== undefined) throw new Error(PDF_OPEN_ERROR);
    const bytes = selectedBinaryBytes(value["bytes"], PDF_OPEN_ERROR);
    return binaryWork(async (stale) => {
      try {
        const result = await docxExporter.importPdf(bytes);
        if (stale()) throw new Error(FILE_ERROR);
        const warnings = conversionWarnings(result.warnings, PDF_OPEN_ERROR);
        const document = importDocument(result.text, name.replace(PDF_NAME, ".txt"), environment);
        return { document, warnings };
      } catch (error) {
        if (stale()) throw new Error(FILE_ERROR);
        if (error instanceof PdfImportError) throw error;
        throw new Error(PDF_OPEN_ERROR);
      }
    });
  }

  /** A Word file as a new document, converted by the conversion worker, with its warnings. */
  async function importDocx(value: Fields, name: string): Promise<OpenedDocument> {
    if (value["contents"] !== undefined || value["token"] !== undefined) throw new Error(DOCX_OPEN_ERROR);
    const bytes = zipBytes(selectedBinaryBytes(value["bytes"], DOCX_OPEN_ERROR), DOCX_OPEN_ERROR);
    return binaryWork(async (stale) => {
      try {
        const result = await docxExporter.importDocx(bytes, name);
        if (stale()) throw new Error(FILE_ERROR);
        const warnings = conversionWarnings(result.warnings, DOCX_OPEN_ERROR);
        return { document: validateDocument(result.document), warnings };
      } catch (error) {
        if (stale()) throw new Error(FILE_ERROR);
        const message = error instanceof Error ? error.message : "";
        throw new Error(DOCX_IMPORT_REFUSALS.has(message) ? docxOpenRefusal(message) : DOCX_OPEN_ERROR);
      }
    });
  }

  async function saveDocx(document: Document, name: string, preset: string | undefined): Promise<SavedFile> {
    if (disposed || closing()) throw new Error(CLOSING);
    if (binaryPending) throw new Error(BINARY_BUSY);
    return binaryWork(async (stale) => {
      let exported;
      try {
        exported = await docxExporter.exportDocx(document, preset === undefined ? {} : { preset });
      } catch (error) {
        // An export refusal says what to change in the document; every other failure is the write error.
        const message = error instanceof Error ? error.message : "";
        throw new Error(DOCX_EXPORT_REFUSALS.has(message) ? message : WRITE_ERROR);
      }
      if (stale()) throw new Error(WRITE_ERROR);
      const bytes = zipBytes(exported.bytes, WRITE_ERROR);
      const warnings = conversionWarnings(exported.warnings, WRITE_ERROR);
      const args = { bytes: base64Bytes(bytes), suggestedName: name, documentId: document.id };
      const reply = await invokeCommand("save_docx", args, WRITE_ERROR);
      const saved = savedFile(reply);
      if (stale()) throw new Error(WRITE_ERROR);
      if (saved.canceled) return { canceled: true };
      return { ...saved, warnings };
    });
  }

  async function saveDocument(document: Document, format: string, saveAs: boolean = false, preset?: string): Promise<SavedFile> {
    if (typeof saveAs !== "boolean") throw new Error(BAD_SAVE_REQUEST);
    if (!SAVE_FORMATS.has(format)) throw new Error(NOT_AVAILABLE);
    const checked = validateDocument(document);
    const chosen = validateExportPreset(preset, format);
    if (format === "docx") return saveDocx(checked, suggestedName(checked.title, chosen?.suffix), chosen?.id);
    if (format === "pdf") return outputPrint(checked, suggestedName(checked.title));
    const contents = format === "html" ? renderStandaloneHtml(checked) : exportDocument(checked, format as TextExportFormat, chosen?.id);
    const reply = await invokeCommand(
      "save_document",
      { contents, format, suggestedName: suggestedName(checked.title, chosen?.suffix), documentId: checked.id, saveAs },
      WRITE_ERROR,
    );
    return savedFile(reply);
  }

  /** Prints (no suggested name) or exports a PDF under the suggested name. */
  async function outputPrint(document: Document, name: string | null): Promise<SavedFile> {
    if (!printAvailable) throw new Error(NOT_AVAILABLE);
    const failure = name === null ? PRINT_ERROR : PDF_ERROR;
    if (disposed || closing() || binaryPending) throw new Error(failure);
    // The page of a long document takes a while to write: keys and the progress bar go on meanwhile.
    const html = await inSteps(printDocumentSteps(document), pauseForInput, () => disposed || closing());
    if (html === undefined || utf8ByteLength(html) > PRINT_MAX_HTML) throw new Error(failure);
    const ticket = binaryGeneration;
    const reply = savedFile(await invokeCommand("output_print_document", { suggestedName: name }, failure, { html }));
    if (disposed || closing() || binaryGeneration !== ticket) throw new Error(failure);
    if (name !== null && !reply.canceled && reply.path === undefined) throw new Error(failure);
    return reply;
  }

  async function printDocument(document: Document): Promise<{ canceled: boolean }> {
    const { canceled } = await outputPrint(validateDocument(document), null);
    return { canceled };
  }

  async function copyDocumentHtml(document: Document): Promise<void> {
    if (disposed || closing()) throw new Error(WINDOW_CLOSING);
    const { html, text } = renderRichClipboard(validateDocument(document));
    await copyRichText(html, text);
  }

  async function copyRichText(html: string, text: string): Promise<void> {
    await copyRichClipboard(html, text, (html, text) => invokeCommand("copy_rich_clipboard", { html, text }, RICH_COPY_FAILED));
  }

  function readPrimary(withinMs: number): Promise<PrimarySelection> {
    // A read that fails pastes nothing: its sentence is never shown.
    return readPrimarySelection(() => invokeCommand("read_primary_selection", { withinMs }, NOT_AVAILABLE));
  }

  /** Checks the card and its name here, then hands the bytes to the back end's save panel. */
  async function saveInstagramImage(bytes: Uint8Array, title: string): Promise<SavedFile> {
    const checked = instagramJpeg(bytes);
    const suggestedName = instagramImageTitle(title);
    if (disposed || closing() || binaryPending) throw new Error(IMAGE_ERROR);
    return binaryWork(async (stale) => {
      const args = { bytes: base64Bytes(checked), suggestedName };
      const reply = savedFile(await invokeCommand("save_instagram_image", args, IMAGE_ERROR));
      if (stale()) throw new Error(IMAGE_ERROR);
      if (reply.canceled) return { canceled: true };
      if (reply.path === undefined) throw new Error(IMAGE_ERROR);
      return reply;
    });
  }

  const updates = createUpdateApi({ invokeCommand, disposed: isDisposed });

  const api: DesktopApi = Object.freeze({
    ...updates.api,
    ...createAIApi({ invoke: (command, args) => transport.invoke(command, args), disposed: isDisposed }),
    blogger: createBloggerApi({ invoke: (command, args) => transport.invoke(command, args), disposed: isDisposed, closing }),
    news: createNewsApi({ invoke: (command, args) => transport.invoke(command, args), disposed: isDisposed, closing }),
    ...createHelpApi({ invoke: (command, args) => transport.invoke(command, args), disposed: isDisposed }),
    loadWorkspace,
    saveWorkspace,
    openDocument,
    saveDocument,
    printDocument,
    copyDocumentHtml,
    copyRichText,
    readPrimarySelection: readPrimary,
    saveInstagramImage,
    onMenuAction: (callback: (action: MenuAction) => void) => subscribe(menuCallbacks, callback, isDisposed),
    onPrintProgress: (callback: (stage: PrintStage) => void) => subscribe(printProgressCallbacks, callback, isDisposed),
    onBeforeClose: (callback: (progress: () => void, notice: CloseNotice) => unknown) => subscribe(beforeCloseCallbacks, callback, isDisposed),
    onCloseAborted: (callback: () => void) => subscribe(closeAbortedCallbacks, callback, isDisposed),
  });

  const listeners: [string, (payload: unknown) => void][] = [
    ["penwise:update-state", (payload) => updates.updateStateEvent(payload)],
    ["penwise:menu", menu],
    ["penwise:print-progress", printProgress],
    ["penwise:before-close", beforeClose],
    ["penwise:close-aborted", closeAborted],
  ];
  try {
    for (const [event, listener] of listeners) stops.push(await transport.listen(event, listener));
  } catch {
    dispose();
    throw new Error(NOT_READY);
  }
  return { api, dispose };
}
