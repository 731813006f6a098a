// What the program knows about one AI contribution, as rows of label and value: the software,
// connection, model and operation of a recorded contribution, or the user's own declaration, and
// the news article a news-based text was written from while its citation line is still intact.
import { PROVIDERS, SUPPORT_KINDS } from "./ai-types.ts";
import {
  attributedRanges,
  creditLabel,
  emptyAttribution,
  isDeclaredCredit,
  type AttributedRange,
  type Attribution,
  type Contribution,
  type Credit,
} from "./attribution/index.ts";
import { languageLabel } from "./languages.ts";
import { publicationLabel, validateNewsSource, type CitingDocument, type NewsSource } from "./news-provenance.ts";

export interface InspectionRow {
  label: string;
  value: string;
}

export interface InspectedSource {
  title: string;
  publication: string;
  publishedAt: string | null;
}

export interface ContributionInspection {
  kind: "declared" | "recorded";
  rows: InspectionRow[];
  sources: InspectedSource[];
}

/** The parts of a document an inspection reads: its text, its attribution and its citations. */
export interface InspectedDocument extends CitingDocument {
  attribution?: Attribution;
}

/** The document's plain text and attributed ranges, when the caller has them already. */
export interface InspectionContext {
  text: string;
  ranges: readonly AttributedRange[];
}

export const OPERATION_LABELS: Readonly<Record<string, string>> = Object.freeze({
  proofread: "Yazım düzeltmesi",
  rewrite: "Yeniden yazma",
  summarize: "Özetleme",
  translate: "Çeviri",
  custom: "Özel yönergeyle çalışma",
  support: "Destekleyici metin hazırlama",
});

export const MODE_LABELS: Readonly<Record<string, string>> = Object.freeze({
  router: "Router",
  connector: "Connector",
  brace: "Brace",
  lcm: "LCM",
  direct: "Doğrudan",
});

const NO_MODEL_ID = "Kayıtlı model kimliği yok";
const ROUTING_WORDS: ReadonlySet<string> = new Set(["router", "connector", "brace", "lcm", "auto", "openrouter/auto"]);
const NEWS_CAPTION_PREFIX = "Haber kaynağı: ";
const LINE_BREAK = /\r\n|\r|\n/;

/** The model id as the user should read it: routing words name no recorded model. */
export function displayModelId(model: string): string {
  return ROUTING_WORDS.has(model.toLowerCase()) ? NO_MODEL_ID : model;
}

/** One earlier model of a contribution's lineage. */
export function lineageLabel(credit: Credit): string {
  if (isDeclaredCredit(credit)) return creditLabel(credit);
  const model = displayModelId(credit.model);
  return credit.alias !== undefined && credit.alias !== credit.model ? `${credit.alias} (${model})` : model;
}

function contextOf(document: InspectedDocument): InspectionContext {
  const text = document.delta.ops.map((op) => (typeof op.insert === "string" ? op.insert : "")).join("");
  return { text, ranges: attributedRanges(document.attribution ?? emptyAttribution(), text) };
}

/** The one link that covers every character of [start, end), or undefined. */
function singleLinkOver(document: InspectedDocument, start: number, end: number): string | undefined {
  let link: string | undefined;
  let position = 0;
  for (const op of document.delta.ops) {
    if (position >= end) break;
    const length = typeof op.insert === "string" ? op.insert.length : 0;
    const next = position + length;
    if (next > start && length > 0) {
      const value = op.attributes?.["link"];
      if (typeof value !== "string" || (link !== undefined && link !== value)) return undefined;
      link = value;
    }
    position = next;
  }
  return link;
}

/**
 * The article a news-based support text was written from: only while the text stands exactly as
 * written, followed by its own citation line linking to one of the document's valid sources.
 */
