// Reconciling one edit: every token is moved across the editor's change, text inserted beside or
// inside a token is handed out unit by unit to the tokens that can take it, and a contribution
// whose text is whole again is laid out again token by token.
import * as store from "./token-store.ts";
import type { Chunk } from "./token-store.ts";
import type { Attribution, AttributionToken, Contribution } from "./types.ts";
import * as units from "./units.ts";
import type { ReadableText } from "./units.ts";

// Module constants rather than imported bindings, for the per-token loops below (see index.ts).
const { CHUNK, CHUNK_BITS, makeChunk, movedChunk, recordWithStore, storeOf, storedToken, tokenOf, tokenWithPlace } = store;
const { categoryOf, codePointAt, codePointBefore, firstUnitLength, lastUnitLength } = units;

/** One operation of the editor's change Delta; only the lengths and inserted strings are read. */
export interface DeltaOperation {
  insert?: unknown;
  retain?: unknown;
  delete?: unknown;
}

export interface ChangeDelta {
  readonly ops: readonly DeltaOperation[];
}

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
