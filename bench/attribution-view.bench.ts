// The attribution view's render at the record's limits: 2,000 contributions of 40 models with
// 100,000 tokens in a document of about 2,000,000 units, in the real editor under jsdom. Times what
// a render does once typing pauses: finding the attributed ranges with the credits, models and
// note marks, then mapping the ranges around the visible text to DOM ranges; and, for comparison,
// mapping every range of the document, which the view never does.
import { performance } from "node:perf_hooks";

import { installPage } from "../web/tests/support/page-window.ts";

installPage();

const { default: Quill } = await import("quill");
const { DOCUMENT_FORMAT_NAMES } = await import("../web/src/model/document-formats.ts");
const { registerPageBreakFormat } = await import("../web/src/renderer/editor/editor-formats.ts");
registerPageBreakFormat(Quill);
const { attributedRanges, emptyAttribution, recordContribution } = await import("../web/src/model/attribution/index.ts");
const { noteMarkPlacements, provenanceDisplay } = await import("../web/src/renderer/provenance-display.ts");
const { highlightRanges, VISIBLE_MARGIN } = await import("../web/src/renderer/attribution-view.ts");
type GeneratedContribution = import("../web/src/model/attribution/index.ts").GeneratedContribution;

const AI_WORDS = ["yapay", "zekâ", "metni", "düzenledi", "ve", "kısalttı", "belge", "örnek", "cümle", "sözcük"];
const USER_WORDS = ["kullanıcı", "kendi", "satırlarını", "yazdı", "bu", "paragrafı", "okudu", "sonra", "düzeltti"];
const CONTRIBUTIONS = 2_000;
const MODELS = 40;

function words(list: readonly string[], count: number, seed: number): string {
  const out: string[] = [];
  for (let w = 0; w < count; w += 1) out.push(list[(seed * 7 + w) % list.length]!);
  return out.join(" ");
}

function contribution(id: string, text: string, model: string): GeneratedContribution {
  return {
    id,
    model,
    provider: "openai",
    createdAt: "2025-01-01T00:00:00Z",
    text,
    request: { requestId: id, connectionId: "bench", mode: "direct", operation: "rewrite", instruction: "", text: "x", modelId: model },
  };
}

// 2,000 AI paragraphs of 25 words (50 tokens each) between paragraphs of the user's own text.
const record = emptyAttribution();
record.presentation = "footnote";
const parts: string[] = [];
let length = 0;
for (let p = 0; p < CONTRIBUTIONS; p += 1) {
  const paragraph = `${words(AI_WORDS, 25, p)}.`;
  const single = recordContribution(emptyAttribution(), contribution(`c${p}`, paragraph, `model-${p % MODELS}`), length, paragraph);
  record.contributions.push(...single.contributions);
  record.tokens.push(...single.tokens);
  const own = words(USER_WORDS, 120, p).slice(0, 800);
  const block = `${paragraph}\n${own}\n`;
  parts.push(block);
  length += block.length;
}
const text = parts.join("");

const container = document.createElement("div");
document.body.append(container);
const editor = new Quill(container, { theme: "snow", formats: [...DOCUMENT_FORMAT_NAMES], modules: { history: { userOnly: true } } });
editor.setText(text, "silent");

function summary(times: number[]): string {
  const sorted = [...times].sort((a, b) => a - b);
  const at = (q: number) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))]!.toFixed(1);
  return `median ${at(0.5)} ms, max ${sorted[sorted.length - 1]!.toFixed(1)} ms (n=${sorted.length})`;
}

function time<T>(rounds: number, work: () => T): { result: T; times: number[] } {
  let result = work();
  const times: number[] = [];
  for (let i = 0; i < rounds; i += 1) {
    const began = performance.now();
    result = work();
    times.push(performance.now() - began);
  }
  return { result, times };
}

console.log(
  `document at the limits: ${text.length} characters, ${record.tokens.length} tokens, ${record.contributions.length} contributions of ${MODELS} models`,
);
const found = time(10, () => {
  const display = provenanceDisplay(record, attributedRanges(record, text));
  noteMarkPlacements(record, display.ranges, text);
  return display;
});
const display = found.result;
console.log(`  ranges, credits, models and note marks (${display.ranges.length} ranges): ${summary(found.times)}`);
// What the window shows at once is about 3,000 units; the view maps the margin on either side too.
const middle = Math.floor(text.length / 2);
const visible = time(20, () => highlightRanges(editor, display, middle - VISIBLE_MARGIN, middle + 3_000 + VISIBLE_MARGIN));
const mapped = [...visible.result.values()].reduce((sum, ranges) => sum + ranges.length, 0);
console.log(`  highlight ranges around the visible text (${mapped} ranges): ${summary(visible.times)}`);
const near = time(20, () => highlightRanges(editor, display, Math.max(0, text.length - 3_000 - VISIBLE_MARGIN), text.length));
console.log(`  the same at the end of the document: ${summary(near.times)}`);
const whole = time(3, () => highlightRanges(editor, display, 0, text.length));
console.log(`  every range of the document, for comparison (never done by the view): ${summary(whole.times)}`);
const alone = time(10, () => attributedRanges(record, text));
console.log(`  of which attributedRanges: ${summary(alone.times)}`);
