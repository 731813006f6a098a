import assert from "node:assert/strict";
import { afterEach, beforeEach, mock, test } from "node:test";
import {
  emptyAttribution,
  recordContribution,
  reconcileAttribution,
  type Attribution,
  type ChangeDelta,
  type Contribution,
} from "../../../src/model/attribution/index.ts";
import { deepFreeze, generated, random, replace } from "../../support/attribution-fixtures.ts";
import { createTestEditor } from "../../support/quill-dom.ts";

// The module extends the editor library's history, which needs the page's globals first.
const { AttributionHistory, withAttribution } = await import("../../../src/renderer/editor/attribution-history.ts");
type EditorHistory = import("../../../src/renderer/editor/attribution-history.ts").EditorHistory;
type PendingAttribution = import("../../../src/renderer/editor/attribution-history.ts").PendingAttribution;

/** An undo item: the text it returns to and the step of the editor's timeline that text belongs to. */
interface Item {
  text: string;
  step: number;
}

/**
 * Quill's history in miniature: changes recorded within `delay` of the start of the current
 * undo item merge into it (a merge replaces the item by a new one, and a merge that undoes
 * itself drops it), the stack is cut at `maxStack`, and undo and redo replay an item without
 * recording it and end the current item.
 */
class FakeHistory implements EditorHistory {
  stack = { undo: [] as Item[], redo: [] as Item[] };
  private lastRecorded = 0;

  constructor(
    private readonly editor: FakeEditor,
    private readonly delay: number,
    private readonly maxStack: number,
  ) {}

  record(before: string, step: number): void {
    this.stack.redo = [];
    let item: Item = { text: before, step };
    const now = Date.now();
    if (this.lastRecorded + this.delay > now && this.stack.undo.length > 0) {
      const previous = this.stack.undo.pop()!;
      item = { text: previous.text, step: previous.step };
      if (item.text === this.editor.text) return;
    } else {
      this.lastRecorded = now;
    }
    this.stack.undo.push(item);
    if (this.stack.undo.length > this.maxStack) this.stack.undo.shift();
  }

  change(source: "undo" | "redo", dest: "undo" | "redo"): void {
    const item = this.stack[source].pop();
    if (item === undefined) return;
    this.stack[dest].push({ text: this.editor.text, step: this.editor.step });
    this.lastRecorded = 0;
    this.editor.replay(item);
  }

  cutoff(): void {
    this.lastRecorded = 0;
  }

  clear(): void {
    this.stack = { undo: [], redo: [] };
  }
}

/** The fake history with the record keeping the editor's history module has. */
const AttributedFakeHistory = withAttribution(FakeHistory);

/** The merge of an undo or redo snapshot with the reconciled record, as the editor does it. */
function restoreAttribution(snapshot: Attribution | undefined, current: Attribution): Attribution {
  const target = snapshot ?? emptyAttribution();
  const declared = new Map<string, Contribution>();
  for (const c of current.contributions) if (c.kind === "declared") declared.set(c.id, c);
  const contributions: Contribution[] = [];
  for (const c of target.contributions) {
    const replacement = c.kind === "declared" ? declared.get(c.id) : c;
    if (replacement !== undefined) contributions.push(replacement);
  }
  const known = new Set(contributions.map((c) => c.id));
  contributions.push(...current.contributions.filter((c) => !known.has(c.id)));
  const tokens = [
    ...target.tokens.filter((t) => known.has(t.contributionId)),
    ...current.tokens.filter((t) => !known.has(t.contributionId)).map((t) => (declared.has(t.contributionId) ? t : { ...t, end: t.start })),
  ];
  const restored: Attribution = { ...target, contributions, tokens, presentation: current.presentation, disclosure: current.disclosure };
  if (current.modelColors !== undefined) restored.modelColors = current.modelColors;
  return restored;
}

/** The editor's text-change upkeep over the fake history, with a timeline of every state it passed. */
class FakeEditor {
  text: string;
  record: Attribution | undefined;
  step = 0;
  readonly timeline: { text: string; record: Attribution | undefined }[];
  readonly history: InstanceType<typeof AttributedFakeHistory>;
  readonly pendingCalls: (PendingAttribution | undefined)[] = [];
  private pending: PendingAttribution | undefined;
  private transaction: Attribution | undefined;

