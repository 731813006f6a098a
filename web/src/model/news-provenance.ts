// Citations of news articles kept in a document's `newsSources`, and the texts built from them.
// All functions are pure and refuse by throwing the sentence shown to the user.

export interface NewsSource {
  id: string;
  title: string;
  sourceName: string;
  sourceUrl: string;
  publishedAt: string | null;
}

/** The members of an article that its citation is made of. */
export type NewsArticleSource = Pick<NewsSource, "id" | "title" | "sourceName" | "sourceUrl" | "publishedAt">;

/** The parts of a document that citations are read from and kept in. */
export interface CitingDocument {
  delta: { ops: readonly { insert?: unknown; attributes?: Record<string, unknown> }[] };
  newsSources?: NewsSource[];
}

export const MAX_NEWS_SOURCES = 256;
export const SOURCE_FIELDS = ["id", "title", "sourceName", "sourceUrl", "publishedAt"] as const;

const INVALID_SOURCE = "Haber kaynağının künyesi geçersiz.";
const INVALID_SOURCES = "Haber kaynakları geçersiz veya belge sınırını aşıyor.";
const TOO_MANY_SOURCES = "Bu belgeye en fazla 256 ayrı haber kaynağı eklenebilir.";

const ID = /^[A-Za-z0-9_-]{1,120}$/;
// Control characters, bidirectional controls, the line and paragraph separators, and (with the
// u flag a surrogate only matches when unpaired) lone surrogates.
const FORBIDDEN_IN_TEXT = /[\p{Cc}\p{Bidi_Control}\u2028\u2029\uD800-\uDFFF]/u;
const FORBIDDEN_IN_LINK = /[\s\p{Cc}\p{Bidi_Control}\\\uD800-\uDFFF]/u;
const HTTP_PREFIX = /^https?:\/\//i;
const DATE_TIME =
  /^(\d{4})-(\d{2})-(\d{2})T(?:[01]\d|2[0-3]):[0-5]\d:[0-5]\d(?:\.\d{1,9})?(?:Z|[+-](?:[01]\d|2[0-3]):[0-5]\d)$/;

function sourceText(value: unknown, maxLength: number): value is string {
  return typeof value === "string" && value.length <= maxLength && value.trim() !== "" && !FORBIDDEN_IN_TEXT.test(value);
}

function sourceLink(value: unknown): value is string {
  if (typeof value !== "string" || value.length > 2048 || !HTTP_PREFIX.test(value) || FORBIDDEN_IN_LINK.test(value)) {
    return false;
  }
  let url: URL;
  try {
    url = new URL(value);
  } catch {
    return false;
  }
  return url.hostname !== "" && url.username === "" && url.password === "";
}

function daysInMonth(year: number, month: number): number {
  if (month === 2) return (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0 ? 29 : 28;
  return [4, 6, 9, 11].includes(month) ? 30 : 31;
}

/**
 * The one date rule of the news feed and its citations: the strict date-time form below on a real
 * calendar day, which the browser's date parser also reads.
 */
export function isNewsDate(value: string): boolean {
  if (Number.isNaN(Date.parse(value))) return false;
  const match = DATE_TIME.exec(value);
  if (match === null) return false;
  const year = Number(match[1]);
  const month = Number(match[2]);
  const day = Number(match[3]);
  return month >= 1 && month <= 12 && day >= 1 && day <= daysInMonth(year, month);
}

function sourceDate(value: unknown): value is string | null {
  return value === null || (typeof value === "string" && isNewsDate(value));
}

export function validateNewsSource(value: unknown): NewsSource {
  if (typeof value !== "object" || value === null || Array.isArray(value)) throw new Error(INVALID_SOURCE);
  const record = value as Record<string, unknown>;
  if (Object.keys(record).some((key) => !(SOURCE_FIELDS as readonly string[]).includes(key))) {
    throw new Error(INVALID_SOURCE);
  }
  const { id, title, sourceName, sourceUrl, publishedAt } = record;
  if (
    typeof id !== "string" ||
    !ID.test(id) ||
    !sourceText(title, 500) ||
    !sourceText(sourceName, 200) ||
    !sourceLink(sourceUrl) ||
    !Object.hasOwn(record, "publishedAt") ||
    !sourceDate(publishedAt)
  ) {
    throw new Error(INVALID_SOURCE);
  }
  return { id, title, sourceName, sourceUrl, publishedAt };
}

export function validateNewsSources(value: unknown): NewsSource[] {
  if (!Array.isArray(value) || value.length > MAX_NEWS_SOURCES) throw new Error(INVALID_SOURCES);
  const seen = new Set<string>();
  return value.map((item: unknown) => {
    const source = validateNewsSource(item);
    if (seen.has(source.sourceUrl)) throw new Error(INVALID_SOURCE);
    seen.add(source.sourceUrl);
    return source;
  });
}

/** The citation of an article: its five citation members, checked; other members are not kept. */
export function articleSource(article: NewsArticleSource): NewsSource {
  if (typeof article !== "object" || article === null) throw new Error(INVALID_SOURCE);
  return validateNewsSource({
    id: article.id,
    title: article.title,
    sourceName: article.sourceName,
    sourceUrl: article.sourceUrl,
    publishedAt: article.publishedAt,
  });
}

/** The document with the article's citation appended, unless its address is cited already. */
export function rememberNewsSource<D extends CitingDocument>(document: D, article: NewsArticleSource): D {
  const source = articleSource(article);
  const sources = document.newsSources ?? [];
  if (sources.some((existing) => existing.sourceUrl === source.sourceUrl)) return document;
  if (sources.length >= MAX_NEWS_SOURCES) throw new Error(TOO_MANY_SOURCES);
  return { ...document, newsSources: [...sources, source] };
}

/** The citations whose address is still the link of some non-blank text of the document. */
export function visibleNewsSources(document: CitingDocument): NewsSource[] {
  if (document.newsSources === undefined) return [];
  const sources = validateNewsSources(document.newsSources);
  const links = new Set<string>();
  for (const op of document.delta.ops) {
    const link = op.attributes?.["link"];
    if (typeof link === "string" && typeof op.insert === "string" && op.insert.trim() !== "") links.add(link);
  }
  return sources.filter((source) => links.has(source.sourceUrl));
}

export function publicationLabel(source: NewsSource): string {
  return source.publishedAt === null ? source.sourceName : `${source.sourceName} · ${source.publishedAt.slice(0, 10)}`;
}

export function newsSourceLine(article: NewsArticleSource): string {
  return `Haber kaynağı: ${publicationLabel(articleSource(article))}`;
}

export function newsCitationText(source: NewsSource): string {
  return `${source.title} — ${publicationLabel(source)}`;
}
