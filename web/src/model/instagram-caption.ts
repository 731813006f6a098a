// The Instagram caption: the beginning of the document, cut at a word end so that the caption with
// its headline, the program's credit, the AI credits and the news citations of the kept text stays
// within Instagram's 2,200 code points.
import {
  attributedRanges,
  creditLabel,
  sourceSummaryForContributions,
  visitContributionCredits,
  type Credit,
  type CreditRole,
} from "./attribution/index.ts";
import { environmentCredit } from "./disclosure.ts";
import type { Document } from "./document-codec.ts";
import { newsCitationText, validateNewsSources } from "./news-provenance.ts";

export const INSTAGRAM_CAPTION_LIMIT = 2_200;

const NO_TEXT = "Instagram açıklaması için önce bir metin yaz.";
const TOO_LONG = "Metnin başlangıcı, başlık ve kaynak bilgisiyle birlikte Instagram’ın 2.200 karakter sınırına sığmıyor.";
const GROUP_LABELS: Record<CreditRole, string> = { models: "AI katkısı", translators: "Çeviri" };
const GROUP_FRAME = codePoints(" · ") + codePoints(" ()");
const WHITE_SPACE = /^\s+$/u;
const NON_SPACE = /\S/u;

export interface InstagramCaptionPlan {
  caption: string;
  /** UTF-16 offsets of the kept body in the document text. */
  start: number;
  end: number;
  /** Code points of the caption. */
  characters: number;
  /** The body ends before the text's trimmed end. */
  truncated: boolean;
}

interface Placed {
  position: number;
}

interface PlacedContribution extends Placed {
  index: number;
}

interface PlacedCitation extends Placed {
  source: number;
  line: string;
  cost: number;
}

function codePoints(text: string): number {
  let count = 0;
  for (const _ of text) count += 1;
  return count;
}

function firstNonSpace(text: string, from: number, to: number): number | undefined {
  const found = NON_SPACE.exec(text.slice(from, to));
  return found === null ? undefined : from + found.index;
}

function byPosition<T extends Placed>(items: T[]): T[] {
  return items.sort((a, b) => a.position - b.position);
}

// The first visible character of each contribution inside the window, by its first range there.
function placedContributions(document: Document, text: string, start: number, end: number): PlacedContribution[] {
  const record = document.attribution;
  if (record === undefined) return [];
  const indexes = new Map(record.contributions.map((contribution, index) => [contribution.id, index]));
  const placed = new Map<string, PlacedContribution>();
  for (const range of attributedRanges(record, text)) {
    if (range.start >= end) break;
    if (placed.has(range.contributionId)) continue;
    const position = firstNonSpace(text, Math.max(range.start, start), Math.min(range.end, end));
    const index = indexes.get(range.contributionId);
    if (position !== undefined && index !== undefined) placed.set(range.contributionId, { index, position });
  }
  return byPosition([...placed.values()]);
}

// The validated news sources linked from the window, at the first visible character of their first link.
function placedCitations(document: Document, start: number, end: number): PlacedCitation[] {
  if (document.newsSources === undefined) return [];
  const sources = validateNewsSources(document.newsSources);
  const positions = new Map<string, number>();
  let offset = 0;
  for (const op of document.delta.ops) {
    const from = offset;
    offset += op.insert.length;
    const link = op.attributes?.["link"];
    if (typeof link !== "string" || positions.has(link) || offset <= start || from >= end) continue;
    const position = firstNonSpace(op.insert, Math.max(start - from, 0), Math.min(end, offset) - from);
    if (position !== undefined) positions.set(link, from + position);
  }
  const placed: PlacedCitation[] = [];
  sources.forEach((source, index) => {
    const position = positions.get(source.sourceUrl);
    if (position === undefined) return;
    const line = `${newsCitationText(source)} — ${source.sourceUrl}`;
    placed.push({ source: index, position, line, cost: codePoints(line) });
  });
  return byPosition(placed);
}

// The credits of the contributions placed so far, one per model and role: the first with an alias
// in list order, else the first, as the legend's summary chooses them.
class CreditCosts {
  private readonly roles: Record<CreditRole, Map<string, { credit: Credit; index: number }>> = {
    models: new Map(),
    translators: new Map(),
  };
  // Asked at every cluster, changed only when a contribution comes into the kept text.
  private total: number | undefined = 0;

  add(document: Document, index: number): void {
    this.total = undefined;
    visitContributionCredits(document.attribution!.contributions[index]!, (credit, role) => {
      const earlier = this.roles[role].get(credit.model);
      if (
        earlier === undefined ||
        (credit.alias !== undefined && (earlier.credit.alias === undefined || earlier.index > index))
      ) {
        this.roles[role].set(credit.model, { credit, index });
      }
    });
  }

