/*
 * Checks a resolved connection and the page's generation request, and holds the text predicates
 * those checks rest on. validate_connection judges the connection alone;
 * validate_generation_request takes the same connection and compares the request's JSON with it,
 * first the fields every operation carries, then languages, support material, and last model and
 * mode. Both stop at the first broken rule and hand its sentence back as a failure, so later
 * checks may rely on what earlier ones established. Apart from constant tables and the patterns
 * fetched through cached_regex, nothing is kept between calls.
 */
#include "ai/generation_request.h"

#include "ai/endpoints.h"
#include "ai/pattern_cache.h"
#include "platform/text.h"
#include "platform/utf16.h"

#include <boost/json/object.hpp>

#include <algorithm>
#include <array>
#include <utility>

namespace penwise {

namespace {

constexpr std::size_t kMaxConnectionId = 100;
constexpr std::size_t kMaxSecret = 16'384;
constexpr std::size_t kMaxModelId = 300;
constexpr std::size_t kMaxText = 40'000;
constexpr std::size_t kMaxInstruction = 4'000;
constexpr std::size_t kMaxSource = 16'000;
// Tighter than the three single limits together: 40,000 + 4,000 + 16,000 makes 60,000, so a
// support request can break this one while each part fits its own.
constexpr std::size_t kMaxSupportTotal = 56'000;
constexpr std::size_t kMinExcerpt = 40;

constexpr std::string_view kRequestIdPattern = "^[a-zA-Z0-9_-]{1,100}$";
// Web addresses and domain-like words. [0-9], the look-behind and \p{White_Space} stand where
// \d, \b and \s would mean one thing here and another in the page, which checks the same rule.
constexpr std::string_view kLinkPattern =
    R"re((?i)(?<![\p{L}\p{N}_])(?:[a-z][a-z0-9+.-]*://|www\.)[^\p{White_Space}<>]+|(?<![\p{L}\p{N}_])(?:[\p{L}\p{N}-]+\.)+\p{L}{2,}(?:[/?#][^\p{White_Space}<>]*)?)re";
constexpr std::string_view kTextCharacterPattern = R"re([\p{L}\p{N}])re";

constexpr std::array<std::string_view, 6> kProviders = {"openai", "anthropic", "openrouter",
                                                        "xai",    "custom",    "gateway"};
constexpr std::array<std::string_view, 6> kOperations = {"proofread", "rewrite", "summarize",
                                                         "translate", "support", "custom"};
constexpr std::array<std::string_view, 6> kSupportKinds = {"news", "article", "history", "anecdote", "joke", "social"};
// Kinds that need a source excerpt. Each must also stand in kSupportKinds, which is checked first
// and would otherwise refuse it.
constexpr std::array<std::string_view, 3> kSourcedKinds = {"news", "article", "history"};
// Serves as both name table and allow list: a row added here makes its code acceptable as
// textLanguage and targetLanguage. "auto" is no row, so it is handled apart and only for
// textLanguage.
constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kLanguages = {{
    {"tr", "Turkish"},
    {"en", "English"},
    {"nl", "Dutch"},
    {"de", "German"},
    {"fr", "French"},
    {"es", "Spanish"},
    {"it", "Italian"},
    {"pt", "Portuguese"},
    {"ar", "Arabic"},
    {"ru", "Russian"},
    {"ja", "Japanese"},
    {"ko", "Korean"},
    {"zh", "Chinese"},
}};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// Works byte by byte on UTF-8. The cast matters where char is signed: without it the bytes from
// 0x80 up would be negative, compare below 0x20, and every non-ASCII letter would count as a
// control character.
bool has_control(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

// The string member `key`, or nothing when it is absent or not a string.
std::optional<std::string_view> string_member(const boost::json::object& object, std::string_view key) {
  // The returned view points into the JSON object, so it is good only while that object lives
  // unchanged.
  const boost::json::value* member = object.if_contains(key);
  if (member == nullptr || !member->is_string()) return std::nullopt;
  return std::string_view(member->get_string());
}

bool is_language_code(std::string_view code) { return language_name(code).has_value(); }

}  // namespace

std::optional<std::string_view> language_name(std::string_view code) {
  for (const auto& [known, name] : kLanguages) {
    if (known == code) return name;
  }
  return std::nullopt;
}

bool is_blank(std::string_view text) { return platform::trim_white_space(text).empty(); }

bool is_valid_model_id(std::string_view id) {
  const std::size_t units = platform::utf16_length(id);
  if (units < 1 || units > kMaxModelId || has_control(id)) return false;
  // Goes by code points rather than bytes, so that a white space character encoded in several
  // bytes is recognised; next_code_point moves `at` forward, which is what ends the loop.
  std::size_t at = 0;
  while (at < id.size()) {
    if (platform::is_white_space(platform::next_code_point(id, at))) return false;
  }
  return true;
}

bool is_valid_model_id(const boost::json::value& value) {
  return value.is_string() && is_valid_model_id(std::string_view(value.get_string()));
}

bool is_reserved_model_id(std::string_view id) {
  const std::string lower = platform::ascii_lower(id);
  return lower == "router" || lower == "connector" || lower == "brace" || lower == "lcm";
}

bool has_source_excerpt(std::string_view source) {
  // Links go first so that their own letters don't count: 39 letters beside a long web address
  // still make 39, and the source fails.
  const std::string outside_links = cached_regex(kLinkPattern).replace_all(source, "");
  std::size_t count = 0;
  cached_regex(kTextCharacterPattern).for_each(outside_links, [&](const platform::RegexMatch&) {
    // Turns false on the 40th match, so a long source need not be counted to its end.
    return ++count < kMinExcerpt;
  });
  return count >= kMinExcerpt;
}

Result<void> validate_connection(const ResolvedConnection& connection) {
  const std::size_t id_units = platform::utf16_length(connection.id);
  if (id_units < 1 || id_units > kMaxConnectionId) return fail(kConnectionOrKeyInvalid);
  if (!one_of(kProviders, connection.provider)) return fail(kConnectionOrKeyInvalid);
  if (is_blank(connection.secret) || platform::utf16_length(connection.secret) > kMaxSecret ||
      has_control(connection.secret)) {
    return fail(kConnectionOrKeyInvalid);
  }
  // The address is built only to learn whether it can be; the value is dropped, and a failure
  // passes on endpoint_url's own sentence instead of the shared one above.
  auto address = endpoint_url(connection, "models");
  if (!address) return address.failure();
  return {};
}

Result<void> validate_generation_request(const ResolvedConnection& connection, const boost::json::value& request) {
  static const boost::json::object kNoFields;
  // A request that is no JSON object is read as one without members, so it fails at the requestId
  // check instead of needing a branch of its own.
  const boost::json::object& fields = request.is_object() ? request.get_object() : kNoFields;

  const auto request_id = string_member(fields, "requestId");
  if (!request_id || !cached_regex(kRequestIdPattern).search(*request_id)) return fail(kAiRequestInvalid);
  const auto connection_id = string_member(fields, "connectionId");
  // Ties the request to the connection that was resolved, so that text meant for one connection
  // can't go out with another's secret.
  if (!connection_id || *connection_id != connection.id) return fail(kAiRequestInvalid);
  const auto text = string_member(fields, "text");
  if (!text) return fail(kAiTextInvalid);
  const auto instruction = string_member(fields, "instruction");
  if (!instruction) return fail(kAiInstructionInvalid);

  const auto operation = string_member(fields, "operation");
  if (!operation || !one_of(kOperations, *operation)) return fail(kAiTextLimits);
  const std::size_t text_units = platform::utf16_length(*text);
  const std::size_t instruction_units = platform::utf16_length(*instruction);
  if (text_units > kMaxText || instruction_units > kMaxInstruction) return fail(kAiTextLimits);
  // A custom operation lives from its instruction and may have blank text; the other operations
  // need text and may leave the instruction blank, though the member itself must be present as a
  // string.
  if (*operation == "custom" ? is_blank(*instruction) : is_blank(*text)) return fail(kAiTextLimits);

  // Tests for presence, not for a string: an absent textLanguage passes, while a null or a number
  // is refused.
  if (fields.contains("textLanguage")) {
    const auto language = string_member(fields, "textLanguage");
    if (!language || (*language != "auto" && !is_language_code(*language))) return fail(kLanguageInvalid);
  }
  if (fields.contains("targetLanguage")) {
    const auto target = string_member(fields, "targetLanguage");
    if (*operation != "translate" || !target || !is_language_code(*target)) return fail(kLanguageInvalid);
  }

  if (*operation == "support") {
    const boost::json::value* support_member = fields.if_contains("support");
    if (support_member == nullptr || !support_member->is_object()) return fail(kSupportInvalid);
    const boost::json::object& support = support_member->get_object();
    const auto source = string_member(support, "sourceText");
    if (!source) return fail(kSupportSourceInvalid);
    const auto kind = string_member(support, "kind");
    // Unknown keys are refused inside `support`, unlike at the top level, where extra members go
    // unnoticed.
    const bool only_known_keys = std::all_of(support.begin(), support.end(), [](const auto& member) {
      return member.key() == "kind" || member.key() == "sourceText";
    });
    const std::size_t source_units = platform::utf16_length(*source);
    // `!kind` must stand before the dereference of `kind`. The sum can fail alone: text 40,000,
    // instruction 4,000 and source 12,001 give 56,001, one too many, though the source is under
    // 16,000.
    if (!only_known_keys || !kind || !one_of(kSupportKinds, *kind) || source_units > kMaxSource ||
        text_units + instruction_units + source_units > kMaxSupportTotal) {
      return fail(kSupportLimits);
    }
    if (one_of(kSourcedKinds, *kind) && !has_source_excerpt(*source)) return fail(kSupportNeedsExcerpt);
  } else if (fields.contains("support")) {
    return fail(kSupportOnlyForSupport);
  }

  // A modelId that is present must be well formed whatever the mode, so a malformed one gets this
  // sentence even in router mode.
  const boost::json::value* model_id = fields.if_contains("modelId");
  if (model_id != nullptr && !is_valid_model_id(*model_id)) return fail(kChooseModel);
  const auto mode = string_member(fields, "mode");
  if (connection.provider == "gateway") {
    if (!mode || (*mode != "router" && *mode != "connector")) return fail(kGatewayModes);
    if (*mode == "router" && model_id != nullptr) return fail(kRouterPicksModel);
  } else if (!mode || *mode != "direct") {
    return fail(kDirectModeOnly);
  }
  // `mode` is known to hold a value here, because both branches above return when it is missing.
  // That leaves connector and direct, which need a model named.
  if (*mode != "router" && model_id == nullptr) return fail(kChooseModel);
  return {};
}

}  // namespace penwise