  constructor(text: string, record: Attribution | undefined, options: { delay?: number; maxStack?: number } = {}) {
    this.text = text;
    this.record = record;
    this.timeline = [{ text, record }];
    this.history = new AttributedFakeHistory(this, options.delay ?? 800, options.maxStack ?? 100);
    const hookOptions = {
      get: () => this.record,
      setPending: (pending: PendingAttribution | undefined) => {
        this.pendingCalls.push(pending);
        this.pending = pending;
      },
    };
    this.history.attach(options.delay === undefined ? hookOptions : { ...hookOptions, delay: options.delay });
  }

  type(start: number, end: number, inserted: string): void {
    const before = this.text;
    const edited = replace(before, start, end, inserted);
    this.apply(before, edited.text, edited.change);
  }

  /** An AI insertion: one undo step of its own carrying its prepared record. */
  insertAI(at: number, id: string, inserted: string): void {
    const edited = replace(this.text, at, at, inserted);
    const reconciled = reconcileAttribution(this.record ?? emptyAttribution(), this.text, edited.text, edited.change);
    this.transaction = recordContribution(reconciled, generated(id, inserted), at, inserted);
    this.history.cutoff();
    this.apply(this.text, edited.text, edited.change);
    this.transaction = undefined;
    this.history.cutoff();
  }

  replay(item: Item): void {
    const before = this.text;
    const edited = replace(before, 0, before.length, item.text);
    this.text = item.text;
    this.upkeep(before, edited.change);
    this.step = item.step;
  }

  private apply(before: string, after: string, change: ChangeDelta): void {
    this.text = after;
    this.history.record(before, this.step);
    this.upkeep(before, change);
    this.step = this.timeline.length;
    this.timeline.push({ text: this.text, record: this.record });
  }

  private upkeep(before: string, change: ChangeDelta): void {
    if (this.transaction !== undefined) {
      this.record = this.transaction;
    } else if (this.record !== undefined || this.pending !== undefined) {
      const reconciled = reconcileAttribution(this.record ?? emptyAttribution(), before, this.text, change);
      this.record = deepFreeze(this.pending === undefined ? reconciled : restoreAttribution(this.pending.snapshot, reconciled));
    }
    this.history.afterChange();
  }

  undo(): void {
    this.history.change("undo", "redo");
  }

  redo(): void {
    this.history.change("redo", "undo");
  }

  /** The editor stands exactly where its timeline says it returned to. */
  assertAtStep(message: string): void {
    const expected = this.timeline[this.step]!;
    assert.equal(this.text, expected.text, message);
    assert.deepEqual(this.record, expected.record, message);
  }
}

function aiDocument(): { text: string; record: Attribution } {
  const inserted = "yapay zekâ metni";
  return { text: `Önce ${inserted} sonra\n`, record: deepFreeze(recordContribution(emptyAttribution(), generated("a", inserted), 5, inserted)) };
}

beforeEach(() => mock.timers.enable({ apis: ["Date"], now: 1_000_000 }));
afterEach(() => mock.timers.reset());

test("typing within the merge delay is one step: undo returns to the record before it, redo to the one after", () => {
  const start = aiDocument();
  const editor = new FakeEditor(start.text, start.record);
  editor.type(11, 11, "x");
  mock.timers.tick(300);
  editor.type(12, 12, "y");
  mock.timers.tick(300);
  editor.type(13, 13, "z");
  const typed = editor.record;
  assert.equal(editor.history.stack.undo.length, 1);
  editor.undo();
  assert.equal(editor.text, start.text);
  assert.deepEqual(editor.record, start.record);
  assert.deepEqual(editor.pendingCalls, [{ snapshot: start.record }, undefined]);
  editor.redo();
  assert.deepEqual(editor.record, typed);

  mock.timers.tick(801);
  editor.type(0, 0, "A");
  assert.equal(editor.history.stack.undo.length, 2);
  editor.undo();
  assert.deepEqual(editor.record, typed);
});

