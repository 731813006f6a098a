#pragma once

// The AI world of the end-to-end program (PENWISE_E2E_AI): an OpenAI-compatible provider, a local
// Ollama runtime, and the maker's gateway under the build's own service address, routed to a fake
// peer on 127.0.0.1 whose certificate comes from the test authority. The program's AI state is
// pointed at them through its options; page tests learn the addresses for their connections from
// the test command "e2e_ai_world". "e2e_ai_reply" {text, delayMs} sets what every completion of
// the three fakes answers from then on, and after how long (the gateway's with a settled charge);
// "e2e_ai_peers" tells how many completions each fake was asked for and how many clients hung up
// on a held-back reply. Never part of the shipped program.

#include "ai/ai.h"
#include "shell/app.h"
#include "tests/fakes/ai_peers.h"
#include "tests/fakes/test_authority.h"

#include <boost/json/object.hpp>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace penwise::e2e {

struct AiWorld {
  AiWorld();

  // The options of the program's AI state: the authority as its only trust anchor, the route to
  // the gateway and the runtime's port.
  AiOptions options() const;

  // {"providerBaseUrl", "localRuntimeBaseUrl", "gatewayBaseUrl", "providerModels"}.
  boost::json::object addresses() const;

  // True, having answered the call, for the world's own test commands.
  bool dispatch(shell::Invocation& call);
  // The test commands' names, for the window "main"'s grants.
  static const std::vector<std::string>& commands();

  std::string gateway_host;
  testing::TestAuthority authority;
  testing::FakeOpenAiServer provider;
  testing::FakeGateway gateway;
  testing::FakeLocalRuntime local;

 private:
  void answer(std::string text, std::chrono::milliseconds delay);

  std::mutex mutex_;
  std::string text_;
  std::chrono::milliseconds delay_{0};
};

}  // namespace penwise::e2e
