// How a proofreading reply touches the document: the smallest set of word-level edits of the
// proofread span, each inserted piece carrying the formats of the text it replaces, so that only
// the corrected words change and only they are credited to the model. Also the widening of a
// selection to whole words, shared by proofreading and by the user's declarations.
import diff from "fast-diff";

import { isBlank } from "./ai-types.ts";
import type { ReadableText } from "./attribution/index.ts";
import { codePointAt, codePointBefore, isWordCodePoint } from "./attribution/units.ts";
import { FORMAT_SCOPES, isDocumentFormatName, isEditableFormatValue, type FormatScope } from "./document-formats.ts";

export const MAX_PROOFREAD_SPAN = 40_000;
export const MAX_REPLY = 64_000;
const MAX_OPERATIONS = 50_000;
// Gaps up to this many units go to the character diff; larger ones are split first.
const CHARACTER_DIFF_UNITS = 2_048;
const MAX_DEPTH = 32;
const BLOCK_PROBE = 8;
const MIN_BLOCK = 64;
const BLOCK_SAMPLES = 9;
const ALIGNED_REACH = 3;

const INVALID_SCOPE = "Düzeltilecek bölüm geçersiz.";
const INVALID_OPERATIONS = "Düzeltilecek belgenin metin yapısı geçersiz.";
const INVALID_RANGE = "Düzeltilecek bölüm geçersiz veya 40.000 karakter sınırını aşıyor.";
const INVALID_REPLY = "Model boş veya geçersiz bir düzeltme döndürdü; metnin korundu.";
export const AMBIGUOUS_CORRECTION =
  "Düzeltme çok geniş veya belirsiz bir değişiklik içeriyor. Metni korumak için daha kısa bir bölüm seçip yeniden deneyebilirsin.";

const UNIT = /[\p{L}\p{M}\p{N}_]+|[^\S\n]+|\n|[^\p{L}\p{M}\p{N}_\s]/gu;
const SPACE_CHARACTER = /^\s$/u;
const STARTS_WITH_PUNCTUATION = /^[^\p{L}\p{M}\p{N}_\s]/u;
const LONE_SURROGATE = /[\uD800-\uDFFF]/u;

export interface ProofreadRange {
  index: number;
  length: number;
}

export interface TextOperation {
  insert: string;
  attributes?: Record<string, unknown>;
}

export type ChangeOperation = { retain: number } | { delete: number } | { insert: string; attributes?: Record<string, unknown> };

export interface Addition {
  /** Where the inserted text stands in the document after the change. */
  index: number;
  text: string;
}

export interface ProofreadPlan {
  changeOps: ChangeOperation[];
  additions: Addition[];
  caretIndex: number;
}

/** 0 equal, -1 removed, 1 inserted. */
export interface DiffRun {
  kind: 0 | -1 | 1;
  text: string;
}

function isHigh(unit: number): boolean {
  return unit >= 0xd800 && unit <= 0xdbff;
}

function isLow(unit: number): boolean {
  return unit >= 0xdc00 && unit <= 0xdfff;
}

function isWordAt(text: ReadableText, index: number): boolean {
  const cp = codePointAt(text, index);
  return cp !== undefined && isWordCodePoint(cp);
}

function isWordBefore(text: ReadableText, index: number): boolean {
  const cp = codePointBefore(text, index);
  return cp !== undefined && isWordCodePoint(cp);
}

function unitsOf(cp: number | undefined): number {
  return cp !== undefined && cp > 0xffff ? 2 : 1;
}

