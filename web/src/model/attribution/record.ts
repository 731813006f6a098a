// The record's writers besides the engine: an empty record, a new contribution with its tokens,
// and the user's declarations of AI text, renamed or removed.
import { utf8ByteLength } from "../utf8.ts";
import { declaredCredit, isPlainRecord, validateContributionCredits, type ContributionCredits } from "./credits.ts";
import {
  MAX_ATTRIBUTION_BYTES,
  MAX_CONTRIBUTIONS,
  MAX_CONTRIBUTION_TEXT,
  MAX_TOKENS,
  type Attribution,
  type AttributionToken,
  type Contribution,
  type DeclaredContribution,
  type GeneratedContribution,
  type TextRange,
} from "./types.ts";
import { NON_SPACE, units } from "./units.ts";
import { attributedRanges } from "./visible.ts";

const INVALID_TEXT_OR_INDEX = "AI katkısının metni veya ekleme konumu geçersiz.";
const INVALID_CORRECTION = "AI düzeltmesinin türü geçersiz.";
const CONTRIBUTION_LIMIT = "Bu belge AI katkısı sınırına ulaştı. Yeni bir belgeyle devam edebilirsin.";
const RANGES_NOT_ALLOWED = "AI katkısının kaynak aralıkları geçersiz.";
const INVALID_RANGES = "AI düzeltmesinin kaynak aralıkları geçersiz.";
const TOKEN_LIMIT = "Bu belge AI sözcük geçmişi sınırına ulaştı. Yeni bir belgeyle devam edebilirsin.";
const NOTHING_TO_DECLARE = "Seçimde işaretlenebilecek yeni metin yok.";
const SIZE_LIMIT = "Bu belgenin AI katkı geçmişi sekiz MB sınırına ulaştı. Yeni bir belgeyle devam edebilirsin.";

export function emptyAttribution(): Attribution {
  return { version: 1, contributions: [], tokens: [], presentation: "color", disclosure: true };
}

function storedContribution(contribution: Contribution, credits: ContributionCredits): Contribution {
  if (contribution.kind === "declared") {
    const declared: DeclaredContribution = {
      id: contribution.id,
      kind: "declared",
      model: contribution.model,
      createdAt: contribution.createdAt,
      text: contribution.text,
    };
    if (credits.modelAlias !== undefined) declared.modelAlias = credits.modelAlias;
    return declared;
  }
  const generated: GeneratedContribution = {
    id: contribution.id,
    model: contribution.model,
    provider: contribution.provider,
    createdAt: contribution.createdAt,
    text: contribution.text,
    request: structuredClone(contribution.request),
  };
  if (contribution.kind === "correction") generated.kind = "correction";
  return { ...generated, ...credits };
}

function checkRanges(contribution: Contribution, ranges: unknown, index: number, length: number): TextRange[] {
  if ((contribution.kind !== "correction" && contribution.kind !== "declared") || !Array.isArray(ranges)) {
    throw new Error(RANGES_NOT_ALLOWED);
  }
  let previousEnd = index;
  return ranges.map((range: unknown) => {
    if (!isPlainRecord(range)) throw new Error(INVALID_RANGES);
    const { start, end } = range;
    if (
      typeof start !== "number" ||
      typeof end !== "number" ||
      !Number.isSafeInteger(start) ||
      !Number.isSafeInteger(end) ||
      start < previousEnd ||
      end <= start ||
      end > index + length
    ) {
      throw new Error(INVALID_RANGES);
    }
    previousEnd = end;
    return { start, end };
  });
}

/**
 * Adds `contribution`, whose text now stands at `index` of the document, with one token per unit
 * of the text (only the units lying wholly inside one of `ranges`, when given).
 */
