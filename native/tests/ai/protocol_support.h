#pragma once

// What the AI protocol tests share: the AI client's settings with the test authority as its only
// trust anchor, a provider context around it, and running one task to its end on a runtime.

#include "ai/ai.h"
#include "ai/provider_context.h"
#include "base/runtime.h"
#include "platform/http_client.h"
#include "tests/fakes/test_authority.h"

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>

namespace penwise::testing {

// The settings of `build_ai_http_client`, trusting the test authority.
inline std::shared_ptr<platform::HttpClient> ai_test_client(const TestAuthority& authority) {
  platform::HttpClientConfig config;
  config.allow_loopback_http = true;
  config.connect_limit = std::chrono::seconds(10);
  config.total_limit = std::chrono::seconds(300);
  config.idle_limit = std::chrono::seconds(30);
  config.ca_file = authority.ca_file();
  auto client = platform::HttpClient::create(std::move(config));
  if (!client) throw std::runtime_error("no HTTP client");
  return client;
}

// The context of the shipped program, but with the test client and the local runtime's port.
inline ProviderContext test_context(const TestAuthority& authority, std::uint16_t local_runtime_port = 11434) {
  ProviderContext context;
  context.requests = new_api_request_registry(ai_test_client(authority));
  context.local_runtime_port = local_runtime_port;
  return context;
}

template <class T>
base::Task<std::optional<T>> boxed(base::Task<T> task) {
  co_return co_await std::move(task);
}

// The task's result; a task that does not end within 30 seconds fails the test run.
template <class T>
T run_task(base::Runtime& runtime, base::Task<T> task) {
  auto future = runtime.spawn_future(boxed(std::move(task)));
  if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) throw std::runtime_error("task hung");
  return std::move(*future.get());
}

}  // namespace penwise::testing
