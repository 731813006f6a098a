#pragma once

// Sending one prepared request to an AI provider and reading its reply by the reply rule.

#include "ai/endpoints.h"
#include "base/result.h"
#include "base/runtime.h"
#include "platform/http_client.h"

#include <cstddef>
#include <memory>
#include <string>

namespace penwise {

// Sends `request` with its reply capped at `cap` and reads the reply as `read_api_response` does.
base::Task<Result<ApiReply>> send_api_request(std::shared_ptr<platform::HttpClient> client,
                                              platform::HttpRequest request, std::size_t cap, std::string provider);

}  // namespace penwise
