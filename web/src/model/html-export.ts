// The two HTML outputs the user takes away: the safe standalone page saved as an ".html" file and
// the rich clipboard copy with its plain-text twin.
import type { Document } from "./document-codec.ts";
import { projectDocument } from "./print-document.ts";

/** The standalone page: fixed head, no script, no external resource, only tags of the safe-export shape. */
export function renderStandaloneHtml(document: Document): string {
  return projectDocument(document, "html").html;
}

export function renderRichClipboard(document: Document): { html: string; text: string } {
  const { html, text } = projectDocument(document, "clipboard");
  return { html, text };
}