/** The range widened to whole words; never over the final line feed, and not past 40,000 once it grows beyond. */
export function expandProofreadScope(text: ReadableText, range: ProofreadRange): ProofreadRange {
  const { index, length } = range;
  if (!Number.isSafeInteger(index) || !Number.isSafeInteger(length) || index < 0 || length < 0 || index + length > text.length - 1) {
    throw new Error(INVALID_SCOPE);
  }
  if (length === 0) return { index, length };
  let start = index;
  const end0 = index + length;
  if (isWordAt(text, start)) {
    while (start > 0 && isWordBefore(text, start)) {
      start -= unitsOf(codePointBefore(text, start));
      if (end0 - start > MAX_PROOFREAD_SPAN) return { index: start, length: end0 - start };
    }
  }
  let end = end0;
  if (isWordBefore(text, end)) {
    const last = text.length - 1;
    while (end < last && end - start <= MAX_PROOFREAD_SPAN && isWordAt(text, end)) end += unitsOf(codePointAt(text, end));
  }
  return { index: start, length: end - start };
}

/** The proofreading units of `text`: word runs, runs of white space other than line feeds, line feeds, single other characters. */
export function proofreadUnits(text: string): string[] {
  return text.match(UNIT) ?? [];
}

function pushRun(runs: DiffRun[], kind: DiffRun["kind"], text: string): void {
  const last = runs[runs.length - 1];
  if (last !== undefined && last.kind === kind) last.text += text;
  else runs.push({ kind, text });
}

function pushUnits(runs: DiffRun[], kind: DiffRun["kind"], units: readonly string[], from: number, to: number): void {
  if (from < to) pushRun(runs, kind, units.slice(from, to).join(""));
}

/** The units of the two intervals as characters (one per distinct text, from code 1), diffed character by character. */
function characterDiff(runs: DiffRun[], a: readonly string[], a0: number, a1: number, b: readonly string[], b0: number, b1: number): void {
  const codes = new Map<string, number>();
  const texts: string[] = [""];
  const encode = (units: readonly string[], from: number, to: number): string => {
    const out: number[] = [];
    for (let i = from; i < to; i += 1) {
      const unit = units[i]!;
      let code = codes.get(unit);
      if (code === undefined) {
        code = texts.length;
        codes.set(unit, code);
        texts.push(unit);
      }
      out.push(code);
    }
    return String.fromCharCode(...out);
  };
  const oldCodes = encode(a, a0, a1);
  const newCodes = encode(b, b0, b1);
  for (const [kind, codesText] of diff(oldCodes, newCodes)) {
    let text = "";
    for (let i = 0; i < codesText.length; i += 1) text += texts[codesText.charCodeAt(i)]!;
    pushRun(runs, kind, text);
  }
}

interface Anchor {
  old: number;
  new: number;
}

/** Unit texts found exactly once in each middle, as the longest chain increasing on both sides. */
function uniqueAnchors(a: readonly string[], a0: number, a1: number, b: readonly string[], b0: number, b1: number): Anchor[] {
  const oldSeen = new Map<string, number>();
  for (let i = a0; i < a1; i += 1) oldSeen.set(a[i]!, oldSeen.has(a[i]!) ? -1 : i);
  const newSeen = new Map<string, number>();
  for (let j = b0; j < b1; j += 1) {
    if (oldSeen.has(b[j]!)) newSeen.set(b[j]!, newSeen.has(b[j]!) ? -1 : j);
  }
  const pairs: Anchor[] = [];
  for (let i = a0; i < a1; i += 1) {
    const j = newSeen.get(a[i]!);
    if (oldSeen.get(a[i]!) === i && j !== undefined && j >= 0) pairs.push({ old: i, new: j });
  }
  // Patience: tails[k] is the pair ending the best chain of length k + 1 found so far.
  const tails: number[] = [];
  const previous = new Int32Array(pairs.length).fill(-1);
  pairs.forEach((pair, index) => {
    let low = 0;
    let high = tails.length;
    while (low < high) {
      const middle = (low + high) >> 1;
      if (pairs[tails[middle]!]!.new < pair.new) low = middle + 1;
      else high = middle;
    }
    if (low > 0) previous[index] = tails[low - 1]!;
    tails[low] = index;
  });
  const chain: Anchor[] = [];
  for (let k = tails.length === 0 ? -1 : tails[tails.length - 1]!; k >= 0; k = previous[k]!) chain.push(pairs[k]!);
  return chain.reverse();
}

