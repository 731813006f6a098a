#pragma once

// The page's AI commands: `generate` runs one writing operation against the chosen connection,
// `list_models` loads a connection's model catalogue, `cancel_ai` stops the running generation.
// A generation admits, resolves its connection, validates, registers, re-loads the catalogue and
// completes within one time budget, and follows a failed gateway request up with what is known
// of its charge; every path releases its registry entry first and its generation slot last, so
// that the close handshake sees the generation run until it has wholly unwound.

#include "ai/ai.h"
#include "ai/provider_context.h"
#include "base/result.h"
#include "base/runtime.h"
#include "storage/settings.h"

#include <boost/json/value.hpp>

#include <memory>
#include <string>
#include <string_view>

namespace penwise {

inline constexpr std::string_view kRequestIdInvalid = "İstek kimliği geçersiz.";
inline constexpr std::string_view kCancelledBeforeStart = "AI isteği iptal edildi. Üretim başlatılmadı.";
inline constexpr std::string_view kCatalogReloadTimeout =
    "Model kataloğu yüklenirken API isteği zaman aşımına uğradı. Metin üretimi başlatılmadı.";
inline constexpr std::string_view kGenerationBudgetSpent = "Model kataloğu yüklenirken API isteği zaman aşımına uğradı.";
inline constexpr std::string_view kCompletionTimeout =
    "API isteği zaman aşımına uğradı. Metin değiştirilmedi; sağlayıcıda işlem sürüyor olabilir.";
inline constexpr std::string_view kLocalCompletionTimeout =
    "Yerel Ollama modeli zamanında yanıt vermedi. Daha kısa bir bölüm veya farklı bir yerel model seçin.";
inline constexpr std::string_view kCatalogInvalid = "Model kataloğu geçersiz.";
inline constexpr std::string_view kModelWithdrawn =
    "Seçilen model artık katalogda kullanılabilir değil. Model listesini yenileyin.";

// 1 to 100 of the ASCII letters, digits, "_" and "-".
bool is_ai_request_id(std::string_view id);

// The exchanges' context of this AI state: its registry, local runtime port, limits and clock.
ProviderContext provider_context(const AiBackend& ai);

// The connection with its secret, resolved on the blocking pool under the settings mutex; a job
// that fails or is lost answers the unavailable sentence.
base::Task<Result<ResolvedConnection>> blocking_resolve_connection(base::Runtime& runtime,
                                                                   std::shared_ptr<SharedSettingsStore> settings,
                                                                   std::string connection_id);

// The `GenerationResult` of one generation, or its sentence.
base::Task<Result<boost::json::value>> ai_generate_flow(base::Runtime& runtime, AiBackend ai,
                                                        boost::json::value request);

// The commands; each answers its envelope.
base::Task<Result<boost::json::value>> generate(base::Runtime& runtime, AiBackend ai, boost::json::value request);
base::Task<Result<boost::json::value>> list_models(base::Runtime& runtime, AiBackend ai, std::string connection_id);
base::Task<Result<boost::json::value>> cancel_ai(AiBackend ai, std::string request_id);

}  // namespace penwise
