// Reconciling the attribution record runs on every keystroke: time it on a document whose
// record holds 100,000 tokens, for one-character edits at the start, the middle and the end.
import { performance } from "node:perf_hooks";
import {
  attributedRanges,
  emptyAttribution,
  recordContribution,
  reconcileAttribution,
  type Attribution,
  type AttributionToken,
  type GeneratedContribution,
} from "../web/src/attribution.ts";

const TOKENS = 100_000;
const WORDS = ["yapay", "zekâ", "metni", "düzenledi", "ve", "kısalttı", "belge", "örnek", "cümle", "sözcük"];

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

/**
 * Paragraphs of 1,000 tokens each (words, spaces and a full stop), each one contribution. Each
 * paragraph is recorded on its own and the records are joined: 100,000 tokens pass the record's
 * eight-megabyte limit with real contribution ids, and the time of a reconcile depends on the
 * number of tokens, not on that limit.
 */
function buildDocument(): { record: Attribution; text: string } {
  const record = emptyAttribution();
  const paragraphs: string[] = [];
  let length = 0;
  for (let p = 0; record.tokens.length < TOKENS; p += 1) {
    const words: string[] = [];
    for (let w = 0; w < 500; w += 1) words.push(WORDS[(p * 7 + w) % WORDS.length]!);
    const paragraph = `${words.join(" ")}.`;
    const single = recordContribution(emptyAttribution(), contribution(crypto.randomUUID(), paragraph), length, paragraph);
    record.contributions.push(...single.contributions);
    record.tokens.push(...single.tokens.slice(0, TOKENS - record.tokens.length));
    paragraphs.push(paragraph);
    length += paragraph.length + 1;
  }
  return { record, text: `${paragraphs.join("\n")}\n` };
}

/** Percentiles of single calls: the machine's other work shows up in the tail, not in the median. */
function summary(times: number[]): string {
  const sorted = [...times].sort((a, b) => a - b);
  const at = (q: number) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))]!.toFixed(2);
  return `median ${at(0.5)} ms, 95th percentile ${at(0.95)} ms`;
}

/**
 * What no reconcile can avoid: a new token list in which every token after the edit is a new
 * object (records never change in place). Timed beside each reconcile, under the same load.
 */
function moveTokens(tokens: readonly AttributionToken[], after: number, shift: number): AttributionToken[] {
  const moved = tokens.slice();
  for (let k = 0; k < moved.length; k += 1) {
    const token = moved[k]!;
    if (token.start <= after) continue;
    moved[k] = { id: token.id, contributionId: token.contributionId, original: token.original, start: token.start + shift, end: token.end + shift };
  }
  return moved;
}

/** Types one character at `at` and deletes it again, over and over, keeping only the newest record. */
function measure(label: string, record: Attribution, text: string, at: number): void {
  const typed = `${text.slice(0, at)}x${text.slice(at)}`;
  const insertion = { ops: [{ retain: at }, { insert: "x" }] };
  const deletion = { ops: [{ retain: at }, { delete: 1 }] };
  let current = record;
  let tokens = record.tokens;
  const times: number[] = [];
  const floor: number[] = [];
  for (let i = 0; i < 400; i += 1) {
    let began = performance.now();
    current = i % 2 === 0 ? reconcileAttribution(current, text, typed, insertion) : reconcileAttribution(current, typed, text, deletion);
    if (i >= 40) times.push(performance.now() - began);
    began = performance.now();
    tokens = moveTokens(tokens, at, i % 2 === 0 ? 1 : -1);
    if (i >= 40) floor.push(performance.now() - began);
  }
  console.log(`reconcileAttribution, ${record.tokens.length} tokens, one character at the ${label}: ${summary(times)}`);
  console.log(`  building the moved token objects alone: ${summary(floor)}`);
}

const { record, text } = buildDocument();
console.log(`document: ${text.length} characters, ${record.tokens.length} tokens, ${record.contributions.length} contributions`);
measure("start", record, text, 3);
measure("middle", record, text, Math.floor(text.length / 2));
measure("end", record, text, text.length - 2);

const times: number[] = [];
for (let i = 0; i < 40; i += 1) {
  const began = performance.now();
  attributedRanges(record, text);
  times.push(performance.now() - began);
}
console.log(`attributedRanges, ${record.tokens.length} tokens: ${summary(times)}`);
