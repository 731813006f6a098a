#pragma once

// The user's browser during a Google sign-in: an opener that records the address it is given and
// then, on a thread of its own, plays a script against the program's loopback listener the way a
// browser and Google's consent page would (the redirect with a code or an error, a request for the
// site icon, a connection that never speaks, ...).

#include "platform/opener.h"
#include "platform/url.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace penwise::testing {

// The authorisation request as the program opened it.
struct AuthorizationVisit {
  std::string address;
  platform::FormPairs query;  // in order

  // The first value of the parameter, or "".
  std::string value(std::string_view name) const;
  // The port of the loopback redirect address.
  std::uint16_t port() const;
};

// Sends `request` to 127.0.0.1:`port` (with `pause` between single bytes when it is set) and
// answers everything the listener sent back before it closed the connection; "" when the
// connection failed.
std::string loopback_exchange(std::uint16_t port, std::string_view request,
                              std::optional<std::chrono::milliseconds> pause = std::nullopt);

// "GET /oauth/callback?{query} HTTP/1.1" with a browser's usual head.
std::string callback_request(std::string_view query, std::string_view method = "GET",
                             std::string_view version = "HTTP/1.1");

class LoopbackBrowser final : public platform::Opener {
 public:
  using Script = std::function<void(const AuthorizationVisit&)>;
  // `opens` false: the opener fails and nothing is played.
  explicit LoopbackBrowser(Script script, bool opens = true);
  ~LoopbackBrowser() override;
  LoopbackBrowser(const LoopbackBrowser&) = delete;
  LoopbackBrowser& operator=(const LoopbackBrowser&) = delete;

  bool open(const std::string& address) override;

  std::vector<AuthorizationVisit> visits() const;
  // Waits for every script started so far to end.
  void finish();

 private:
  Script script_;
  bool opens_;
  mutable std::mutex mutex_;
  std::vector<AuthorizationVisit> visits_;
  std::vector<std::thread> players_;
};

}  // namespace penwise::testing
