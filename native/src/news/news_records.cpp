/*
 * Reads, checks and writes the JSON records of the news feed, and the query that asks for them.
 * Parsing and judging are separate steps: the read functions settle the shape, then
 * prepare_news_query and the validate functions apply lengths, ranges, character sets and
 * uniqueness. The same predicates serve both directions, so a category slug obeys one rule in a
 * query and in a reply. The serializers write members in a fixed order through one comma-keeping
 * helper. No state is kept between calls, and bad input comes back as an empty optional, false or
 * a failure.
 */
#include "news/news_records.h"

#include "platform/json_record.h"
#include "platform/rfc3339.h"
#include "platform/text.h"
#include "platform/utf16.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>
#include <unordered_set>

namespace penwise {

namespace {

namespace bj = boost::json;

// The service's replies may nest this deep; the program's own files stay at the reader's default.
constexpr std::size_t kReplyDepth = 128;

constexpr std::size_t kMaxSlugBytes = 120;
constexpr std::size_t kMaxIdChars = 120;
constexpr std::size_t kMaxPublisherBytes = 2'048;
constexpr std::size_t kMaxDateBytes = 64;
constexpr std::size_t kMaxTopics = 250;
constexpr std::size_t kMaxTerms = 8;
constexpr std::size_t kMaxLanguages = 2;
constexpr std::size_t kMaxCategories = 250;
constexpr std::uint64_t kBatchSize = 100;

// The categories reply as the service sends it: the consent flag may be left out, but not null.
struct WireCategories {
  std::string account_scope;
  std::vector<Category> categories;
  // An optional cannot tell a missing flag from a null one, which is why read_categories looks at
  // the raw value first.
  std::optional<bool> tariff_enabled;
  static constexpr auto json_fields() {
    return json::fields_skipping_unknown(json::field("accountScope", &WireCategories::account_scope),
                                         json::field("categories", &WireCategories::categories),
                                         json::optional_field("tariffEnabled", &WireCategories::tariff_enabled));
  }
};

bool is_slug_byte(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'; }

bool is_id_byte(char c) { return is_slug_byte(c) || (c >= 'A' && c <= 'Z'); }

bool is_news_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Alphabetic or numeric in the Unicode sense.
bool is_letter_or_digit(char32_t c) {
  const auto point = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(point, UCHAR_ALPHABETIC)) return true;
  const auto type = static_cast<UCharCategory>(u_charType(point));
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Only the plain space may separate words: "yapay zeka 2" passes, while "c++" or a term with a tab
// does not. The limit of 40 is in UTF-16 units.
bool is_query_term(std::string_view term) {
  if (!valid_news_text(term, 40)) return false;
  for (std::size_t at = 0; at < term.size();) {
    const char32_t c = platform::next_code_point(term, at);
    if (c != U' ' && !is_letter_or_digit(c)) return false;
  }
  return true;
}

bool is_lower_hex(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// A list member of the query: absent means empty; null or anything but strings is refused.
bool read_text_list(const bj::object& object, std::string_view key, std::vector<std::string>& out) {
  const bj::value* member = object.if_contains(key);
  if (member == nullptr) return true;
  return json::detail::read(*member, out);
}

template <class T>
bool read_nullable(const bj::object& object, std::string_view key, std::optional<T>& out) {
  const bj::value* member = object.if_contains(key);
  return member == nullptr || json::detail::read(*member, out);
}

// One flag per object carries the comma state across calls: the first call writes "slug": and the
// next one ,"name":. The caller has to append exactly one value after each call, or the text stops
// being JSON.
void append_member(std::string& out, bool& first, std::string_view name) {
  if (!first) out += ',';
  first = false;
  json::append_string(out, name);
  out += ':';
}

template <class T>
void append_list(std::string& out, const std::vector<T>& items, std::string (*write)(const T&)) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    out += write(items[i]);
  }
  out += ']';
}

// The word appended to the base path, as a relative reference resolves.
std::optional<std::string> resolve_endpoint(std::string_view base_address, std::string_view word) {
  const auto base = platform::parse_url(base_address);
  if (!base) return std::nullopt;
  const auto url = platform::parse_url(word, *base);
  if (!url) return std::nullopt;
  return url->href();
}

// The source address goes through the same parser that remember_open_sources uses, so no article
// of a valid page is skipped there. A date or language may be missing, but one that is present has
// to be well formed.
bool valid_article(const Article& article) {
  return is_news_id(article.id) && valid_news_text(article.title, 500) && valid_news_text(article.summary, 2'000) &&
         valid_news_text(article.source_name, 200) && parse_publisher_url(article.source_url).has_value() &&
         (!article.published_at || is_news_date(*article.published_at)) && is_slug_path(article.category) &&
         (!article.language || is_language_code(*article.language));
}

}  // namespace

// Length is measured in UTF-16 units, so an emoji outside the basic plane counts as two, and 250
// of them fill a limit of 500. Trimming serves only to refuse blank text; surrounding spaces stay
// in an accepted text and count towards its length.
bool valid_news_text(std::string_view text, std::size_t maximum) {
  if (platform::trim_white_space(text).empty() || platform::utf16_length(text) > maximum) return false;
  for (std::size_t at = 0; at < text.size();) {
    if (is_news_control(platform::next_code_point(text, at))) return false;
  }
  return true;
}

// Slashes may only stand between two non-empty parts: "world/europe" passes, while "/world",
// "world/" and "world//europe" do not.
bool is_slug_path(std::string_view text) {
  if (text.empty() || text.size() > kMaxSlugBytes || text.front() == '/' || text.back() == '/' ||
      text.find("//") != std::string_view::npos) {
    return false;
  }
  return std::all_of(text.begin(), text.end(), [](char c) { return c == '/' || is_slug_byte(c); });
}

bool is_news_id(std::string_view text) {
  return !text.empty() && text.size() <= kMaxIdChars && std::all_of(text.begin(), text.end(), is_id_byte);
}

bool is_language_code(std::string_view text) {
  return text.size() == 2 && std::all_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// Narrower than RFC 3339. The shortest accepted form has 20 bytes, 19 up to the seconds and one
// for Z, so the length is tested before text[10] and text[19] are read.
bool is_news_date(std::string_view text) {
  if (text.size() > kMaxDateBytes || text.size() < 20 || text[10] != 'T') return false;
  const auto parsed = platform::parse_rfc3339(text);
  // RFC 3339 allows a leap second, as in 23:59:60; a news date may not have one.
  if (!parsed || parsed->second > 59) return false;
  // After "YYYY-MM-DDThh:mm:ss": an optional fraction of one to nine digits, then the zone.
  std::size_t at = 19;
  if (text[at] == '.') {
    // For ".123Z" starting at 19, the first non-digit is at 23, which makes 23 - 19 - 1 = 3
    // digits. A fraction that runs to the end of the text has no zone and is refused.
    const std::size_t digits = text.find_first_not_of("0123456789", at + 1);
    if (digits == std::string_view::npos || digits - at - 1 > 9) return false;
    at = digits;
  }
  // The zone itself was parsed above; what remains is to refuse the lower-case z, which RFC 3339
  // permits.
  return text[at] != 'z';
}

// Accepts an https address on a dotted domain name, without port, user name or password, and
// outside the listed local suffixes. The prefix is compared byte for byte, so a link starting with
// "HTTPS" is refused.
std::optional<platform::Url> parse_publisher_url(std::string_view text) {
  if (text.size() > kMaxPublisherBytes || !text.starts_with("https://")) return std::nullopt;
  // Checked on the raw text, so that the outcome does not depend on how the parser treats blanks
  // and control characters.
  for (std::size_t at = 0; at < text.size();) {
    const char32_t c = platform::next_code_point(text, at);
    if (c < 0x21 || (c >= 0x7F && c <= 0x9F) || platform::is_white_space(c)) return std::nullopt;
  }
  auto url = platform::parse_url(text);
  if (!url || url->host_kind != platform::HostKind::domain || url->scheme != "https" || url->port ||
      !url->username.empty() || !url->password.empty()) {
    return std::nullopt;
  }
  // Only this view loses the trailing dots; the returned address keeps its host as parsed. Without
  // the trimming, "printer.local." would not match the suffix list.
  std::string_view domain = url->host;
  while (domain.ends_with('.')) domain.remove_suffix(1);
  if (domain.find('.') == std::string_view::npos || domain.starts_with('.') ||
      domain.find("..") != std::string_view::npos) {
    return std::nullopt;
  }
  static constexpr std::array<std::string_view, 4> kLocalSuffixes = {".local", ".localhost", ".internal",
                                                                      ".home.arpa"};
  // Each suffix begins with a dot and so matches whole labels: "nas.local" is refused,
  // "news.notlocal" is not caught by the list.
  for (const std::string_view suffix : kLocalSuffixes) {
    if (domain.ends_with(suffix)) return std::nullopt;
  }
  return url;
}

std::optional<NewsQuery> read_news_query(const bj::value& value) {
  const bj::object* object = value.if_object();
  if (object == nullptr) return std::nullopt;
  static constexpr std::array<std::string_view, 7> kMembers = {"q",         "category", "topics", "terms",
                                                                "languages", "limit",    "offset"};
  for (const auto& member : *object) {
    // A misspelt member refuses the query; if it were ignored, the query would quietly mean
    // something else.
    if (std::find(kMembers.begin(), kMembers.end(), std::string_view(member.key())) == kMembers.end()) {
      return std::nullopt;
    }
  }
  NewsQuery query;
  if (!read_nullable(*object, "q", query.q) || !read_nullable(*object, "category", query.category) ||
      !read_text_list(*object, "topics", query.topics) || !read_text_list(*object, "terms", query.terms) ||
      !read_text_list(*object, "languages", query.languages) || !read_nullable(*object, "limit", query.limit) ||
      !read_nullable(*object, "offset", query.offset)) {
    return std::nullopt;
  }
  return query;
}

// Absent single values are left out, but the three lists are written even when empty: an empty
// query becomes {"topics":[],"terms":[],"languages":[]}. Nothing is checked here, so
// prepare_news_query has to run first.
std::string write_news_query(const NewsQuery& query) {
  std::string out = "{";
  bool first = true;
  if (query.q) {
    append_member(out, first, "q");
    json::append_string(out, *query.q);
  }
  if (query.category) {
    append_member(out, first, "category");
    json::append_string(out, *query.category);
  }
  append_member(out, first, "topics");
  out += json::write_record(query.topics);
  append_member(out, first, "terms");
  out += json::write_record(query.terms);
  append_member(out, first, "languages");
  out += json::write_record(query.languages);
  if (query.limit) {
    append_member(out, first, "limit");
    out += json::write_record(*query.limit);
  }
  if (query.offset) {
    append_member(out, first, "offset");
    out += json::write_record(*query.offset);
  }
  out += '}';
  return out;
}

std::optional<Categories> read_categories(std::string_view body) {
  const auto value = json::parse_strict(body, kReplyDepth);
  if (!value) return std::nullopt;
  const bj::value* tariff = value->is_object() ? value->get_object().if_contains("tariffEnabled") : nullptr;
  if (tariff != nullptr && tariff->is_null()) return std::nullopt;
  auto wire = json::from_value<WireCategories>(*value);
  if (!wire) return std::nullopt;
  return Categories{std::move(wire->account_scope), std::move(wire->categories), wire->tariff_enabled.value_or(false)};
}

std::optional<NewsPage> read_news_page(std::string_view body) {
  const auto value = json::parse_strict(body, kReplyDepth);
  if (!value) return std::nullopt;
  return json::from_value<NewsPage>(*value);
}

std::string serialize_category(const Category& category) {
  std::string out = "{";
  bool first = true;
  append_member(out, first, "slug");
  json::append_string(out, category.slug);
  append_member(out, first, "name");
  json::append_string(out, category.name);
  out += '}';
  return out;
}

std::string serialize_categories(const Categories& categories) {
  std::string out = "{";
  bool first = true;
  append_member(out, first, "accountScope");
  json::append_string(out, categories.account_scope);
  append_member(out, first, "categories");
  append_list(out, categories.categories, &serialize_category);
  append_member(out, first, "tariffEnabled");
  out += categories.tariff_enabled ? "true" : "false";
  out += '}';
  return out;
}

// The publishedAt member is written even without a date, whereas language is dropped when absent.
// append_list takes this function by pointer, so its signature has to keep to the form that helper
// expects.
std::string serialize_article(const Article& article) {
  std::string out = "{";
  bool first = true;
  const auto text = [&](std::string_view name, const std::string& value) {
    append_member(out, first, name);
    json::append_string(out, value);
  };
  text("id", article.id);
  text("title", article.title);
  text("summary", article.summary);
  text("sourceName", article.source_name);
  text("sourceUrl", article.source_url);
  append_member(out, first, "publishedAt");
  out += json::write_record(article.published_at);
  text("category", article.category);
  if (article.language) text("language", *article.language);
  out += '}';
  return out;
}

std::string serialize_news_usage(const NewsUsage& usage) {
  std::string out = "{";
  bool first = true;
  append_member(out, first, "countedSummaries");
  out += json::write_record(usage.counted_summaries);
  append_member(out, first, "summariesInCurrentBatch");
  out += json::write_record(usage.summaries_in_current_batch);
  append_member(out, first, "chargedPlinks");
  out += json::write_record(usage.charged_plinks);
  out += '}';
  return out;
}

std::string serialize_news_page(const NewsPage& page) {
  std::string out = "{";
  bool first = true;
  append_member(out, first, "articles");
  append_list(out, page.articles, &serialize_article);
  append_member(out, first, "nextOffset");
  out += json::write_record(page.next_offset);
  append_member(out, first, "usage");
  out += serialize_news_usage(page.usage);
  out += '}';
  return out;
}

std::optional<std::string> news_categories_url(std::string_view base_address) {
  return resolve_endpoint(base_address, "categories");
}

std::optional<std::string> news_catalog_url(std::string_view base_address) {
  return resolve_endpoint(base_address, "catalog");
}

// Defaults are filled in before the checks, so PreparedQuery holds the numbers in force, and
// validate_news_page later compares the reply with them.
Result<PreparedQuery> prepare_news_query(const NewsQuery& query, std::string_view base_address) {
  const std::uint64_t limit = query.limit.value_or(kNewsDefaultLimit);
  const std::uint64_t offset = query.offset.value_or(0);
  // A q excludes a non-empty terms list, and a category a non-empty topics list; q together with
  // "terms": [] still passes. A blank q is refused, not treated as absent.
  const bool valid =
      limit >= 1 && limit <= kNewsMaxLimit && offset <= kNewsMaxOffset && (!query.q || valid_news_text(*query.q, 100)) &&
      (!query.category || is_slug_path(*query.category)) && query.topics.size() <= kMaxTopics &&
      std::all_of(query.topics.begin(), query.topics.end(), [](const std::string& t) { return is_slug_path(t); }) &&
      query.terms.size() <= kMaxTerms &&
      std::all_of(query.terms.begin(), query.terms.end(), [](const std::string& t) { return is_query_term(t); }) &&
      query.languages.size() <= kMaxLanguages &&
      std::all_of(query.languages.begin(), query.languages.end(),
                  [](const std::string& l) { return is_language_code(l); }) &&
      !(query.q && !query.terms.empty()) && !(query.category && !query.topics.empty());
  if (!valid) return fail(kNewsQueryInvalid);
  auto url = news_catalog_url(base_address);
  if (!url) return fail(kNewsReplyInvalid);
  return PreparedQuery{std::move(*url), limit, offset};
}

Result<void> validate_categories(const Categories& categories) {
  if (categories.account_scope.size() != 64 || !is_lower_hex(categories.account_scope) ||
      categories.categories.size() > kMaxCategories) {
    return fail(kNewsReplyInvalid);
  }
  // The views point into the categories passed in, which outlive the set, so no string is copied.
  // A repeated slug makes insert report false, which refuses the whole reply.
  std::unordered_set<std::string_view> slugs;
  for (const Category& category : categories.categories) {
    if (!is_slug_path(category.slug) || !valid_news_text(category.name, 200) || !slugs.insert(category.slug).second) {
      return fail(kNewsReplyInvalid);
    }
  }
  return {};
}

// Both numbers must be those of the request that fetched the page. One bad or repeated article
// refuses the page as a whole.
Result<void> validate_news_page(const NewsPage& page, std::uint64_t limit, std::uint64_t offset) {
  if (page.articles.size() > limit) return fail(kNewsReplyInvalid);
  std::unordered_set<std::string_view> ids;
  for (const Article& article : page.articles) {
    if (!valid_article(article) || !ids.insert(article.id).second) return fail(kNewsReplyInvalid);
  }
  // The next offset follows from the request, not from how many articles came: for offset 40 and
  // limit 20 it must be 60, even on a page of 17. One beyond kNewsMaxOffset is refused, since
  // prepare_news_query would reject the query that used it.
  if (page.next_offset && (*page.next_offset != offset + limit || *page.next_offset > kNewsMaxOffset)) {
    return fail(kNewsReplyInvalid);
  }
  if (page.usage.charged_plinks > 1 || page.usage.summaries_in_current_batch >= kBatchSize ||
      page.usage.counted_summaries > page.articles.size()) {
    return fail(kNewsReplyInvalid);
  }
  return {};
}

}  // namespace penwise
