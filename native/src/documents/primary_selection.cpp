#include "documents/primary_selection.h"

#include "base/signal.h"
#include "platform/utf16.h"
#include "shell/main_thread.h"

#include <boost/json/object.hpp>
#include <unicode/ustring.h>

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

std::optional<std::string> markup_text(std::string_view bytes) {
  if (bytes.starts_with(kUtf8Mark)) return utf8_or_none(bytes.substr(kUtf8Mark.size()));
  if (bytes.starts_with(kUtf16LittleMark)) return from_utf16(bytes.substr(kUtf16LittleMark.size()), true);
  if (bytes.starts_with(kUtf16BigMark)) return from_utf16(bytes.substr(kUtf16BigMark.size()), false);
  return utf8_or_none(bytes);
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

base::Task<Result<boost::json::value>> read_primary_selection(shell::App& app, std::uint64_t within_ms) {
  auto [sender, receiver] = base::make_one_shot<shell::PrimarySelection>();
  const shell::PrimaryReadBounds bounds{kMaxPrimaryMarkupBytes, kMaxPrimaryTextBytes, std::chrono::milliseconds(within_ms)};
  app.main_thread().post([bounds, answer = std::make_shared<base::OneShotSender<shell::PrimarySelection>>(std::move(sender))] {
    shell::request_primary_selection(bounds, std::move(*answer));
  });
  auto receiving = receiver.receive();
  co_return primary_selection_reply((co_await std::move(receiving)).value_or(shell::PrimarySelection{}));
}

}  // namespace penwise
