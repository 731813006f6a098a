// The news calls of the desktop bridge: every query is checked before it leaves and every reply is
// checked field by field and rebuilt, so that the news panel only ever sees values that passed the
// feed's rules. A refusal reaches the page only as one of the family's own sentences.
import { isNewsDate } from "../model/news-provenance.ts";
import type { NewsApi, NewsArticle, NewsCategories, NewsPage, NewsQuery } from "../renderer/desktop-api.ts";

export const NEWS_UNREACHABLE = "Heraldo’a ulaşılamadı. Biraz sonra tekrar dene.";
export const NEWS_QUERY_INVALID = "Haber araması geçersiz.";
export const NEWS_REPLY_INVALID = "Heraldo geçerli bir yanıt vermedi.";
export const NEWS_LINK_INVALID = "Haber bağlantısı geçersiz.";

const NEWS_SENTENCES: ReadonlySet<string> = new Set([
  "Heraldo için Profil ve ayarlar’dan Morvane hesabını bağla.",
  "Morvane oturumu değişti. Haberleri yeniden yükle.",
  NEWS_QUERY_INVALID,
  NEWS_REPLY_INVALID,
  NEWS_UNREACHABLE,
  "Haber akışını sürdürmek için 1 Plinks gerekli. Profil ve ayarlar’dan bakiye yükleyebilirsin.",
  "Haber istek sınırına ulaşıldı. Biraz sonra tekrar dene.",
  "Bu haber bağlantısı artık açık listede yok. Haberleri yeniden yükle.",
  "Varsayılan tarayıcı açılamadı.",
]);

const QUERY_MEMBERS: ReadonlySet<string> = new Set(["q", "category", "topics", "terms", "languages", "limit", "offset"]);
const ID = /^[A-Za-z0-9_-]{1,120}$/;
const SLUG = /^[a-z0-9_-]+(?:\/[a-z0-9_-]+)*$/;
const LANGUAGE = /^[a-z]{2}$/;
const SCOPE = /^[0-9a-f]{64}$/;
const CONTROL = /\p{Cc}/u;
const TERM = /^[\p{Alphabetic}\p{N} ]+$/u;
const LETTER_OR_DIGIT = /[\p{Alphabetic}\p{N}]/u;
const WHITE_SPACE_OR_CONTROL = /[\s\p{Cc}]/u;
const LOCAL_SUFFIXES = [".local", ".localhost", ".internal", ".home.arpa"];
const IPV4 = /^\d+\.\d+\.\d+\.\d+$/;
const MAX_TOPICS = 250;
const MAX_TOPIC_UNITS = 4_500;
const MAX_TERMS = 8;
const MAX_CATEGORIES = 250;
const DEFAULT_LIMIT = 12;
const MAX_LIMIT = 30;
const MAX_OFFSET = 200;

type Fields = Record<string, unknown>;