interface Block {
  old: number;
  new: number;
  length: number;
}

function matchesAt(a: readonly string[], i: number, b: readonly string[], j: number): boolean {
  for (let k = 0; k < BLOCK_PROBE; k += 1) if (a[i + k] !== b[j + k]) return false;
  return true;
}

/** A run of at least 64 equal units shared by both middles, found from nine samples of the old one. */
function commonBlock(a: readonly string[], a0: number, a1: number, b: readonly string[], b0: number, b1: number): Block | undefined {
  const oldLength = a1 - a0;
  const newLength = b1 - b0;
  if (oldLength < BLOCK_PROBE || newLength < BLOCK_PROBE) return undefined;
  let best: Block | undefined;
  const lastNew = b1 - BLOCK_PROBE;
  const tryCandidate = (i: number, j: number) => {
    if (j < b0 || j > lastNew || !matchesAt(a, i, b, j)) return;
    let start = 0;
    while (i - start > a0 && j - start > b0 && a[i - start - 1] === b[j - start - 1]) start += 1;
    let end = BLOCK_PROBE;
    while (i + end < a1 && j + end < b1 && a[i + end] === b[j + end]) end += 1;
    const length = start + end;
    if (length >= MIN_BLOCK && (best === undefined || length > best.length)) best = { old: i - start, new: j - start, length };
  };
  for (let k = 0; k < BLOCK_SAMPLES; k += 1) {
    const i = a0 + Math.floor((k * (oldLength - BLOCK_PROBE)) / (BLOCK_SAMPLES - 1));
    const aligned = b0 + (i - a0);
    for (let d = -ALIGNED_REACH; d <= ALIGNED_REACH; d += 1) tryCandidate(i, aligned + d);
    let found = 0;
    for (let j = b0; j <= lastNew && found < BLOCK_PROBE; j += 1) {
      if (b[j] !== a[i] || !matchesAt(a, i, b, j)) continue;
      found += 1;
      tryCandidate(i, j);
    }
  }
  return best;
}

function diffIntervals(
  runs: DiffRun[],
  a: readonly string[],
  a0: number,
  a1: number,
  b: readonly string[],
  b0: number,
  b1: number,
  depth: number,
): void {
  let prefix = 0;
  while (a0 + prefix < a1 && b0 + prefix < b1 && a[a0 + prefix] === b[b0 + prefix]) prefix += 1;
  pushUnits(runs, 0, a, a0, a0 + prefix);
  a0 += prefix;
  b0 += prefix;
  let suffix = 0;
  while (a1 - suffix > a0 && b1 - suffix > b0 && a[a1 - suffix - 1] === b[b1 - suffix - 1]) suffix += 1;
  const oldEnd = a1 - suffix;
  const newEnd = b1 - suffix;

  if (a0 === oldEnd) pushUnits(runs, 1, b, b0, newEnd);
  else if (b0 === newEnd) pushUnits(runs, -1, a, a0, oldEnd);
  else if (oldEnd - a0 + (newEnd - b0) <= CHARACTER_DIFF_UNITS) characterDiff(runs, a, a0, oldEnd, b, b0, newEnd);
  else splitGap(runs, a, a0, oldEnd, b, b0, newEnd, depth);

  pushUnits(runs, 0, a, oldEnd, a1);
}

