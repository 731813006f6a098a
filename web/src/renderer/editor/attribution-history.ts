// The editor's undo history, registered in place of the library's own: it keeps a document's
// attribution record in step with undo and redo. Every undo item remembers the record before and
// after its change, and an undo or redo hands the record to return to to the page while the
// item's change is replayed.
//
// Records are never changed in place (the engine and every other writer make a new record), so an
// item keeps the records themselves: a structured clone of a large record on every keystroke
// would cost far more than the reconcile it follows.
import type QuillClass from "quill";
import History from "quill/modules/history.js";

import type { Attribution } from "../../model/attribution/index.ts";

/** What the record keeping needs of a history: the library's, or a stand-in of the same shape. */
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

interface Pair {
  before: Attribution | undefined;
  after: Attribution | undefined;
}

// A mixin's constructor takes its base's arguments as they come.
type HistoryClass = new (...args: any[]) => EditorHistory;

/** `Base` with the records kept beside its items once `attach` has named where they come from. */
export function withAttribution<Base extends HistoryClass>(Base: Base) {
  return class AttributedHistory extends Base {
    #options: AttributionHistoryOptions | undefined;
    #pairs = new WeakMap<object, Pair>();
    #latest: Pair | undefined;
    // When the current undo item began, as the history counts it: a change merges into the item
    // only within the delay of that moment, and never right after an undo or redo.
    #itemStartedAt = -Infinity;

    attach(options: AttributionHistoryOptions): void {
      this.#options = options;
    }

    /** Notes the record a change led to; called once the page has taken the change. */
    afterChange(): void {
      if (this.#latest !== undefined) this.#latest.after = this.#options?.get();
    }

    override record(...args: never[]): void {
      const options = this.#options;
      if (options === undefined) {
        super.record(...args);
        return;
      }
      const before = options.get();
      const itemsBefore = new Set(this.stack.undo);
      const previous = this.stack.undo[this.stack.undo.length - 1];
      super.record(...args);
      const now = Date.now();
      const undo = this.stack.undo;
      const top = undo[undo.length - 1];
      this.#latest = undefined;
      if (top === previous) return;
      // The previous item also leaves the stack when a full stack drops its oldest item.
      const merged = previous !== undefined && !undo.includes(previous) && now < this.#itemStartedAt + (options.delay ?? 800);
      if (!merged) this.#itemStartedAt = now;
      if (top === undefined || itemsBefore.has(top)) return;
      if (merged) {
        // The item continues the previous one: undoing it returns to where that one began.
        const earlier = this.#pairs.get(previous);
        if (earlier === undefined) return;
        this.#latest = { before: earlier.before, after: undefined };
      } else {
        this.#latest = { before, after: undefined };
      }
      this.#pairs.set(top, this.#latest);
    }

    override change(source: "undo" | "redo", dest: "undo" | "redo"): void {
      const items = this.stack[source];
      const item = items[items.length - 1];
      const options = this.#options;
      if (item === undefined || options === undefined) {
        super.change(source, dest);
        return;
      }
      const pair = this.#pairs.get(item);
      const movedBefore = this.stack[dest].length;
      this.#latest = undefined;
      this.#itemStartedAt = -Infinity;
      if (pair !== undefined) options.setPending({ snapshot: source === "undo" ? pair.before : pair.after });
      try {
        super.change(source, dest);
      } finally {
        if (pair !== undefined) options.setPending(undefined);
      }
      // The inverse item that the move pushed answers to the same pair.
      const moved = this.stack[dest];
      const inverse = moved[moved.length - 1];
      if (pair !== undefined && inverse !== undefined && moved.length > movedBefore) this.#pairs.set(inverse, pair);
    }

    override clear(): void {
      super.clear();
      this.#pairs = new WeakMap();
      this.#latest = undefined;
    }
  };
}

export class AttributionHistory extends withAttribution(History) {}

/** Makes every editor created from now on use the attribution history as its "history" module. */
export function registerAttributionHistory(Quill: typeof QuillClass): void {
  Quill.register("modules/history", AttributionHistory, true);
}
