#pragma once

// The reference lookup: a word or short concept searched in the Turkish Wiktionary or Wikipedia
// through their MediaWiki search, at most five hits with their HTML snippets turned into safe,
// bounded plain text, and the article and licence pages opened in the user's browser.

#include "base/result.h"
#include "base/runtime.h"
#include "help/help_commands.h"
#include "platform/http_client.h"

#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace penwise {

inline constexpr std::string_view kInvalidReferenceSearch = "Geçersiz kaynak araması.";
inline constexpr std::string_view kInvalidReferenceQuery =
    "Bir kelime veya kısa kavram seçin. En fazla 120 karakter ve 8 kelime aranabilir.";
inline constexpr std::string_view kReferenceSearchFailed =
    "Kaynak araması şu anda tamamlanamıyor. Daha sonra tekrar deneyin.";
inline constexpr std::string_view kUnsupportedReferenceReply = "Kaynak yanıtının biçimi desteklenmiyor.";

enum class ReferenceKind { dictionary, encyclopedia };

// Exactly "dictionary" or "encyclopedia".
std::optional<ReferenceKind> reference_kind(std::string_view name);

// The words of `text`, split at the page's white space and joined by single spaces.
std::string collapse_whitespace(std::string_view text);

// Every control character and every bidirectional mark or embedding becomes one space.
std::string blank_control_characters(std::string_view text);

// The HTML snippet as plain text of at most 1,200 UTF-16 code units: scripts and styles and then
// every tag dropped, known entities replaced, control characters blanked, white space collapsed.
std::string clean_snippet(std::string_view snippet);

// {base}/wiki/{title with "_" for spaces, percent-encoded as one path segment}, or none for a
// title that cannot name an article.
std::optional<std::string> reference_article_url(const HelpServices& services, ReferenceKind kind,
                                                 std::string_view title);

// GET {base}/w/api.php with the fixed search parameters and the normalised query.
Result<platform::HttpRequest> build_reference_search(const HelpServices& services, ReferenceKind kind,
                                                     std::string_view query);

// {kind, query, results}: the first five hits of namespace 0 without repeated titles.
Result<boost::json::value> parse_reference_results(const HelpServices& services, const boost::json::value& reply,
                                                   ReferenceKind kind, std::string_view query);

// The `ReferenceAnswer` for {requestId, kind, query}, or the sentence that ended the search.
base::Task<Result<boost::json::value>> lookup_reference_value(HelpBackend help, boost::json::value request);

// The commands, after the window guard. `lookup_reference` answers in the envelope; the two
// openers answer a bare boolean, true when the browser was asked to show the page.
base::Task<Result<boost::json::value>> lookup_reference(HelpBackend help, boost::json::value request);
base::Task<Result<boost::json::value>> open_reference(base::Runtime& runtime, HelpBackend help,
                                                      boost::json::value request);
base::Task<Result<boost::json::value>> open_reference_license(base::Runtime& runtime, HelpBackend help);

}  // namespace penwise
