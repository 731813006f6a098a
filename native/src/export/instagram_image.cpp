/*
 * Saves a card image in three steps: the call's arguments become a request, the name and bytes are
 * checked, and only then does the request go to the shared export path with a save panel. A failed
 * check ends the command before that panel is handed on.
 */
#include "export/instagram_image.h"

#include "platform/text.h"

#include <utility>

namespace penwise {

namespace {

namespace json = boost::json;

constexpr std::size_t kMaxSuggestedNameCharacters = 200;
constexpr std::size_t kImageStemCharacters = 55;

}  // namespace

Result<std::tuple<InstagramImageSaveRequest>> instagram_image_save_arguments(shell::Invocation& call) {
  auto decoded = export_bytes_argument(call);
  if (!decoded) return decoded.failure();
  auto name = call.arg<std::string>("suggestedName");
  if (!name) return name.failure();
  return std::tuple<InstagramImageSaveRequest>{InstagramImageSaveRequest{std::move(decoded).value(), std::move(name).value()}};
}

std::string instagram_image_file_name(std::string_view suggested_name) {
  // Trimming comes first, so dots behind leading white space go too: "  ..kart" becomes "kart".
  std::string_view name = platform::trim_white_space(suggested_name);
  while (name.starts_with('.')) name.remove_prefix(1);
  const std::string stem = default_file_name(name);
  // Only the stem is cut, so the suffix and its extension survive a long name.
  return std::string(platform::first_code_points(stem, kImageStemCharacters)) + " - Instagram.jpg";
}

base::Task<Result<json::value>> save_instagram_image(DocumentCommandContext context, InstagramImageSaveRequest request) {
  // A 200-code-point prefix shorter than the name means the name is too long; "ş" counts once
  // despite its two bytes.
  if (platform::first_code_points(request.suggested_name, kMaxSuggestedNameCharacters).size() !=
      request.suggested_name.size()) {
    co_return fail(kInvalidInstagramImageName);
  }
  if (auto valid = check_instagram_jpeg(request.bytes); !valid) co_return valid.failure();
  shell::SavePanel panel{"Instagram görselini kaydet", {"JPEG görseli", {"jpg", "jpeg"}},
                         instagram_image_file_name(request.suggested_name)};
  auto saving = save_export(std::move(context), std::move(panel), std::move(request.bytes), save_instagram_image_file);
  co_return co_await std::move(saving);
}

}  // namespace penwise
