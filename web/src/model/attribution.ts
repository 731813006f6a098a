// The AI provenance record of a document and the engine that keeps it in step with the text.
// Every function here is pure: it takes a record and gives a new one (unchanged token objects are
// shared, never modified), and refuses by throwing the sentence shown to the user. Positions are
// UTF-16 offsets into the document's plain text.
import { hasControlCharacter, isModelText, type AIMode, type GenerationRequest, type ProviderId } from "./ai-types.ts";
import { utf8ByteLength } from "./utf8.ts";

export type Presentation = "gray" | "color" | "footnote";

export interface Credit {
  model: string;
  alias?: string;
}

/** The request kept in a contribution; documents of older versions also hold the modes "brace" and "lcm". */
export type StoredGenerationRequest = Omit<GenerationRequest, "mode"> & { mode: AIMode | "brace" | "lcm" };

export interface GeneratedContribution {
  id: string;
  model: string;
  provider: ProviderId;
  createdAt: string;
  text: string;
  request: StoredGenerationRequest;
  kind?: "correction";
  modelAlias?: string;
  sourceModels?: Credit[];
  translationModels?: Credit[];
}

export interface DeclaredContribution {
  id: string;
  kind: "declared";
  model: string;
  createdAt: string;
  text: string;
  modelAlias?: string;
}

export type Contribution = GeneratedContribution | DeclaredContribution;

export interface AttributionToken {
  id: string;
  contributionId: string;
  original: string;
  start: number;
  end: number;
}

export interface Attribution {
  version: 1;
  contributions: Contribution[];
  tokens: AttributionToken[];
  presentation: Presentation;
  disclosure: boolean;
  modelColors?: Record<string, string>;
}

export interface TextRange {
  start: number;
  end: number;
}

export interface AttributedRange {
  start: number;
  end: number;
  contributionId: string;
}

export type CreditRole = "models" | "translators";

export interface CreditSummary {
  models: Credit[];
  translators: Credit[];
}

export interface ContributionCredits {
  modelAlias?: string;
  sourceModels?: Credit[];
  translationModels?: Credit[];
}

export interface NoteNumbers {
  models: Map<string, number[]>;
  translators: Map<string, number[]>;
}

/** One operation of the editor's change Delta; only the lengths and inserted strings are read. */
export interface DeltaOperation {
  insert?: unknown;
  retain?: unknown;
  delete?: unknown;
}

export interface ChangeDelta {
  readonly ops: readonly DeltaOperation[];
}

export const MAX_CONTRIBUTIONS = 2_000;
export const MAX_TOKENS = 100_000;
export const MAX_ATTRIBUTION_BYTES = 8_000_000;
export const MAX_CONTRIBUTION_TEXT = 64_004;
export const MAX_CREDITS = 128;
export const MAX_MODEL_CHARS = 500;
export const MAX_ALIAS_CHARS = 160;
export const DECLARED_MODEL_PREFIX = "user declared:";

const INVALID_TEXT_OR_INDEX = "AI katkısının metni veya ekleme konumu geçersiz.";
const INVALID_CORRECTION = "AI düzeltmesinin türü geçersiz.";
const INVALID_ALIAS = "Model takma adı geçersiz.";
const INVALID_CREDIT_LIST = "Model kaynak listesi geçersiz veya çok büyük.";
const INVALID_CREDIT = "Model kaynak kaydı geçersiz.";
const CONTRIBUTION_LIMIT = "Bu belge AI katkısı sınırına ulaştı. Yeni bir belgeyle devam edebilirsin.";
const RANGES_NOT_ALLOWED = "AI katkısının kaynak aralıkları geçersiz.";
const INVALID_RANGES = "AI düzeltmesinin kaynak aralıkları geçersiz.";
const TOKEN_LIMIT = "Bu belge AI sözcük geçmişi sınırına ulaştı. Yeni bir belgeyle devam edebilirsin.";
const NOTHING_TO_DECLARE = "Seçimde işaretlenebilecek yeni metin yok.";
const SIZE_LIMIT = "Bu belgenin AI katkı geçmişi sekiz MB sınırına ulaştı. Yeni bir belgeyle devam edebilirsin.";
const INVALID_NAME = "Model adı geçersiz.";
const INVALID_SUMMARY_RANGE = "Kaynak özeti aralığı geçersiz.";

// ---------------------------------------------------------------------------------------------
// Units: maximal runs of word characters, maximal runs of white space, single other characters.

const UNIT = /[\p{L}\p{M}\p{N}_]+|\s+|[^\p{L}\p{M}\p{N}_\s]/gu;
const UNIT_AT = /[\p{L}\p{M}\p{N}_]+|\s+|[^\p{L}\p{M}\p{N}_\s]/uy;
const WORD_CHAR = /[\p{L}\p{M}\p{N}_]/u;
const SPACE_CHAR = /\s/u;
const NON_SPACE = /\S/;

const WORD = 0;
const SPACE = 1;
const PUNCTUATION = 2;
type Category = typeof WORD | typeof SPACE | typeof PUNCTUATION;

function isWordCodePoint(cp: number): boolean {
  if (cp < 0x80) {
    return (cp >= 0x30 && cp <= 0x39) || (cp >= 0x41 && cp <= 0x5a) || (cp >= 0x61 && cp <= 0x7a) || cp === 0x5f;
  }
  return WORD_CHAR.test(String.fromCodePoint(cp));
}

