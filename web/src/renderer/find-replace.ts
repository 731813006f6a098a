// Literal find and replace on a document's text and insert operations, with or without regard to
// letter case under Turkish rules. Pure: the find bar of the editor runs it on the editor's contents
// and applies a plan as one change, so one undo step brings every replaced occurrence back.
import Delta, { type AttributeMap, type Op } from "quill-delta";

import { FORMAT_SCOPES, isEditableFormatValue, isStoredFormatValue, type FormatScope } from "../model/document-formats.ts";

export const FIND_REPLACE_MAX_TEXT = 2_000_000;
export const FIND_REPLACE_MAX_OPS = 50_000;

/** A match in UTF-16 units of the document text. */
export interface FindMatch {
  index: number;
  length: number;
}

export interface FindOptions {
  caseSensitive?: boolean;
}

export interface ReplaceOptions extends FindOptions {
  /** Replace only this match (its position in the match list); absent: replace all. */
  matchIndex?: number;
}

export interface ReplacePlan {
  changeOps: Op[];
  matches: FindMatch[];
  replacedCount: number;
  /** Right after the last replacement, in the changed text. */
  caretIndex: number;
}

const TEXT_TOO_LONG = "Metin iki milyon karakter sınırını aşıyor veya geçersiz.";
const BAD_UNICODE = "Metin geçersiz bir Unicode karakteri içeriyor.";
const NO_FINAL_NEWLINE = "Belgenin son yapısal satır sonu eksik.";
const BAD_OPTION = "Arama seçeneği geçersiz.";
const UNMAPPABLE_FOLDING = "Unicode arama konumları güvenle eşleştirilemedi. Büyük/küçük harf duyarlı aramayı kullan.";
const TOO_MANY_MATCHES = "Arama elli bin eşleşme sınırını aşıyor. Daha uzun bir metin ara.";
const BAD_OPERATIONS = "Belgenin işlem yapısı geçersiz veya elli bin sınırını aşıyor.";
const NOT_TEXT = "Belge yalnızca metin içerebilir.";
const DOCUMENT_TOO_LONG = "Belge iki milyon karakter sınırını aşıyor.";
const BAD_FORMATS = "Belgenin biçim bilgisi geçersiz.";
const CARRIAGE_RETURN = "Yeni satır için yalnız LF satır sonu kullanılabilir.";
const BAD_MATCH_INDEX = "Değiştirilecek eşleşme geçersiz.";
const RESULT_TOO_LONG = "Değiştirme belgenin iki milyon karakter sınırını aşıyor.";
const TOO_MANY_CHANGES = "Değiştirme elli bin işlem sınırını aşıyor.";
const RESULT_TOO_DENSE = "Sonucun biçim yoğunluğu elli bin işlem sınırını aşıyor.";

const LOCALE = "tr-TR";
// A capital I with its combining marks: the only place where Turkish lower-casing can shorten text
// (a combining dot above after I is absorbed into the dotted small i).
const CAPITAL_I_WITH_MARKS = /I\p{M}+/gu;

function isHighSurrogate(unit: number): boolean {
  return unit >= 0xd800 && unit <= 0xdbff;
}

function isLowSurrogate(unit: number): boolean {
  return unit >= 0xdc00 && unit <= 0xdfff;
}

function checkedText(value: unknown): string {
  if (typeof value !== "string" || value.length > FIND_REPLACE_MAX_TEXT) throw new Error(TEXT_TOO_LONG);
  for (let index = 0; index < value.length; index++) {
    const unit = value.charCodeAt(index);
    if (isHighSurrogate(unit) && isLowSurrogate(value.charCodeAt(index + 1))) {
      index += 1;
    } else if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
      throw new Error(BAD_UNICODE);
    }
  }
  return value;
}

function splitsPair(text: string, position: number): boolean {
  return isHighSurrogate(text.charCodeAt(position - 1)) && isLowSurrogate(text.charCodeAt(position));
}

