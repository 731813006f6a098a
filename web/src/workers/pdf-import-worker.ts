// The PDF import worker: one request, one reply, no network and no further workers or scripts.
// A refusal leaves it as one of the import's codes; nothing else of an error does.
import { isPdfImportErrorCode } from "../model/pdf-import.ts";
import { extractPdfText } from "./pdf-import.ts";

const NETWORK_OFF = "PDF conversion network access is disabled.";

function refuse(): never {
  throw new Error(NETWORK_OFF);
}

const scope = globalThis as unknown as Record<string, unknown>;
Object.defineProperty(scope, "fetch", { value: () => Promise.reject(new TypeError(NETWORK_OFF)), writable: false, configurable: false });
for (const name of ["XMLHttpRequest", "WebSocket", "EventSource", "Worker", "SharedWorker", "importScripts"]) {
  Object.defineProperty(scope, name, { value: refuse, writable: false, configurable: false });
}

let taken = false;

async function answer(ticket: number, bytes: Uint8Array): Promise<void> {
  try {
    const result = await extractPdfText(bytes);
    self.postMessage({ ticket, ok: true, result });
  } catch (error) {
    const code = (error as { code?: unknown } | null)?.code;
    self.postMessage({ ticket, ok: false, code: isPdfImportErrorCode(code) ? code : "extraction_failed" });
  }
}

self.addEventListener("message", (event: MessageEvent) => {
  const request: unknown = event.data;
  if (taken || typeof request !== "object" || request === null) return;
  const { ticket, operation, bytes } = request as Record<string, unknown>;
  if (typeof ticket !== "number" || !Number.isSafeInteger(ticket) || ticket < 1) return;
  if (operation !== "pdf-import" || !(bytes instanceof Uint8Array)) return;
  taken = true;
  void answer(ticket, bytes);
});
