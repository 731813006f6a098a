// Rich copy: HTML and its plain-text twin, put on the clipboard together by the back end. The
// page's own copy event cannot carry them: with WebKit's own clipboard types off, writing to a
// copy event's data ends the program. The primary selection is read back by the back end too.

export const RICH_COPY_FAILED = "Biçimli metin panoya kopyalanamadı.";

/** Puts `html` and `text` on the clipboard through `desktopWrite`; its failure is the copy's sentence. */
export async function copyRichClipboard(html: string, text: string, desktopWrite: (html: string, text: string) => Promise<unknown>): Promise<void> {
  try {
    await desktopWrite(html, text);
  } catch {
    throw new Error(RICH_COPY_FAILED);
  }
}

/** The markup and text `desktopRead` answers, each left out unless a string; nothing when it fails. */
export async function readPrimarySelection(desktopRead: () => Promise<unknown>): Promise<{ html?: string; text?: string }> {
  let reply: unknown;
  try {
    reply = await desktopRead();
  } catch {
    return {};
  }
  if (typeof reply !== "object" || reply === null) return {};
  const { html, text } = reply as Record<string, unknown>;
  return { ...(typeof html === "string" ? { html } : {}), ...(typeof text === "string" ? { text } : {}) };
}
