// Rich copy: HTML and its plain-text twin, put on the clipboard together by the back end. The
// page's own copy event cannot carry them: with WebKit's own clipboard types off, writing to a
// copy event's data ends the program. The primary selection is read back by the back end too.
import type { PrimarySelection } from "../renderer/desktop-api.ts";

export const RICH_COPY_FAILED = "Biçimli metin panoya kopyalanamadı.";

/** Puts `html` and `text` on the clipboard through `desktopWrite`; its failure is the copy's sentence. */
export async function copyRichClipboard(html: string, text: string, desktopWrite: (html: string, text: string) => Promise<unknown>): Promise<void> {
  try {
    await desktopWrite(html, text);
  } catch {
    throw new Error(RICH_COPY_FAILED);
  }
}

/** Whose the primary selection is, and the reasons it gives no text, as the desktop names them. */
const NOTHING_READ = ["own", "tooLarge", "late", "unreadable"] as const;

/** The markup, text and reasons `desktopRead` answers, each left out unless a string or true; nothing when it fails. */
export async function readPrimarySelection(desktopRead: () => Promise<unknown>): Promise<PrimarySelection> {
  let reply: unknown;
  try {
    reply = await desktopRead();
  } catch {
    return {};
  }
  if (typeof reply !== "object" || reply === null) return {};
  const fields = reply as Record<string, unknown>;
  const { html, text } = fields;
  return {
    ...(typeof html === "string" ? { html } : {}),
    ...(typeof text === "string" ? { text } : {}),
    ...Object.fromEntries(NOTHING_READ.filter((reason) => fields[reason] === true).map((reason) => [reason, true])),
  };
}
