// Visible attribution: which parts of the text each contribution still owns, as the view colours
// them. A token counts while its original stands at its place and is not glued to a word; where
// tokens overlap, an intact contribution or a correction outranks an edited one, the newer one
// the older.
import { atOnce, type Steps } from "../steps.ts";
import type { Attribution, AttributedRange } from "./types.ts";
import { segmentsOf } from "./token-store.ts";
import * as units from "./units.ts";

// Module constants rather than imported bindings, for the per-token loops below (see index.ts).
const { NON_SPACE, codePointAt, codePointBefore, isWordCodePoint } = units;

/** Rule 1: the token is not empty, the text there is its original, and it is not glued to a word. */
function tokenCounts(original: string, start: number, end: number, text: string): boolean {
  if (start >= end || end - start !== original.length || !text.startsWith(original, start)) return false;
  if (isWordCodePoint(original.codePointAt(0)!)) {
    const before = codePointBefore(text, start);
    if (before !== undefined && isWordCodePoint(before)) return false;
  }
  if (isWordCodePoint(codePointBefore(original, original.length)!)) {
    const after = codePointAt(text, end);
    if (after !== undefined && isWordCodePoint(after)) return false;
  }
  return true;
}

// How many tokens `attributedRangeSteps` goes over in one step.
const TOKENS_PER_STEP = 8_192;

export function attributedRanges(record: Attribution, text: string): AttributedRange[] {
  return atOnce(attributedRangeSteps(record, text));
}

/** `attributedRanges` in steps of a few thousand tokens. */
export function* attributedRangeSteps(record: Attribution, text: string): Steps<AttributedRange[]> {
  const contributions = record.contributions;
  const count = contributions.length;
  const position = new Map<string, number>();
  contributions.forEach((contribution, index) => position.set(contribution.id, index));

  const segments = segmentsOf(record);
  let total = 0;
  for (const segment of segments) total += segment.count;
  const owner = new Int32Array(total);
  const allCount = new Uint8Array(count).fill(1);
  const spanStart = new Float64Array(count).fill(Infinity);
  const spanEnd = new Float64Array(count).fill(-Infinity);
  let counting = 0;
  let longest = 0;
  let lastId: string | undefined;
  let lastIndex: number | undefined;
  let k = 0;
  for (const { source, from, count: length, shift } of segments) {
    for (let i = from; i < from + length; i += 1, k += 1) {
      const token = source[i]!;
      // Tokens of one contribution mostly follow each other in the record.
      const index = token.contributionId === lastId ? lastIndex : position.get(token.contributionId);
      lastId = token.contributionId;
      lastIndex = index;
      owner[k] = -1;
      if (k % TOKENS_PER_STEP === TOKENS_PER_STEP - 1) yield;
      if (index === undefined) continue;
      const start = token.start + shift;
      const end = token.end + shift;
      if (start < spanStart[index]!) spanStart[index] = start;
      if (end > spanEnd[index]!) spanEnd[index] = end;
      if (tokenCounts(token.original, start, end, text)) {
        owner[k] = index;
        counting += 1;
        longest = Math.max(longest, end - start);
      } else {
        allCount[index] = 0;
      }
    }
  }
  const priority = new Int32Array(count);
  contributions.forEach((contribution, index) => {
    const intact =
      spanStart[index]! !== Infinity && allCount[index] === 1 && text.slice(spanStart[index], spanEnd[index]) === contribution.text;
    priority[index] = intact || contribution.kind === "correction" ? index + count : index;
  });
  // Counting tokens are sorted as single numbers: start, then length, then priority (higher
  // first). Within the record's limits (a text of 2,000,000 units, originals of 64,004 and 2,000
  // contributions) such a key stays below 2^53, so it is exact.
  const priorities = Math.max(1, 2 * count);
  const lengthFactor = priorities;
  const startFactor = (longest + 1) * priorities;
  const keys = new Float64Array(counting);
  let j = 0;
  k = 0;
  for (const { source, from, count: length, shift } of segments) {
    for (let i = from; i < from + length; i += 1, k += 1) {
      if (k % TOKENS_PER_STEP === TOKENS_PER_STEP - 1) yield;
      const index = owner[k]!;
      if (index < 0) continue;
      const token = source[i]!;
      keys[j] = (token.start + shift) * startFactor + (token.end - token.start) * lengthFactor + (priorities - 1 - priority[index]!);
      j += 1;
    }
  }
  yield;
  keys.sort();
  yield;

  // Overlapping tokens form clusters; in each only the tokens of the highest priority stay, and
  // touching or overlapping kept tokens of one contribution merge into one range.
  const ranges: AttributedRange[] = [];
  let openStart = 0;
  let openEnd = 0;
  let openOwner = -1;
  const emit = () => {
    if (openOwner >= 0 && NON_SPACE.test(text.slice(openStart, openEnd))) {
      ranges.push({ start: openStart, end: openEnd, contributionId: contributions[openOwner]!.id });
    }
  };
  const starts = new Float64Array(counting);
  const lengths = new Float64Array(counting);
  const ranks = new Float64Array(counting);
  keys.forEach((key, i) => {
    const start = Math.floor(key / startFactor);
    const rest = key - start * startFactor;
    const length = Math.floor(rest / lengthFactor);
    starts[i] = start;
    lengths[i] = length;
    ranks[i] = priorities - 1 - (rest - length * lengthFactor);
  });
  let clusterStart = 0;
  while (clusterStart < counting) {
    let clusterEnd = clusterStart + 1;
    let reach = starts[clusterStart]! + lengths[clusterStart]!;
    let best = ranks[clusterStart]!;
    while (clusterEnd < counting && starts[clusterEnd]! < reach) {
      reach = Math.max(reach, starts[clusterEnd]! + lengths[clusterEnd]!);
      best = Math.max(best, ranks[clusterEnd]!);
      clusterEnd += 1;
    }
    for (let i = clusterStart; i < clusterEnd; i += 1) {
      const start = starts[i]!;
      const length = lengths[i]!;
      const tokenPriority = ranks[i]!;
      if (tokenPriority !== best) continue;
      const index = tokenPriority >= count ? tokenPriority - count : tokenPriority;
      if (index === openOwner && start <= openEnd) {
        openEnd = Math.max(openEnd, start + length);
      } else {
        emit();
        openStart = start;
        openEnd = start + length;
        openOwner = index;
      }
    }
    if (Math.floor(clusterEnd / TOKENS_PER_STEP) > Math.floor(clusterStart / TOKENS_PER_STEP)) yield;
    clusterStart = clusterEnd;
  }
  emit();
  return ranges;
}

export function contributionRanges(record: Attribution, text: string, id: string): AttributedRange[] {
  return attributedRanges(record, text).filter((range) => range.contributionId === id);
}

/** Whether the user changed the text of contribution `id` (true as well when it is gone). */
export function hasEditedContribution(record: Attribution, text: string, id: string): boolean {
  const contribution = record.contributions.find((candidate) => candidate.id === id);
  if (contribution === undefined) return true;
  let start = Infinity;
  let end = -Infinity;
  for (const segment of segmentsOf(record)) {
    for (let i = segment.from; i < segment.from + segment.count; i += 1) {
      const token = segment.source[i]!;
      if (token.contributionId !== id) continue;
      const tokenStart = token.start + segment.shift;
      const tokenEnd = token.end + segment.shift;
      if (!tokenCounts(token.original, tokenStart, tokenEnd, text)) return true;
      start = Math.min(start, tokenStart);
      end = Math.max(end, tokenEnd);
    }
  }
  return start === Infinity || text.slice(start, end) !== contribution.text;
}
