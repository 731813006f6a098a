// Reconciling the attribution record runs on every keystroke. Times single reconciles of a
// one-character insert, delete and replace at the start, the middle and the end of two documents:
// a typical ten-page document, and one at the editor's limits (2,000,000 characters with 100,000
// tokens). Each edit lands inside an AI word, so the tokens around it are placed one by one.
import { performance } from "node:perf_hooks";
import {
  attributedRanges,
  emptyAttribution,
  recordContribution,
  reconcileAttribution,
  type Attribution,
  type ChangeDelta,
  type GeneratedContribution,
} from "../web/src/model/attribution/index.ts";

const AI_WORDS = ["yapay", "zekâ", "metni", "düzenledi", "ve", "kısalttı", "belge", "örnek", "cümle", "sözcük"];
const USER_WORDS = ["kullanıcı", "kendi", "satırlarını", "yazdı", "bu", "paragrafı", "okudu", "sonra", "düzeltti"];

function contribution(id: string, text: string): GeneratedContribution {
  return {
    id,
    model: "bench-model",
    provider: "openai",
    createdAt: "2025-01-01T00:00:00Z",
    text,
    request: { requestId: id, connectionId: "bench", mode: "direct", operation: "rewrite", instruction: "", text: "x", modelId: "bench-model" },
  };
}

function words(list: readonly string[], count: number, seed: number): string {
  const out: string[] = [];
  for (let w = 0; w < count; w += 1) out.push(list[(seed * 7 + w) % list.length]!);
  return out.join(" ");
}

interface Fixture {
  name: string;
  record: Attribution;
  text: string;
}

/**
 * Paragraphs that alternate between an AI contribution of `aiWords` words and the user's own
 * text of `userLength` characters, `paragraphs` times. The single records are joined: at the
 * limits the record passes its eight-megabyte size with real contribution ids, and the time of a
 * reconcile depends on the number of tokens, not on that limit.
 */
function buildDocument(name: string, paragraphs: number, aiWords: number, userLength: number, maxTokens: number): Fixture {
  const record = emptyAttribution();
  const parts: string[] = [];
  let length = 0;
  for (let p = 0; p < paragraphs && record.tokens.length < maxTokens; p += 1) {
    const paragraph = `${words(AI_WORDS, aiWords, p)}.`;
    const single = recordContribution(emptyAttribution(), contribution(crypto.randomUUID(), paragraph), length, paragraph);
    record.contributions.push(...single.contributions);
    record.tokens.push(...single.tokens.slice(0, maxTokens - record.tokens.length));
    let own = words(USER_WORDS, Math.ceil(userLength / 5), p);
    own = own.slice(0, userLength);
    const block = `${paragraph}\n${own}\n`;
    parts.push(block);
    length += block.length;
  }
  return { name, record, text: parts.join("") };
}

/** A place inside the AI word whose token starts nearest after `from`. */
function insideWord(fixture: Fixture, from: number): number {
  let best: number | undefined;
  for (const token of fixture.record.tokens) {
    if (token.original.length < 3 || token.start < from) continue;
    if (best === undefined || token.start < best) best = token.start;
  }
  if (best === undefined) return insideWord(fixture, 0);
  return best + 1;
}

function lastWord(fixture: Fixture): number {
  let last = 0;
  for (const token of fixture.record.tokens) if (token.original.length >= 3) last = Math.max(last, token.start);
  return last + 1;
}

function splice(text: string, at: number, remove: number, insert: string): { text: string; change: ChangeDelta } {
  const ops: { retain?: number; insert?: string; delete?: number }[] = [{ retain: at }];
  if (insert !== "") ops.push({ insert });
  if (remove > 0) ops.push({ delete: remove });
  return { text: text.slice(0, at) + insert + text.slice(at + remove), change: { ops } };
}

/** Percentiles of single calls: the machine's other work shows up in the tail, not in the median. */
function summary(times: number[]): string {
  const sorted = [...times].sort((a, b) => a - b);
  const at = (q: number) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))]!.toFixed(3);
  return `median ${at(0.5)} ms, p95 ${at(0.95)} ms`;
}

const ROUNDS = 200;
const WARM_UP = 20;

/**
 * One kind of edit at `at`, then the edit that undoes it, over and over; only the newest record
 * is kept. An insert is timed and its removal is not, a delete is timed and its retyping is not,
 * and both halves of a replace are replaces.
 */
function measure(fixture: Fixture, kind: "insert" | "delete" | "replace", at: number): string {
  const original = fixture.text[at]!;
  const forward =
    kind === "insert" ? splice(fixture.text, at, 0, "x") : kind === "delete" ? splice(fixture.text, at, 1, "") : splice(fixture.text, at, 1, "x");
  const back =
    kind === "insert" ? splice(forward.text, at, 1, "") : kind === "delete" ? splice(forward.text, at, 0, original) : splice(forward.text, at, 1, original);
  let record = fixture.record;
  const times: number[] = [];
  for (let i = 0; i < WARM_UP + ROUNDS; i += 1) {
    let began = performance.now();
    record = reconcileAttribution(record, fixture.text, forward.text, forward.change);
    if (i >= WARM_UP) times.push(performance.now() - began);
    began = performance.now();
    record = reconcileAttribution(record, forward.text, fixture.text, back.change);
    if (i >= WARM_UP && kind === "replace") times.push(performance.now() - began);
  }
  return summary(times);
}

function run(fixture: Fixture): void {
  const { text, record } = fixture;
  console.log(`${fixture.name}: ${text.length} characters, ${record.tokens.length} tokens, ${record.contributions.length} contributions`);
  const places: [string, number][] = [
    ["start", insideWord(fixture, 0)],
    ["middle", insideWord(fixture, Math.floor(text.length / 2))],
    ["end", lastWord(fixture)],
  ];
  for (const kind of ["insert", "delete", "replace"] as const) {
    for (const [label, at] of places) {
      console.log(`  reconcileAttribution, one-character ${kind} at the ${label}: ${measure(fixture, kind, at)}`);
    }
  }
  // A record as loaded, or as an undo or an AI insertion leaves it, holds a plain token list: its
  // first edit is timed on its own.
  const typed = splice(text, places[0]![1], 0, "x");
  const first: number[] = [];
  const ranges: number[] = [];
  for (let i = 0; i < 40; i += 1) {
    let began = performance.now();
    const moved = reconcileAttribution(record, text, typed.text, typed.change);
    first.push(performance.now() - began);
    began = performance.now();
    attributedRanges(moved, typed.text);
    ranges.push(performance.now() - began);
  }
  console.log(`  reconcileAttribution, first edit of a plain record: ${summary(first)}`);
  console.log(`  attributedRanges after an edit at the start (the view's render): ${summary(ranges)}`);
}

// About 3,000 characters a page, half of the paragraphs written by an AI model.
run(buildDocument("ten-page document", 20, 100, 800, 100_000));
// 100 AI paragraphs of 1,000 tokens each in 2,000,000 characters.
run(buildDocument("document at the limits", 100, 500, 16_798, 100_000));
