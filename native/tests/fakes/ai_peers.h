#pragma once

// Stand-ins for the AI services: an OpenAI-compatible server, Anthropic's messages and paged
// model list, the maker's gateway with its billing headers, bodies and receipts, and a local
// Ollama runtime on plain http. Each is a fake peer with its endpoints scripted; tests script
// more or other replies on `peer` as they need.

#include "tests/fakes/fake_https_peer.h"
#include "tests/fakes/test_authority.h"

#include <boost/json/value.hpp>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace penwise::testing {

// A JSON reply with its content type.
ScriptedReply json_reply(int status, const boost::json::value& body, PeerHeaders headers = {});

// A chat completion answering `text` from `model`.
ScriptedReply chat_reply(std::string_view text, std::string_view model, std::string_view finish_reason = "stop");

// A messages reply: one text block per entry of `texts`.
ScriptedReply messages_reply(const std::vector<std::string>& texts, std::string_view model,
                             std::string_view stop_reason = "end_turn");

// A model list page: {"data": [{"id": …}, …]}.
ScriptedReply models_reply(const std::vector<std::string>& ids);

// An OpenAI-compatible server: "/v1/models" lists `models`, "/v1/chat/completions" answers
// with the first of them.
class FakeOpenAiServer {
 public:
  FakeOpenAiServer(const TestAuthority& authority, std::vector<std::string> models);
  std::string base_url() const { return peer.url("/v1"); }
  FakePeer peer;
};

// Anthropic: "/v1/models?limit=1000[&after_id=…]" pages of `per_page` models named
// "claude-<page>-<n>", `has_more` true on every page but the last of `pages`, or on every page
// when `more_after_last`; "/v1/messages" answers "Merhaba" from the first model.
class FakeAnthropic {
 public:
  FakeAnthropic(const TestAuthority& authority, std::size_t pages, std::size_t per_page, bool more_after_last = false);
  std::string base_url() const { return peer.url("/v1"); }
  FakePeer peer;
};

// How the gateway's billing receipt endpoint behaves.
enum class ReceiptMode { fast, slow, missing, mismatched };

// The maker's gateway: "/v1/models" and "/v1/catalog" list `models`; chat completions and
// receipts are scripted by the calls below. Its certificate names the loopback addresses and
// `host_names`, so that a client routed to it keeps a service's real host name.
class FakeGateway {
 public:
  FakeGateway(const TestAuthority& authority, std::vector<std::string> models,
              const std::vector<std::string>& host_names = {});
  std::string base_url() const { return peer.url("/v1"); }

  // The completion's reply: `status`, headers (billing, routing) and body.
  void answer_completion(int status, PeerHeaders headers, const boost::json::value& body);
  // "/api/billing/operations/<id>": the receipt `status` with `charged` Plinks, as `mode` says
  // (slow: after `delay`; mismatched: for another operation).
  void answer_receipt(ReceiptMode mode, std::string_view status, int charged,
                      std::chrono::milliseconds delay = std::chrono::milliseconds(0));

  FakePeer peer;
};

// A local Ollama runtime on plain http: "/api/version", "/api/ps", "/api/show" and the
// OpenAI-compatible "/v1/models" and "/v1/chat/completions".
class FakeLocalRuntime {
 public:
  FakeLocalRuntime(std::string version, boost::json::value loaded, boost::json::value show,
                   std::vector<std::string> models);
  std::uint16_t port() const { return peer.port(); }
  std::string base_url(std::string_view path = "/v1") const { return peer.url(path); }
  FakePeer peer;
};

}  // namespace penwise::testing
