/*
 * Reads the suggestion and the answering model's name out of a provider's reply. Text is extracted
 * by the provider's own format and then held to common rules on blankness and length. The model
 * comes from the body or, failing that, from a routing header, and can be matched to a display
 * name in the catalogue. A reply cut off at the token limit is rejected before its text is read,
 * so partial text does not get out.
 */
#include "ai/completion_reply.h"

#include "ai/catalog_models.h"
#include "ai/endpoints.h"
#include "ai/generation_request.h"
#include "ai/json_members.h"
#include "ai/pattern_cache.h"
#include "platform/utf16.h"

namespace penwise {

namespace {

constexpr std::size_t kMaxSuggestion = 64'000;
constexpr std::size_t kMaxAlias = 160;
// The model named in the gateway's routing note.
constexpr std::string_view kRoutePattern = R"re((?:^|[,;\p{White_Space}])model=([^,;\p{White_Space}]+))re";

// Anthropic replies hold a list of content blocks; the other providers are read as a list of
// choices, of which only the first counts.
Result<std::string> protocol_text(std::string_view provider, const boost::json::object& body, bool local) {
  if (provider == "anthropic") {
    if (member_text(body, "stop_reason") == "max_tokens") return fail(kReplyCutOff);
    const boost::json::value* content = body.if_contains("content");
    if (content == nullptr || !content->is_array()) return fail(kNoTextSuggestion);
    std::string text;
    // A flag is needed because the first text block may be empty: "" and "b" give a newline
    // followed by "b", which a test for empty text would lose.
    bool first = true;
    for (const boost::json::value& block : content->get_array()) {
      // Blocks of other types are skipped. If none is left the text is empty, which
      // suggestion_text turns into a failure.
      if (!block.is_object() || member_text(block.get_object(), "type") != "text") continue;
      const boost::json::value* piece = block.get_object().if_contains("text");
      if (piece == nullptr || !piece->is_string()) continue;
      if (!first) text += '\n';
      first = false;
      text += std::string_view(piece->get_string());
    }
    return text;
  }
  const boost::json::value* choices = body.if_contains("choices");
  // The order matters: front may only be called once the value is known to be a non-empty array.
  if (choices == nullptr || !choices->is_array() || choices->get_array().empty() ||
      !choices->get_array().front().is_object()) {
    return fail(kNoTextSuggestion);
  }
  const boost::json::object& choice = choices->get_array().front().get_object();
  if (member_text(choice, "finish_reason") == "length") return fail(local ? kLocalReplyCutOff : kReplyCutOff);
  const boost::json::value* message = choice.if_contains("message");
  // Missing and mistyped messages both end as a null pointer here, so one test below covers them
  // along with absent content.
  const boost::json::value* content =
      message != nullptr && message->is_object() ? message->get_object().if_contains("content") : nullptr;
  if (content == nullptr || !content->is_string()) return fail(kNoTextSuggestion);
  return std::string(content->get_string());
}

// Reserved ids are refused although they are well formed, so they are not reported as the model
// that answered.
bool is_model_name(std::string_view name) { return is_valid_model_id(name) && !is_reserved_model_id(name); }

}  // namespace

Result<std::string> suggestion_text(std::string_view provider, const boost::json::object& body, bool local) {
  Result<std::string> text = protocol_text(provider, body, local);
  if (!text) return text;
  // Blankness is only tested; the text is returned with its surrounding white space intact.
  if (is_blank(*text)) return fail(kNoTextSuggestion);
  if (platform::utf16_length(*text) > kMaxSuggestion) return fail(kSuggestionTooLong);
  return text;
}

// The body has priority, but a name there that is missing or not acceptable leads on to the header
// instead of failing.
std::optional<std::string> answering_model(const boost::json::object& body, const platform::HttpHeaders& headers) {
  if (const boost::json::value* model = body.if_contains("model");
      model != nullptr && model->is_string() && is_model_name(model->get_string())) {
    return std::string(model->get_string());
  }
  const auto route = platform::find_header(headers, "x-morvane-route");
  if (!route || !header_text(*route)) return std::nullopt;
  // For "tier=a; model=gpt-x, cached" the group holds "gpt-x". A separator or the start must
  // precede the key, so "xmodel=gpt-x" does not match.
  const auto found = cached_regex(kRoutePattern).find(*route);
  if (!found || !found->groups[1] || !is_model_name(*found->groups[1])) return std::nullopt;
  return std::string(*found->groups[1]);
}

std::optional<std::string> model_alias(const boost::json::object& catalog, std::string_view model) {
  const boost::json::value* models = catalog.if_contains("models");
  if (models == nullptr || !models->is_array()) return std::nullopt;
  for (const boost::json::value& entry : models->get_array()) {
    // The search stops at the first entry with this id, which is enough because the catalogue
    // keeps one entry per id.
    if (!entry.is_object() || member_text(entry.get_object(), "id") != model) continue;
    const auto alias = display_label(entry.get_object().if_contains("name"), kMaxAlias);
    // Entries without a label carry their id as name, so an equal name adds nothing. Catalogue
    // names may have 300 units, but those over 160 give no alias.
    if (!alias || *alias == model) return std::nullopt;
    return std::string(*alias);
  }
  return std::nullopt;
}

}  // namespace penwise