function splitGap(runs: DiffRun[], a: readonly string[], a0: number, a1: number, b: readonly string[], b0: number, b1: number, depth: number): void {
  if (depth < MAX_DEPTH) {
    const anchors = uniqueAnchors(a, a0, a1, b, b0, b1);
    if (anchors.length > 0) {
      let i = a0;
      let j = b0;
      for (const anchor of anchors) {
        diffIntervals(runs, a, i, anchor.old, b, j, anchor.new, depth + 1);
        pushRun(runs, 0, a[anchor.old]!);
        i = anchor.old + 1;
        j = anchor.new + 1;
      }
      diffIntervals(runs, a, i, a1, b, j, b1, depth + 1);
      return;
    }
    const block = commonBlock(a, a0, a1, b, b0, b1);
    if (block !== undefined) {
      diffIntervals(runs, a, a0, block.old, b, b0, block.new, depth + 1);
      pushUnits(runs, 0, a, block.old, block.old + block.length);
      diffIntervals(runs, a, block.old + block.length, a1, b, block.new + block.length, b1, depth + 1);
      return;
    }
  }
  const oldUnits = new Set(a.slice(a0, a1));
  for (let j = b0; j < b1; j += 1) if (oldUnits.has(b[j]!)) throw new Error(AMBIGUOUS_CORRECTION);
  pushUnits(runs, -1, a, a0, a1);
  pushUnits(runs, 1, b, b0, b1);
}

/** The word-level diff of two unit lists, as runs of one kind each, consecutive kinds differing. */
export function wordDiff(oldUnits: readonly string[], newUnits: readonly string[]): DiffRun[] {
  const runs: DiffRun[] = [];
  diffIntervals(runs, oldUnits, 0, oldUnits.length, newUnits, 0, newUnits.length, 0);
  return runs;
}

function isTextOperations(ops: unknown): ops is TextOperation[] {
  if (!Array.isArray(ops) || ops.length > MAX_OPERATIONS) return false;
  return ops.every(
    (op: unknown) =>
      typeof op === "object" &&
      op !== null &&
      typeof (op as TextOperation).insert === "string" &&
      ((op as TextOperation).attributes === undefined || typeof (op as TextOperation).attributes === "object"),
  );
}

function splitsPair(text: string, at: number): boolean {
  return at > 0 && at < text.length && isHigh(text.charCodeAt(at - 1)) && isLow(text.charCodeAt(at));
}

/** The formats of one scope that the editor knows and can edit. */
function editableFormats(attributes: Record<string, unknown> | undefined, scope: FormatScope): Record<string, unknown> | undefined {
  if (attributes === undefined) return undefined;
  let kept: Record<string, unknown> | undefined;
  for (const [name, value] of Object.entries(attributes)) {
    if (!isDocumentFormatName(name) || FORMAT_SCOPES[name] !== scope || !isEditableFormatValue(name, value)) continue;
    (kept ??= {})[name] = value;
  }
  return kept;
}

/** Where formats are read: by binary search over operation ends and the line feeds near the span. */
class FormatLookup {
  private readonly ends: number[] = [];
  private readonly lineFeeds: number[] = [];

  constructor(
    private readonly ops: readonly TextOperation[],
    text: string,
    from: number,
    to: number,
  ) {
    let at = 0;
    for (const op of ops) {
      at += op.insert.length;
      this.ends.push(at);
    }
    for (let feed = text.indexOf("\n", from); feed !== -1; feed = text.indexOf("\n", feed + 1)) {
      this.lineFeeds.push(feed);
      if (feed >= to) break;
    }
  }

  private opAt(position: number): TextOperation | undefined {
    let low = 0;
    let high = this.ends.length;
    while (low < high) {
      const middle = (low + high) >> 1;
      if (this.ends[middle]! <= position) low = middle + 1;
      else high = middle;
    }
    return this.ops[low];
  }

  inline(position: number): Record<string, unknown> | undefined {
    return editableFormats(this.opAt(position)?.attributes, "inline");
  }

  line(position: number): Record<string, unknown> | undefined {
    let low = 0;
    let high = this.lineFeeds.length;
    while (low < high) {
      const middle = (low + high) >> 1;
      if (this.lineFeeds[middle]! < position) low = middle + 1;
      else high = middle;
    }
    const feed = this.lineFeeds[low];
    return feed === undefined ? undefined : editableFormats(this.opAt(feed)?.attributes, "block");
  }
}

class ChangeBuilder {
  readonly ops: ChangeOperation[] = [];

  retain(length: number): void {
    if (length === 0) return;
    const last = this.ops[this.ops.length - 1];
    if (last !== undefined && "retain" in last) last.retain += length;
    else this.ops.push({ retain: length });
  }

