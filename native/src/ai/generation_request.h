#pragma once

// The generation request as the page sends it, and the checks the back end runs on it and on the
// connection it names before anything goes out: every check has its own sentence, and the length
// limits count UTF-16 code units, the unit the page counts in.

#include "base/result.h"
#include "storage/settings.h"

#include <boost/json/value.hpp>

#include <optional>
#include <string_view>

namespace penwise {

inline constexpr std::string_view kConnectionOrKeyInvalid =
    "Bağlantı veya API anahtarı geçerli değil. Profil ayarlarını kontrol edin.";
inline constexpr std::string_view kAiRequestInvalid = "AI isteği geçerli değil.";
inline constexpr std::string_view kAiTextInvalid = "AI metni geçerli değil.";
inline constexpr std::string_view kAiInstructionInvalid = "AI talimatı geçerli değil.";
inline constexpr std::string_view kAiTextLimits =
    "AI için bir metin seçin; metin en fazla 40.000, talimat en fazla 4.000 karakter olabilir.";
inline constexpr std::string_view kLanguageInvalid = "Metin veya çeviri dili geçerli değil.";
inline constexpr std::string_view kSupportInvalid = "Destek türü veya kaynak alanı geçerli değil.";
inline constexpr std::string_view kSupportSourceInvalid = "Destek kaynağı geçerli değil.";
inline constexpr std::string_view kSupportLimits = "Destek türü, kaynak veya toplam metin sınırı geçerli değil.";
inline constexpr std::string_view kSupportNeedsExcerpt =
    "Bu destek türü için en az 40 harf veya rakam içeren kaynak bölümü ekle. Yalnızca bağlantı yeterli değil; "
    "bağlantılar açılmaz.";
inline constexpr std::string_view kSupportOnlyForSupport = "Kaynak yalnızca Destekle işleminde kullanılabilir.";
inline constexpr std::string_view kChooseModel = "Katalogdan bir model seçin.";
inline constexpr std::string_view kGatewayModes = "Bu Gateway bağlantısı Router ve Connector modlarını destekler.";
inline constexpr std::string_view kRouterPicksModel = "Router modelini Gateway otomatik seçer.";
inline constexpr std::string_view kDirectModeOnly = "Bu bağlantıda yalnızca doğrudan model seçimi kullanılabilir.";

// The connection a generation or a catalogue load is about to use: its id, provider, secret and
// base address.
Result<void> validate_connection(const ResolvedConnection& connection);

// The request against its resolved connection, checks in a fixed order, the first failure's
// sentence. Nothing is sent and nothing is registered before it passes.
Result<void> validate_generation_request(const ResolvedConnection& connection, const boost::json::value& request);

// A string of 1 to 300 code units without control characters or white space.
bool is_valid_model_id(const boost::json::value& value);
bool is_valid_model_id(std::string_view id);
// "router", "connector", "brace" and "lcm" in any ASCII letter case: the gateway's routing words.
bool is_reserved_model_id(std::string_view id);

// The English name of a two-letter language code of the table, matched exactly.
std::optional<std::string_view> language_name(std::string_view code);

// True when the source holds at least 40 letters or digits once every web address and
// domain-like word is taken out. The page applies the same rule.
bool has_source_excerpt(std::string_view source);

// `text` is empty once the White_Space characters at both ends are taken off.
bool is_blank(std::string_view text);

}  // namespace penwise
