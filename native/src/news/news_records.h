#pragma once

// The records the news feed exchanges with the maker's news service and the page, their strict
// readers and canonical writers, and the rules every query and every reply must pass.

#include "base/result.h"
#include "platform/json_record.h"
#include "platform/url.h"

#include <boost/json/value.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace penwise {

inline constexpr std::string_view kNewsQueryInvalid = "Haber araması geçersiz.";
inline constexpr std::string_view kNewsReplyInvalid = "Heraldo geçerli bir yanıt vermedi.";

inline constexpr std::uint64_t kNewsDefaultLimit = 12;
inline constexpr std::uint64_t kNewsMaxLimit = 30;
inline constexpr std::uint64_t kNewsMaxOffset = 200;

struct NewsQuery {
  std::optional<std::string> q;
  std::optional<std::string> category;
  std::vector<std::string> topics;
  std::vector<std::string> terms;
  std::vector<std::string> languages;
  std::optional<std::uint64_t> limit;
  std::optional<std::uint64_t> offset;
};

// The service's records; members they do not name are skipped when a reply is read.
struct Category {
  std::string slug;
  std::string name;
  static constexpr auto json_fields() {
    return json::fields_skipping_unknown(json::field("slug", &Category::slug), json::field("name", &Category::name));
  }
};

struct Categories {
  std::string account_scope;
  std::vector<Category> categories;
  bool tariff_enabled = false;
};

struct Article {
  std::string id;
  std::string title;
  std::string summary;
  std::string source_name;
  std::string source_url;
  std::optional<std::string> published_at;
  std::string category;
  std::optional<std::string> language;
  static constexpr auto json_fields() {
    return json::fields_skipping_unknown(
        json::field("id", &Article::id), json::field("title", &Article::title), json::field("summary", &Article::summary),
        json::field("sourceName", &Article::source_name), json::field("sourceUrl", &Article::source_url),
        json::optional_field("publishedAt", &Article::published_at), json::field("category", &Article::category),
        json::optional_field("language", &Article::language));
  }
};

struct NewsUsage {
  std::uint64_t counted_summaries = 0;
  std::uint64_t summaries_in_current_batch = 0;
  std::uint64_t charged_plinks = 0;
  static constexpr auto json_fields() {
    return json::fields_skipping_unknown(json::field("countedSummaries", &NewsUsage::counted_summaries),
                                         json::field("summariesInCurrentBatch", &NewsUsage::summaries_in_current_batch),
                                         json::field("chargedPlinks", &NewsUsage::charged_plinks));
  }
};

struct NewsPage {
  std::vector<Article> articles;
  std::optional<std::uint64_t> next_offset;
  NewsUsage usage;
  static constexpr auto json_fields() {
    return json::fields_skipping_unknown(json::field("articles", &NewsPage::articles),
                                         json::optional_field("nextOffset", &NewsPage::next_offset),
                                         json::field("usage", &NewsPage::usage));
  }
};

// Trimmed non-empty, at most `maximum` UTF-16 code units, no C0 or C1 control and no DEL.
bool valid_news_text(std::string_view text, std::size_t maximum);
// At most 120 bytes of segments of a-z, 0-9, "-" and "_" joined by single "/".
bool is_slug_path(std::string_view text);
// 1 to 120 of A-Z, a-z, 0-9, "-" and "_".
bool is_news_id(std::string_view text);
// Two of a-z.
bool is_language_code(std::string_view text);
// The one date rule of the feed and of its citations: RFC 3339 with an upper-case "T" and "Z", no
// leap second and at most nine fraction digits, so that every date the feed lets through can be
// kept in a citation.
bool is_news_date(std::string_view text);
// An https address of a real public domain, without port or user; the parsed form, or nothing.
std::optional<platform::Url> parse_publisher_url(std::string_view text);

// The argument of `news_articles`: exactly the seven members, lists never null.
std::optional<NewsQuery> read_news_query(const boost::json::value& value);
// The body sent to the service: compact, in member order, absent scalars left out.
std::string write_news_query(const NewsQuery& query);

// The service's replies: unknown members skipped, duplicates, missing members, wrong types,
// nesting beyond 128 levels and trailing bytes refused.
std::optional<Categories> read_categories(std::string_view body);
std::optional<NewsPage> read_news_page(std::string_view body);

// The canonical texts the page receives.
std::string serialize_category(const Category& category);
std::string serialize_categories(const Categories& categories);
std::string serialize_article(const Article& article);
std::string serialize_news_usage(const NewsUsage& usage);
std::string serialize_news_page(const NewsPage& page);

struct PreparedQuery {
  std::string url;  // the catalogue address
  std::uint64_t limit = 0;
  std::uint64_t offset = 0;
};

// "categories" and "catalog" resolved against the service's base address.
std::optional<std::string> news_categories_url(std::string_view base_address);
std::optional<std::string> news_catalog_url(std::string_view base_address);

Result<PreparedQuery> prepare_news_query(const NewsQuery& query, std::string_view base_address);
Result<void> validate_categories(const Categories& categories);
Result<void> validate_news_page(const NewsPage& page, std::uint64_t limit, std::uint64_t offset);

}  // namespace penwise
