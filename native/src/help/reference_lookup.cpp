/*
 * Checks a search request, sends it through the shared help client and turns the wiki's JSON reply
 * into titles, plain-text excerpts and article addresses. A search passes in order through
 * checking the request, normalising the query, building the GET, the awaited exchange and
 * filtering the hits; the first failing step ends it with its sentence. Article addresses in
 * results and those opened in the browser come from the same builder, so both obey one set of
 * title rules. Nothing is kept between calls except compiled patterns; base addresses and the
 * opener travel in the backend value handed to each coroutine.
 */
#include "help/reference_lookup.h"

#include "app/browser_opener.h"
#include "platform/regex.h"
#include "platform/text.h"
#include "platform/url.h"
#include "platform/utf16.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <algorithm>
#include <iterator>
#include <cstdint>
#include <utility>
#include <vector>

namespace penwise {

namespace {

// Lengths here count UTF-16 code units, not bytes, so "ş" counts as 1 although it takes two bytes
// in UTF-8.
constexpr std::size_t kMaxQueryUnits = 120;
constexpr std::size_t kMaxQueryWords = 8;
// Equals the "srlimit" the search sends; the loop over the reply still applies it, so a longer
// list is not read past the fifth hit.
constexpr std::size_t kHitsExamined = 5;
// Applies to the raw HTML and is checked before any pattern runs over it; a longer snippet drops
// its hit, while a long cleaned excerpt is merely cut.
constexpr std::size_t kMaxSnippetUnits = 8'000;
constexpr std::size_t kMaxExcerptUnits = 1'200;
constexpr std::size_t kMaxTitleUnits = 500;

// These names must stay the ones reference_kind accepts, since the answer's "kind" is written with
// them.
std::string_view kind_name(ReferenceKind kind) {
  return kind == ReferenceKind::dictionary ? "dictionary" : "encyclopedia";
}

// Returns a reference into `services`, which must therefore outlive its use.
const std::string& base_address(const HelpServices& services, ReferenceKind kind) {
  return kind == ReferenceKind::dictionary ? services.dictionary_base : services.encyclopedia_base;
}

// Returns views into `text`, valid only as long as it is. In "ab  c" the first space closes "ab"
// and moves `start` to 3; the second finds nothing between `start` and itself, so runs of white
// space give no empty words. The last word has no space after it and is added after the loop.
std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> found;
  std::size_t at = 0;
  std::size_t start = 0;
  while (at < text.size()) {
    const std::size_t here = at;
    if (platform::is_script_white_space(platform::next_code_point(text, at))) {
      if (here > start) found.push_back(text.substr(start, here - start));
      start = at;
    }
  }
  if (text.size() > start) found.push_back(text.substr(start));
  return found;
}

// Every match of `pattern` replaced by what `replace` gives for it.
template <class Replace>
std::string replace_matches(const platform::Regex& pattern, std::string_view text, Replace replace) {
  std::string out;
  std::size_t copied = 0;
  pattern.for_each(text, [&](const platform::RegexMatch& match) {
    const std::string_view whole = match.whole();
    // Subtracting the pointers gives the match's byte offset, which requires the match to be a
    // view into `text` itself.
    const auto start = static_cast<std::size_t>(whole.data() - text.data());
    out.append(text.substr(copied, start - copied));
    replace(out, match);
    copied = start + whole.size();
    return true;
  });
  out.append(text.substr(copied));
  return out;
}

struct NamedEntity {
  std::string_view name;
  std::string_view text;
};

// Compared case-sensitively: "AMP" is not "amp" and stays as it is.
constexpr NamedEntity kNamedEntities[] = {
    {"lt", "<"},         {"gt", ">"},         {"amp", "&"},        {"quot", "\""},      {"apos", "'"},
    {"nbsp", " "},       {"ensp", " "},       {"emsp", " "},       {"lrm", ""},         {"rlm", ""},
    {"bull", "•"},       {"middot", "·"},     {"hellip", "…"},     {"ndash", "–"},      {"mdash", "—"},
    {"lsquo", "‘"},      {"rsquo", "’"},      {"ldquo", "“"},      {"rdquo", "”"},      {"laquo", "«"},
    {"raquo", "»"},      {"auml", "ä"},       {"Auml", "Ä"},       {"ouml", "ö"},       {"Ouml", "Ö"},
    {"uuml", "ü"},       {"Uuml", "Ü"},       {"ccedil", "ç"},     {"Ccedil", "Ç"},     {"eacute", "é"},
    {"Eacute", "É"},
};

// The pattern in replace_entities admits only valid digits and at most 6 hexadecimal or 7 decimal
// ones, so `code` cannot overflow 32 bits. For "E9" in radix 16, 'E' is lowered to 'e' and gives
// 14, then 14 * 16 + 9 = 233, which is "é".
void append_numeric_entity(std::string& out, std::string_view digits, int radix) {
  std::uint32_t code = 0;
  for (const char c : digits) {
    const std::uint32_t digit = c <= '9' ? static_cast<std::uint32_t>(c - '0')
                                         : static_cast<std::uint32_t>((c | 0x20) - 'a' + 10);
    code = code * static_cast<std::uint32_t>(radix) + digit;
  }
  // Zero, the surrogate range and values above U+10FFFF are not characters that can be written as
  // UTF-8, so a space takes their place.
  if (code == 0 || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
    out += ' ';
  } else {
    platform::append_code_point(out, static_cast<char32_t>(code));
  }
}

// Makes a single pass and does not read its own output again: "&amp;lt;" becomes "&lt;", not "<".
// A name that is not in the table stays as written, with its "&" and ";".
std::string replace_entities(std::string_view text) {
  static const platform::Regex entity("(?i)&(#x[0-9a-f]{1,6}|#[0-9]{1,7}|[a-z][a-z0-9]+);");
  return replace_matches(entity, text, [](std::string& out, const platform::RegexMatch& match) {
    const std::string_view name = *match.groups[1];
    if (name.starts_with("#x") || name.starts_with("#X")) {
      append_numeric_entity(out, name.substr(2), 16);
      return;
    }
    if (name.starts_with("#")) {
      append_numeric_entity(out, name.substr(1), 10);
      return;
    }
    const auto known = std::find_if(std::begin(kNamedEntities), std::end(kNamedEntities),
                                    [name](const NamedEntity& entry) { return entry.name == name; });
    out.append(known != std::end(kNamedEntities) ? known->text : match.whole());
  });
}

// The longest prefix of whole characters within `limit` UTF-16 code units.
std::string_view cut_to_units(std::string_view text, std::size_t limit) {
  std::size_t units = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t next = at;
    const char32_t c = platform::next_code_point(text, next);
    // A character above U+FFFF takes a surrogate pair, hence 2 units. `at` moves on only once the
    // character fits: with a limit of 3, "ab" followed by an emoji reaches 4 units, and "ab" is
    // returned.
    units += c > 0xFFFF ? 2 : 1;
    if (units > limit) break;
    at = next;
  }
  return text.substr(0, at);
}

