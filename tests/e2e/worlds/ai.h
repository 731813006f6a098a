#pragma once

// The AI world of the end-to-end program (PENWISE_E2E_AI): an OpenAI-compatible provider, a local
// Ollama runtime, and the maker's gateway under the build's own service address, routed to a fake
// peer on 127.0.0.1 whose certificate comes from the test authority. The program's AI state is
// pointed at them through its options; page tests learn the addresses for their connections from
// the test command "e2e_ai_world". Never part of the shipped program.

#include "ai/ai.h"
#include "tests/fakes/ai_peers.h"
#include "tests/fakes/test_authority.h"

#include <boost/json/object.hpp>

#include <string>

namespace penwise::e2e {

struct AiWorld {
  AiWorld();

  // The options of the program's AI state: the authority as its only trust anchor, the route to
  // the gateway and the runtime's port.
  AiOptions options() const;

  // {"providerBaseUrl", "localRuntimeBaseUrl", "gatewayBaseUrl", "providerModels"}.
  boost::json::object addresses() const;

  std::string gateway_host;
  testing::TestAuthority authority;
  testing::FakeOpenAiServer provider;
  testing::FakeGateway gateway;
  testing::FakeLocalRuntime local;
};

}  // namespace penwise::e2e
