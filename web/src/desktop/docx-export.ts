// The page's client of the conversion workers: one job at a time, a fresh module worker per job,
// a ticket on every request, transferred byte buffers, a deadline of its own, and every reply
// checked again before the page believes it. Each operation is one `Operation`: how its request is
// prepared, which worker runs it, how its result is checked and what its failure says.
import { MAX_FILE_BYTES, utf8ByteLength, validateDocument, type Document } from "../model/document-codec.ts";
import { tokenCount } from "../model/attribution/index.ts";
import { DOCX_EXPORT_REFUSALS, DOCX_IMPORT_REFUSALS, isDocxFileName } from "../model/docx-archive.ts";
import { validateExportPreset } from "../model/export-presets.ts";
import { PDF_IMPORT_LIMITS, PdfImportError, hasLoneSurrogate, isPdfImportErrorCode, type PdfText } from "../model/pdf-import.ts";

export const EXPORT_FAILED = "DOCX oluşturulamadı. Asıl belge değiştirilmedi.";
export const CLOSED = "Belge penceresi kapandı.";
export const IMPORT_FAILED = "DOCX dosyası okunamadı veya desteklenen sınırları aşıyor. Asıl dosya değiştirilmedi.";
export const TIMEOUT = "DOCX hazırlama süresi doldu. Asıl belge değiştirilmedi.";
export const BUSY = "Önceki belge işlemi henüz tamamlanmadı.";
export const ABORTED = "DOCX işlemi iptal edildi.";
export const PDF_IMPORT_FAILED = "PDF dosyası okunamadı. Asıl dosya değiştirilmedi.";

export const MAX_CONVERSION_WARNINGS = 32;
export const MAX_WARNING_UNITS = 1_000;
// The worker keeps its own budget and answers when it runs out; the client waits beyond it for the
// worker's start and its reply, so that a conversion the worker finishes is never cut short here.
export const MAX_TIMEOUT_MS = 20_000;
const WORKER_NAME = "Penwise belge dönüştürme";
const WORKER_URLS = { docx: "./penwise-docx-worker.js", pdf: "./penwise-pdf-import-worker.js" } as const;
const WARNING_FORBIDDEN = /[\u0000-\u001f\u007f]/;

export type WorkerKind = "docx" | "pdf";

/** The part of a worker the client uses; the browser's module worker has it. */
export interface ConversionWorker {
  postMessage(message: unknown, transfer: Transferable[]): void;
  addEventListener(type: "message" | "error" | "messageerror", listener: (event: Event) => void): void;
  removeEventListener(type: "message" | "error" | "messageerror", listener: (event: Event) => void): void;
  terminate(): void;
}

export interface DocxExporterOptions {
  timeoutMs?: number;
  createWorker?: (kind: WorkerKind) => ConversionWorker;
}

export interface ExportedDocx {
  bytes: Uint8Array;
  warnings: string[];
}

export interface ImportedDocx {
  document: Document;
  warnings: string[];
}

export interface DocxExporter {
  exportDocx(document: Document, options?: { signal?: AbortSignal; preset?: string }): Promise<ExportedDocx>;
  /** Rejects with a `PdfImportError` when the worker refuses the PDF with one of the import's codes. */
  importPdf(bytes: Uint8Array, options?: { signal?: AbortSignal }): Promise<PdfText>;
  importDocx(bytes: Uint8Array, name: string, options?: { signal?: AbortSignal }): Promise<ImportedDocx>;
  cancel(): void;
  dispose(): void;
}

interface Prepared {
  fields: Record<string, unknown>;
  transfer: Transferable[];
}

interface Operation<Input, Result> {
  worker: WorkerKind;
  failure: string;
  prepare(input: Input): Prepared;
  check(result: unknown): Result;
  /** The error for a worker's refusal, when the operation passes it on. */
  refusal?(reply: Record<string, unknown>): Error | undefined;
}

