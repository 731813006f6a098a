// The one rule for control characters in text that enters a document from outside (a text, Word or
// PDF file, a paste, an AI reply): line ends become LF, and every other control character but TAB
// (C0, DEL and C1) and the non-characters U+FFFE and U+FFFF become U+FFFD, since print, PDF and
// Word output and the Instagram card cannot carry one.
const CONTROL = /[\u0000-\u0008\u000b-\u001f\u007f-\u009f\ufffe\uffff]/g;

/** `text` with CR LF and lone CR turned into LF and each other control character but TAB, and U+FFFE and U+FFFF, into U+FFFD. */
export function withoutControlCharacters(text: string): string {
  return text.replace(/\r\n?/g, "\n").replace(CONTROL, "\uFFFD");
}
