#pragma once

// The network half of one AI writing operation: one non-streaming chat completion for a
// validated request, sent to the connection's provider or the maker's gateway, its reply read and
// checked, the model that answered named, and the `GenerationResult` built. Nothing is retried;
// every failure is one sentence and no partial text is ever returned.

#include "ai/completion_reply.h"
#include "ai/exchange_report.h"
#include "ai/provider_context.h"
#include "base/result.h"
#include "base/runtime.h"
#include "storage/settings.h"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace penwise {

inline constexpr std::string_view kAiRequestTooLarge = "AI isteği boyut sınırını aşıyor.";
inline constexpr std::string_view kConnectionSettingsChanged = "Bağlantı ayarları değişti. Model listesini yenileyin.";
inline constexpr std::string_view kModelNotNamed = "Sağlayıcı yanıtı hangi modelin ürettiğini belirtmedi.";
inline constexpr std::string_view kGatewaySwitchedModel =
    "Gateway seçilenden farklı bir model döndürdü. Öneri uygulanmadı.";

struct CompletionInput {
  ResolvedConnection connection;
  boost::json::value request;  // a `GenerationRequest` that passed its checks
  // The catalogue the generation loaded just before: its models' names and its local runtime.
  std::shared_ptr<const boost::json::object> catalog;
  std::optional<std::string> operation_id;  // gateway connections only
  // Shared with the flow, which reads it also after its deadline dropped the exchange.
  std::shared_ptr<ExchangeReport> report;
  // The registry generation the flow read before it registered the request.
  std::uint64_t generation_snapshot = 0;
  // Whole seconds left of the generation's deadline when the exchange starts.
  std::chrono::seconds time_left{0};
};

// The `GenerationResult`, or the sentence that ended the exchange. `stop` aborts the request in
// flight.
base::Task<Result<boost::json::object>> chat_completion(CompletionInput input, ProviderContext context,
                                                        std::stop_token stop);

}  // namespace penwise
