#pragma once

// Generations on the maker's gateway, which charges in Plinks: each carries a stable operation id
// that the gateway takes as its idempotency key, and each reply says in headers and body how the
// operation was billed. A failed generation that reached the gateway asks for a receipt where
// the charge may still be open, and the user is told what was, or may have been, charged.

#include "ai/exchange_report.h"
#include "ai/provider_context.h"
#include "base/result.h"
#include "base/runtime.h"
#include "platform/http_client.h"
#include "storage/settings.h"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace penwise {

inline constexpr std::string_view kOperationMismatch =
    "Gateway işlem kimliği bu istekle eşleşmedi. Yeni üretim başlatmadan önce işlem durumunu kontrol edin.";

// The request id itself (lower-cased) when it is a hyphenated UUID; otherwise a version 8 UUID
// from the SHA-256 of ["penwise-gateway", connection id, request id], the same on every call.
std::string gateway_operation_id(std::string_view connection_id, std::string_view request_id);

// The `GatewayBilling` record of a reply's headers and, when given, its JSON body (the body's own
// keys and those of its `billing` and `morvane_billing` objects). Fails only when an operation id
// in the reply is not `operation_id`; contradictory or invalid values make the status "unknown".
Result<boost::json::object> parse_billing(const platform::HttpHeaders& headers, const boost::json::value* body,
                                          std::string_view operation_id);

// The user's sentence for a billing record, ending with the operation id.
std::string billing_status_message(const boost::json::value& billing);

// The gateway's receipt for the operation, within the receipt limit and never cancelled by the
// generation's own token; nothing when it cannot be had.
base::Task<std::optional<boost::json::object>> fetch_billing_receipt(ResolvedConnection connection,
                                                                     ProviderContext context,
                                                                     std::string operation_id);

// The error of a failed gateway generation with what is known of its charge: unchanged when the
// request never went out or nothing asks for a note, the note alone for an insufficient balance,
// otherwise the error, a space and the note. Fetches the receipt where the charge may be open.
base::Task<std::string> billing_follow_up(std::string error, ExchangeProgress progress,
                                          ResolvedConnection connection, ProviderContext context,
                                          std::string operation_id);

}  // namespace penwise
