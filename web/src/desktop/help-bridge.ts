// The help and reference calls of the desktop bridge. The question and the search go through
// `invokeAI`, which unwraps the back end's reply envelope; their values are checked by the panels.
// The cancels and the two page openers are guarded calls that show only their own sentences.
import type { HelpApi, ReferencePageRequest } from "../renderer/desktop-api.ts";
import { invokeAI } from "./ai-bridge.ts";

export const INVALID_REQUEST_ID = "AI veya bağlantı isteği geçerli değil.";
export const HELP_CANCEL_ERROR = "Yardım isteği iptal edilemedi.";
export const REFERENCE_CANCEL_ERROR = "Kaynak araması iptal edilemedi.";
export const REFERENCE_PAGE_ERROR = "Kaynak bağlantısı açılamadı.";
export const LICENSE_PAGE_ERROR = "Lisans bağlantısı açılamadı.";
const CLOSED = "Belge penceresi kapandı.";

const REQUEST_ID = /^[A-Za-z0-9_-]{1,100}$/;
export interface HelpCalls {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  disposed(): boolean;
}

/** The help and reference members of the page's desktop API. */
export function createHelpApi(calls: HelpCalls): HelpApi {
  async function guarded(command: string, args: Record<string, unknown> | undefined, failure: string): Promise<unknown> {
    if (calls.disposed()) throw new Error(CLOSED);
    try {
      return await calls.invoke(command, args);
    } catch {
      throw new Error(failure);
    }
  }

  function requestId(id: unknown): string {
    if (typeof id !== "string" || !REQUEST_ID.test(id)) throw new Error(INVALID_REQUEST_ID);
    return id;
  }

  return {
    askHelp: (request: unknown) => invokeAI(() => calls.invoke("ask_help", { request })),
    cancelHelp: async (id: string) => {
      await guarded("cancel_help", { id: requestId(id) }, HELP_CANCEL_ERROR);
    },
    lookupReference: (request: unknown) => invokeAI(() => calls.invoke("lookup_reference", { request })),
    cancelReference: async (id: string) => {
      await guarded("cancel_reference", { id: requestId(id) }, REFERENCE_CANCEL_ERROR);
    },
    openReference: async (request: ReferencePageRequest) =>
      (await guarded("open_reference", { request }, REFERENCE_PAGE_ERROR)) === true,
    openReferenceLicense: async () => (await guarded("open_reference_license", undefined, LICENSE_PAGE_ERROR)) === true,
  };
}
