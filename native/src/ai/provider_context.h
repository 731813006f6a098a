#pragma once

// What the provider exchanges need beside their arguments: the request registry (its shared
// client and generation counter), the local runtime's port, the limits of the side requests and
// the wall clock. The shipped program uses the defaults; tests put in fake peers' ports, short
// limits and a fixed clock.

#include "ai/ai.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace penwise {

struct ProviderContext {
  std::shared_ptr<ApiRequestRegistry> requests;
  // The port a local Ollama runtime listens on.
  std::uint16_t local_runtime_port = 11434;
  // Each request to a local runtime's own endpoints, from sending to the last byte of the reply.
  std::chrono::milliseconds local_runtime_limit{5000};
  // The billing receipt of a failed gateway generation, as a whole.
  std::chrono::milliseconds receipt_limit{5000};
  std::function<std::chrono::system_clock::time_point()> wall_clock = [] { return std::chrono::system_clock::now(); };
};

}  // namespace penwise