// Null both for a missing key and for a value of another type, so callers test once. The pointer
// refers into `object`.
const boost::json::string* string_member(const boost::json::object& object, std::string_view key) {
  const boost::json::value* member = object.if_contains(key);
  return member != nullptr ? member->if_string() : nullptr;
}

// A hit without "ns" counts as namespace 0. A JSON integer may be held signed or unsigned, so both
// are tested; a string or a fractional number is refused.
bool in_main_namespace(const boost::json::object& hit) {
  const boost::json::value* ns = hit.if_contains("ns");
  if (ns == nullptr) return true;
  return (ns->is_int64() && ns->get_int64() == 0) || (ns->is_uint64() && ns->get_uint64() == 0);
}

// Runs the opener on the blocking pool: true only when it showed the page.
base::Task<bool> open_page(base::Runtime& runtime, std::shared_ptr<platform::Opener> opener, std::string address) {
  if (!opener) co_return false;
  try {
    auto opening = open_url_blocking(runtime, *opener, std::move(address));
    const auto opened = co_await std::move(opening);
    co_return opened.ok();
  } catch (...) {
    co_return false;
  }
}

}  // namespace

std::optional<ReferenceKind> reference_kind(std::string_view name) {
  if (name == "dictionary") return ReferenceKind::dictionary;
  if (name == "encyclopedia") return ReferenceKind::encyclopedia;
  return std::nullopt;
}

// White space at either end leaves nothing behind, and text made only of it gives an empty string.
std::string collapse_whitespace(std::string_view text) {
  std::string out;
  for (const std::string_view word : words(text)) {
    if (!out.empty()) out += ' ';
    out.append(word);
  }
  return out;
}

