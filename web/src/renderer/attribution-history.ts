// Keeps a document's attribution record in step with the editor's undo and redo: every undo item
// remembers the record before and after its change, and an undo or redo hands the record to
// return to to the editor while the item's change is replayed.
//
// Records are never changed in place (the engine and every other writer make a new record), so an
// item keeps the records themselves: a structured clone of a large record on every keystroke
// would cost far more than the reconcile it follows.
import type { Attribution } from "../model/attribution/index.ts";

/** The part of the editor history (Quill's history module) that the hook wraps. */
export interface EditorHistory {
  stack: { undo: object[]; redo: object[] };
  record(...args: never[]): void;
  change(source: "undo" | "redo", dest: "undo" | "redo"): void;
  clear(): void;
}

export interface PendingAttribution {
  snapshot: Attribution | undefined;
}

export interface AttributionHistoryOptions {
  /** The history's merge delay in milliseconds. */
  delay?: number;
  /** The active document's current record. */
  get: () => Attribution | undefined;
  /** Receives the record to return to while an undo or redo replays, and undefined afterwards. */
  setPending: (pending: PendingAttribution | undefined) => void;
}

export interface AttributionHistory {
  afterChange(): void;
  clear(): void;
}

interface Pair {
  before: Attribution | undefined;
  after: Attribution | undefined;
}

export function attachAttributionHistory(history: EditorHistory, options: AttributionHistoryOptions): AttributionHistory {
  const delay = options.delay ?? 800;
  const record = history.record;
  const change = history.change;
  const clear = history.clear;
  let pairs = new WeakMap<object, Pair>();
  let latest: Pair | undefined;
  // When the current undo item began, as the history counts it: a change merges into the item
  // only within `delay` of that moment, and never right after an undo or redo.
  let itemStartedAt = -Infinity;

  history.record = (...args: never[]) => {
    const before = options.get();
    const itemsBefore = new Set(history.stack.undo);
    const previous = history.stack.undo[history.stack.undo.length - 1];
    record.apply(history, args);
    const now = Date.now();
    const undo = history.stack.undo;
    const top = undo[undo.length - 1];
    latest = undefined;
    if (top === previous) return;
    // The previous item also leaves the stack when a full stack drops its oldest item.
    const merged = previous !== undefined && !undo.includes(previous) && now < itemStartedAt + delay;
    if (!merged) itemStartedAt = now;
    if (top === undefined || itemsBefore.has(top)) return;
    if (merged) {
      // The item continues the previous one: undoing it returns to where that one began.
      const earlier = pairs.get(previous);
      if (earlier === undefined) return;
      latest = { before: earlier.before, after: undefined };
    } else {
      latest = { before, after: undefined };
    }
    pairs.set(top, latest);
  };

  history.change = (source, dest) => {
    const items = history.stack[source];
    const item = items[items.length - 1];
    if (item === undefined) {
      change.call(history, source, dest);
      return;
    }
    const pair = pairs.get(item);
    const movedBefore = history.stack[dest].length;
    latest = undefined;
    itemStartedAt = -Infinity;
    if (pair !== undefined) options.setPending({ snapshot: source === "undo" ? pair.before : pair.after });
    try {
      change.call(history, source, dest);
    } finally {
      if (pair !== undefined) options.setPending(undefined);
    }
    // The inverse item that the move pushed answers to the same pair.
    const moved = history.stack[dest];
    const inverse = moved[moved.length - 1];
    if (pair !== undefined && inverse !== undefined && moved.length > movedBefore) pairs.set(inverse, pair);
  };

  history.clear = () => {
    clear.call(history);
    pairs = new WeakMap();
    latest = undefined;
  };

  return {
    afterChange() {
      if (latest !== undefined) latest.after = options.get();
    },
    clear() {
      history.clear();
    },
  };
}