interface FoldedRun {
  bodyStart: number;
  foldedStart: number;
  foldedEnd: number;
  /** Units removed by folding up to and including this run. */
  removed: number;
}

function foldedRuns(body: string, folded: string): FoldedRun[] {
  const runs: FoldedRun[] = [];
  let removed = 0;
  for (const run of body.matchAll(CAPITAL_I_WITH_MARKS)) {
    const foldedLength = run[0].toLocaleLowerCase(LOCALE).length;
    if (foldedLength >= run[0].length) continue;
    const foldedStart = run.index - removed;
    removed += run[0].length - foldedLength;
    runs.push({ bodyStart: run.index, foldedStart, foldedEnd: foldedStart + foldedLength, removed });
  }
  if (body.length - removed !== folded.length) throw new Error(UNMAPPABLE_FOLDING);
  return runs;
}

// A position of the folded body as a position of the body, or undefined inside a shortened run.
function bodyPosition(runs: readonly FoldedRun[], position: number): number | undefined {
  let low = 0;
  let high = runs.length;
  while (low < high) {
    const middle = (low + high) >>> 1;
    if (runs[middle]!.foldedStart <= position) low = middle + 1;
    else high = middle;
  }
  const run = runs[low - 1];
  if (run === undefined) return position;
  if (position === run.foldedStart) return run.bodyStart;
  if (position < run.foldedEnd) return undefined;
  return position + run.removed;
}

/** The matches of `query` in `text` (the whole text, ending in its final newline), in document order. */
export function findLiteralMatches(text: string, query: string, options: FindOptions = {}): FindMatch[] {
  checkedText(text);
  checkedText(query);
  if (!text.endsWith("\n")) throw new Error(NO_FINAL_NEWLINE);
  const caseSensitive: unknown = options.caseSensitive;
  if (caseSensitive !== undefined && typeof caseSensitive !== "boolean") throw new Error(BAD_OPTION);
  if (query === "") return [];

  const body = text.slice(0, -1);
  const haystack = caseSensitive === true ? body : body.toLocaleLowerCase(LOCALE);
  const needle = caseSensitive === true ? query : query.toLocaleLowerCase(LOCALE);
  const runs = haystack.length === body.length ? [] : foldedRuns(body, haystack);

  const matches: FindMatch[] = [];
  for (let offset = 0; offset + needle.length <= haystack.length; ) {
    const found = haystack.indexOf(needle, offset);
    if (found < 0) break;
    const start = bodyPosition(runs, found);
    const end = bodyPosition(runs, found + needle.length);
    if (start !== undefined && end !== undefined && !splitsPair(body, start) && !splitsPair(body, end)) {
      if (matches.length === FIND_REPLACE_MAX_OPS) throw new Error(TOO_MANY_MATCHES);
      matches.push({ index: start, length: end - start });
    }
    offset = found + Math.max(needle.length, 1);
  }
  return matches;
}

interface Span {
  insert: string;
  /** Text position where the operation ends. */
  end: number;
  attributes: Record<string, unknown> | undefined;
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  if (typeof value !== "object" || value === null) return false;
  const prototype: unknown = Object.getPrototypeOf(value);
  return prototype === Object.prototype || prototype === null;
}

function hasStoredFormats(value: unknown): value is Record<string, unknown> {
  return isPlainObject(value) && Object.entries(value).every(([name, format]) => isStoredFormatValue(name, format));
}

function checkedSpans(documentOps: unknown): { spans: Span[]; text: string } {
  if (!Array.isArray(documentOps) || documentOps.length > FIND_REPLACE_MAX_OPS) throw new Error(BAD_OPERATIONS);
  const spans: Span[] = [];
  const pieces: string[] = [];
  let end = 0;
  for (const op of documentOps as unknown[]) {
    if (
      !isPlainObject(op) ||
      typeof op["insert"] !== "string" ||
      Object.keys(op).some((key) => key !== "insert" && key !== "attributes")
    ) {
      throw new Error(NOT_TEXT);
    }
    end += op["insert"].length;
    if (end > FIND_REPLACE_MAX_TEXT) throw new Error(DOCUMENT_TOO_LONG);
    const attributes = op["attributes"];
    if (attributes !== undefined && !hasStoredFormats(attributes)) throw new Error(BAD_FORMATS);
    pieces.push(op["insert"]);
    spans.push({ insert: op["insert"], end, attributes });
  }
  return { spans, text: pieces.join("") };
}

