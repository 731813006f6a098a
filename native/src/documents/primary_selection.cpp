#include "documents/primary_selection.h"

#include "base/signal.h"
#include "platform/utf16.h"
#include "shell/main_thread.h"

#include <boost/json/object.hpp>
#include <unicode/ustring.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace penwise {

namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LittleMark = "\xFF\xFE";
constexpr std::string_view kUtf16BigMark = "\xFE\xFF";

std::optional<std::string> utf8_or_none(std::string_view bytes) {
  if (!platform::is_valid_utf8(bytes)) return std::nullopt;
  return std::string(bytes);
}

// UTF-16 after its mark, or none when a unit is cut off or a surrogate is unpaired.
std::optional<std::string> from_utf16(std::string_view bytes, bool little_endian) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  std::vector<UChar> units(bytes.size() / 2);
  for (std::size_t i = 0; i < units.size(); ++i) {
    const auto first = static_cast<unsigned char>(bytes[2 * i]);
    const auto second = static_cast<unsigned char>(bytes[2 * i + 1]);
    units[i] = static_cast<UChar>(little_endian ? (second << 8 | first) : (first << 8 | second));
  }
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strToUTF8(nullptr, 0, &length, units.data(), static_cast<int32_t>(units.size()), &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::nullopt;
  std::string text(static_cast<std::size_t>(length), '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8(text.data(), length, nullptr, units.data(), static_cast<int32_t>(units.size()), &status);
  if (U_FAILURE(status)) return std::nullopt;
  return text;
}

// Markup's text by its first bytes, as XML tells its encoding: a mark, or else a first character
// below U+0100 written in UTF-16, a NUL beside it, which no text of markup holds.
std::optional<std::string> decoded_markup(std::string_view bytes) {
  if (bytes.starts_with(kUtf8Mark)) return utf8_or_none(bytes.substr(kUtf8Mark.size()));
  if (bytes.starts_with(kUtf16LittleMark)) return from_utf16(bytes.substr(kUtf16LittleMark.size()), true);
  if (bytes.starts_with(kUtf16BigMark)) return from_utf16(bytes.substr(kUtf16BigMark.size()), false);
  if (bytes.size() >= 2 && bytes[0] != '\0' && bytes[1] == '\0') return from_utf16(bytes, true);
  if (bytes.size() >= 2 && bytes[0] == '\0' && bytes[1] != '\0') return from_utf16(bytes, false);
  return utf8_or_none(bytes);
}

// Markup that still holds a NUL, past the ones that end a C string, was written in another
// encoding (UTF-16 beginning above U+00FF, UTF-32): it is no text, and the owner's plain text is
// taken instead.
std::optional<std::string> markup_text(std::string_view bytes) {
  auto text = decoded_markup(bytes);
  if (!text) return std::nullopt;
  text->erase(text->find_last_not_of('\0') + 1);
  if (text->find('\0') != std::string::npos) return std::nullopt;
  return text;
}

boost::json::value text_or_null(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  return boost::json::value(*text);
}

}  // namespace

boost::json::value primary_selection_reply(const shell::PrimarySelection& selection) {
  const auto html = selection.html ? markup_text(*selection.html) : std::nullopt;
  const auto text = selection.text ? utf8_or_none(*selection.text) : std::nullopt;
  const bool left = selection.too_large || selection.late;
  return boost::json::object{{"own", selection.own},
                             {"tooLarge", selection.too_large},
                             {"late", selection.late},
                             {"unreadable", selection.owned && !left && !html && !text},
                             {"html", text_or_null(html)},
                             {"text", text_or_null(text)}};
}

shell::PrimaryReadBounds primary_read_bounds(std::uint64_t within_ms) {
  const auto within = std::chrono::milliseconds(std::min(within_ms, kLongestPrimaryReadMs));
  return {kMaxPrimaryMarkupBytes, kMaxPrimaryTextBytes, within};
}

base::Task<Result<boost::json::value>> read_primary_selection(shell::App& app, std::uint64_t within_ms) {
  auto [sender, receiver] = base::make_one_shot<shell::PrimarySelection>();
  const auto bounds = primary_read_bounds(within_ms);
  app.main_thread().post([bounds, answer = std::make_shared<base::OneShotSender<shell::PrimarySelection>>(std::move(sender))] {
    shell::request_primary_selection(bounds, std::move(*answer));
  });
  auto receiving = receiver.receive();
  co_return primary_selection_reply((co_await std::move(receiving)).value_or(shell::PrimarySelection{}));
}

}  // namespace penwise
