// The word or short concept that a pointer position, caret or selection designates in the
// editor text: what the attribution view's word tools apply to. Positions are UTF-16 units.

export interface WordTarget {
  start: number;
  end: number;
  text: string;
  kind: "word" | "concept";
}

export interface TextSelection {
  index: number;
  length: number;
}

export const MAX_TARGET = 120;
export const MAX_WORDS = 8;

// A selection may carry a little white space around its target.
const MAX_SELECTION = MAX_TARGET + 16;
// How far around a position a word is looked for: a word of MAX_TARGET units and the two
// characters before or after it that show whether the window cut it off.
const WINDOW = MAX_TARGET + 2;

/** Letters, marks, digits and underscores, joined by an apostrophe, ’, ʼ or a hyphen. */
const WORD = /[\p{L}\p{M}\p{N}_]+(?:['’ʼ-][\p{L}\p{M}\p{N}_]+)*/gu;
const CORE_END = /[\p{L}\p{M}\p{N}_]$/u;
const CORE_START = /^[\p{L}\p{M}\p{N}_]/u;
const JOINER = /^['’ʼ-]$/u;
const CONTROL = /[\u0000-\u001f\u007f]/;

export function selectedWordTarget(text: string, selection: TextSelection | null | undefined): WordTarget | null {
  if (selection === null || selection === undefined) return null;
  const { index, length } = selection;
  if (!Number.isSafeInteger(index) || !Number.isSafeInteger(length)) return null;
  if (index < 0 || length <= 0 || index + length > text.length || length > MAX_SELECTION) return null;

  const selected = text.slice(index, index + length);
  const trimmed = selected.trim();
  if (trimmed === "" || trimmed.length > MAX_TARGET || CONTROL.test(trimmed)) return null;

  const words = trimmed.match(WORD);
  if (words === null || words.length > MAX_WORDS) return null;

  const start = index + (selected.length - selected.trimStart().length);
  return { start, end: start + trimmed.length, text: trimmed, kind: words.length > 1 ? "concept" : "word" };
}

export function wordTargetAt(text: string, index: number, selection: TextSelection | null | undefined): WordTarget | null {
  if (!Number.isSafeInteger(index) || index < 0 || index > text.length) return null;

  const selected = selectedWordTarget(text, selection);
  if (selected !== null && selected.start <= index && index <= selected.end) return selected;

  let from = Math.max(0, index - WINDOW);
  let to = Math.min(text.length, index + WINDOW);
  if (from > 0 && isLowSurrogate(text, from) && isHighSurrogate(text, from - 1)) from -= 1;
  if (to < text.length && isHighSurrogate(text, to - 1) && isLowSurrogate(text, to)) to += 1;

  let containing: { start: number; text: string } | undefined;
  let endingHere: { start: number; text: string } | undefined;
  for (const match of text.slice(from, to).matchAll(WORD)) {
    const start = from + match.index;
    const end = start + match[0].length;
    if (start <= index && index < end) {
      containing = { start, text: match[0] };
      break;
    }
    if (end === index) endingHere = { start, text: match[0] };
    if (start > index) break;
  }
  const word = containing ?? endingHere;
  if (word === undefined || word.text.length > MAX_TARGET) return null;

  const end = word.start + word.text.length;
  if (continuesBefore(text, word.start) || continuesAfter(text, end)) return null;
  return { start: word.start, end, text: word.text, kind: "word" };
}

// A word character, or a joiner after a word character, right before the word: the word is
// only the tail of a longer one.
function continuesBefore(text: string, start: number): boolean {
  const before = text.slice(Math.max(0, start - 3), start);
  if (CORE_END.test(before)) return true;
  return JOINER.test(before.slice(-1)) && CORE_END.test(before.slice(0, -1));
}

function continuesAfter(text: string, end: number): boolean {
  const after = text.slice(end, end + 3);
  if (CORE_START.test(after)) return true;
  return JOINER.test(after.slice(0, 1)) && CORE_START.test(after.slice(1));
}

function isHighSurrogate(text: string, at: number): boolean {
  const unit = text.charCodeAt(at);
  return unit >= 0xd800 && unit <= 0xdbff;
}

function isLowSurrogate(text: string, at: number): boolean {
  const unit = text.charCodeAt(at);
  return unit >= 0xdc00 && unit <= 0xdfff;
}
