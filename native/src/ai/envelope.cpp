/*
 * Wraps a command's result into the reply object for the page and measures how large a command's
 * argument is as JSON. Failure sentences pass a check first, and one that is not fit to show gives
 * way to a general sentence.
 */
#include "ai/envelope.h"

#include "ai/ai.h"
#include "platform/text.h"
#include "platform/utf16.h"

#include <boost/json/object.hpp>
#include <boost/json/serializer.hpp>

namespace penwise {

namespace {

constexpr std::size_t kMaxMessage = 600;

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// 1 to 600 Unicode scalar values, none of them a C0 or C1 control character.
bool is_showable(std::string_view message) {
  // UTF-8 is validated before the loop decodes it code point by code point; a letter such as "ç"
  // counts once, and the 601st refuses the message.
  if (message.empty() || !platform::is_valid_utf8(message)) return false;
  std::size_t at = 0;
  std::size_t count = 0;
  while (at < message.size()) {
    if (is_control(platform::next_code_point(message, at)) || ++count > kMaxMessage) return false;
  }
  return true;
}

boost::json::value failure(std::string_view message) {
  return boost::json::object{
      {"ok", false}, {"error", boost::json::object{{"message", is_showable(message) ? message : kAiUnavailable}}}};
}

}  // namespace

boost::json::value envelope_result(const Result<boost::json::value>& result) {
  if (!result) return failure(result.error());
  return boost::json::object{{"ok", true}, {"value", result.value()}};
}

boost::json::value envelope_result(const Result<void>& result) {
  if (!result) return failure(result.error());
  return boost::json::object{{"ok", true}, {"value", nullptr}};
}

// Only counts the text, chunk by chunk, and stops once over; exactly `limit` bytes still pass.
Result<void> check_request_size(const boost::json::value& value, std::size_t limit) {
  boost::json::serializer writer;
  writer.reset(&value);
  std::size_t length = 0;
  char buffer[4096];
  while (!writer.done()) {
    length += writer.read(buffer, sizeof buffer).size();
    if (length > limit) return fail(kRequestTooLarge);
  }
  return {};
}

}  // namespace penwise