function newsSourceOf(
  contribution: Contribution,
  document: InspectedDocument,
  given: InspectionContext | undefined,
): NewsSource | undefined {
  if (contribution.kind === "declared" || contribution.request.operation !== "support") return undefined;
  if (contribution.request.support?.kind !== "news" || document.newsSources === undefined) return undefined;
  const { text, ranges: all } = given ?? contextOf(document);
  const ranges = all.filter((range) => range.contributionId === contribution.id);
  const first = ranges[0];
  const last = ranges[ranges.length - 1];
  if (first === undefined || last === undefined) return undefined;
  if (text.slice(first.start, last.end) !== contribution.text || text[last.end] !== "\n") return undefined;
  const captionStart = last.end + 1;
  const lineEnd = text.indexOf("\n", captionStart);
  const captionEnd = lineEnd < 0 ? text.length : lineEnd;
  if (captionEnd === captionStart) return undefined;
  const link = singleLinkOver(document, captionStart, captionEnd);
  if (link === undefined) return undefined;
  const sourceLines = contribution.request.support.sourceText.split(LINE_BREAK).map((line) => line.trim());
  if (!sourceLines.includes(link)) return undefined;
  const caption = text.slice(captionStart, captionEnd);
  for (const candidate of document.newsSources) {
    let source: NewsSource;
    try {
      source = validateNewsSource(candidate);
    } catch {
      continue;
    }
    if (source.sourceUrl === link && caption === NEWS_CAPTION_PREFIX + publicationLabel(source)) return source;
  }
  return undefined;
}

function recordedRows(contribution: Exclude<Contribution, { kind: "declared" }>): InspectionRow[] {
  const { request } = contribution;
  const rows: InspectionRow[] = [{ label: "Yazılım", value: "Penwise (Morvane)" }];
  const provider = PROVIDERS.find((entry) => entry.id === contribution.provider);
  if (provider !== undefined) rows.push({ label: "Bağlantı servisi", value: provider.name });
  rows.push({ label: "Model kimliği", value: displayModelId(contribution.model) });
  if (contribution.modelAlias !== undefined && contribution.modelAlias !== contribution.model) {
    rows.push({ label: "Model takma adı", value: contribution.modelAlias });
  }
  const operation = OPERATION_LABELS[request.operation];
  if (operation !== undefined) rows.push({ label: "İşlem", value: operation });
  const mode = MODE_LABELS[request.mode];
  if (mode !== undefined) rows.push({ label: "Penmod", value: mode });
  if (request.operation === "translate" && request.targetLanguage !== undefined) {
    rows.push({ label: "Çeviri dili", value: languageLabel(request.targetLanguage) });
  }
  if (request.operation === "support" && request.support !== undefined) {
    const kind = SUPPORT_KINDS.find((entry) => entry.id === request.support!.kind);
    if (kind !== undefined) rows.push({ label: "Destek türü", value: kind.name });
    if (request.support.sourceText.trim() !== "") rows.push({ label: "Kaynak girdisi", value: "Kaynak metni eklendi" });
  }
  if (contribution.sourceModels !== undefined && contribution.sourceModels.length > 0) {
    rows.push({ label: "Önceki kaynak modelleri", value: contribution.sourceModels.map(lineageLabel).join(", ") });
  }
  if (contribution.translationModels !== undefined && contribution.translationModels.length > 0) {
    rows.push({ label: "Önceki çeviri modelleri", value: contribution.translationModels.map(lineageLabel).join(", ") });
  }
  return rows;
}

/** `context` spares the work of finding the text and its ranges again for each contribution. */
export function inspectContribution(
  contribution: Contribution | null | undefined,
  document: InspectedDocument,
  context?: InspectionContext,
): ContributionInspection | null {
  if (contribution === null || contribution === undefined) return null;
  if (contribution.kind === "declared") {
    return {
      kind: "declared",
      rows: [
        { label: "Katkı kaydı", value: "Beyan edilen katkı" },
        { label: "Beyan edilen araç veya model", value: contribution.modelAlias ?? "Belirtilmedi" },
      ],
      sources: [],
    };
  }
  const source = newsSourceOf(contribution, document, context);
  return {
    kind: "recorded",
    rows: recordedRows(contribution),
    sources: source === undefined ? [] : [{ title: source.title, publication: source.sourceName, publishedAt: source.publishedAt }],
  };
}
