// The replies of the help service and of the wikis' MediaWiki search: the status, content type and
// JSON body of a reply, the help answer, the search's hits and their snippets made plain text. A
// refusal is one of the kind's sentences; an answer is trimmed and within its limits and reads
// back the same; an excerpt is bounded plain text that cleaning leaves as it is. Input: one
// selector byte, header lines up to an empty line, then the body.

#include "fuzz_support.h"
#include "help/help_assistant.h"
#include "help/help_commands.h"
#include "help/reference_lookup.h"
#include "platform/text.h"
#include "platform/url.h"
#include "platform/utf16.h"

#include <boost/json/array.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace penwise;
using fuzz::require;

constexpr int kStatuses[] = {200, 200, 200, 204, 299, 301, 400, 401, 404, 413, 429, 500, 502, 503, 100, 599};
constexpr std::string_view kQuery = "kalem";

HelpServices services() {
  HelpServices services;
  services.help_base = "https://help.example.com";
  services.dictionary_base = "https://tr.wiktionary.org";
  services.encyclopedia_base = "https://tr.wikipedia.org";
  return services;
}

bool is_kind_sentence(HelpRequestKind kind, std::string_view sentence, int status) {
  return sentence == cannot_connect_text(kind) || sentence == cancelled_text(kind) || sentence == deadline_text(kind) ||
         sentence == rate_limited_text(kind) || sentence == unavailable_text(kind, status) ||
         sentence == invalid_reply_text(kind);
}

// Plain text as an excerpt is: valid UTF-8 within 1,200 UTF-16 code units, no control character
// or bidirectional mark, the page's white space only as single spaces between words.
void check_excerpt(std::string_view excerpt) {
  require(platform::is_valid_utf8(excerpt) && platform::utf16_length(excerpt) <= 1'200);
  require(!excerpt.starts_with(' ') && excerpt.find("  ") == std::string_view::npos);
  for (std::size_t at = 0; at < excerpt.size();) {
    const char32_t c = platform::next_code_point(excerpt, at);
    require(c >= 0x20 && c != 0x7F && c != 0x200E && c != 0x200F && !(c >= 0x202A && c <= 0x202E) &&
            !(c >= 0x2066 && c <= 0x2069));
    require(c == ' ' || !platform::is_script_white_space(c));
  }
  if (excerpt.find_first_of("<&") == std::string_view::npos && !excerpt.ends_with(' ')) {
    require(clean_snippet(excerpt) == excerpt);
  }
}

void check_help_answer(const boost::json::value& reply) {
  const auto answer = parse_help_reply(reply);
  const boost::json::value envelope = envelope_help_result(answer);
  if (!answer) {
    require(answer.error() == kUnsupportedHelpReply);
    require(envelope.at("ok") == false && envelope.at("error").at("message").as_string() == kUnsupportedHelpReply);
    return;
  }
  require(envelope.at("ok") == true && envelope.at("value") == *answer);
  const auto& object = answer->as_object();
  require(object.size() == 3);
  const std::string_view text = object.at("answer").as_string();
  const std::string_view model = object.at("model").as_string();
  require(platform::trim_white_space(text) == text && valid_text(text, 32'000, true));
  require(platform::trim_white_space(model) == model && valid_text(model, 300, false));
  const auto again = parse_help_reply(*answer);
  require(again && *again == *answer);
}

void check_reference_answer(const boost::json::value& reply, ReferenceKind kind) {
  const auto answer = parse_reference_results(services(), reply, kind, kQuery);
  if (!answer) {
    require(answer.error() == kReferenceSearchFailed || answer.error() == kUnsupportedReferenceReply);
    return;
  }
  require(answer->at("kind") == (kind == ReferenceKind::dictionary ? "dictionary" : "encyclopedia"));
  require(answer->at("query").as_string() == kQuery);
  const auto& results = answer->at("results").as_array();
  require(results.size() <= 5);
  std::vector<std::string_view> titles;
  const std::string base = kind == ReferenceKind::dictionary ? services().dictionary_base : services().encyclopedia_base;
  for (const auto& result : results) {
    const std::string_view title = result.at("title").as_string();
    require(!title.empty() && platform::trim_white_space(title) == title);
    require(std::find(titles.begin(), titles.end(), title) == titles.end());
    titles.push_back(title);
    check_excerpt(result.at("excerpt").as_string());
    const std::string_view url = result.at("url").as_string();
    require(url.starts_with(base + "/wiki/") && platform::parse_url(url).has_value());
    require(reference_article_url(services(), kind, title) == url);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t selector = data[0];
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if ((selector & 0x80) != 0) {
    // The snippet cleaning on its own, for the program's own strings (valid UTF-8).
    if (platform::is_valid_utf8(rest)) check_excerpt(clean_snippet(rest));
    return 0;
  }
  const platform::HttpHeaders headers = fuzz::take_headers(rest);
  const HelpRequestKind kind = (selector & 1) != 0 ? HelpRequestKind::reference : HelpRequestKind::help;
  const int status = kStatuses[(selector >> 1) & 0x0F];
  // Now and then the body broke off or ran over the cap after the head had come.
  const bool broken = (selector & 0x60) == 0x60;
  const platform::HttpResult sent =
      broken ? platform::HttpResult(platform::HttpError((selector & 0x10) != 0 ? platform::HttpErrorKind::cap_exceeded
                                                                               : platform::HttpErrorKind::timeout,
                                                        status, headers))
             : platform::HttpResult(platform::HttpReply{status, headers, std::string(rest)});
  const auto reply = read_help_reply(kind, sent);
  if (!reply) {
    require(is_kind_sentence(kind, reply.error(), status));
    return 0;
  }
  require(!broken && status >= 200 && status <= 299 && is_json_content_type(headers));
  if (kind == HelpRequestKind::help) {
    check_help_answer(*reply);
  } else {
    check_reference_answer(*reply, (selector & 0x20) != 0 ? ReferenceKind::dictionary : ReferenceKind::encyclopedia);
  }
  return 0;
}