test("deleting an AI word and undoing the deletion puts its token back in place", () => {
  const start = aiDocument();
  const editor = new FakeEditor(start.text, start.record);
  editor.type(11, 16, "");
  assert.deepEqual(
    editor.record!.tokens.find((token) => token.original === "zekâ"),
    { id: "a_2", contributionId: "a", original: "zekâ", start: 11, end: 11 },
  );
  editor.undo();
  assert.deepEqual(editor.record, start.record);
});

test("undoing an AI insertion keeps the contribution with empty tokens; redo brings them back", () => {
  const editor = new FakeEditor("Metin\n", emptyAttribution());
  editor.type(5, 5, " ve");
  editor.insertAI(8, "g", " yeni cümle");
  const inserted = editor.record!;
  editor.undo();
  assert.equal(editor.text, "Metin ve\n");
  assert.deepEqual(editor.record!.contributions.map((c) => c.id), ["g"]);
  assert.ok(editor.record!.tokens.every((token) => token.start === token.end));
  editor.redo();
  assert.deepEqual(editor.record, inserted);
});

test("items recorded before the records are attached hand nothing over, and clear forgets every pair", () => {
  const start = aiDocument();
  const editor = new FakeEditor(start.text, start.record);
  editor.type(0, 0, "X");
  editor.history.clear();
  assert.deepEqual(editor.history.stack, { undo: [], redo: [] });
  mock.timers.tick(1_000);
  editor.type(0, 1, "");
  editor.undo();
  editor.assertAtStep("after clear");

  const unattached = new AttributedFakeHistory(editor, 800, 100);
  unattached.stack.undo.push({ text: editor.text, step: editor.step });
  const calls: unknown[] = [];
  unattached.attach({ get: () => editor.record, setPending: (pending) => calls.push(pending) });
  unattached.change("undo", "redo");
  unattached.afterChange();
  assert.deepEqual(calls, []);
});

test("random edits, undos and redos always return the exact earlier record", () => {
  const began = performance.now();
  for (let seed = 1; seed <= 150; seed += 1) {
    const next = random(seed);
    const start = aiDocument();
    const editor = new FakeEditor(start.text, start.record, { maxStack: 1 + Math.floor(next() * 6) });
    for (let step = 0; step < 30; step += 1) {
      mock.timers.tick(Math.floor(next() * 1_200));
      const roll = next();
      if (roll < 0.25) {
        editor.undo();
        editor.assertAtStep(`seed ${seed}, step ${step}, undo`);
      } else if (roll < 0.4) {
        editor.redo();
        editor.assertAtStep(`seed ${seed}, step ${step}, redo`);
      } else {
        const at = Math.floor(next() * editor.text.length);
        const end = Math.min(editor.text.length - 1, at + Math.floor(next() * 4));
        const typed = ["", "a", "zekâ", " ", "Q"][Math.floor(next() * 5)]!;
        if (end > at || typed !== "") editor.type(at, end, typed);
      }
    }
  }
  assert.ok(performance.now() - began < 5_000);
});

test("registered as the editor's history, it hands a real editor's undo and redo the records to return to", () => {
  const quill = createTestEditor();
  const history = quill.getModule("history");
  assert.ok(history instanceof AttributionHistory);
  let record = aiDocument().record;
  const records = [record];
  const pending: (PendingAttribution | undefined)[] = [];
  history.attach({ get: () => record, setPending: (handed) => pending.push(handed) });
  quill.on("text-change", (_change, _old, source) => {
    if (source !== "user") return;
    record = { ...record, tokens: [...record.tokens] };
    records.push(record);
    history.afterChange();
  });
  quill.insertText(0, "Önce\n", "user");
  history.undo();
  history.redo();
  assert.deepEqual(pending, [{ snapshot: records[0] }, undefined, { snapshot: records[1] }, undefined]);
  assert.equal(pending[0]!.snapshot, records[0]);
  assert.equal(pending[2]!.snapshot, records[1]);
});