function abortError(): Error {
  const error = new Error(ABORTED);
  error.name = "AbortError";
  return error;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** At most 32 texts of at most 1,000 units without control characters; else throws `failure`. */
export function conversionWarnings(value: unknown, failure: string): string[] {
  if (!Array.isArray(value) || value.length > MAX_CONVERSION_WARNINGS) throw new Error(failure);
  return value.map((warning: unknown) => {
    if (typeof warning !== "string" || warning.length > MAX_WARNING_UNITS || WARNING_FORBIDDEN.test(warning)) {
      throw new Error(failure);
    }
    return warning;
  });
}

/** A ZIP file of 22 to 8,000,000 bytes that begins with a local header; else throws `failure`. */
export function zipBytes(value: unknown, failure: string): Uint8Array {
  if (!(value instanceof Uint8Array) || value.length < 22 || value.length > MAX_FILE_BYTES) throw new Error(failure);
  if (value[0] !== 0x50 || value[1] !== 0x4b || value[2] !== 3 || value[3] !== 4) throw new Error(failure);
  return value;
}

/** A worker's refusal whose sentence is one of `refusals`, as that sentence. */
function passedOn(refusals: ReadonlySet<string>): (reply: Record<string, unknown>) => Error | undefined {
  return ({ code, sentence }) =>
    code === "conversion_failed" && typeof sentence === "string" && refusals.has(sentence) ? new Error(sentence) : undefined;
}

const EXPORT: Operation<{ document: Document; preset?: string }, ExportedDocx> = {
  worker: "docx",
  failure: EXPORT_FAILED,
  prepare({ document, preset }) {
    let checked: Document;
    try {
      checked = validateDocument(document);
      if (utf8ByteLength(JSON.stringify(checked)) > MAX_FILE_BYTES) throw new Error(EXPORT_FAILED);
      validateExportPreset(preset, "docx");
    } catch {
      throw new Error(EXPORT_FAILED);
    }
    return { fields: { operation: "export", document: checked, ...(preset === undefined ? {} : { preset }) }, transfer: [] };
  },
  check(result) {
    if (!isRecord(result)) throw new Error(EXPORT_FAILED);
    return { bytes: zipBytes(result["bytes"], EXPORT_FAILED).slice(), warnings: conversionWarnings(result["warnings"], EXPORT_FAILED) };
  },
  refusal: passedOn(DOCX_EXPORT_REFUSALS),
};

const PDF_IMPORT: Operation<Uint8Array, PdfText> = {
  worker: "pdf",
  failure: PDF_IMPORT_FAILED,
  prepare(bytes) {
    if (!(bytes instanceof Uint8Array) || bytes.length === 0) throw new PdfImportError("invalid_pdf");
    if (bytes.length > PDF_IMPORT_LIMITS.inputBytes) throw new PdfImportError("limit_exceeded");
    const copy = bytes.slice();
    return { fields: { operation: "pdf-import", bytes: copy }, transfer: [copy.buffer] };
  },
  check(result) {
    if (!isRecord(result)) throw new Error(PDF_IMPORT_FAILED);
    const { text, pageCount, emptyPageCount } = result;
    if (typeof text !== "string" || text.length > PDF_IMPORT_LIMITS.textCharacters || text.trim() === "" || hasLoneSurrogate(text)) {
      throw new Error(PDF_IMPORT_FAILED);
    }
    if (!Number.isInteger(pageCount) || (pageCount as number) < 1 || (pageCount as number) > PDF_IMPORT_LIMITS.pages) {
      throw new Error(PDF_IMPORT_FAILED);
    }
    if (!Number.isInteger(emptyPageCount) || (emptyPageCount as number) < 0 || (emptyPageCount as number) >= (pageCount as number)) {
      throw new Error(PDF_IMPORT_FAILED);
    }
    return {
      text,
      pageCount: pageCount as number,
      emptyPageCount: emptyPageCount as number,
      warnings: conversionWarnings(result["warnings"], PDF_IMPORT_FAILED),
    };
  },
  refusal: ({ code }) => (isPdfImportErrorCode(code) ? new PdfImportError(code) : undefined),
};

const IMPORT: Operation<{ bytes: Uint8Array; name: string }, ImportedDocx> = {
  worker: "docx",
  failure: IMPORT_FAILED,
  prepare({ bytes, name }) {
    if (!isDocxFileName(name)) throw new Error(IMPORT_FAILED);
    const copy = zipBytes(bytes, IMPORT_FAILED).slice();
    return { fields: { operation: "import", bytes: copy, name }, transfer: [copy.buffer] };
  },
  check(result) {
    if (!isRecord(result)) throw new Error(IMPORT_FAILED);
    const document = validateDocument(result["document"]);
    const attribution = document.attribution;
    if (attribution === undefined || attribution.contributions.length > 0 || tokenCount(attribution) > 0) {
      throw new Error(IMPORT_FAILED);
    }
    if (utf8ByteLength(JSON.stringify(document)) > MAX_FILE_BYTES) throw new Error(IMPORT_FAILED);
    return { document, warnings: conversionWarnings(result["warnings"], IMPORT_FAILED) };
  },
  refusal: passedOn(DOCX_IMPORT_REFUSALS),
};

function defaultWorker(kind: WorkerKind): ConversionWorker {
  return new Worker(WORKER_URLS[kind], { type: "module", name: WORKER_NAME }) as unknown as ConversionWorker;
}

export function createDocxExporter(options: DocxExporterOptions = {}): DocxExporter {
  const timeoutMs = options.timeoutMs ?? MAX_TIMEOUT_MS;
  if (!Number.isSafeInteger(timeoutMs) || timeoutMs < 1 || timeoutMs > MAX_TIMEOUT_MS) throw new Error(EXPORT_FAILED);
  const createWorker = options.createWorker ?? defaultWorker;
  let disposed = false;
  let generation = 0;
  let running: { abort(): void } | undefined;

  function convert<Input, Result>(operation: Operation<Input, Result>, input: Input, signal?: AbortSignal): Promise<Result> {
    if (disposed) return Promise.reject(new Error(CLOSED));
    if (signal?.aborted) return Promise.reject(abortError());
    if (running !== undefined) return Promise.reject(new Error(BUSY));
    let prepared: Prepared;
    try {
      prepared = operation.prepare(input);
    } catch (error) {
      return Promise.reject(error);
    }
    generation += 1;
    const ticket = generation;
    let worker: ConversionWorker;
    try {
      worker = createWorker(operation.worker);
    } catch {
      return Promise.reject(new Error(operation.failure));
    }

    return new Promise<Result>((resolve, reject) => {
      let finished = false;
      const job = { abort: () => finish(abortError()) };
      const timer = setTimeout(() => finish(new Error(TIMEOUT)), timeoutMs);
      const onAbort = () => finish(abortError());

      function finish(error: Error | undefined, result?: Result): void {
        if (finished) return;
        finished = true;
        clearTimeout(timer);
        worker.removeEventListener("message", onMessage);
        worker.removeEventListener("error", onError);
        worker.removeEventListener("messageerror", onError);
        signal?.removeEventListener("abort", onAbort);
        worker.terminate();
        if (running === job) running = undefined;
        if (disposed || generation !== ticket || signal?.aborted) reject(abortError());
        else if (error !== undefined) reject(error);
        else resolve(result as Result);
      }

      function onMessage(event: Event): void {
        const reply = (event as MessageEvent).data as unknown;
        if (finished || generation !== ticket || !isRecord(reply) || reply["ticket"] !== ticket) return;
        if (signal?.aborted) return finish(abortError());
        const refused = reply["ok"] === false ? operation.refusal?.(reply) : undefined;
        if (refused !== undefined) return finish(refused);
        if (reply["ok"] !== true || !("result" in reply)) return finish(new Error(operation.failure));
        let result: Result;
        try {
          result = operation.check(reply["result"]);
        } catch {
          return finish(new Error(operation.failure));
        }
        finish(undefined, result);
      }

      function onError(): void {
        finish(new Error(operation.failure));
      }

      worker.addEventListener("message", onMessage);
      worker.addEventListener("error", onError);
      worker.addEventListener("messageerror", onError);
      signal?.addEventListener("abort", onAbort);
      running = job;
      try {
        worker.postMessage({ ticket, ...prepared.fields }, prepared.transfer);
      } catch {
        finish(new Error(operation.failure));
      }
    });
  }

  function cancel(): void {
    generation += 1;
    running?.abort();
  }

  return {
    exportDocx: (document, { signal, preset } = {}) =>
      convert(EXPORT, preset === undefined ? { document } : { document, preset }, signal),
    importPdf: (bytes, { signal } = {}) => convert(PDF_IMPORT, bytes, signal),
    importDocx: (bytes, name, { signal } = {}) => convert(IMPORT, { bytes, name }, signal),
    cancel,
    dispose() {
      disposed = true;
      cancel();
    },
  };
}
