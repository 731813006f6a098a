#pragma once

// After a failed generation that reached the maker's gateway, the charge may still be open: the
// gateway is asked for the operation's receipt, within its own limit, and the error is completed
// with what is known of the charge.

#include "ai/billing.h"
#include "ai/exchange_report.h"
#include "ai/provider_context.h"
#include "base/runtime.h"
#include "storage/settings.h"

#include <boost/json/object.hpp>

#include <optional>
#include <string>

namespace penwise {

// The gateway's receipt for the operation, within the receipt limit and never cancelled by the
// generation's own token; nothing when it cannot be had.
base::Task<std::optional<boost::json::object>> fetch_billing_receipt(ResolvedConnection connection,
                                                                     ProviderContext context, std::string operation_id);

// The error of a failed gateway generation with what is known of its charge: unchanged when the
// request never went out or nothing asks for a note, the note alone for an insufficient balance,
// otherwise the error, a space and the note. Fetches the receipt where the charge may be open.
base::Task<std::string> billing_follow_up(std::string error, ExchangeProgress progress, ResolvedConnection connection,
                                          ProviderContext context, std::string operation_id);

}  // namespace penwise
