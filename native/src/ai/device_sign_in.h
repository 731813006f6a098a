#pragma once

// Device sign-in: the maker's service gives a short user code, the connect page opens in the
// user's browser, the user types the code there and approves, and the page polls until the
// approval arrives; the back end decides by its own schedule when a poll really reaches the
// service. Every attempt remembers the maker-session epoch it set and finishes only while the
// epoch still holds that value; an approval that arrives too late is revoked, never stored.

#include "ai/ai.h"
#include "base/result.h"
#include "base/runtime.h"

#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace penwise {

inline constexpr std::string_view kSignOutBeforeNewAccount =
    "Yeni bir hesap bağlamadan önce bu cihazdaki oturumu kapat.";

// Shows the maker's page at `path` (the connect or the pricing page; neither carries a code) in the
// user's browser: the opener's sentence when it fails, `job_failure` when the job cannot run.
base::Task<Result<void>> open_maker_page(base::Runtime& runtime, const AiBackend& ai, std::string_view path,
                                         std::string_view job_failure);

// The commands after the window guard; each answers the reply envelope.
// {code, intervalSeconds, expiresIn}
base::Task<Result<boost::json::value>> start_morvane_sign_in(base::Runtime& runtime, const AiBackend& ai);
// {status: "pending" | "expired"} or {status: "connected", settings}
base::Task<Result<boost::json::value>> poll_morvane_sign_in(base::Runtime& runtime, const AiBackend& ai);
// null; allowed while the window closes.
base::Task<Result<boost::json::value>> cancel_morvane_sign_in(const AiBackend& ai);

// Admits a new session attempt while no unexpired account is stored: drops the waiting device
// sign-in of `slot` and raises the maker-session epoch; the new value is the attempt's generation.
base::Task<Result<std::uint64_t>> admit_new_session(base::Runtime& runtime, const AiBackend& ai,
                                                    std::optional<PendingAttempt>& slot);

// Revokes a token that will not be kept, ignoring the outcome.
base::Task<void> abandon_token(const AiBackend& ai, std::string token);

}  // namespace penwise