function categoryOf(cp: number): Category {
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
function codePointAt(text: ReadableText, index: number): number | undefined {
  return index < text.length ? text.codePointAt(index) : undefined;
}

/** The code point that ends at `index`; undefined at the start of the text. */
function codePointBefore(text: ReadableText, index: number): number | undefined {
  if (index <= 0) return undefined;
  const low = text.charCodeAt(index - 1);
  if (low >= 0xdc00 && low <= 0xdfff && index >= 2) {
    const high = text.charCodeAt(index - 2);
    if (high >= 0xd800 && high <= 0xdbff) return (high - 0xd800) * 0x400 + (low - 0xdc00) + 0x10000;
  }
  return low;
}

function units(text: string): { offset: number; text: string }[] {
  const result: { offset: number; text: string }[] = [];
  for (const match of text.matchAll(UNIT)) result.push({ offset: match.index, text: match[0] });
  return result;
}

function firstUnitLength(text: string, from: number): number {
  if (from >= text.length) return 0;
  UNIT_AT.lastIndex = from;
  const match = UNIT_AT.exec(text);
  return match ? match[0].length : 0;
}

function lastUnitLength(text: string): number {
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

// ---------------------------------------------------------------------------------------------
// Credits

function isModelAlias(value: unknown): value is string {
  return (
    typeof value === "string" &&
    value.length >= 1 &&
    value.length <= MAX_ALIAS_CHARS &&
    value === value.trim() &&
    !hasControlCharacter(value)
  );
}

function isPlainRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** The credit of a model declared by the user under the name `alias` (trimmed; may be empty). */
export function declaredCredit(alias: string): Credit {
  const trimmed = alias.trim();
  if (trimmed === "") return { model: DECLARED_MODEL_PREFIX };
  if (!isModelAlias(trimmed)) throw new Error(INVALID_NAME);
  return { model: DECLARED_MODEL_PREFIX + trimmed, alias: trimmed };
}

export function isDeclaredCredit(credit: Credit): boolean {
  return credit.model.startsWith(DECLARED_MODEL_PREFIX);
}

export function creditLabel(credit: Credit): string {
  if (isDeclaredCredit(credit)) return `${credit.alias ? credit.alias : "Araç veya model belirtilmedi"} (beyan)`;
  return credit.alias ? credit.alias : credit.model;
}

function ownCredit(contribution: Contribution): Credit {
  return isModelAlias(contribution.modelAlias)
    ? { model: contribution.model, alias: contribution.modelAlias }
    : { model: contribution.model };
}

export function contributionLabel(contribution: Contribution): string {
  return creditLabel(ownCredit(contribution));
}

function checkCreditList(value: unknown): Credit[] {
  if (!Array.isArray(value) || value.length > MAX_CREDITS) throw new Error(INVALID_CREDIT_LIST);
  const seen = new Set<string>();
  return value.map((entry: unknown) => {
    if (!isPlainRecord(entry) || Object.keys(entry).some((key) => key !== "model" && key !== "alias")) {
      throw new Error(INVALID_CREDIT);
    }
    const { model, alias } = entry;
    if (alias !== undefined && !isModelAlias(alias)) throw new Error(INVALID_CREDIT);
    if (typeof model !== "string" || seen.has(model)) throw new Error(INVALID_CREDIT);
    if (model.startsWith(DECLARED_MODEL_PREFIX)) {
      const expected = declaredCredit(alias ?? "");
      if (expected.model !== model || expected.alias !== alias) throw new Error(INVALID_CREDIT);
    } else if (!isModelText(model, MAX_MODEL_CHARS)) {
      throw new Error(INVALID_CREDIT);
    }
    seen.add(model);
    return alias === undefined ? { model } : { model, alias };
  });
}

/** Checks and rebuilds the alias and the two credit lists of a contribution (each only when present). */
export function validateContributionCredits(contribution: {
  readonly modelAlias?: unknown;
  readonly sourceModels?: unknown;
  readonly translationModels?: unknown;
}): ContributionCredits {
  const credits: ContributionCredits = {};
  if (contribution.modelAlias !== undefined) {
    if (!isModelAlias(contribution.modelAlias)) throw new Error(INVALID_ALIAS);
    credits.modelAlias = contribution.modelAlias;
  }
  if (contribution.sourceModels !== undefined) credits.sourceModels = checkCreditList(contribution.sourceModels);
  if (contribution.translationModels !== undefined) {
    credits.translationModels = checkCreditList(contribution.translationModels);
  }
  return credits;
}

function isTranslation(contribution: Contribution): boolean {
  return contribution.kind !== "declared" && contribution.request.operation === "translate";
}

function cleanCredit(credit: Credit): Credit {
  return isModelAlias(credit.alias) ? { model: credit.model, alias: credit.alias } : { model: credit.model };
}

export function visitContributionCredits(
  contribution: Contribution,
  visitor: (credit: Credit, role: CreditRole) => void,
): void {
  if (contribution.kind !== "declared") {
    for (const credit of contribution.sourceModels ?? []) visitor(cleanCredit(credit), "models");
    for (const credit of contribution.translationModels ?? []) visitor(cleanCredit(credit), "translators");
  }
  visitor(ownCredit(contribution), isTranslation(contribution) ? "translators" : "models");
}

export function sourceSummaryForContributions(record: Attribution, ids: ReadonlySet<string>): CreditSummary {
  const roles: Record<CreditRole, Map<string, Credit>> = { models: new Map(), translators: new Map() };
  for (const contribution of record.contributions) {
    if (!ids.has(contribution.id)) continue;
    visitContributionCredits(contribution, (credit, role) => {
      const first = roles[role].get(credit.model);
      if (first === undefined || (first.alias === undefined && credit.alias !== undefined)) {
        roles[role].set(credit.model, credit);
      }
    });
  }
  return { models: [...roles.models.values()], translators: [...roles.translators.values()] };
}

export function sourceSummary(record: Attribution, text: string, range?: TextRange): CreditSummary {
  if (
    range !== undefined &&
    !(
      Number.isSafeInteger(range.start) &&
      Number.isSafeInteger(range.end) &&
      range.start >= 0 &&
      range.start <= range.end &&
      range.end <= text.length
    )
  ) {
    throw new Error(INVALID_SUMMARY_RANGE);
  }
  const active = new Set<string>();
  for (const attributed of attributedRanges(record, text)) {
    if (range === undefined) {
      active.add(attributed.contributionId);
      continue;
    }
    const start = Math.max(range.start, attributed.start);
    const end = Math.min(range.end, attributed.end);
    if (start < end && NON_SPACE.test(text.slice(start, end))) active.add(attributed.contributionId);
  }
  return sourceSummaryForContributions(record, active);
}

/** Note numbers (1-based positions) of the active contributions by model; empty unless footnotes are shown. */
export function sourceNoteNumbers(record: Attribution, activeIds: ReadonlySet<string>): NoteNumbers {
  const numbers: NoteNumbers = { models: new Map(), translators: new Map() };
  if (record.presentation !== "footnote") return numbers;
  record.contributions.forEach((contribution, index) => {
    if (!activeIds.has(contribution.id)) return;
    const map = isTranslation(contribution) ? numbers.translators : numbers.models;
    const list = map.get(contribution.model);
    if (list) list.push(index + 1);
    else map.set(contribution.model, [index + 1]);
  });
  return numbers;
}

// ---------------------------------------------------------------------------------------------
// Record

export function emptyAttribution(): Attribution {
  return { version: 1, contributions: [], tokens: [], presentation: "color", disclosure: true };
}

function storedContribution(contribution: Contribution, credits: ContributionCredits): Contribution {
  if (contribution.kind === "declared") {
    const declared: DeclaredContribution = {
      id: contribution.id,
      kind: "declared",
      model: contribution.model,
      createdAt: contribution.createdAt,
      text: contribution.text,
    };
    if (credits.modelAlias !== undefined) declared.modelAlias = credits.modelAlias;
    return declared;
  }
  const generated: GeneratedContribution = {
    id: contribution.id,
    model: contribution.model,
    provider: contribution.provider,
    createdAt: contribution.createdAt,
    text: contribution.text,
    request: structuredClone(contribution.request),
  };
  if (contribution.kind === "correction") generated.kind = "correction";
  return { ...generated, ...credits };
}

function checkRanges(contribution: Contribution, ranges: unknown, index: number, length: number): TextRange[] {
  if ((contribution.kind !== "correction" && contribution.kind !== "declared") || !Array.isArray(ranges)) {
    throw new Error(RANGES_NOT_ALLOWED);
  }
  let previousEnd = index;
  return ranges.map((range: unknown) => {
    if (!isPlainRecord(range)) throw new Error(INVALID_RANGES);
    const { start, end } = range;
    if (
      typeof start !== "number" ||
      typeof end !== "number" ||
      !Number.isSafeInteger(start) ||
      !Number.isSafeInteger(end) ||
      start < previousEnd ||
      end <= start ||
      end > index + length
    ) {
      throw new Error(INVALID_RANGES);
    }
    previousEnd = end;
    return { start, end };
  });
}

/**
 * Adds `contribution`, whose text now stands at `index` of the document, with one token per unit
 * of the text (only the units lying wholly inside one of `ranges`, when given).
 */
export function recordContribution(
  record: Attribution,
  contribution: Contribution,
  index: number,
  text: string,
  ranges?: readonly TextRange[],
): Attribution {
  if (
    !Number.isSafeInteger(index) ||
    index < 0 ||
    typeof text !== "string" ||
    text.length === 0 ||
    text !== contribution.text ||
    text.length > MAX_CONTRIBUTION_TEXT
  ) {
    throw new Error(INVALID_TEXT_OR_INDEX);
  }
  if (contribution.kind === "correction" && contribution.request.operation !== "proofread") {
    throw new Error(INVALID_CORRECTION);
  }
  const credits = validateContributionCredits(contribution);
  if (
    record.contributions.length >= MAX_CONTRIBUTIONS ||
    record.contributions.some((existing) => existing.id === contribution.id)
  ) {
    throw new Error(CONTRIBUTION_LIMIT);
  }
  const kept = ranges === undefined ? undefined : checkRanges(contribution, ranges, index, text.length);

  const tokens: AttributionToken[] = [];
  let rangeIndex = 0;
  for (const unit of units(text)) {
    const start = index + unit.offset;
    const end = start + unit.text.length;
    if (kept !== undefined) {
      while (rangeIndex < kept.length && kept[rangeIndex]!.end < end) rangeIndex += 1;
      const range = kept[rangeIndex];
      if (range === undefined || range.start > start) continue;
    }
    tokens.push({ id: `${contribution.id}_${tokens.length}`, contributionId: contribution.id, original: unit.text, start, end });
  }
  if (record.tokens.length + tokens.length > MAX_TOKENS) throw new Error(TOKEN_LIMIT);
  if (contribution.kind === "declared" && !tokens.some((token) => NON_SPACE.test(token.original))) {
    throw new Error(NOTHING_TO_DECLARE);
  }

  const next: Attribution = {
    ...record,
    contributions: [...record.contributions, storedContribution(contribution, credits)],
    tokens: record.tokens.concat(tokens),
  };
  if (utf8ByteLength(JSON.stringify(next)) > MAX_ATTRIBUTION_BYTES) throw new Error(SIZE_LIMIT);
  return next;
}

/**
 * Marks [start, end) of the plain text as declared AI text, named `name` by the user; only the
 * parts that no attributed range already covers are claimed.
 */
export function declareContribution(
  record: Attribution,
  text: string,
  start: number,
  end: number,
  id: string,
  createdAt: string,
  name: string,
): Attribution {
  const credit = declaredCredit(name);
  if (!Number.isSafeInteger(start) || !Number.isSafeInteger(end) || start < 0 || end <= start || end > text.length) {
    throw new Error(INVALID_TEXT_OR_INDEX);
  }
  const gaps: TextRange[] = [];
  let cursor = start;
  for (const range of attributedRanges(record, text)) {
    if (range.end <= cursor) continue;
    if (range.start >= end) break;
    if (range.start > cursor) gaps.push({ start: cursor, end: range.start });
    cursor = Math.max(cursor, range.end);
  }
  if (cursor < end) gaps.push({ start: cursor, end });
  const selected = text.slice(start, end);
  const contribution: DeclaredContribution = { id, kind: "declared", model: credit.model, createdAt, text: selected };
  if (credit.alias !== undefined) contribution.modelAlias = credit.alias;
  return recordContribution(record, contribution, start, selected, gaps);
}

function creditedModels(contributions: readonly Contribution[]): Set<string> {
  const models = new Set<string>();
  for (const contribution of contributions) {
    models.add(contribution.model);
    if (contribution.kind === "declared") continue;
    for (const credit of contribution.sourceModels ?? []) models.add(credit.model);
    for (const credit of contribution.translationModels ?? []) models.add(credit.model);
  }
  return models;
}

/**
 * Renames the declared contribution `id`, or removes it with its tokens when `name` is null; any
 * other id leaves the record as it is.
 */
export function reviseDeclaration(record: Attribution, id: string, name: string | null): Attribution {
  const index = record.contributions.findIndex((contribution) => contribution.id === id);
  const declared = record.contributions[index];
  if (declared === undefined || declared.kind !== "declared") return record;

  let next: Attribution;
  if (name === null) {
    next = {
      ...record,
      contributions: record.contributions.filter((_, position) => position !== index),
      tokens: record.tokens.filter((token) => token.contributionId !== id),
    };
  } else {
    const credit = declaredCredit(name);
    const renamed: DeclaredContribution = {
      id: declared.id,
      kind: "declared",
      model: credit.model,
      createdAt: declared.createdAt,
      text: declared.text,
    };
    if (credit.alias !== undefined) renamed.modelAlias = credit.alias;
    next = { ...record, contributions: record.contributions.map((c, position) => (position === index ? renamed : c)) };
  }
  // A colour may only be kept for a model that some contribution still names.
  if (next.modelColors !== undefined) {
    const credited = creditedModels(next.contributions);
    const colors: Record<string, string> = {};
    for (const [model, color] of Object.entries(next.modelColors)) if (credited.has(model)) colors[model] = color;
    next.modelColors = colors;
  }
  return next;
}

// ---------------------------------------------------------------------------------------------
// Token storage
//
// A keystroke near the start of a long document moves almost every token, and a record is never
// changed in place, so a plain token list would need a new object for each of them on every
// keystroke: far more than a frame at 100,000 tokens. The records that `reconcileAttribution`
// makes keep their tokens in blocks of CHUNK tokens in record order instead. A block that lies
// wholly after an edit moves as a whole by its shift, one that lies before it is shared, and only
// a block that the edit reaches is copied. The plain list of such a record is built the first
// time something reads its `tokens`, and cannot be changed; the engine itself reads the blocks.

const CHUNK_BITS = 8;
const CHUNK = 1 << CHUNK_BITS;
const CHUNK_MASK = CHUNK - 1;

/** Tokens `from` to `from + count` of `source`, each lying `shift` after its stored place. */
interface Segment {
  readonly source: readonly AttributionToken[];
  readonly from: number;
  readonly count: number;
  readonly shift: number;
}

/** One block: every block but the last holds CHUNK tokens. */
interface Chunk extends Segment {
  /** The lowest start and the highest end of its tokens where they lie now. */
  readonly low: number;
  readonly high: number;
  /** No token ends before it starts. */
  readonly ordered: boolean;
  readonly ids: ReadonlySet<string>;
}

interface Store {
  readonly chunks: readonly Chunk[];
  readonly length: number;
  /** The plain list, once built (records share a store only when their tokens are equal). */
  tokens: AttributionToken[] | undefined;
  /**
   * The plain record whose tokens these are, moved: the same tokens in the same order with the
   * same ids, contributions and originals, and the same members besides its tokens.
   */
  readonly origin: Attribution;
}

const stores = new WeakMap<Attribution, Store>();

function makeChunk(
  source: readonly AttributionToken[],
  from: number,
  count: number,
  shift: number,
  ids?: ReadonlySet<string>,
): Chunk {
  let low = Infinity;
  let high = -Infinity;
  let ordered = true;
  const seen = ids === undefined ? new Set<string>() : undefined;
  for (let j = from; j < from + count; j += 1) {
    const token = source[j]!;
    if (token.start < low) low = token.start;
    if (token.end > high) high = token.end;
    if (token.start > token.end) ordered = false;
    seen?.add(token.contributionId);
  }
  return { source, from, count, shift, low: low + shift, high: high + shift, ordered, ids: ids ?? seen! };
}

function movedChunk(chunk: Chunk, by: number): Chunk {
  return {
    source: chunk.source,
    from: chunk.from,
    count: chunk.count,
    shift: chunk.shift + by,
    low: chunk.low + by,
    high: chunk.high + by,
    ordered: chunk.ordered,
    ids: chunk.ids,
  };
}

function storeOf(record: Attribution): Store {
  const known = stores.get(record);
  if (known !== undefined) return known;
  const tokens = record.tokens;
  const chunks: Chunk[] = [];
  for (let from = 0; from < tokens.length; from += CHUNK) chunks.push(makeChunk(tokens, from, Math.min(CHUNK, tokens.length - from), 0));
  return { chunks, length: tokens.length, tokens, origin: record };
}

/** The record's tokens as segments, without building a plain list. */
function segmentsOf(record: Attribution): readonly Segment[] {
  const known = stores.get(record);
  if (known !== undefined) return known.chunks;
  return [{ source: record.tokens, from: 0, count: record.tokens.length, shift: 0 }];
}

function tokenWithPlace(token: AttributionToken, start: number, end: number): AttributionToken {
  return { id: token.id, contributionId: token.contributionId, original: token.original, start, end };
}

/** Token `k` of the record as its block stores it, without the block's shift. */
function storedToken(chunks: readonly Chunk[], k: number): AttributionToken {
  const chunk = chunks[k >> CHUNK_BITS]!;
  return chunk.source[chunk.from + (k & CHUNK_MASK)]!;
}

/** The token of a segment where it lies now. */
function tokenOf(segment: Segment, j: number): AttributionToken {
  const token = segment.source[segment.from + j]!;
  return segment.shift === 0 ? token : tokenWithPlace(token, token.start + segment.shift, token.end + segment.shift);
}

function plainTokens(chunks: readonly Chunk[]): AttributionToken[] {
  const tokens: AttributionToken[] = [];
  for (const chunk of chunks) for (let j = 0; j < chunk.count; j += 1) tokens.push(tokenOf(chunk, j));
  // The blocks stay the truth for the engine: a list that could be changed would part from them.
  return Object.freeze(tokens) as AttributionToken[];
}

/** `record` with the tokens of `store`, its members in the same order. */
function recordWithStore(record: Attribution, store: Store): Attribution {
  const next: Record<string, unknown> = {};
  for (const key of Object.keys(record)) {
    if (key === "tokens") {
      Object.defineProperty(next, key, {
        get: () => (store.tokens ??= plainTokens(store.chunks)),
        enumerable: true,
        configurable: true,
      });
    } else {
      next[key] = (record as unknown as Record<string, unknown>)[key];
    }
  }
  const result = next as unknown as Attribution;
  stores.set(result, store);
  return result;
}

/**
 * For a record made by `reconcileAttribution`: the plain record it was moved from (see
 * `Store.origin`), so that a check of that record's ids, contributions and originals holds for
 * this one too. Undefined for a plain record.
 */
export function movedFrom(record: Attribution): Attribution | undefined {
  return stores.get(record)?.origin;
}

/** Whether every token of a record made by `reconcileAttribution` lies within [0, textLength]. */
export function placesWithin(record: Attribution, textLength: number): boolean {
  const store = stores.get(record);
  return store !== undefined && store.chunks.every((chunk) => chunk.ordered && chunk.low >= 0 && chunk.high <= textLength);
}

/** The length of the place as JSON writes it. */
function digitsOf(place: number): number {
  return String(place).length;
}

/**
 * The digits of every token's start and end written out, which is all a move changes in the
 * record's JSON. A block whose places all have as many digits is counted without reading it.
 */
export function placeDigits(record: Attribution): number {
  let digits = 0;
  for (const segment of segmentsOf(record)) {
    const chunk = "low" in segment ? (segment as Chunk) : undefined;
    if (chunk !== undefined && chunk.count > 0 && chunk.low >= 0 && chunk.low <= chunk.high && digitsOf(chunk.low) === digitsOf(chunk.high)) {
      digits += 2 * chunk.count * digitsOf(chunk.low);
      continue;
    }
    for (let j = 0; j < segment.count; j += 1) {
      const token = segment.source[segment.from + j]!;
      digits += digitsOf(token.start + segment.shift) + digitsOf(token.end + segment.shift);
    }
  }
  return digits;
}

// ---------------------------------------------------------------------------------------------
// Visible attribution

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

export function attributedRanges(record: Attribution, text: string): AttributedRange[] {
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
      const index = owner[k]!;
      if (index < 0) continue;
      const token = source[i]!;
      keys[j] = (token.start + shift) * startFactor + (token.end - token.start) * lengthFactor + (priorities - 1 - priority[index]!);
      j += 1;
    }
  }
  keys.sort();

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

// ---------------------------------------------------------------------------------------------
// Reconciling one edit

interface Edit {
  oldStart: number;
  oldEnd: number;
  newStart: number;
  newEnd: number;
  text: string;
}

function operationLength(value: unknown): number | undefined {
  if (typeof value === "number") return Number.isSafeInteger(value) && value >= 0 ? value : undefined;
  return typeof value === "object" && value !== null ? 1 : undefined;
}

/** The edits of a Delta, or undefined when they do not describe the change from `oldText` to `newText`. */
function editsOfDelta(change: ChangeDelta, oldText: ReadableText, newText: ReadableText): Edit[] | undefined {
  const ops = (change as { ops?: unknown }).ops;
  if (!Array.isArray(ops)) return undefined;
  const edits: Edit[] = [];
  let oldPos = 0;
  let newPos = 0;
  let open: Edit | undefined;
  for (const op of ops as DeltaOperation[]) {
    if (op.retain !== undefined) {
      const length = operationLength(op.retain);
      if (length === undefined) return undefined;
      if (length === 0) continue;
      open = undefined;
      oldPos += length;
      newPos += length;
      continue;
    }
    if (op.insert !== undefined) {
      const length = typeof op.insert === "string" ? op.insert.length : operationLength(op.insert);
      if (length === undefined) return undefined;
      if (length === 0) continue;
      if (typeof op.insert === "string" && !newText.startsWith(op.insert, newPos)) return undefined;
      open ??= pushEdit(edits, oldPos, newPos);
      newPos += length;
      open.newEnd = newPos;
      continue;
    }
    const length = operationLength(op.delete);
    if (length === undefined || typeof op.delete !== "number") return undefined;
    if (length === 0) continue;
    open ??= pushEdit(edits, oldPos, newPos);
    oldPos += length;
    open.oldEnd = oldPos;
  }
  if (edits.length === 0 || oldPos > oldText.length || oldText.length - oldPos !== newText.length - newPos) {
    return undefined;
  }
  for (const edit of edits) edit.text = newText.slice(edit.newStart, edit.newEnd);
  return edits;
}

function pushEdit(edits: Edit[], oldPos: number, newPos: number): Edit {
  const edit = { oldStart: oldPos, oldEnd: oldPos, newStart: newPos, newEnd: newPos, text: "" };
  edits.push(edit);
  return edit;
}

/** The span between the longest common prefix and the longest common suffix. */
function editOfTexts(oldText: ReadableText, newText: ReadableText): Edit {
  const shorter = Math.min(oldText.length, newText.length);
  let prefix = 0;
  while (prefix < shorter && oldText.charCodeAt(prefix) === newText.charCodeAt(prefix)) prefix += 1;
  let suffix = 0;
  while (
    suffix < shorter - prefix &&
    oldText.charCodeAt(oldText.length - 1 - suffix) === newText.charCodeAt(newText.length - 1 - suffix)
  ) {
    suffix += 1;
  }
  const newEnd = newText.length - suffix;
  return { oldStart: prefix, oldEnd: oldText.length - suffix, newStart: prefix, newEnd, text: newText.slice(prefix, newEnd) };
}

/** Index of the last edit whose old start is at or before `position`, or -1. */
function editAt(edits: readonly Edit[], position: number): number {
  let low = 0;
  let high = edits.length - 1;
  let found = -1;
  while (low <= high) {
    const middle = (low + high) >> 1;
    if (edits[middle]!.oldStart <= position) {
      found = middle;
      low = middle + 1;
    } else {
      high = middle - 1;
    }
  }
  return found;
}

function mapPosition(edits: readonly Edit[], index: number, position: number, rightAffinity: boolean): number {
  if (index < 0) return position;
  const edit = edits[index]!;
  if (position === edit.oldStart || position < edit.oldEnd) return rightAffinity ? edit.newEnd : edit.newStart;
  return position + edit.newEnd - edit.oldEnd;
}

/** How much of `inserted` (from `from`) a token with `original`, of which `placed` is in place, takes. */
function consume(original: string, placed: string, inserted: string, from: number): number {
  const rest = original.startsWith(placed) ? original.slice(placed.length) : "";
  if (rest !== "") {
    if (inserted.startsWith(rest, from)) return rest.length;
    const remaining = inserted.length - from;
    if (remaining <= rest.length && rest.startsWith(inserted.slice(from))) return remaining;
  }
  return firstUnitLength(inserted, from);
}

function sameCategory(a: number | undefined, b: number | undefined): boolean {
  return a !== undefined && b !== undefined && categoryOf(a) === categoryOf(b);
}

interface Place {
  start: number;
  end: number;
}

interface EditNeighbours {
  left: Map<string, number>;
  right: Map<string, number>;
  queued: number[];
}

/** Work state of one reconcile: the tokens near an edit, by index, and what each edit hands out. */
interface Reconciling {
  /** The tokens at or between the edits, where they lay before the change. */
  near: Map<number, AttributionToken>;
  oldText: ReadableText;
  edits: readonly Edit[];
  places: Map<number, Place>;
  neighbours: (EditNeighbours | undefined)[];
  touched: Set<string>;
}

function neighboursOf(state: Reconciling, editIndex: number): EditNeighbours {
  let entry = state.neighbours[editIndex];
  if (entry === undefined) {
    entry = { left: new Map(), right: new Map(), queued: [] };
    state.neighbours[editIndex] = entry;
  }
  return entry;
}

/** The left neighbour of an edit, per contribution: the later-starting token wins. */
function setLeft(state: Reconciling, editIndex: number, k: number): void {
  const left = neighboursOf(state, editIndex).left;
  const id = state.near.get(k)!.contributionId;
  const current = left.get(id);
  if (current === undefined || state.near.get(current)!.start <= state.near.get(k)!.start) left.set(id, k);
}

/** The right neighbour of an edit, per contribution: the earlier-starting token wins. */
function setRight(state: Reconciling, editIndex: number, k: number): void {
  const right = neighboursOf(state, editIndex).right;
  const id = state.near.get(k)!.contributionId;
  const current = right.get(id);
  if (current === undefined || state.near.get(current)!.start > state.near.get(k)!.start) right.set(id, k);
}

/** Maps a token that begins or ends at or inside an edit, or lies between edits, and notes its part in them. */
function placeNearEdits(state: Reconciling, k: number, token: AttributionToken): void {
  const { edits, oldText } = state;
  state.near.set(k, token);
  const start = token.start;
  const end = token.end;
  const startEdit = editAt(edits, start);
  const endEdit = editAt(edits, end);
  if ((startEdit >= 0 && start <= edits[startEdit]!.oldEnd) || endEdit !== startEdit) state.touched.add(token.contributionId);

  // A start inside an edit of a token that reaches beyond it stays at the edit's start; an end
  // inside an edit of a token that began before it follows the edit's end. How much of the
  // inserted text such a token keeps is decided when the edit's text is handed out.
  let startRight = true;
  if (startEdit >= 0) {
    const edit = edits[startEdit]!;
    if (start < edit.oldEnd && end > edit.oldEnd) startRight = false;
  }
  let endRight = false;
  if (endEdit >= 0) {
    const edit = edits[endEdit]!;
    if (end > edit.oldStart && end < edit.oldEnd && start < edit.oldStart) endRight = true;
  }
  const mappedStart = mapPosition(edits, startEdit, start, startRight);
  const mappedEnd = mapPosition(edits, endEdit, end, endRight);
  state.places.set(k, { start: Math.min(mappedStart, mappedEnd), end: Math.max(mappedStart, mappedEnd) });

  if (startEdit >= 0) {
    const edit = edits[startEdit]!;
    if (edit.newEnd > edit.newStart) {
      if (end <= edit.oldEnd) neighboursOf(state, startEdit).queued.push(k);
      else if (start < edit.oldEnd) setRight(state, startEdit, k);
    }
  }
  // The edit whose old span the token's end lies in: the last one starting before the end.
  const innerEdit = endEdit >= 0 && edits[endEdit]!.oldStart === end ? endEdit - 1 : endEdit;
  if (innerEdit >= 0) {
    const edit = edits[innerEdit]!;
    if (edit.newEnd > edit.newStart && start < edit.oldStart && end <= edit.oldEnd) setLeft(state, innerEdit, k);
  }

  // A token that the user has already changed takes in text typed right against it of its own kind.
  if (start === end) return;
  const before = endEdit >= 0 && edits[endEdit]!.oldStart === end ? edits[endEdit]! : undefined;
  const after = startEdit >= 0 && edits[startEdit]!.oldEnd === start ? edits[startEdit]! : undefined;
  const insertsBefore = before !== undefined && before.newEnd > before.newStart;
  const insertsAfter = after !== undefined && after.newEnd > after.newStart;
  if (!insertsBefore && !insertsAfter) return;
  if (end - start === token.original.length && oldText.startsWith(token.original, start)) return;
  if (insertsBefore && sameCategory(codePointBefore(oldText, end), codePointAt(before.text, 0))) setLeft(state, endEdit, k);
  if (insertsAfter && sameCategory(codePointAt(oldText, start), codePointBefore(after.text, after.text.length))) {
    setRight(state, startEdit, k);
  }
}

/** Hands the text of each inserting edit out to its neighbours and queued tokens, contribution by contribution. */
function handOut(state: Reconciling): void {
  const { near, edits, oldText, places } = state;
  state.neighbours.forEach((entry, editIndex) => {
    if (entry === undefined) return;
    const edit = edits[editIndex]!;
    const inserted = edit.text;
    const queued = new Map<string, number[]>();
    entry.queued.sort((a, b) => near.get(a)!.start - near.get(b)!.start || a - b);
    for (const k of entry.queued) {
      const id = near.get(k)!.contributionId;
      const list = queued.get(id);
      if (list) list.push(k);
      else queued.set(id, [k]);
    }
    const ids = new Set<string>([...entry.left.keys(), ...queued.keys(), ...entry.right.keys()]);
    for (const id of ids) {
      let used = 0;
      const left = entry.left.get(id);
      if (left !== undefined) {
        const token = near.get(left)!;
        const remnant = oldText.slice(token.start, edit.oldStart);
        if (remnant !== "" && sameCategory(codePointBefore(remnant, remnant.length), codePointAt(inserted, 0))) {
          used = consume(token.original, remnant, inserted, 0);
        }
        places.get(left)!.end = edit.newStart + used;
      }
      for (const k of queued.get(id) ?? []) {
        const taken = consume(near.get(k)!.original, "", inserted, used);
        const place = places.get(k)!;
        place.start = edit.newStart + used;
        place.end = place.start + taken;
        used += taken;
      }
      const right = entry.right.get(id);
      if (right !== undefined) {
        const token = near.get(right)!;
        const tail = oldText.slice(edit.oldEnd, token.end);
        const head = token.original.endsWith(tail) ? token.original.slice(0, token.original.length - tail.length) : "";
        let claim = 0;
        if (head !== "" && inserted.endsWith(head)) claim = head.length;
        else if (sameCategory(codePointAt(tail, 0), codePointBefore(inserted, inserted.length))) claim = lastUnitLength(inserted);
        places.get(right)!.start = Math.max(edit.newStart + used, edit.newEnd - claim);
      }
    }
  });
}

/**
 * Lays the tokens of a contribution out again one after another when they span exactly its text
 * and their originals make up that text. Only the contributions that the edit reached are looked
 * at, in the blocks that hold their tokens: the others moved as a whole and keep their layout. A
 * contribution is let go as soon as its tokens span more than its text, so a contribution with
 * many tokens spread over the document costs a few tokens, not all of them.
 */
function repair(contributions: readonly Contribution[], chunks: readonly Chunk[], newText: ReadableText, state: Reconciling): void {
  const candidates = new Map<string, { members: number[]; start: number; end: number; limit: number }>();
  for (const contribution of contributions) {
    if (state.touched.has(contribution.id)) {
      candidates.set(contribution.id, { members: [], start: Infinity, end: -Infinity, limit: contribution.text.length });
    }
  }
  for (let c = 0; c < chunks.length && candidates.size > 0; c += 1) {
    const chunk = chunks[c]!;
    if (![...candidates.keys()].some((id) => chunk.ids.has(id))) continue;
    for (let j = 0; j < chunk.count; j += 1) {
      const token = chunk.source[chunk.from + j]!;
      const candidate = candidates.get(token.contributionId);
      if (candidate === undefined) continue;
      const k = c * CHUNK + j;
      const place = state.places.get(k);
      candidate.start = Math.min(candidate.start, place === undefined ? token.start + chunk.shift : place.start);
      candidate.end = Math.max(candidate.end, place === undefined ? token.end + chunk.shift : place.end);
      if (candidate.end - candidate.start > candidate.limit) candidates.delete(token.contributionId);
      else candidate.members.push(k);
    }
  }
  for (const contribution of contributions) {
    const candidate = candidates.get(contribution.id);
    if (candidate === undefined || candidate.members.length === 0) continue;
    const text = contribution.text;
    const { members, start: spanStart, end: spanEnd } = candidate;
    if (spanEnd - spanStart !== text.length || !newText.startsWith(text, spanStart)) continue;
    let offset = 0;
    for (const k of members) {
      const original = storedToken(chunks, k).original;
      if (!text.startsWith(original, offset)) break;
      offset += original.length;
    }
    if (offset !== text.length) continue;
    let position = spanStart;
    for (const k of members) {
      const length = storedToken(chunks, k).original.length;
      state.places.set(k, { start: position, end: position + length });
      position += length;
    }
  }
}

/**
 * Moves every token across one edit of the document: `change` is the Delta that turned
 * `oldText` into `newText`.
 */
export function reconcileAttribution(
  record: Attribution,
  oldText: ReadableText,
  newText: ReadableText,
  change: ChangeDelta,
): Attribution {
  if (oldText === newText) return record;
  const store = storeOf(record);
  if (store.length === 0) return record;
  const edits = editsOfDelta(change, oldText, newText) ?? [editOfTexts(oldText, newText)];
  const state: Reconciling = { near: new Map(), oldText, edits, places: new Map(), neighbours: [], touched: new Set() };

  // Most blocks lie wholly before the first edit or after the last one: they stay or move as a
  // whole. Only the tokens of a block that reaches the edits are looked at one by one.
  const firstStart = edits[0]!.oldStart;
  const lastEdit = edits[edits.length - 1]!;
  const lastEnd = lastEdit.oldEnd;
  const shift = lastEdit.newEnd - lastEdit.oldEnd;
  const chunks = store.chunks.slice();
  chunks.forEach((chunk, c) => {
    if (chunk.high < firstStart) return;
    if (chunk.low > lastEnd) {
      if (shift !== 0) chunks[c] = movedChunk(chunk, shift);
      return;
    }
    for (let j = 0; j < chunk.count; j += 1) {
      const token = chunk.source[chunk.from + j]!;
      const start = token.start + chunk.shift;
      const end = token.end + chunk.shift;
      if (end < firstStart) continue;
      if (start <= lastEnd) placeNearEdits(state, c * CHUNK + j, tokenOf(chunk, j));
      else if (shift !== 0) state.places.set(c * CHUNK + j, { start: start + shift, end: end + shift });
    }
  });
  handOut(state);
  if (state.touched.size > 0) repair(record.contributions, chunks, newText, state);

  // A block holding a token with a new place is copied: its tokens get their places, and those
  // whose place changed get new objects.
  const copied = new Set<number>();
  for (const k of state.places.keys()) copied.add(k >> CHUNK_BITS);
  for (const c of copied) {
    const chunk = chunks[c]!;
    const source: AttributionToken[] = [];
    let same = chunk.shift === 0;
    for (let j = 0; j < chunk.count; j += 1) {
      const token = chunk.source[chunk.from + j]!;
      const place = state.places.get(c * CHUNK + j);
      const start = place === undefined ? token.start + chunk.shift : place.start;
      const end = place === undefined ? token.end + chunk.shift : place.end;
      if (start === token.start && end === token.end) {
        source.push(token);
      } else {
        same = false;
        source.push(tokenWithPlace(token, start, end));
      }
    }
    if (!same) chunks[c] = makeChunk(source, 0, source.length, 0, chunk.ids);
  }
  const unchanged = chunks.every((chunk, c) => chunk === store.chunks[c]);
  return recordWithStore(record, unchanged ? store : { chunks, length: store.length, tokens: undefined, origin: store.origin });
}
