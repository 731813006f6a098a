// The DOCX conversion worker: one request, one reply, no network. Its own detailed sentences never
// leave it, except a refusal that tells the user what to change (an export's, or an import's over one
// of its limits); otherwise the page sees only the failure code.
import { getExportPreset } from "../model/export-presets.ts";
import { isDocxFileName } from "../model/docx-archive.ts";
import { conversionRefusal, exportDocxPortable, importDocxPortable } from "./docx-portable.ts";

const NETWORK_OFF = "Conversion network access is disabled.";

function refuse(): never {
  throw new Error(NETWORK_OFF);
}

const scope = globalThis as unknown as Record<string, unknown>;
Object.defineProperty(scope, "fetch", { value: () => Promise.reject(new TypeError(NETWORK_OFF)), writable: false, configurable: false });
for (const name of ["XMLHttpRequest", "WebSocket", "EventSource"]) {
  Object.defineProperty(scope, name, { value: refuse, writable: false, configurable: false });
}

let taken = false;

async function answer(ticket: number, request: Record<string, unknown>): Promise<void> {
  try {
    const { bytes, name } = request;
    if (request["operation"] === "import" && bytes instanceof Uint8Array && isDocxFileName(name)) {
      self.postMessage({ ticket, ok: true, result: importDocxPortable(bytes, name) });
      return;
    }
    const preset = request["preset"];
    if (request["operation"] !== "export" || request["document"] === undefined) throw new Error("conversion_failed");
    if (preset !== undefined && getExportPreset(preset)?.format !== "docx") throw new Error("conversion_failed");
    const result = await exportDocxPortable(request["document"], preset as string | undefined);
    self.postMessage({ ticket, ok: true, result }, { transfer: [result.bytes.buffer] });
  } catch (error) {
    self.postMessage({ ticket, ok: false, ...conversionRefusal(request["operation"], error) });
  }
}

self.addEventListener("message", (event: MessageEvent) => {
  const request: unknown = event.data;
  if (taken || typeof request !== "object" || request === null) return;
  const { ticket, operation } = request as Record<string, unknown>;
  if (typeof ticket !== "number" || !Number.isSafeInteger(ticket) || ticket < 1 || typeof operation !== "string") return;
  taken = true;
  void answer(ticket, request as Record<string, unknown>);
});
