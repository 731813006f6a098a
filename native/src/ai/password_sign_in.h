#pragma once

// The other account commands: sign-in with the account's e-mail address and password, sign-out
// (revoke at the maker first, forget on this computer second, so that an offline sign-out leaves
// the session whole), and the page where Plinks are bought.

#include "ai/ai.h"
#include "base/result.h"
#include "base/runtime.h"
#include "platform/json_record.h"

#include <boost/json/value.hpp>

#include <string>

namespace penwise {

inline constexpr std::string_view kCredentialsInvalid = "Geçerli bir e-posta ve parola gir.";
inline constexpr std::string_view kLoginRefused =
    "Giriş doğrulanamadı. E-posta ve parolanı kontrol et ya da tarayıcıdan hesabı bağla.";
inline constexpr std::string_view kPasswordLoginUnavailable =
    "Penwise’ta parolayla giriş henüz kullanılamıyor. Web’den bağlanabilirsin.";
inline constexpr std::string_view kTooManyLogins = "Çok fazla giriş denemesi yapıldı. Biraz bekleyip tekrar dene.";

struct PasswordCredentials {
  std::string email;
  std::string password;
  static constexpr auto json_fields() {
    return json::fields(json::field("email", &PasswordCredentials::email),
                        json::field("password", &PasswordCredentials::password));
  }
};

// An object of exactly the strings `email` and `password`: the address trimmed, at most 254 bytes
// and a valid address; the password as given, 1 to 1,024 bytes.
Result<PasswordCredentials> check_password_credentials(const boost::json::value& credentials);

// The commands after the window guard; each answers the reply envelope.
base::Task<Result<boost::json::value>> sign_in_morvane_with_password(base::Runtime& runtime, const AiBackend& ai,
                                                                     boost::json::value credentials);
base::Task<Result<boost::json::value>> sign_out_morvane(base::Runtime& runtime, const AiBackend& ai);
base::Task<Result<boost::json::value>> open_plinks_pricing(base::Runtime& runtime, const AiBackend& ai);

}  // namespace penwise
