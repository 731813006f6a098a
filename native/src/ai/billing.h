#pragma once

// Generations on the maker's gateway, which charges in Plinks: each carries a stable operation id
// that the gateway takes as its idempotency key, and each reply says in headers and body how the
// operation was billed. A billing record becomes the sentence that tells the user what was, or
// may have been, charged.

#include "base/result.h"
#include "platform/http_client.h"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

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

// The record's status; "unknown" when it has none.
std::string_view billing_status(const boost::json::object& billing);

// The user's sentence for a billing record, ending with the operation id.
std::string billing_status_message(const boost::json::value& billing);

}  // namespace penwise
