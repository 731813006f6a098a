// Disclosure texts built from a document's attribution record: the one-line credit of the
// program and the AI models, and the plain-text export with its note marks and notes.
import { PROVIDERS } from "./ai-types.ts";
import {
  attributedRanges,
  contributionLabel,
  creditLabel,
  sourceSummary,
  type Attribution,
  type Contribution,
  type CreditSummary,
  type TextRange,
} from "./attribution/index.ts";

export function environmentCredit(origin: string | undefined): string {
  return origin === "created" ? "Morvane ile oluşturuldu" : "Morvane ile düzenlendi";
}

const SEPARATOR = " · ";
const CREDIT_GROUPS = ["AI katkısı", "Çeviri"] as const;

export function disclosureText(record: Attribution, text: string, origin: string | undefined, range?: TextRange): string {
  return summaryDisclosure(sourceSummary(record, text, range), origin);
}

/** The disclosure line of credits already summarised. */
export function summaryDisclosure(summary: CreditSummary, origin: string | undefined): string {
  const parts = [environmentCredit(origin)];
  [summary.models, summary.translators].forEach((credits, group) => {
    if (credits.length > 0) parts.push(`${CREDIT_GROUPS[group]} (${credits.map(creditLabel).join(", ")})`);
  });
  return parts.join(SEPARATOR);
}

/**
 * Whether `line` reads as a disclosure line `summaryDisclosure` writes, and then whether it credits
 * any model; a line it could not have written is none.
 */
export function readDisclosure(line: string): { credits: boolean } | undefined {
  const [environment, ...groups] = line.split(SEPARATOR);
  if (environment !== environmentCredit("created") && environment !== environmentCredit(undefined)) return undefined;
  let next = 0;
  for (const group of groups) {
    const at = CREDIT_GROUPS.findIndex((name, index) => index >= next && group.startsWith(`${name} (`) && group.endsWith(")"));
    if (at < 0 || group.length === CREDIT_GROUPS[at]!.length + 3) return undefined;
    next = at + 1;
  }
  return { credits: groups.length > 0 };
}

const GATEWAY_NAME = PROVIDERS.find((provider) => provider.id === "gateway")!.name;

function note(contribution: Contribution, number: number): string {
  if (contribution.kind === "declared") return `[${number}] AI katkısı — ${contributionLabel(contribution)}`;
  const role = contribution.request.operation === "translate" ? "Çeviri" : "AI katkısı";
  const connection = contribution.provider === "gateway" ? GATEWAY_NAME : contribution.provider;
  const source = contribution.request.support?.sourceText.trim() ? "; kullanıcı tarafından sağlanan kaynak metni kullanıldı" : "";
  return `[${number}] ${role} — model: ${contributionLabel(contribution)}; bağlantı: ${connection}${source}.`;
}

/**
 * The plain-text export of a document: with footnotes, a mark "[n]" after each attributed range
 * and the notes of the cited contributions; then the disclosure line.
 */
export function exportAttributedText(text: string, record: Attribution, origin: string | undefined): string {
  let body = text;
  const notes: string[] = [];
  if (record.presentation === "footnote") {
    const ranges = attributedRanges(record, text);
    const numbers = new Map(record.contributions.map((contribution, index) => [contribution.id, index + 1]));
    const pieces: string[] = [];
    let cursor = 0;
    const cited = new Set<string>();
    for (const range of ranges) {
      // Attributed ranges always hold a non-space character, so the mark never lands at the start.
      const position = range.start + text.slice(range.start, range.end).trimEnd().length;
      pieces.push(text.slice(cursor, position), `[${numbers.get(range.contributionId)}]`);
      cursor = position;
      cited.add(range.contributionId);
    }
    pieces.push(text.slice(cursor));
    body = pieces.join("");
    record.contributions.forEach((contribution, index) => {
      if (cited.has(contribution.id)) notes.push(note(contribution, index + 1));
    });
  }
  const credit = disclosureText(record, text, origin);
  const trailer = notes.length > 0 ? `${credit} · ${notes.join(" · ")}` : credit;
  return `${body.replace(/\n+$/, "")}\n\n${trailer}\n`;
}
