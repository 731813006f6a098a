// The units the engine cuts text into: maximal runs of word characters, maximal runs of white
// space, and single other characters. A contribution gets one token per unit of its text, and an
// edit hands inserted text out to the tokens around it unit by unit.
const UNIT = /[\p{L}\p{M}\p{N}_]+|\s+|[^\p{L}\p{M}\p{N}_\s]/gu;
const UNIT_AT = /[\p{L}\p{M}\p{N}_]+|\s+|[^\p{L}\p{M}\p{N}_\s]/uy;
const WORD_CHAR = /[\p{L}\p{M}\p{N}_]/u;
const SPACE_CHAR = /\s/u;
export const NON_SPACE = /\S/;

const WORD = 0;
const SPACE = 1;
const PUNCTUATION = 2;
type Category = typeof WORD | typeof SPACE | typeof PUNCTUATION;

export function isWordCodePoint(cp: number): boolean {
  if (cp < 0x80) {
    return (cp >= 0x30 && cp <= 0x39) || (cp >= 0x41 && cp <= 0x5a) || (cp >= 0x61 && cp <= 0x7a) || cp === 0x5f;
  }
  return WORD_CHAR.test(String.fromCodePoint(cp));
}

export function categoryOf(cp: number): Category {
  if (isWordCodePoint(cp)) return WORD;
  if (cp < 0x80) return cp === 0x20 || (cp >= 0x09 && cp <= 0x0d) ? SPACE : PUNCTUATION;
  return SPACE_CHAR.test(String.fromCodePoint(cp)) ? SPACE : PUNCTUATION;
}

/**
 * What the engine reads of a document's text as it follows an edit: a string, or a text the
 * editor keeps in pieces.
 */
export type ReadableText = Pick<string, "length" | "charCodeAt" | "codePointAt" | "startsWith" | "slice">;

/** The code point that begins at `index`; undefined at the end of the text. */
export function codePointAt(text: ReadableText, index: number): number | undefined {
  return index < text.length ? text.codePointAt(index) : undefined;
}

/** The code point that ends at `index`; undefined at the start of the text. */
export function codePointBefore(text: ReadableText, index: number): number | undefined {
  if (index <= 0) return undefined;
  const low = text.charCodeAt(index - 1);
  if (low >= 0xdc00 && low <= 0xdfff && index >= 2) {
    const high = text.charCodeAt(index - 2);
    if (high >= 0xd800 && high <= 0xdbff) return (high - 0xd800) * 0x400 + (low - 0xdc00) + 0x10000;
  }
  return low;
}

export function units(text: string): { offset: number; text: string }[] {
  const result: { offset: number; text: string }[] = [];
  for (const match of text.matchAll(UNIT)) result.push({ offset: match.index, text: match[0] });
  return result;
}

export function firstUnitLength(text: string, from: number): number {
  if (from >= text.length) return 0;
  UNIT_AT.lastIndex = from;
  const match = UNIT_AT.exec(text);
  return match ? match[0].length : 0;
}

export function lastUnitLength(text: string): number {
  const last = codePointBefore(text, text.length);
  if (last === undefined) return 0;
  const category = categoryOf(last);
  let start = text.length - (last > 0xffff ? 2 : 1);
  if (category === PUNCTUATION) return text.length - start;
  for (;;) {
    const before = codePointBefore(text, start);
    if (before === undefined || categoryOf(before) !== category) return text.length - start;
    start -= before > 0xffff ? 2 : 1;
  }
}
