// The maker account's replies: the bodies of the device sign-in's start and token steps and of the
// password login (one record read for both), the checks that turn them into a pending sign-in or
// a session, and the Retry-After hint with the polling back-off it feeds. A refusal is the reply
// sentence; an accepted reply written again with exactly its values reads back the same, and with
// a key given twice is refused; the back-off never shrinks and never passes its bounds.
// Input: one selector byte, then the body, or header lines for the hint.

#include "ai/account_client.h"
#include "fuzz_support.h"
#include "platform/http_client.h"
#include "storage/settings.h"

#include <boost/json/serialize.hpp>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using namespace penwise;
using fuzz::require;
using namespace std::chrono_literals;

// The object's text with one more member at its end.
std::string with_member(std::string text, std::string_view member) {
  text.pop_back();
  return text + "," + std::string(member) + "}";
}

void check_started(std::string_view body) {
  const auto started = parse_started(body);
  if (!started) {
    require(started.error() == kMakerReplyInvalid);
    return;
  }
  const std::string written = boost::json::serialize(boost::json::object{{"device_code", started->device_code},
                                                                    {"user_code", started->user_code},
                                                                    {"expires_in", started->expires_in},
                                                                    {"interval", started->interval}});
  const auto again = parse_started(written);
  require(again && again->device_code == started->device_code && again->user_code == started->user_code &&
          again->expires_in == started->expires_in && again->interval == started->interval);
  require(parse_started(with_member(written, "\"interval\":5")).error() == kMakerReplyInvalid);

  const auto now = std::chrono::steady_clock::time_point(1'000'000s);
  const auto pending = begin_pending_sign_in(*started, now);
  if (!pending) {
    require(pending.error() == kMakerReplyInvalid);
    return;
  }
  require(pending->user_code.size() == 9 && pending->device_code.size() == 43);
  require(pending->expires_in >= 30 && pending->expires_in <= 600 && pending->interval >= 5 && pending->interval <= 30);
  require(pending->expires_at - now == std::chrono::seconds(pending->expires_in));
  require(pending->next_poll_at - now == pending->poll_interval &&
          pending->poll_interval == std::chrono::seconds(pending->interval));
}

void check_token(std::string_view body) {
  const auto token = parse_token_response(body);
  if (!token) {
    require(token.error() == kMakerReplyInvalid);
    return;
  }
  const std::int64_t now = 1'760'000'000;
  const auto grant = check_token_response(*token, now);
  if (!*token) {
    require(parse_token_response(R"({"status":"pending"})").value() == std::nullopt);
    require(grant.error() == kMakerReplyInvalid);
    return;
  }
  const ApprovedToken& approved = **token;
  const std::string written = boost::json::serialize(boost::json::object{{"status", "approved"},
                                                                    {"access_token", approved.access_token},
                                                                    {"email", approved.email},
                                                                    {"expires_in", approved.expires_in}});
  const auto again = parse_token_response(written);
  require(again && *again && (*again)->access_token == approved.access_token && (*again)->email == approved.email &&
          (*again)->expires_in == approved.expires_in);
  require(parse_token_response(with_member(written, "\"email\":\"x\"")).error() == kMakerReplyInvalid);
  if (!grant) {
    require(grant.error() == kMakerReplyInvalid);
    return;
  }
  require(is_session_token(grant->access_token) && grant->email == approved.email);
  require(grant->expires_at - now >= 1 && grant->expires_at - now <= 2'592'000);
}

void check_retry_after(std::string_view text, std::uint8_t selector) {
  const auto hint = retry_after_seconds(platform::find_header(fuzz::header_lines(text), "Retry-After"));
  if (hint) require(retry_after_seconds(std::to_string(*hint)) == hint);

  const auto now = std::chrono::steady_clock::time_point(5'000s);
  PendingSignIn sign_in;
  sign_in.poll_interval = std::chrono::seconds(5 + (selector >> 2) % 116);
  const auto before = sign_in.poll_interval;
  schedule_next_poll(sign_in, hint, now);
  require(sign_in.poll_interval >= before && sign_in.poll_interval <= std::max(before, std::chrono::seconds(120)));
  require(sign_in.poll_interval >= std::min(before + 5s, std::max(before, 60s)));
  require(sign_in.next_poll_at == now + sign_in.poll_interval);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t selector = data[0];
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (selector & 3) {
    case 0:
      check_started(body);
      break;
    case 1:
      check_token(body);
      break;
    case 2:
      check_retry_after(body, selector);
      break;
    default: {
      // A body that ran over the cap, or broke off, after a 2xx head.
      const bool over = (selector & 4) != 0;
      const auto read = read_auth_reply(platform::HttpResult(platform::HttpError(
          over ? platform::HttpErrorKind::cap_exceeded : platform::HttpErrorKind::transfer_failed, 200)));
      require(read.error() == (over ? kMakerReplyInvalid : kMakerUnreachable));
      require(read_auth_reply(platform::HttpResult(platform::HttpReply{200, {}, std::string(body)})).value() == body);
    }
  }
  return 0;
}
