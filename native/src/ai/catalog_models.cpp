/*
 * Turns raw provider entries into uniform catalogue entries and drops those that are not chat
 * models. Each entry is checked by id, declared type, output modalities and name patterns, then
 * labelled and marked available or not. Provider text goes through one label check before it is
 * shown. Missing optional fields count in a model's favour: it is dropped or marked unavailable
 * only on an explicit sign or by the caller's id set.
 */
#include "ai/catalog_models.h"

#include "ai/generation_request.h"
#include "ai/pattern_cache.h"
#include "platform/text.h"
#include "platform/utf16.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

namespace penwise {

namespace {

constexpr std::size_t kMaxLabel = 300;

// Image, transcription, video, computer-use and deep-research models.
constexpr std::string_view kExcludedFamilies =
    R"re((?i)^(?:openrouter/)?(?:openai/)?(?:gpt-image(?:-|$)|chatgpt-image(?:-|$)|gpt-(?:4o-(?:mini-)?transcribe|transcribe|live-transcribe)(?:-|$)|sora(?:-|$)|computer-use(?:-|$)|(?:o3|o4-mini)-deep-research(?:-|$)))re";
// Embedding, speech, image, moderation and realtime families.
constexpr std::string_view kExcludedWords =
    R"re((?i)(?:^|[/_-])(?:embedding|embeddings|whisper|tts|dall-e|moderation|realtime)(?:[/_-]|$))re";

// The value must already be known to be an array, since get_array does not convert or report a
// mismatch. An empty array gives false.
bool array_holds_text(const boost::json::value& array, std::string_view text) {
  return std::any_of(array.get_array().begin(), array.get_array().end(), [&](const boost::json::value& element) {
    return element.is_string() && element.get_string() == text;
  });
}

std::optional<boost::json::object> catalog_entry(const boost::json::value& raw,
                                                 const std::unordered_set<std::string>* available_ids) {
  if (!raw.is_object()) return std::nullopt;
  const boost::json::object& fields = raw.get_object();
  const boost::json::value* id_value = fields.if_contains("id");
  if (id_value == nullptr || !is_valid_model_id(*id_value)) return std::nullopt;
  const std::string_view id = id_value->get_string();
  if (is_reserved_model_id(id)) return std::nullopt;
  // A model is dropped only when its type is a string other than "chat"; an absent type passes.
  if (const boost::json::value* type = fields.if_contains("model_type");
      type != nullptr && type->is_string() && type->get_string() != "chat") {
    return std::nullopt;
  }
  if (const boost::json::value* architecture = fields.if_contains("architecture");
      architecture != nullptr && architecture->is_object()) {
    const boost::json::value* modalities = architecture->get_object().if_contains("output_modalities");
    // A missing modality list passes, but an empty one drops the model because it does not contain
    // "text".
    if (modalities != nullptr && modalities->is_array() && !array_holds_text(*modalities, "text")) return std::nullopt;
  }
  // The first pattern is anchored at the start and catches "openai/gpt-image-1"; the second needs
  // a whole word between separators, so it catches "text-embedding-3-small" but not "whisperer".
  if (cached_regex(kExcludedFamilies).search(id) || cached_regex(kExcludedWords).search(id)) return std::nullopt;

  // A "name" that is present but unusable does not fall back to "display_name"; the label then
  // becomes the id.
  const boost::json::value* name_member =
      fields.contains("name") ? fields.if_contains("name") : fields.if_contains("display_name");
  const std::string_view name = display_label(name_member, kMaxLabel).value_or(id);

  bool available = true;
  // An explicit false wins. Otherwise "deprecated" decides, so a model marked both available and
  // deprecated ends up unavailable.
  if (const boost::json::value* flag = fields.if_contains("available");
      flag != nullptr && flag->is_bool() && !flag->get_bool()) {
    available = false;
  } else if (const boost::json::value* deprecated = fields.if_contains("deprecated");
             deprecated != nullptr && deprecated->is_bool()) {
    available = !deprecated->get_bool();
  }
  // The id set can only take availability away; being in it does not revive a model ruled out
  // above.
  if (available_ids != nullptr && !available_ids->contains(std::string(id))) available = false;

  boost::json::object entry{{"id", id}, {"name", name}, {"available", available}};
  if (!available)
    entry["description"] =
        display_label(fields.if_contains("unavailable_reason"), kMaxLabel).value_or(kModelUnavailable);
  return entry;
}

}  // namespace

// The result is a view into the given value, so that value must outlive it.
std::optional<std::string_view> display_label(const boost::json::value* value, std::size_t max_units) {
  if (value == nullptr || !value->is_string()) return std::nullopt;
  const std::string_view text = platform::trim_white_space(value->get_string());
  // Length is measured after trimming and in UTF-16 units, so a character outside the basic plane
  // counts as two.
  if (text.empty() || platform::utf16_length(text) > max_units) return std::nullopt;
  const bool control = std::any_of(text.begin(), text.end(), [](char c) {
    // Where char is signed, the bytes of non-ASCII UTF-8 text are negative and would pass as
    // control characters without this cast.
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
  if (control) return std::nullopt;
  return text;
}

boost::json::array collect_catalog_models(const boost::json::array& entries,
                                          const std::unordered_set<std::string>* available_ids) {
  boost::json::array models;
  std::unordered_map<std::string, std::size_t> positions;
  for (const boost::json::value& raw : entries) {
    std::optional<boost::json::object> entry = catalog_entry(raw, available_ids);
    if (!entry) continue;
    std::string id(entry->at("id").get_string());
    // The size before the append is the index the new entry will get. For a known id try_emplace
    // leaves the stored index alone, so A, B, A gives the second A followed by B. A later
    // duplicate that fails the filter is skipped and the earlier entry stays.
    const auto [found, inserted] = positions.try_emplace(std::move(id), models.size());
    if (inserted) {
      models.emplace_back(std::move(*entry));
    } else {
      models[found->second] = std::move(*entry);
    }
  }
  return models;
}

}  // namespace penwise
