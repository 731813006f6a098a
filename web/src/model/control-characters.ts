// The one rule for control characters in text that enters a document from outside (a text, Word or
// PDF file, an AI reply): line ends become LF, and every other C0 control but TAB becomes U+FFFD,
// since print, PDF and Word output cannot carry one.
const CONTROL = /[\u0000-\u0008\u000b-\u001f]/g;

/** `text` with CR LF and lone CR turned into LF and each other C0 control but TAB into U+FFFD. */
export function withoutControlCharacters(text: string): string {
  return text.replace(/\r\n?/g, "\n").replace(CONTROL, "\uFFFD");
}
