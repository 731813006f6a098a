// The PDF worker's text extraction: pdf.js opens the bytes with its worker-side handler in this
// same thread, with everything off that could fetch, evaluate code, load fonts or draw, and the
// text is read page by page under the import limits. Only the selectable text survives.
import { getDocument, type PDFDocumentLoadingTask, type PDFDocumentProxy, type PDFPageProxy } from "pdfjs-dist/legacy/build/pdf.mjs";
import { WorkerMessageHandler } from "pdfjs-dist/legacy/build/pdf.worker.mjs";

import { PDF_IMPORT_LIMITS, PdfImportError, pdfImportWarnings, replaceLatinLigatures, replaceLoneSurrogates, type PdfText } from "../model/pdf-import.ts";

// pdf.js runs its worker side in the calling thread when this global names the handler; it then
// never starts a worker of its own.
(globalThis as { pdfjsWorker?: unknown }).pdfjsWorker = { WorkerMessageHandler };

/**
 * The decoded bytes one import may still take. pdf.js inflates a page's content, a form or a
 * character map through the platform's DecompressionStream and collects all of its output before
 * it reads any, so the count is kept on that stream's output as it comes; every other stream and
 * every image it decodes itself, asking `penwiseDecodeGrowth` (patched into the bundle) first.
 */
class DecodeBudget {
  private left: number = PDF_IMPORT_LIMITS.decodedBytes;
  private refuse: (error: PdfImportError) => void = () => undefined;
  /** Rejects with the limit code once the import has inflated more than it may. */
  readonly spent = new Promise<never>((_, reject) => {
    this.refuse = reject;
  });

  constructor() {
    this.spent.catch(() => undefined);
  }

  /** False once `bytes` more pass the limit. */
  take(bytes: number): boolean {
    // An image's dictionary may give a negative size, which must not give bytes back.
    this.left -= Math.max(0, bytes);
    if (this.left >= 0) return true;
    this.refuse(new PdfImportError("decoded_limit_exceeded"));
    return false;
  }

  get exhausted(): boolean {
    return this.left < 0;
  }
}

let budget: DecodeBudget | undefined;
const PlatformDecompressionStream = globalThis.DecompressionStream;

/** Compressed bytes handed to the platform's stream at a time: WebKit inflates each write whole. */
const INFLATE_SLICE = 1_024;

function stall(): Promise<void> {
  return new Promise<void>(() => undefined);
}

/**
 * `stream` readable by `for await`, as pdf.js reads the platform stream's output. WebKit's streams
 * cannot be iterated: pdf.js would then take each stream to its own decoder, whose buffer doubles,
 * and would fail outright on a stream inflated twice (two FlateDecode filters).
 */
function iterable<T>(stream: ReadableStream<T>): ReadableStream<T> {
  return Object.defineProperty(stream, Symbol.asyncIterator, {
    async *value() {
      const reader = stream.getReader();
      try {
        for (;;) {
          const { done, value } = await reader.read();
          if (done) return;
          yield value;
        }
      } finally {
        reader.releaseLock();
      }
    },
  });
}

/**
 * The platform's stream fed in small slices, with its output counted against the running import's
 * budget. Past the limit both sides stall rather than fail: on a failure pdf.js would inflate the
 * same data again with its own decoder.
 */
class BoundedDecompressionStream {
  readonly writable: WritableStream<BufferSource>;
  readonly readable: ReadableStream<Uint8Array>;

  constructor(format: CompressionFormat) {
    const inner = new PlatformDecompressionStream(format);
    const counted = budget;
    const writer = inner.writable.getWriter();
    this.writable = new WritableStream<BufferSource>({
      async write(chunk) {
        const bytes = ArrayBuffer.isView(chunk)
          ? new Uint8Array(chunk.buffer, chunk.byteOffset, chunk.byteLength)
          : new Uint8Array(chunk);
        for (let at = 0; at < bytes.length; at += INFLATE_SLICE) {
          if (counted?.exhausted) return stall();
          await writer.write(bytes.subarray(at, at + INFLATE_SLICE));
        }
      },
      close: () => writer.close(),
      abort: (reason) => writer.abort(reason),
    });
    this.readable = iterable(
      inner.readable.pipeThrough(
        new TransformStream<Uint8Array, Uint8Array>({
          transform(chunk, controller) {
            if (counted === undefined || counted.take(chunk.byteLength)) return controller.enqueue(chunk);
            return stall();
          },
        }),
      ),
    );
  }
}
globalThis.DecompressionStream = BoundedDecompressionStream as unknown as typeof DecompressionStream;
(globalThis as { penwiseDecodeGrowth?: (bytes: number) => void }).penwiseDecodeGrowth = (bytes) => {
  if (budget !== undefined && !budget.take(bytes)) throw new PdfImportError("decoded_limit_exceeded");
};

const PAGE_SEPARATOR = "\n\n";
const HAS_TEXT = /\S/;

function hasWorkerHandler(): boolean {
  const installed = (globalThis as { pdfjsWorker?: { WorkerMessageHandler?: { setup?: unknown } } }).pdfjsWorker;
  return typeof installed?.WorkerMessageHandler?.setup === "function";
}

