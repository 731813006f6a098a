#pragma once

// The maker session on this computer: the token in the keyring under a fresh reference, and
// "morvane-account.json" naming the address, the expiry and that reference. `store_session` writes
// them in an order that never lets the file name an entry that does not hold the token, and never
// for an attempt that was cancelled meanwhile. The blocking jobs below are how the account commands
// reach the settings store.

#include "ai/account_client.h"
#include "ai/ai.h"
#include "base/result.h"
#include "base/runtime.h"
#include "storage/settings.h"

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace penwise {

inline constexpr std::string_view kSessionReplyUnacceptable = "Morvane oturum yanıtı geçersiz.";
inline constexpr std::string_view kSignInCancelled = "Morvane giriş isteği iptal edildi.";

struct StoredSession {
  SettingsView view;
  // The token of the session that a damaged account file named, when one could still be made out:
  // its entry is gone now, and the caller revokes it at the maker, since nothing names it any more.
  std::optional<std::string> abandoned_token;
};

// Under the settings store mutex: checks the grant again, keyring write and read-back, the epoch
// check against `generation`, the atomic file write (read back where it reports a failure), then
// the previous session's entry deleted. Answers the new view.
Result<StoredSession> store_session(SettingsStore& store, const SessionGrant& grant,
                                    const std::atomic<std::uint64_t>& epoch, std::uint64_t generation);

// Each job runs once on the blocking pool under the settings store mutex; a broken mutex or a job
// that cannot deliver gives "AI işlemi tamamlanamadı. Bağlantı ayarlarını kontrol edin.".
base::Task<Result<bool>> blocking_has_active_account(base::Runtime& runtime, const AiBackend& ai);
base::Task<Result<std::optional<std::string>>> blocking_read_session_token(base::Runtime& runtime, const AiBackend& ai);
// These two hold the settings change until they end, and cancel running AI work after the store
// operation whatever its outcome.
base::Task<Result<SettingsView>> blocking_forget_account(base::Runtime& runtime, const AiBackend& ai,
                                                         SettingsChangeGuard change);
base::Task<Result<StoredSession>> blocking_store_session(base::Runtime& runtime, const AiBackend& ai,
                                                         SettingsChangeGuard change, SessionGrant grant,
                                                         std::uint64_t generation);

}  // namespace penwise
