#include "ai/api_request.h"

namespace penwise {

base::Task<Result<ApiReply>> send_api_request(std::shared_ptr<platform::HttpClient> client,
                                              platform::HttpRequest request, std::size_t cap, std::string provider) {
  cap_reply(request, cap);
  auto sending = client->send(std::move(request));
  const platform::HttpResult result = co_await std::move(sending);
  co_return read_api_response(result, provider);
}

}  // namespace penwise
