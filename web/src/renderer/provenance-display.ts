// What the attribution view shows, worked out from a record and its attributed ranges without
// the page: the models in the order their colours are given, each model's colour or grey shade,
// the ranges grouped by highlight, the status line, the note marks and the toolbar's model line.
import {
  contributionLabel,
  creditLabel,
  isDeclaredCredit,
  sourceNoteNumbers,
  sourceSummaryForContributions,
  type AttributedRange,
  type Attribution,
  type Contribution,
  type Credit,
  type CreditSummary,
  type NoteNumbers,
  type Presentation,
} from "../model/attribution/index.ts";

export const MODEL_COLORS = ["#7451b8", "#2178a0", "#ac4c68", "#258474", "#b26a28", "#5969bf", "#8b4c97", "#567a32"] as const;
export const FOOTNOTE_TEXT_COLOR = "#414141";
export const FOOTNOTE_DECORATION = "underline dotted #a0a0a0";
export const HIGHLIGHT_PREFIX = "penwise-model-";

export const PRESENTATION_LABELS: Readonly<Record<Presentation, string>> = Object.freeze({
  gray: "Gri tonlar",
  color: "Canlı renkler",
  footnote: "Dipnot numaraları",
});

const NO_TRACE = "Kayıtlı AI izi yok";
const BLACK_TEXT = "Siyah: düzenlenen / izlenmeyen metin";

/** Everything a render draws from one record and text. */
export interface ProvenanceDisplay {
  ranges: readonly AttributedRange[];
  summary: CreditSummary;
  notes: NoteNumbers;
  models: string[];
  /** The model list's index of each contribution's model, by contribution id. */
  modelIndex: Map<string, number>;
}

export function provenanceDisplay(record: Attribution, ranges: readonly AttributedRange[]): ProvenanceDisplay {
  const active = new Set(ranges.map((range) => range.contributionId));
  const summary = sourceSummaryForContributions(record, active);
  const order = new Map<string, number>();
  const add = (model: string) => {
    if (!order.has(model)) order.set(model, order.size);
  };
  for (const contribution of record.contributions) add(contribution.model);
  for (const credit of summary.models) add(credit.model);
  for (const credit of summary.translators) add(credit.model);
  const modelIndex = new Map(record.contributions.map((contribution) => [contribution.id, order.get(contribution.model)!]));
  return { ranges, summary, notes: sourceNoteNumbers(record, active), models: [...order.keys()], modelIndex };
}

/** The grey of the model at `index` among `count`: darkest first, one model in the middle. */
export function grayShade(index: number, count: number): string {
  const value = count > 1 ? Math.round(70 + (index * 58) / (count - 1)) : 98;
  const digits = value.toString(16).padStart(2, "0");
  return `#${digits}${digits}${digits}`;
}

/** The colour of the model at `index`: the record's own choice, else the palette's. */
export function modelColor(record: Attribution, model: string, index: number): string {
  return record.modelColors?.[model] ?? MODEL_COLORS[index % MODEL_COLORS.length]!;
}

/** The swatch of a model: its colour in "color", its grey otherwise. */
export function swatchColor(record: Attribution, models: readonly string[], model: string): string {
  const index = Math.max(0, models.indexOf(model));
  return record.presentation === "color" ? modelColor(record, model, index) : grayShade(index, models.length);
}

/** The style of one highlight: the text colour and, for footnotes, the dotted underline. */
export function highlightStyle(record: Attribution, models: readonly string[], index: number): string {
  switch (record.presentation) {
    case "color":
      return `color: ${modelColor(record, models[index]!, index)};`;
    case "gray":
      return `color: ${grayShade(index, models.length)};`;
    case "footnote":
      return `color: ${FOOTNOTE_TEXT_COLOR}; text-decoration: ${FOOTNOTE_DECORATION};`;
  }
}

/** The ranges that reach into [from, to), cut to it; `ranges` are ordered and do not overlap. */
export function rangesWithin(ranges: readonly AttributedRange[], from: number, to: number): AttributedRange[] {
  let low = 0;
  let high = ranges.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (ranges[middle]!.end <= from) low = middle + 1;
    else high = middle;
  }
  const within: AttributedRange[] = [];
  for (let i = low; i < ranges.length && ranges[i]!.start < to; i += 1) {
    const range = ranges[i]!;
    within.push({ start: Math.max(range.start, from), end: Math.min(range.end, to), contributionId: range.contributionId });
  }
  return within;
}

export function statusLine(summary: CreditSummary): string {
  const parts: string[] = [];
  if (summary.models.length === 0) parts.push(NO_TRACE);
  else parts.push(`AI izi: ${summary.models.length} ${summary.models.some(isDeclaredCredit) ? "kaynak" : "model"}`);
  if (summary.translators.length > 0) parts.push(`Çeviri: ${summary.translators.length} model`);
  parts.push(BLACK_TEXT);
  return parts.join(" · ");
}

/** A credit's note marks in the legend, "[1] [3]", or "" when there are none. */
export function noteMarks(notes: NoteNumbers, role: "models" | "translators", credit: Credit): string {
  return (notes[role].get(credit.model) ?? []).map((number) => `[${number}]`).join(" ");
}

export function creditTooltip(credit: Credit): string {
  return isDeclaredCredit(credit) ? creditLabel(credit) : credit.model;
}

export interface NoteMark {
  number: number;
  /** Just after the last non-space character of the contribution's last range. */
  position: number;
}

/** One mark per contribution with ranges, after its last range; only for footnotes. */
export function noteMarkPlacements(record: Attribution, ranges: readonly AttributedRange[], text: string): NoteMark[] {
  if (record.presentation !== "footnote") return [];
  const numbers = new Map(record.contributions.map((contribution, index) => [contribution.id, index + 1]));
  const last = new Map<string, AttributedRange>();
  for (const range of ranges) last.set(range.contributionId, range);
  const marks: NoteMark[] = [];
  for (const [id, range] of last) {
    const number = numbers.get(id);
    if (number === undefined) continue;
    marks.push({ number, position: range.start + text.slice(range.start, range.end).trimEnd().length });
  }
  return marks.sort((a, b) => a.position - b.position);
}

/** The attributed range that holds the whole of [start, end), if any. */
export function rangeHolding(ranges: readonly AttributedRange[], start: number, end: number): AttributedRange | undefined {
  let low = 0;
  let high = ranges.length;
  while (low < high) {
    const middle = (low + high) >> 1;
    if (ranges[middle]!.end < end) low = middle + 1;
    else high = middle;
  }
  const range = ranges[low];
  return range !== undefined && range.start <= start && end <= range.end ? range : undefined;
}

/** The toolbar's line naming what kind of contribution the word belongs to, and its model. */
export function contributionLine(contribution: Contribution): string {
  let kind: string;
  if (contribution.kind === "declared") kind = "AI katkısı";
  else if (contribution.kind === "correction") kind = "Yazım düzeltmesi";
  else if (contribution.request.operation === "translate") kind = "Çeviri";
  else kind = "AI katkısının tamamı";
  return `${kind} · ${contributionLabel(contribution)}`;
}