function isRecord(value: unknown): value is Fields {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export function newsError(error: unknown): Error {
  return new Error(typeof error === "string" && NEWS_SENTENCES.has(error) ? error : NEWS_UNREACHABLE);
}

function text(value: unknown, max: number): value is string {
  return typeof value === "string" && value.trim() !== "" && value.length <= max && !CONTROL.test(value);
}

export function newsArticleId(value: unknown): value is string {
  return typeof value === "string" && ID.test(value);
}

function slug(value: unknown): value is string {
  return typeof value === "string" && value.length <= 120 && SLUG.test(value);
}

function sourceLanguage(value: unknown): value is string {
  return typeof value === "string" && LANGUAGE.test(value);
}

export function publisherUrl(value: unknown): value is string {
  if (typeof value !== "string" || value.length > 2_048 || !value.startsWith("https://")) return false;
  if (WHITE_SPACE_OR_CONTROL.test(value)) return false;
  let url: URL;
  try {
    url = new URL(value);
  } catch {
    return false;
  }
  const host = url.hostname.replace(/\.+$/, "");
  return (
    url.protocol === "https:" &&
    url.username === "" &&
    url.password === "" &&
    url.port === "" &&
    host.includes(".") &&
    !host.split(".").includes("") &&
    !host.startsWith("[") &&
    !IPV4.test(host) &&
    !LOCAL_SUFFIXES.some((suffix) => host.endsWith(suffix))
  );
}

function publishedAt(value: unknown): value is string | null {
  return value === null || (typeof value === "string" && value.length <= 64 && isNewsDate(value));
}

function integer(value: unknown, min: number, max: number): value is number {
  return typeof value === "number" && Number.isInteger(value) && value >= min && value <= max;
}

function unique(items: string[]): string[] {
  return [...new Set(items)];
}

function term(value: unknown): value is string {
  return text(value, 40) && [...value].length >= 2 && TERM.test(value) && LETTER_OR_DIGIT.test(value);
}

/** The query as it is sent: checked, trimmed, lists without duplicates, limit and offset set. */
export function newsQuery(value: unknown): NewsQuery & { limit: number; offset: number } {
  const refuse = (): never => {
    throw new Error(NEWS_QUERY_INVALID);
  };
  if (!isRecord(value) || Object.keys(value).some((key) => !QUERY_MEMBERS.has(key))) refuse();
  const query = value as Fields;
  const { q, category, topics, terms, languages } = query;
  const limit = query["limit"] ?? DEFAULT_LIMIT;
  const offset = query["offset"] ?? 0;
  if (q !== undefined && !text(q, 100)) refuse();
  if (category !== undefined && !slug(category)) refuse();
  if (topics !== undefined) {
    if (!Array.isArray(topics) || topics.length > MAX_TOPICS || !topics.every(slug)) refuse();
    if ((topics as string[]).reduce((sum, topic) => sum + topic.length, 0) > MAX_TOPIC_UNITS) refuse();
  }
  if (terms !== undefined && (!Array.isArray(terms) || terms.length > MAX_TERMS || !terms.every(term))) refuse();
  if (languages !== undefined && (!Array.isArray(languages) || languages.length > 2 || !languages.every(sourceLanguage))) {
    refuse();
  }
  if (q !== undefined && Array.isArray(terms) && terms.length > 0) refuse();
  if (category !== undefined && Array.isArray(topics) && topics.length > 0) refuse();
  if (!integer(limit, 1, MAX_LIMIT) || !integer(offset, 0, MAX_OFFSET)) refuse();
  const rebuilt: NewsQuery = {};
  if (q !== undefined) rebuilt.q = (q as string).trim();
  if (category !== undefined) rebuilt.category = category as string;
  if (topics !== undefined) rebuilt.topics = unique(topics as string[]);
  if (terms !== undefined) rebuilt.terms = unique(terms as string[]);
  if (languages !== undefined) rebuilt.languages = unique(languages as string[]);
  return { ...rebuilt, limit: limit as number, offset: offset as number };
}

export function newsCategories(value: unknown): NewsCategories {
  const refuse = (): never => {
    throw new Error(NEWS_REPLY_INVALID);
  };
  if (!isRecord(value)) refuse();
  const reply = value as Fields;
  const { accountScope, categories, tariffEnabled } = reply;
  if (typeof accountScope !== "string" || !SCOPE.test(accountScope)) refuse();
  if (tariffEnabled !== undefined && typeof tariffEnabled !== "boolean") refuse();
  if (!Array.isArray(categories) || categories.length > MAX_CATEGORIES) refuse();
  const seen = new Set<string>();
  const rebuilt = (categories as unknown[]).map((item) => {
    if (!isRecord(item) || !slug(item["slug"]) || !text(item["name"], 200) || seen.has(item["slug"])) refuse();
    const category = item as { slug: string; name: string };
    seen.add(category.slug);
    return { slug: category.slug, name: category.name };
  });
  return { accountScope: accountScope as string, categories: rebuilt, tariffEnabled: tariffEnabled === true };
}

function newsArticle(value: unknown): NewsArticle {
  if (!isRecord(value)) throw new Error(NEWS_REPLY_INVALID);
  const { id, title, summary, sourceName, sourceUrl, category, language } = value;
  const date = value["publishedAt"];
  if (
    !newsArticleId(id) ||
    !text(title, 500) ||
    !text(summary, 2_000) ||
    !text(sourceName, 200) ||
    !publisherUrl(sourceUrl) ||
    !publishedAt(date) ||
    !slug(category) ||
    (language !== undefined && !sourceLanguage(language))
  ) {
    throw new Error(NEWS_REPLY_INVALID);
  }
  const article: NewsArticle = { id, title, summary, sourceName, sourceUrl, publishedAt: date, category };
  if (language !== undefined) article.language = language;
  return article;
}

export function newsPage(value: unknown, limit: number, offset: number): NewsPage {
  const refuse = (): never => {
    throw new Error(NEWS_REPLY_INVALID);
  };
  if (!isRecord(value)) refuse();
  const reply = value as Fields;
  const { articles, nextOffset, usage } = reply;
  if (!Array.isArray(articles) || articles.length > limit) refuse();
  if (nextOffset !== null && !(nextOffset === offset + limit && (nextOffset as number) <= MAX_OFFSET)) refuse();
  const seen = new Set<string>();
  const rebuilt = (articles as unknown[]).map((item) => {
    const article = newsArticle(item);
    if (seen.has(article.id)) refuse();
    seen.add(article.id);
    return article;
  });
  if (!isRecord(usage)) refuse();
  const { countedSummaries, summariesInCurrentBatch, chargedPlinks } = usage as Fields;
  if (
    !integer(countedSummaries, 0, rebuilt.length) ||
    !integer(summariesInCurrentBatch, 0, 99) ||
    !integer(chargedPlinks, 0, 1)
  ) {
    refuse();
  }
  return {
    articles: rebuilt,
    nextOffset: nextOffset as number | null,
    usage: {
      countedSummaries: countedSummaries as number,
      summariesInCurrentBatch: summariesInCurrentBatch as number,
      chargedPlinks: chargedPlinks as number,
    },
  };
}

export interface NewsCalls {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  disposed(): boolean;
  closing(): boolean;
}

/** The frozen `news` group of the page's desktop API. */
export function createNewsApi(calls: NewsCalls): NewsApi {
  async function newsCall(command: string, args?: Record<string, unknown>): Promise<unknown> {
    if (calls.disposed() || calls.closing()) throw new Error(NEWS_UNREACHABLE);
    let value: unknown;
    try {
      value = await calls.invoke(command, args);
    } catch (error) {
      throw newsError(error);
    }
    if (calls.disposed() || calls.closing()) throw new Error(NEWS_UNREACHABLE);
    return value;
  }

  return Object.freeze({
    categories: async () => newsCategories(await newsCall("news_categories")),
    list: async (query: NewsQuery) => {
      const checked = newsQuery(query);
      return newsPage(await newsCall("news_articles", { query: checked }), checked.limit, checked.offset);
    },
    openSource: async (id: string) => {
      if (!newsArticleId(id)) throw new Error(NEWS_LINK_INVALID);
      await newsCall("news_open_source", { id });
    },
  });
}