function open(bytes: Uint8Array): PDFDocumentLoadingTask {
  return getDocument({
    data: bytes.slice(),
    useSystemFonts: false,
    disableFontFace: true,
    useWorkerFetch: false,
    useWasm: false,
    enableXfa: false,
    isEvalSupported: false,
    isOffscreenCanvasSupported: false,
    isImageDecoderSupported: false,
    stopAtErrors: true,
    disableRange: true,
    disableStream: true,
    disableAutoFetch: true,
    verbosity: 0,
  });
}

/** Text collected under the character and item limits. */
class TextSink {
  private readonly parts: string[] = [];
  private characters = 0;
  private items = 0;

  append(text: string): void {
    this.characters += text.length;
    if (this.characters > PDF_IMPORT_LIMITS.textCharacters) throw new PdfImportError("limit_exceeded");
    this.parts.push(text);
  }

  countItem(): void {
    this.items += 1;
    if (this.items > PDF_IMPORT_LIMITS.textItems) throw new PdfImportError("limit_exceeded");
  }

  text(): string {
    return this.parts.join("");
  }
}

/** Appends one page's text; true when it holds anything but white space. */
async function readPage(page: PDFPageProxy, sink: TextSink): Promise<boolean> {
  const reader = page.streamTextContent({ includeMarkedContent: false, disableNormalization: true }).getReader();
  let hasText = false;
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) return hasText;
      const items: unknown = (value as { items?: unknown } | undefined)?.items;
      if (!Array.isArray(items)) throw new PdfImportError("extraction_failed");
      for (const item of items as unknown[]) {
        sink.countItem();
        const str = (item as { str?: unknown } | null)?.str;
        if (typeof str !== "string") throw new PdfImportError("extraction_failed");
        sink.append(replaceLatinLigatures(replaceLoneSurrogates(str)));
        if (!hasText && HAS_TEXT.test(str)) hasText = true;
        if ((item as { hasEOL?: unknown }).hasEOL === true && !str.endsWith("\n")) sink.append("\n");
      }
    }
  } finally {
    // A stream left early is not cancelled here: pdf.js then closes the cancelled stream once more
    // when its producer has already finished, and throws where nobody can catch it. Destroying the
    // loading task, which every failure does next, stops the producer instead.
    reader.releaseLock();
    page.cleanup();
  }
}

async function extract(document: PDFDocumentProxy): Promise<PdfText> {
  const pageCount = document.numPages;
  if (!Number.isInteger(pageCount) || pageCount < 1) throw new PdfImportError("invalid_pdf");
  if (pageCount > PDF_IMPORT_LIMITS.pages) throw new PdfImportError("limit_exceeded");
  const { info } = await document.getMetadata();
  const filter = (info as { EncryptFilterName?: unknown } | null)?.EncryptFilterName;
  if (typeof filter === "string" && filter !== "") throw new PdfImportError("password_required");

  const sink = new TextSink();
  let emptyPageCount = 0;
  for (let number = 1; number <= pageCount; number += 1) {
    if (number > 1) sink.append(PAGE_SEPARATOR);
    const page = await document.getPage(number);
    if (!(await readPage(page, sink))) emptyPageCount += 1;
  }
  if (emptyPageCount === pageCount) throw new PdfImportError("no_extractable_text");
  return { text: sink.text(), pageCount, emptyPageCount, warnings: pdfImportWarnings(emptyPageCount) };
}

function importError(error: unknown): PdfImportError {
  if (error instanceof PdfImportError) return error;
  const name = (error as { name?: unknown } | null)?.name;
  if (name === "PasswordException") return new PdfImportError("password_required");
  if (name === "InvalidPDFException" || name === "MissingPDFException") return new PdfImportError("invalid_pdf");
  return new PdfImportError("extraction_failed");
}

/** The selectable text of a PDF of at most 100 pages, or a `PdfImportError`. */
export async function extractPdfText(bytes: unknown): Promise<PdfText> {
  if (!(bytes instanceof Uint8Array) || bytes.length === 0) throw new PdfImportError("invalid_pdf");
  if (bytes.length > PDF_IMPORT_LIMITS.inputBytes) throw new PdfImportError("limit_exceeded");
  if (!hasWorkerHandler()) throw new PdfImportError("extraction_failed");
  const decoding = new DecodeBudget();
  budget = decoding;
  let task: PDFDocumentLoadingTask | undefined;
  try {
    task = open(bytes);
    const loading = task;
    return await Promise.race([loading.promise.then(extract), decoding.spent]);
  } catch (error) {
    // pdf.js may pass the refused growth on as an error of its own.
    throw decoding.exhausted ? new PdfImportError("decoded_limit_exceeded") : importError(error);
  } finally {
    if (budget === decoding) budget = undefined;
    const destroyed = task?.destroy().catch(() => undefined);
    // A stalled stream keeps pdf.js from ever finishing its destruction: the limit is answered at
    // once and the worker that holds the rest is ended by its client.
    if (!decoding.exhausted) await destroyed;
  }
}
