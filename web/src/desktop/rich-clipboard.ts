// Rich copy: the document as HTML and as plain text, put on the clipboard together.

export const RICH_COPY_FAILED = "Biçimli metin panoya kopyalanamadı.";

/**
 * Copies through the page's own copy command, whose event carries both types. WebKitGTK runs that
 * command only inside the user's gesture (and its asynchronous clipboard likewise), so when it
 * does not run, `desktopWrite` puts both types on the clipboard through the back end.
 */
export async function copyRichClipboard(
  html: string,
  text: string,
  desktopWrite: (html: string, text: string) => Promise<unknown>,
  page: Document = document,
): Promise<void> {
  let written = false;
  const listener = (event: ClipboardEvent) => {
    if (event.clipboardData === null) return;
    event.clipboardData.setData("text/plain", text);
    event.clipboardData.setData("text/html", html);
    event.preventDefault();
    event.stopImmediatePropagation();
    written = true;
  };
  // WebKit enables the copy command without a selection only when "beforecopy" is cancelled.
  const enable = (event: Event) => event.preventDefault();
  page.addEventListener("beforecopy", enable, true);
  page.addEventListener("copy", listener, true);
  let copied = false;
  try {
    copied = page.execCommand("copy");
  } catch {
    copied = false;
  } finally {
    page.removeEventListener("copy", listener, true);
    page.removeEventListener("beforecopy", enable, true);
  }
  if (copied && written) return;
  try {
    await desktopWrite(html, text);
  } catch {
    throw new Error(RICH_COPY_FAILED);
  }
}