export function recordContribution(
  record: Attribution,
  contribution: Contribution,
  index: number,
  text: string,
  ranges?: readonly TextRange[],
): Attribution {
  if (
    !Number.isSafeInteger(index) ||
    index < 0 ||
    typeof text !== "string" ||
    text.length === 0 ||
    text !== contribution.text ||
    text.length > MAX_CONTRIBUTION_TEXT
  ) {
    throw new Error(INVALID_TEXT_OR_INDEX);
  }
  if (contribution.kind === "correction" && contribution.request.operation !== "proofread") {
    throw new Error(INVALID_CORRECTION);
  }
  const credits = validateContributionCredits(contribution);
  if (
    record.contributions.length >= MAX_CONTRIBUTIONS ||
    record.contributions.some((existing) => existing.id === contribution.id)
  ) {
    throw new Error(CONTRIBUTION_LIMIT);
  }
  const kept = ranges === undefined ? undefined : checkRanges(contribution, ranges, index, text.length);

  const tokens: AttributionToken[] = [];
  let rangeIndex = 0;
  for (const unit of units(text)) {
    const start = index + unit.offset;
    const end = start + unit.text.length;
    if (kept !== undefined) {
      while (rangeIndex < kept.length && kept[rangeIndex]!.end < end) rangeIndex += 1;
      const range = kept[rangeIndex];
      if (range === undefined || range.start > start) continue;
    }
    tokens.push({ id: `${contribution.id}_${tokens.length}`, contributionId: contribution.id, original: unit.text, start, end });
  }
  if (record.tokens.length + tokens.length > MAX_TOKENS) throw new Error(TOKEN_LIMIT);
  if (contribution.kind === "declared" && !tokens.some((token) => NON_SPACE.test(token.original))) {
    throw new Error(NOTHING_TO_DECLARE);
  }

  const next: Attribution = {
    ...record,
    contributions: [...record.contributions, storedContribution(contribution, credits)],
    tokens: record.tokens.concat(tokens),
  };
  if (utf8ByteLength(JSON.stringify(next)) > MAX_ATTRIBUTION_BYTES) throw new Error(SIZE_LIMIT);
  return next;
}

/**
 * Marks [start, end) of the plain text as declared AI text, named `name` by the user; only the
 * parts that no attributed range already covers are claimed.
 */
export function declareContribution(
  record: Attribution,
  text: string,
  start: number,
  end: number,
  id: string,
  createdAt: string,
  name: string,
): Attribution {
  const credit = declaredCredit(name);
  if (!Number.isSafeInteger(start) || !Number.isSafeInteger(end) || start < 0 || end <= start || end > text.length) {
    throw new Error(INVALID_TEXT_OR_INDEX);
  }
  const gaps: TextRange[] = [];
  let cursor = start;
  for (const range of attributedRanges(record, text)) {
    if (range.end <= cursor) continue;
    if (range.start >= end) break;
    if (range.start > cursor) gaps.push({ start: cursor, end: range.start });
    cursor = Math.max(cursor, range.end);
  }
  if (cursor < end) gaps.push({ start: cursor, end });
  const selected = text.slice(start, end);
  const contribution: DeclaredContribution = { id, kind: "declared", model: credit.model, createdAt, text: selected };
  if (credit.alias !== undefined) contribution.modelAlias = credit.alias;
  return recordContribution(record, contribution, start, selected, gaps);
}

/**
 * The record with `colour` chosen for `model`; the record as it is when none of its contributions
 * names the model, since a colour is kept only for a model the record credits.
 */
export function withModelColor(record: Attribution, model: string, colour: string): Attribution {
  if (!creditedModels(record.contributions).has(model)) return record;
  return { ...record, modelColors: { ...record.modelColors, [model]: colour } };
}

function creditedModels(contributions: readonly Contribution[]): Set<string> {
  const models = new Set<string>();
  for (const contribution of contributions) {
    models.add(contribution.model);
    if (contribution.kind === "declared") continue;
    for (const credit of contribution.sourceModels ?? []) models.add(credit.model);
    for (const credit of contribution.translationModels ?? []) models.add(credit.model);
  }
  return models;
}

/**
 * Renames the declared contribution `id`, or removes it with its tokens when `name` is null; any
 * other id leaves the record as it is.
 */
export function reviseDeclaration(record: Attribution, id: string, name: string | null): Attribution {
  const index = record.contributions.findIndex((contribution) => contribution.id === id);
  const declared = record.contributions[index];
  if (declared === undefined || declared.kind !== "declared") return record;

  let next: Attribution;
  if (name === null) {
    next = {
      ...record,
      contributions: record.contributions.filter((_, position) => position !== index),
      tokens: record.tokens.filter((token) => token.contributionId !== id),
    };
  } else {
    const credit = declaredCredit(name);
    const renamed: DeclaredContribution = {
      id: declared.id,
      kind: "declared",
      model: credit.model,
      createdAt: declared.createdAt,
      text: declared.text,
    };
    if (credit.alias !== undefined) renamed.modelAlias = credit.alias;
    next = { ...record, contributions: record.contributions.map((c, position) => (position === index ? renamed : c)) };
  }
  // A colour may only be kept for a model that some contribution still names.
  if (next.modelColors !== undefined) {
    const credited = creditedModels(next.contributions);
    const colors: Record<string, string> = {};
    for (const [model, color] of Object.entries(next.modelColors)) if (credited.has(model)) colors[model] = color;
    next.modelColors = colors;
  }
  return next;
}
