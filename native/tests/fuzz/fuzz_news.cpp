// The news records: the page's query as the back end reads and forwards it, the service's
// categories and article pages, and the publisher address and date rules on their own. What is
// accepted is written in its canonical form, which reads back to the same record and passes the
// same checks; a refusal is one of the two sentences. Input: one selector byte, then the JSON
// text (or, for the two rules, the text itself).

#include "fuzz_support.h"
#include "news/news_records.h"
#include "platform/json_record.h"
#include "platform/rfc3339.h"
#include "platform/url.h"
#include "platform/utf16.h"

#include <boost/json/parse.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using namespace penwise;
using fuzz::require;

constexpr std::string_view kBase = "https://news.example.com/v1/";

// The publisher's address is kept and opened in its parsed form: that form parses to itself, and
// passes the rule again unless percent-encoding took it past the 2,048 bytes the rule allows the
// text (the page gets the text, and the link it opens is the kept form).
void check_publisher_url(std::string_view text) {
  const auto url = parse_publisher_url(text);
  if (!url) return;
  const std::string kept = url->href();
  const auto reparsed = platform::parse_url(kept);
  require(reparsed && reparsed->href() == kept);
  if (kept.size() > 2'048) return;
  const auto again = parse_publisher_url(kept);
  require(again && again->href() == kept);
}

void check_date(std::string_view text) {
  if (!is_news_date(text)) return;
  require(platform::parse_rfc3339(text).has_value() && text.size() <= 64 && text[10] == 'T');
  require(text.find_first_of("tz") == std::string_view::npos);
}

void check_query(std::string_view body) {
  boost::system::error_code error;
  const boost::json::value value = boost::json::parse(body, error);
  if (error) return;
  const auto query = read_news_query(value);
  if (!query) return;
  const std::string written = write_news_query(*query);
  const auto again = read_news_query(boost::json::parse(written));
  require(again && write_news_query(*again) == written);

  const auto prepared = prepare_news_query(*query, kBase);
  if (!prepared) {
    require(prepared.error() == kNewsQueryInvalid);
    return;
  }
  require(prepared->url == "https://news.example.com/v1/catalog");
  require(prepared->limit >= 1 && prepared->limit <= kNewsMaxLimit && prepared->offset <= kNewsMaxOffset);
  const auto forwarded = prepare_news_query(*again, kBase);
  require(forwarded && forwarded->limit == prepared->limit && forwarded->offset == prepared->offset);
}

void check_categories(std::string_view body) {
  const auto categories = read_categories(body);
  if (!categories) return;
  const auto valid = validate_categories(*categories);
  if (!valid) {
    require(valid.error() == kNewsReplyInvalid);
    return;
  }
  const std::string written = serialize_categories(*categories);
  const auto again = read_categories(written);
  require(again && validate_categories(*again).ok() && serialize_categories(*again) == written);
}

void check_page(std::string_view body, std::uint8_t selector) {
  static constexpr std::uint64_t kLimits[] = {12, 1, 30, 5};
  static constexpr std::uint64_t kOffsets[] = {0, 12, 24, 200};
  const std::uint64_t limit = kLimits[(selector >> 2) & 3];
  const std::uint64_t offset = kOffsets[(selector >> 4) & 3];
  const auto page = read_news_page(body);
  if (!page) return;
  const auto valid = validate_news_page(*page, limit, offset);
  if (!valid) {
    require(valid.error() == kNewsReplyInvalid);
    return;
  }
  for (const Article& article : page->articles) {
    check_publisher_url(article.source_url);
    if (article.published_at) check_date(*article.published_at);
  }
  const std::string written = serialize_news_page(*page);
  const auto again = read_news_page(written);
  require(again && validate_news_page(*again, limit, offset).ok() && serialize_news_page(*again) == written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t selector = data[0];
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (selector & 3) {
    case 0:
      check_query(body);
      break;
    case 1:
      check_categories(body);
      break;
    case 2:
      check_page(body, selector);
      break;
    default:
      // The rules take the program's own strings, which are valid UTF-8.
      if (!platform::is_valid_utf8(body)) return 0;
      check_publisher_url(body);
      check_date(body);
  }
  return 0;
}
