// The storage of a record's tokens.
//
// A keystroke near the start of a long document moves almost every token, and a record is never
// changed in place, so a plain token list would need a new object for each of them on every
// keystroke: far more than a frame at 100,000 tokens. The records that `reconcileAttribution`
// makes keep their tokens in blocks of CHUNK tokens in record order instead. A block that lies
// wholly after an edit moves as a whole by its shift, one that lies before it is shared, and only
// a block that the edit reaches is copied. The plain list of such a record is built the first
// time something reads its `tokens`, and cannot be changed; the engine itself reads the blocks.
import type { Attribution, AttributionToken } from "./types.ts";

export const CHUNK_BITS = 8;
export const CHUNK = 1 << CHUNK_BITS;
const CHUNK_MASK = CHUNK - 1;

/** Tokens `from` to `from + count` of `source`, each lying `shift` after its stored place. */
interface Segment {
  readonly source: readonly AttributionToken[];
  readonly from: number;
  readonly count: number;
  readonly shift: number;
}

/** One block: every block but the last holds CHUNK tokens. */
export interface Chunk extends Segment {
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

export function makeChunk(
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

export function movedChunk(chunk: Chunk, by: number): Chunk {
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

export function storeOf(record: Attribution): Store {
  const known = stores.get(record);
  if (known !== undefined) return known;
  const tokens = record.tokens;
  const chunks: Chunk[] = [];
  for (let from = 0; from < tokens.length; from += CHUNK) chunks.push(makeChunk(tokens, from, Math.min(CHUNK, tokens.length - from), 0));
  return { chunks, length: tokens.length, tokens, origin: record };
}

/** The record's tokens as segments, without building a plain list. */
export function segmentsOf(record: Attribution): readonly Segment[] {
  const known = stores.get(record);
  if (known !== undefined) return known.chunks;
  return [{ source: record.tokens, from: 0, count: record.tokens.length, shift: 0 }];
}

export function tokenWithPlace(token: AttributionToken, start: number, end: number): AttributionToken {
  return { id: token.id, contributionId: token.contributionId, original: token.original, start, end };
}

/** Token `k` of the record as its block stores it, without the block's shift. */
export function storedToken(chunks: readonly Chunk[], k: number): AttributionToken {
  const chunk = chunks[k >> CHUNK_BITS]!;
  return chunk.source[chunk.from + (k & CHUNK_MASK)]!;
}

/** The token of a segment where it lies now. */
export function tokenOf(segment: Segment, j: number): AttributionToken {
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
export function recordWithStore(record: Attribution, store: Store): Attribution {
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

/**
 * The tokens of a record made by `reconcileAttribution`, their number and each where it lies now,
 * read from its blocks one at a time without building its plain list; undefined for any other
 * value.
 */
export function blockTokens(record: object): { count: number; tokens: Iterable<AttributionToken> } | undefined {
  const store = stores.get(record as Attribution);
  if (store === undefined) return undefined;
  return { count: store.length, tokens: store.tokens ?? tokensOfChunks(store.chunks) };
}

function* tokensOfChunks(chunks: readonly Chunk[]): Generator<AttributionToken> {
  for (const chunk of chunks) for (let j = 0; j < chunk.count; j += 1) yield tokenOf(chunk, j);
}

/** The number of the record's tokens, without building a plain list. */
export function tokenCount(record: Attribution): number {
  return stores.get(record)?.length ?? record.tokens.length;
}

// A store writes a long record's tokens again after every pause in typing: the part of a token's
// text before its places is kept, and so is the text of a block that a record shares with the one
// written before it. The parts are kept by token list and place in it, which the blocks share
// from one record to the next: a lookup per token would cost as much as writing it.
const tokenHeads = new WeakMap<readonly AttributionToken[], (string | undefined)[]>();
const blockTexts = new WeakMap<Chunk, string>();

function segmentText(segment: Segment): string {
  let heads = tokenHeads.get(segment.source);
  if (heads === undefined) {
    heads = new Array<string | undefined>(segment.source.length);
    tokenHeads.set(segment.source, heads);
  }
  const texts: string[] = [];
  for (let j = segment.from; j < segment.from + segment.count; j += 1) {
    const token = segment.source[j]!;
    const head = (heads[j] ??=
      `{"id":${JSON.stringify(token.id)},"contributionId":${JSON.stringify(token.contributionId)},"original":${JSON.stringify(token.original)},"start":`);
    texts.push(`${head}${token.start + segment.shift},"end":${token.end + segment.shift}}`);
  }
  return texts.join(",");
}

/**
 * The JSON text of the record's tokens a block at a time, each block's tokens as JSON.stringify
 * writes a checked token (id, contributionId, original, start, end), joined by commas and without
 * the list's brackets.
 */
export function* tokenBlockTexts(record: Attribution): Generator<string> {
  const store = stores.get(record);
  if (store === undefined) {
    const tokens = record.tokens;
    for (let from = 0; from < tokens.length; from += CHUNK) {
      yield segmentText({ source: tokens, from, count: Math.min(CHUNK, tokens.length - from), shift: 0 });
    }
    return;
  }
  for (const chunk of store.chunks) {
    let text = blockTexts.get(chunk);
    if (text === undefined) {
      text = segmentText(chunk);
      blockTexts.set(chunk, text);
    }
    yield text;
  }
}