std::string blank_control_characters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t start = at;
    const char32_t c = platform::next_code_point(text, at);
    const bool blank = c < 0x20 || c == 0x7F || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
                       (c >= 0x2066 && c <= 0x2069);
    if (blank) {
      // A space instead of nothing keeps words apart that only a line break or tab separated;
      // clean_snippet collapses the extra spaces afterwards.
      out += ' ';
    } else {
      out.append(text.substr(start, at - start));
    }
  }
  return out;
}

// The order matters. Scripts and styles go first, with their content, because the tag pattern
// alone would leave their code as text. Tags go before entities are decoded, so "&lt;b&gt;" ends
// as the visible text "<b>" and is not removed as a tag. Control characters are blanked after
// decoding, which also catches those written as numeric entities such as "&#10;".
std::string clean_snippet(std::string_view snippet) {
  static const platform::Regex scripts(R"((?is)<script\b[^>]*>.*?</script\s*>|<style\b[^>]*>.*?</style\s*>)");
  static const platform::Regex tags("<[^>]*>");
  const std::string without_scripts = scripts.replace_all(snippet, " ");
  // Tags vanish without a space, so a word with only part of it marked up stays whole:
  // "<b>ka</b>lem" becomes "kalem".
  const std::string without_tags = tags.replace_all(without_scripts, "");
  const std::string text = collapse_whitespace(blank_control_characters(replace_entities(without_tags)));
  return std::string(cut_to_units(text, kMaxExcerptUnits));
}

std::optional<std::string> reference_article_url(const HelpServices& services, ReferenceKind kind,
                                                 std::string_view title) {
  const std::string_view trimmed = platform::trim_white_space(title);
  // The length and control tests look at the untrimmed title. "." and ".." are refused because as
  // path segments they mean the current and the parent directory, so the address would not name an
  // article.
  if (trimmed.empty() || platform::utf16_length(title) > kMaxTitleUnits || has_control_characters(title, false) ||
      trimmed == "." || trimmed == "..") {
    return std::nullopt;
  }
  const std::string& base = base_address(services, kind);
  if (!platform::parse_url(base)) return std::nullopt;
  std::string segment(trimmed);
  // Must come before the encoding, which would otherwise see the spaces: "kara delik" becomes the
  // segment "kara_delik".
  std::replace(segment.begin(), segment.end(), ' ', '_');
  return base + "/wiki/" + platform::encode_path_segment(segment);
}

Result<platform::HttpRequest> build_reference_search(const HelpServices& services, ReferenceKind kind,
                                                     std::string_view query) {
  platform::HttpRequest request;
  request.method = platform::HttpMethod::get;
  request.url = base_address(services, kind) + "/w/api.php";
  const auto endpoint = platform::parse_url(request.url);
  // Tested before the parameters are appended: a base that already carried "?" or "#" would put
  // the path and the search parameters in the wrong part of the address.
  if (!endpoint || endpoint->query || endpoint->fragment) return fail(cannot_connect_text(HelpRequestKind::reference));
  request.url += "?" + platform::form_encode({{"action", "query"},
                                              {"list", "search"},
                                              {"format", "json"},
                                              {"formatversion", "2"},
                                              {"srnamespace", "0"},
                                              {"srprop", "snippet"},
                                              {"srlimit", "5"},
                                              {"srsearch", std::string(query)}});
  request.headers = {{"Accept", "application/json"}, {"Cache-Control", "no-store"}};
  return request;
}

Result<boost::json::value> parse_reference_results(const HelpServices& services, const boost::json::value& reply,
                                                   ReferenceKind kind, std::string_view query) {
  const auto* object = reply.if_object();
  if (object) {
    const boost::json::value* error = object->if_contains("error");
    // Checked before the result list, so that an error reported by the wiki gets its own sentence
    // and not the one for an unsupported format.
    if (error != nullptr && error->is_object()) return fail(kReferenceSearchFailed);
  }
  const boost::json::value* inner = object ? object->if_contains("query") : nullptr;
  const boost::json::value* search =
      inner != nullptr && inner->is_object() ? inner->get_object().if_contains("search") : nullptr;
  // An empty array passes this test and gives a successful answer with no results.
  if (search == nullptr || !search->is_array()) return fail(kUnsupportedReferenceReply);

  const boost::json::array& hits = search->get_array();
  boost::json::array results;
  std::vector<std::string> taken;
  // Counts hits received, not hits kept, so a skipped one is not replaced by a sixth. An unusable
  // hit is passed over without failing the whole answer.
  for (std::size_t index = 0; index < std::min(hits.size(), kHitsExamined); ++index) {
    const auto* hit = hits[index].if_object();
    if (!hit) continue;
    const auto* title = string_member(*hit, "title");
    const auto* snippet = string_member(*hit, "snippet");
    if (!title || !snippet || platform::utf16_length(*snippet) > kMaxSnippetUnits || !in_main_namespace(*hit)) {
      continue;
    }
    auto url = reference_article_url(services, kind, *title);
    const std::string trimmed(platform::trim_white_space(*title));
    // Titles are compared after trimming and with case respected; the first of two equal ones
    // keeps its place.
    if (!url || std::find(taken.begin(), taken.end(), trimmed) != taken.end()) continue;
    taken.push_back(trimmed);
    results.emplace_back(boost::json::object{{"title", trimmed}, {"excerpt", clean_snippet(*snippet)}, {"url", *url}});
  }
  return boost::json::value(
      boost::json::object{{"kind", kind_name(kind)}, {"query", query}, {"results", std::move(results)}});
}

