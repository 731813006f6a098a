// Credits: the models (and the tools the user declared) behind each contribution, by role, and
// the summaries and note numbers that the disclosure and the print document are built from.
import { hasControlCharacter, isModelText } from "../ai-types.ts";
import {
  DECLARED_MODEL_PREFIX,
  MAX_ALIAS_CHARS,
  MAX_CREDITS,
  MAX_MODEL_CHARS,
  type Attribution,
  type Contribution,
  type Credit,
  type TextRange,
} from "./types.ts";
import { NON_SPACE } from "./units.ts";
import { attributedRanges } from "./visible.ts";

export type CreditRole = "models" | "translators";

export interface CreditSummary {
  models: Credit[];
  translators: Credit[];
}

export interface ContributionCredits {
  modelAlias?: string;
  sourceModels?: Credit[];
  translationModels?: Credit[];
}

export interface NoteNumbers {
  models: Map<string, number[]>;
  translators: Map<string, number[]>;
}

const INVALID_ALIAS = "Model takma adı geçersiz.";
const INVALID_CREDIT_LIST = "Model kaynak listesi geçersiz veya çok büyük.";
const INVALID_CREDIT = "Model kaynak kaydı geçersiz.";
const INVALID_NAME = "Model adı geçersiz.";
const INVALID_SUMMARY_RANGE = "Kaynak özeti aralığı geçersiz.";

function isModelAlias(value: unknown): value is string {
  return (
    typeof value === "string" &&
    value.length >= 1 &&
    value.length <= MAX_ALIAS_CHARS &&
    value === value.trim() &&
    !hasControlCharacter(value)
  );
}

export function isPlainRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** The credit of a model declared by the user under the name `alias` (trimmed; may be empty). */
export function declaredCredit(alias: string): Credit {
  const trimmed = alias.trim();
  if (trimmed === "") return { model: DECLARED_MODEL_PREFIX };
  if (!isModelAlias(trimmed)) throw new Error(INVALID_NAME);
  return { model: DECLARED_MODEL_PREFIX + trimmed, alias: trimmed };
}

export function isDeclaredCredit(credit: Credit): boolean {
  return credit.model.startsWith(DECLARED_MODEL_PREFIX);
}

export function creditLabel(credit: Credit): string {
  if (isDeclaredCredit(credit)) return `${credit.alias ? credit.alias : "Araç veya model belirtilmedi"} (beyan)`;
  return credit.alias ? credit.alias : credit.model;
}

function ownCredit(contribution: Contribution): Credit {
  return isModelAlias(contribution.modelAlias)
    ? { model: contribution.model, alias: contribution.modelAlias }
    : { model: contribution.model };
}

export function contributionLabel(contribution: Contribution): string {
  return creditLabel(ownCredit(contribution));
}

function checkCreditList(value: unknown): Credit[] {
  if (!Array.isArray(value) || value.length > MAX_CREDITS) throw new Error(INVALID_CREDIT_LIST);
  const seen = new Set<string>();
  return value.map((entry: unknown) => {
    if (!isPlainRecord(entry) || Object.keys(entry).some((key) => key !== "model" && key !== "alias")) {
      throw new Error(INVALID_CREDIT);
    }
    const { model, alias } = entry;
    if (alias !== undefined && !isModelAlias(alias)) throw new Error(INVALID_CREDIT);
    if (typeof model !== "string" || seen.has(model)) throw new Error(INVALID_CREDIT);
    if (model.startsWith(DECLARED_MODEL_PREFIX)) {
      const expected = declaredCredit(alias ?? "");
      if (expected.model !== model || expected.alias !== alias) throw new Error(INVALID_CREDIT);
    } else if (!isModelText(model, MAX_MODEL_CHARS)) {
      throw new Error(INVALID_CREDIT);
    }
    seen.add(model);
    return alias === undefined ? { model } : { model, alias };
  });
}

/** Checks and rebuilds the alias and the two credit lists of a contribution (each only when present). */
export function validateContributionCredits(contribution: {
  readonly modelAlias?: unknown;
  readonly sourceModels?: unknown;
  readonly translationModels?: unknown;
}): ContributionCredits {
  const credits: ContributionCredits = {};
  if (contribution.modelAlias !== undefined) {
    if (!isModelAlias(contribution.modelAlias)) throw new Error(INVALID_ALIAS);
    credits.modelAlias = contribution.modelAlias;
  }
  if (contribution.sourceModels !== undefined) credits.sourceModels = checkCreditList(contribution.sourceModels);
  if (contribution.translationModels !== undefined) {
    credits.translationModels = checkCreditList(contribution.translationModels);
  }
  return credits;
}

function isTranslation(contribution: Contribution): boolean {
  return contribution.kind !== "declared" && contribution.request.operation === "translate";
}

function cleanCredit(credit: Credit): Credit {
  return isModelAlias(credit.alias) ? { model: credit.model, alias: credit.alias } : { model: credit.model };
}

export function visitContributionCredits(
  contribution: Contribution,
  visitor: (credit: Credit, role: CreditRole) => void,
): void {
  if (contribution.kind !== "declared") {
    for (const credit of contribution.sourceModels ?? []) visitor(cleanCredit(credit), "models");
    for (const credit of contribution.translationModels ?? []) visitor(cleanCredit(credit), "translators");
  }
  visitor(ownCredit(contribution), isTranslation(contribution) ? "translators" : "models");
}

export function sourceSummaryForContributions(record: Attribution, ids: ReadonlySet<string>): CreditSummary {
  const roles: Record<CreditRole, Map<string, Credit>> = { models: new Map(), translators: new Map() };
  for (const contribution of record.contributions) {
    if (!ids.has(contribution.id)) continue;
    visitContributionCredits(contribution, (credit, role) => {
      const first = roles[role].get(credit.model);
      if (first === undefined || (first.alias === undefined && credit.alias !== undefined)) {
        roles[role].set(credit.model, credit);
      }
    });
  }
  return { models: [...roles.models.values()], translators: [...roles.translators.values()] };
}

export function sourceSummary(record: Attribution, text: string, range?: TextRange): CreditSummary {
  if (
    range !== undefined &&
    !(
      Number.isSafeInteger(range.start) &&
      Number.isSafeInteger(range.end) &&
      range.start >= 0 &&
      range.start <= range.end &&
      range.end <= text.length
    )
  ) {
    throw new Error(INVALID_SUMMARY_RANGE);
  }
  const active = new Set<string>();
  for (const attributed of attributedRanges(record, text)) {
    if (range === undefined) {
      active.add(attributed.contributionId);
      continue;
    }
    const start = Math.max(range.start, attributed.start);
    const end = Math.min(range.end, attributed.end);
    if (start < end && NON_SPACE.test(text.slice(start, end))) active.add(attributed.contributionId);
  }
  return sourceSummaryForContributions(record, active);
}

/** Note numbers (1-based positions) of the active contributions by model; empty unless footnotes are shown. */
export function sourceNoteNumbers(record: Attribution, activeIds: ReadonlySet<string>): NoteNumbers {
  const numbers: NoteNumbers = { models: new Map(), translators: new Map() };
  if (record.presentation !== "footnote") return numbers;
  record.contributions.forEach((contribution, index) => {
    if (!activeIds.has(contribution.id)) return;
    const map = isTranslation(contribution) ? numbers.translators : numbers.models;
    const list = map.get(contribution.model);
    if (list) list.push(index + 1);
    else map.set(contribution.model, [index + 1]);
  });
  return numbers;
}