  cost(): number {
    if (this.total !== undefined) return this.total;
    let total = 0;
    for (const role of ["models", "translators"] as const) {
      const entries = [...this.roles[role].values()];
      if (entries.length === 0) continue;
      total += GROUP_FRAME + codePoints(GROUP_LABELS[role]) + 2 * (entries.length - 1);
      for (const { credit } of entries) total += codePoints(creditLabel(credit));
    }
    this.total = total;
    return total;
  }
}

function legend(document: Document, contributions: readonly PlacedContribution[], end: number): string {
  const groups = [environmentCredit(document.origin)];
  const record = document.attribution;
  if (record !== undefined) {
    const ids = new Set(contributions.filter((placed) => placed.position < end).map((placed) => record.contributions[placed.index]!.id));
    const summary = sourceSummaryForContributions(record, ids);
    for (const role of ["models", "translators"] as const) {
      if (summary[role].length > 0) groups.push(`${GROUP_LABELS[role]} (${summary[role].map(creditLabel).join(", ")})`);
    }
  }
  return groups.join(" · ");
}

export function planInstagramCaption(document: Document): InstagramCaptionPlan {
  const text = document.delta.ops.map((op) => op.insert).join("");
  const textEnd = text.trimEnd().length;
  const start = firstNonSpace(text, 0, textEnd);
  if (start === undefined) throw new Error(NO_TEXT);

  let windowEnd = start;
  for (let taken = 0; taken <= INSTAGRAM_CAPTION_LIMIT && windowEnd < textEnd; taken += 1) {
    windowEnd += text.codePointAt(windowEnd)! > 0xffff ? 2 : 1;
  }
  const window = text.slice(start, windowEnd);
  const locale = document.language === undefined || document.language === "auto" ? undefined : document.language;
  const wordEnds = new Set<number>();
  for (const segment of new Intl.Segmenter(locale, { granularity: "word" }).segment(window)) {
    wordEnds.add(start + segment.index + segment.segment.length);
  }

  const title = document.title.trim();
  const titleCost = title === "" ? 0 : codePoints(title) + 2;
  const newline = window.indexOf("\n");
  const firstLine = newline === -1 ? window : window.slice(0, newline);
  const titleEnd = start + title.length;
  const restOfLine = firstNonSpace(text, titleEnd, start + firstLine.length);
  const titleShown = (cut: number): boolean =>
    title !== "" && firstLine.startsWith(title) && cut >= titleEnd && (restOfLine === undefined || cut <= restOfLine);
  const headlineCost = (cut: number): number => (titleShown(cut) ? 0 : titleCost);

  const legendBase = 2 + codePoints(environmentCredit(document.origin));
  const contributions = placedContributions(document, text, start, windowEnd);
  const citations = placedCitations(document, start, windowEnd);
  const credits = new CreditCosts();
  let nextContribution = 0;
  let nextCitation = 0;
  let citationCost = 0;
  let body = 0;
  let lastCut: number | undefined;
  let lastWordCut: number | undefined;
  for (const cluster of new Intl.Segmenter(locale, { granularity: "grapheme" }).segment(window)) {
    body += codePoints(cluster.segment);
    if (body + legendBase > INSTAGRAM_CAPTION_LIMIT) break;
    if (WHITE_SPACE.test(cluster.segment)) continue;
    const end = start + cluster.index + cluster.segment.length;
    for (; nextContribution < contributions.length && contributions[nextContribution]!.position < end; nextContribution += 1) {
      credits.add(document, contributions[nextContribution]!.index);
    }
    for (; nextCitation < citations.length && citations[nextCitation]!.position < end; nextCitation += 1) {
      citationCost += citations[nextCitation]!.cost + (nextCitation === 0 ? 2 : 1);
    }
    const total = body + headlineCost(end) + legendBase + citationCost + credits.cost();
    if (total > INSTAGRAM_CAPTION_LIMIT) continue;
    lastCut = end;
    if (wordEnds.has(end)) lastWordCut = end;
  }
  const end = lastWordCut ?? lastCut;
  if (end === undefined) throw new Error(TOO_LONG);

  const lines = citations
    .filter((citation) => citation.position < end)
    .sort((a, b) => a.source - b.source)
    .map((citation) => citation.line);
  const caption = [titleShown(end) ? "" : title, text.slice(start, end), legend(document, contributions, end), lines.join("\n")]
    .filter((part) => part !== "")
    .join("\n\n");
  const characters = codePoints(caption);
  if (characters > INSTAGRAM_CAPTION_LIMIT) throw new Error(TOO_LONG);
  return { caption, start, end, characters, truncated: end < textEnd };
}

/** The caption the "instagram" text export writes. */
export function instagramCaption(document: Document): string {
  return planInstagramCaption(document).caption;
}
