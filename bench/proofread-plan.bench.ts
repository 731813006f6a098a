// Planning a proofreading runs once per reply, on spans of up to 40,000 characters. Times
// planProofread on a full-size span three ways: many scattered one-word corrections, a rewritten
// stretch in the middle whose gap is too large for the character diff alone (anchors and common
// blocks split it first), and the scattered corrections again inside a document at the editor's
// limits (2,000,000 characters in 50,000 formatted operations), where the formats are looked up.
import { performance } from "node:perf_hooks";

import { MAX_PROOFREAD_SPAN, planProofread, type TextOperation } from "../web/src/model/proofread-plan.ts";

// Words of two or three syllables: some 6,000 of them, so that, as in real prose, a span holds
// common words many times and a good share of words only once.
const SYLLABLES = ["ba", "ke", "lı", "mo", "nü", "ra", "se", "tü", "ya", "zo", "çe", "ği", "şa", "dö", "fi", "gu", "ha", "pi"];
const WORDS: string[] = [];
for (const a of SYLLABLES) for (const b of SYLLABLES) WORDS.push(a + b);
for (const a of SYLLABLES) for (const b of SYLLABLES) for (const c of SYLLABLES.slice(0, 16)) WORDS.push(a + b + c);

function sentenceWords(count: number, seed: number): string[] {
  const out: string[] = [];
  let state = seed;
  for (let n = 0; n < count; n += 1) {
    state = (state * 1_103_515_245 + 12_345) % 2_147_483_648;
    // Squared, so that low indexes (the common words) come up far more often.
    const r = (state % 10_000) / 10_000;
    out.push(WORDS[Math.floor(r * r * WORDS.length)]!);
  }
  return out;
}

/** Words in sentences of twelve, a paragraph every eight sentences, cut to `length` at a word's end. */
function prose(length: number, seed: number): string {
  const words = sentenceWords(Math.ceil(length / 5), seed);
  let text = "";
  for (let n = 0; text.length < length; n += 1) {
    const end = n % 12 === 11 ? (n % 96 === 95 ? ".\n" : ". ") : " ";
    text += words[n % words.length]! + end;
  }
  return text.slice(0, text.lastIndexOf(" ", length));
}

/** Every `every`-th word misspelt by one letter; the reply has them right. */
function withTypos(text: string, every: number): { span: string; reply: string; edits: number } {
  let n = 0;
  let edits = 0;
  const span = text.replace(/\p{L}+/gu, (word) => {
    n += 1;
    if (n % every !== 0) return word;
    edits += 1;
    return `${word.slice(0, -1)}x`;
  });
  return { span, reply: text, edits };
}

interface Case {
  name: string;
  ops: TextOperation[];
  index: number;
  length: number;
  reply: string;
  edits: string;
}

function plainDocument(span: string): TextOperation[] {
  return [{ insert: `${span}\n` }];
}

/** 50,000 operations of alternating plain and bold text, with the span in the middle. */
function formattedDocument(span: string, total: number): { ops: TextOperation[]; index: number } {
  const ops: TextOperation[] = [];
  const filler = prose(total - span.length - 1, 3);
  const half = Math.floor(filler.length / 2);
  const pieces = 49_990;
  const size = Math.ceil(filler.length / pieces);
  const push = (text: string) => {
    for (let at = 0; at < text.length; at += size) {
      const attributes = ops.length % 2 === 0 ? undefined : { bold: true };
      ops.push(attributes === undefined ? { insert: text.slice(at, at + size) } : { insert: text.slice(at, at + size), attributes });
    }
  };
  push(filler.slice(0, half));
  const index = filler.slice(0, half).length;
  ops.push({ insert: span, attributes: { italic: true } });
  push(filler.slice(half));
  ops.push({ insert: "\n" });
  return { ops, index };
}

function cases(): Case[] {
  const base = prose(MAX_PROOFREAD_SPAN, 7);
  const scattered = withTypos(base, 6);
  const middle = Math.floor(scattered.span.length / 2);
  const rewritten = prose(9_000, 11);
  const rewrittenReply = scattered.reply.slice(0, middle - 4_500) + rewritten + scattered.reply.slice(middle + 4_500);
  const large = formattedDocument(scattered.span, 2_000_000);
  return [
    {
      name: "scattered corrections",
      ops: plainDocument(scattered.span),
      index: 0,
      length: scattered.span.length,
      reply: scattered.reply,
      edits: `${scattered.edits} corrected words`,
    },
    {
      name: "rewritten middle stretch",
      ops: plainDocument(scattered.span),
      index: 0,
      length: scattered.span.length,
      reply: rewrittenReply,
      edits: `${scattered.edits} corrected words and 9,000 characters rewritten`,
    },
    {
      name: "scattered corrections at the document limits",
      ops: large.ops,
      index: large.index,
      length: scattered.span.length,
      reply: scattered.reply,
      edits: `${scattered.edits} corrected words; ${large.ops.length} operations`,
    },
  ];
}

const ROUNDS = 30;
const WARM_UP = 5;

function summary(times: number[]): string {
  const sorted = [...times].sort((a, b) => a - b);
  const at = (q: number) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))]!.toFixed(1);
  return `median ${at(0.5)} ms, p95 ${at(0.95)} ms, max ${sorted.at(-1)!.toFixed(1)} ms`;
}

for (const entry of cases()) {
  const times: number[] = [];
  let changes = 0;
  for (let round = 0; round < WARM_UP + ROUNDS; round += 1) {
    const began = performance.now();
    const plan = planProofread(entry.ops, { index: entry.index, length: entry.length }, entry.reply);
    const took = performance.now() - began;
    if (round >= WARM_UP) times.push(took);
    changes = plan?.additions.length ?? 0;
  }
  console.log(`planProofread, ${entry.name} (${entry.length} characters, ${entry.edits}; ${changes} additions): ${summary(times)}`);
}
