// Shared helpers of the attribution tests: contributions, edits as the editor reports them, a
// document with one contribution and what it shows, a seeded random source and a deep freeze
// that makes any change of an input throw.
import assert from "node:assert/strict";
import type { AIOperation } from "../../src/model/ai-types.ts";
import {
  attributedRanges,
  emptyAttribution,
  reconcileAttribution,
  recordContribution,
  type Attribution,
  type ChangeDelta,
  type GeneratedContribution,
} from "../../src/model/attribution/index.ts";

export function generated(
  id: string,
  text: string,
  extra: Partial<GeneratedContribution> = {},
  operation: AIOperation = "rewrite",
): GeneratedContribution {
  return {
    id,
    model: "gpt-test",
    provider: "openai",
    createdAt: "2025-03-01T10:00:00Z",
    text,
    request: {
      requestId: `request-${id}`,
      connectionId: "connection-1",
      mode: "direct",
      operation,
      instruction: "",
      text: "kaynak metin",
      modelId: "gpt-test",
    },
    ...extra,
  };
}

export interface Edited {
  text: string;
  change: ChangeDelta;
}

/** Replaces [start, end) of `text` by `inserted`, with the Delta the editor reports for it. */
export function replace(text: string, start: number, end: number, inserted: string): Edited {
  const ops: { retain?: number; insert?: string; delete?: number }[] = [];
  if (start > 0) ops.push({ retain: start });
  if (inserted !== "") ops.push({ insert: inserted });
  if (end > start) ops.push({ delete: end - start });
  return { text: text.slice(0, start) + inserted + text.slice(end), change: { ops } };
}

/** A small seeded generator (mulberry32), so that every run sees the same cases. */
export function random(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

export function deepFreeze<T>(value: T): T {
  if (typeof value === "object" && value !== null && !Object.isFrozen(value)) {
    Object.freeze(value);
    for (const member of Object.values(value)) deepFreeze(member);
  }
  return value;
}

export function throwsSentence(action: () => unknown, sentence: string): void {
  assert.throws(action, (error: unknown) => error instanceof Error && error.message === sentence);
}

export interface AttributedText {
  text: string;
  record: Attribution;
}

/** A document of plain text with one generated contribution between `before` and `after`. */
export function documentWith(before: string, inserted: string, after: string, id = "a"): AttributedText {
  const record = recordContribution(emptyAttribution(), generated(id, inserted), before.length, inserted);
  return { text: before + inserted + after, record: deepFreeze(record) };
}

/** Applies an edit as the editor does and returns the new text and record. */
export function edit(state: AttributedText, start: number, end: number, inserted: string): AttributedText {
  const next = replace(state.text, start, end, inserted);
  return { text: next.text, record: deepFreeze(reconcileAttribution(state.record, state.text, next.text, next.change)) };
}

/** The attributed ranges as "contribution:text". */
export function shown(state: AttributedText): string[] {
  return attributedRanges(state.record, state.text).map((range) => `${range.contributionId}:${state.text.slice(range.start, range.end)}`);
}
