// Rich copy: HTML and its plain-text twin, put on the clipboard together by the back end. The
// page's own copy event cannot carry them: with WebKit's own clipboard types off, writing to a
// copy event's data ends the program.

export const RICH_COPY_FAILED = "Biçimli metin panoya kopyalanamadı.";

/** Puts `html` and `text` on the clipboard through `desktopWrite`; its failure is the copy's sentence. */
export async function copyRichClipboard(html: string, text: string, desktopWrite: (html: string, text: string) => Promise<unknown>): Promise<void> {
  try {
    await desktopWrite(html, text);
  } catch {
    throw new Error(RICH_COPY_FAILED);
  }
}
