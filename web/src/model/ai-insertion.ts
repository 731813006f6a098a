// Where generated text goes at the caret and with which spaces around it, and what is left in
// place of the text of a contribution the user takes back.
import { MAX_REPLY } from "./proofread-plan.ts";

export interface CaretInsertion {
  index: number;
  text: string;
}

const ENDS_SENTENCE_OR_WORD = /[\p{L}\p{N}\p{M}.,!?;:]$/u;
const WORDLIKE_START = /^[\p{L}\p{N}\p{M}]/u;
const WORDLIKE_END_OR_OPENING = /[\s([{]$/u;

function characterBefore(text: string, index: number): string {
  return Array.from(text.slice(Math.max(0, index - 2), index)).at(-1) ?? "";
}

/** Whether a space belongs between `before` (the text up to a place) and `after` (the text from it). */
function joinsWithSpace(text: string, index: number, after: string): boolean {
  return ENDS_SENTENCE_OR_WORD.test(characterBefore(text, index)) && WORDLIKE_START.test(after);
}

/** The generated text placed at `index` of the document text, with a space before or after where words would touch; null when there is nothing to insert. */
export function planCaretInsertion(text: string, index: number, generated: string): CaretInsertion | null {
  const last = Math.max(text.length - 1, 0);
  if (!Number.isInteger(index) || index < 0 || index > last) return null;
  const body = generated.replace(/\r\n?/g, "\n");
  if (body.trim() === "" || body.length > MAX_REPLY) return null;
  const before = joinsWithSpace(text, index, body) ? " " : "";
  const after = WORDLIKE_START.test(text.slice(index, index + 2)) && !WORDLIKE_END_OR_OPENING.test(body) ? " " : "";
  return { index, text: before + body + after };
}

/** What replaces [start, end) when a contribution is taken back: a space only where the user's own edits would leave two words touching. */
export function removalSeparator(text: string, start: number, end: number, edited: boolean): string {
  if (!edited) return "";
  return joinsWithSpace(text, start, text.slice(end, end + 2)) ? " " : "";
}