// The span that holds the character at `position`: the first whose end lies beyond it.
function spanAt(spans: readonly Span[], position: number): Span {
  let low = 0;
  let high = spans.length - 1;
  while (low < high) {
    const middle = (low + high) >>> 1;
    if (spans[middle]!.end > position) high = middle;
    else low = middle + 1;
  }
  return spans[low]!;
}

function editableFormats(attributes: Record<string, unknown> | undefined, scope: FormatScope): AttributeMap {
  const kept: AttributeMap = {};
  for (const [name, value] of Object.entries(attributes ?? {})) {
    if (FORMAT_SCOPES[name as keyof typeof FORMAT_SCOPES] === scope && isEditableFormatValue(name, value)) {
      kept[name] = value;
    }
  }
  return kept;
}

function documentOp(span: Span): Op {
  const attributes = span.attributes;
  return attributes === undefined || Object.keys(attributes).length === 0
    ? { insert: span.insert }
    : { insert: span.insert, attributes: { ...attributes } };
}

/** The plan of one change replacing the matches of `query`, or null when nothing would change. */
export function planLiteralReplace(
  documentOps: unknown,
  query: string,
  replacement: string,
  options: ReplaceOptions = {},
): ReplacePlan | null {
  const { spans, text } = checkedSpans(documentOps);
  checkedText(replacement);
  if (replacement.includes("\r")) throw new Error(CARRIAGE_RETURN);
  const matches = findLiteralMatches(text, query, options);

  const matchIndex: unknown = options.matchIndex;
  let selected = matches;
  if (matchIndex !== undefined) {
    if (!Number.isSafeInteger(matchIndex) || (matchIndex as number) < 0 || (matchIndex as number) >= matches.length) {
      throw new Error(BAD_MATCH_INDEX);
    }
    selected = [matches[matchIndex as number]!];
  }
  const replaced = selected.filter((match) => text.slice(match.index, match.index + match.length) !== replacement);
  if (replaced.length === 0) return null;

  const growthEach = (match: FindMatch): number => replacement.length - match.length;
  const resultLength = replaced.reduce((length, match) => length + growthEach(match), text.length);
  if (resultLength > FIND_REPLACE_MAX_TEXT) throw new Error(RESULT_TOO_LONG);

  const pieces = replacement.split("\n");
  const change = new Delta();
  const countChanges = (): void => {
    if (change.ops.length > FIND_REPLACE_MAX_OPS) throw new Error(TOO_MANY_CHANGES);
  };
  let cursor = 0;
  let lineEnd = -1;
  let growth = 0;
  let caretIndex = 0;
  for (const match of replaced) {
    change.retain(match.index - cursor).delete(match.length);
    countChanges();
    cursor = match.index + match.length;
    if (match.index > lineEnd) lineEnd = text.indexOf("\n", match.index);
    const inline = editableFormats(spanAt(spans, match.index).attributes, "inline");
    const block = editableFormats(spanAt(spans, lineEnd).attributes, "block");
    pieces.forEach((piece, index) => {
      if (index > 0) change.insert("\n", block);
      change.insert(piece, inline);
      countChanges();
    });
    caretIndex = match.index + growth + replacement.length;
    growth += growthEach(match);
  }

  // Each replacement ends in its delete or insert, so the change never ends in a retain.
  const document = new Delta(spans.map(documentOp));
  if (document.compose(change).ops.length > FIND_REPLACE_MAX_OPS) throw new Error(RESULT_TOO_DENSE);
  return { changeOps: change.ops, matches, replacedCount: replaced.length, caretIndex };
}