// The pointers taken below refer into `request`, which the coroutine owns by value, so `kind` and
// the strings can be read without copying them first. The checks run before anything is sent.
base::Task<Result<boost::json::value>> lookup_reference_value(HelpBackend help, boost::json::value request) {
  const auto* object = request.if_object();
  const auto* id = object ? string_member(*object, "requestId") : nullptr;
  const auto* kind_text = object ? string_member(*object, "kind") : nullptr;
  const auto kind = kind_text ? reference_kind(*kind_text) : std::nullopt;
  const auto* query = object ? string_member(*object, "query") : nullptr;
  if (!id || !is_help_request_id(*id) || !kind || !query) co_return fail(kInvalidReferenceSearch);
  // Control characters are sought in the raw query, because trimming could strip some that also
  // count as white space, such as a vertical tab at the end. The length is taken after trimming
  // but before collapsing: "a", 119 spaces and "b" make 121 units and are refused, although they
  // would collapse to 3.
  if (has_control_characters(*query, true) ||
      !valid_text(platform::trim_script_white_space(*query), kMaxQueryUnits, true) ||
      words(*query).size() > kMaxQueryWords) {
    co_return fail(kInvalidReferenceQuery);
  }
  const std::string normalised = collapse_whitespace(*query);
  // Without a client the search ends here, before a request is built or registered.
  if (auto client = help_client(help, HelpRequestKind::reference); !client) co_return client.failure();
  auto built = build_reference_search(help.services, *kind, normalised);
  if (!built) co_return built.failure();
  // Copied because `help` is moved into the exchange on the next line, while the reply still needs
  // the base address for its article links.
  const HelpServices services = help.services;
  auto sending = send_help_request(std::move(help), HelpRequestKind::reference, std::string(*id), std::move(built).value());
  const auto reply = co_await std::move(sending);
  if (!reply) co_return reply.failure();
  co_return parse_reference_results(services, *reply, *kind, normalised);
}

// A failed search is also a successful command result: its sentence travels inside the envelope as
// "ok": false.
base::Task<Result<boost::json::value>> lookup_reference(HelpBackend help, boost::json::value request) {
  auto looking = lookup_reference_value(std::move(help), std::move(request));
  const auto answer = co_await std::move(looking);
  co_return envelope_help_result(answer);
}

// The request supplies only a kind and a title, never an address; the origin comes from the
// services. A malformed request or an unusable title answers false instead of failing.
base::Task<Result<boost::json::value>> open_reference(base::Runtime& runtime, HelpBackend help,
                                                      boost::json::value request) {
  const auto* object = request.if_object();
  const auto* kind_text = object ? string_member(*object, "kind") : nullptr;
  const auto kind = kind_text ? reference_kind(*kind_text) : std::nullopt;
  const auto* title = object ? string_member(*object, "title") : nullptr;
  auto address = kind && title ? reference_article_url(help.services, *kind, *title) : std::nullopt;
  if (!address) co_return boost::json::value(false);
  auto opening = open_page(runtime, help.services.opener, std::move(*address));
  const bool opened = co_await std::move(opening);
  co_return boost::json::value(opened);
}

// Takes no input from the page: the address is the one held in the services.
base::Task<Result<boost::json::value>> open_reference_license(base::Runtime& runtime, HelpBackend help) {
  auto opening = open_page(runtime, help.services.opener, help.services.license_address);
  const bool opened = co_await std::move(opening);
  co_return boost::json::value(opened);
}

}  // namespace penwise