  delete(length: number): void {
    if (length > 0) this.ops.push({ delete: length });
  }

  insert(text: string, attributes: Record<string, unknown> | undefined): void {
    if (text === "") return;
    this.ops.push(attributes === undefined ? { insert: text } : { insert: text, attributes: { ...attributes } });
  }

  finish(): ChangeOperation[] {
    while (this.ops.length > 0 && "retain" in this.ops[this.ops.length - 1]!) this.ops.pop();
    return this.ops;
  }
}

/**
 * The plan for applying `corrected` over `range` of the document whose operations are `ops`, or
 * null when the correction changes nothing. Throws the sentence shown to the user.
 */
export function planProofread(ops: unknown, range: ProofreadRange, corrected: unknown): ProofreadPlan | null {
  if (!isTextOperations(ops)) throw new Error(INVALID_OPERATIONS);
  let text = "";
  for (const op of ops) text += op.insert;
  const { index, length } = range;
  if (
    !text.endsWith("\n") ||
    !Number.isSafeInteger(index) ||
    !Number.isSafeInteger(length) ||
    index < 0 ||
    length < 1 ||
    length > MAX_PROOFREAD_SPAN ||
    index + length > text.length - 1 ||
    splitsPair(text, index) ||
    splitsPair(text, index + length)
  ) {
    throw new Error(INVALID_RANGE);
  }
  if (typeof corrected !== "string" || isBlank(corrected) || corrected.length > MAX_REPLY || LONE_SURROGATE.test(corrected)) {
    throw new Error(INVALID_REPLY);
  }
  const span = text.slice(index, index + length);
  let reply = corrected.replace(/\r\n?/g, "\n");
  if (!span.endsWith("\n") && reply.endsWith("\n") && !reply.endsWith("\n\n")) reply = reply.slice(0, -1);
  if (reply === span) return null;

  const runs = wordDiff(proofreadUnits(span), proofreadUnits(reply));
  const formats = new FormatLookup(ops, text, index, index + length);
  const change = new ChangeBuilder();
  const additions: Addition[] = [];
  change.retain(index);
  let oldAt = index;
  let newAt = index;
  for (let r = 0; r < runs.length; ) {
    const run = runs[r]!;
    if (run.kind === 0) {
      change.retain(run.text.length);
      oldAt += run.text.length;
      newAt += run.text.length;
      r += 1;
      continue;
    }
    let removed = 0;
    let inserted = "";
    for (; r < runs.length && runs[r]!.kind !== 0; r += 1) {
      if (runs[r]!.kind === -1) removed += runs[r]!.text.length;
      else inserted += runs[r]!.text;
    }
    change.delete(removed);
    if (inserted !== "") {
      insertWithFormats(change, formats, text, oldAt, removed === 0, inserted);
      additions.push({ index: newAt, text: inserted });
    }
    oldAt += removed;
    newAt += inserted.length;
  }
  return { changeOps: change.finish(), additions, caretIndex: index + reply.length };
}

// A comma or word added at the end of a bold word stays bold: a pure insertion after a non-space
// character of the same line, before white space or beginning with punctuation, takes the
// formats of the character before it.
function insertWithFormats(change: ChangeBuilder, formats: FormatLookup, text: string, at: number, pure: boolean, inserted: string): void {
  const before = at > 0 ? text[at - 1]! : "";
  const fromBefore =
    pure &&
    before !== "" &&
    before !== "\n" &&
    !SPACE_CHARACTER.test(before) &&
    (SPACE_CHARACTER.test(text[at] ?? "\n") || STARTS_WITH_PUNCTUATION.test(inserted));
  const inline = formats.inline(fromBefore ? at - 1 : at);
  const line = formats.line(at);
  const pieces = inserted.split("\n");
  pieces.forEach((piece, n) => {
    if (n > 0) change.insert("\n", line);
    change.insert(piece, inline);
  });
}
