/*
 * Runs three fake completion servers that share one scripted text and delay. The constructor
 * scripts a first answer, and "e2e_ai_reply" changes it later through the same method. Each
 * completion handler reads the script under the mutex when a request arrives. The program reaches
 * the servers through the options and addresses built here; for the gateway these keep the build's
 * own host name and rely on a connect route.
 */
#include "worlds/ai.h"

#include "app/build_config.h"
#include "platform/url.h"

#include <boost/json/array.hpp>

#include <algorithm>
#include <optional>

#include <stdexcept>

namespace penwise::e2e {

namespace {

namespace json = boost::json;

const std::vector<std::string> kProviderModels = {"m-1", "m-2"};

// An address that does not parse throws, which ends the world's construction, since the gateway
// could be neither named nor routed.
std::string service_host() {
  const auto url = platform::parse_url(build::kServiceBaseAddress);
  if (!url) throw std::runtime_error("the build's service address does not parse");
  return url->host;
}

}  // namespace

// Members are initialised in the order the header declares them: the host name and the authority
// must stay ahead of the servers that take them.
AiWorld::AiWorld()
    : gateway_host(service_host()),
      provider(authority, kProviderModels),
      gateway(authority, {"g-1"}, {gateway_host}),
      local("0.5.7", json::object{{"models", json::array{}}}, json::object{{"capabilities", json::array{"completion"}}},
            {"llama3"}) {
  answer("Merhaba dünya.", std::chrono::milliseconds(0));
}

void AiWorld::answer(std::string text, std::chrono::milliseconds delay) {
  {
    // Text and delay change under one lock, so a reply never pairs a new text with the old delay.
    // The lock ends before the handlers are installed, because they take the same mutex.
    std::lock_guard lock(mutex_);
    text_ = std::move(text);
    delay_ = delay;
  }
  const auto completion = [this](std::string_view model, bool billed) {
    // The handler outlives this call, so it keeps its own copy of the model name instead of the
    // view.
    return [this, model = std::string(model), billed](const testing::RecordedRequest& request) -> std::optional<testing::ScriptedReply> {
      if (request.method != "POST" || request.target != "/v1/chat/completions") return std::nullopt;
      std::lock_guard lock(mutex_);
      testing::ScriptedReply reply = testing::chat_reply(text_, model);
      if (billed) {
        // The gateway names the operation it was asked under and settles its charge in the body.
        const auto operation = request.header("idempotency-key");
        // A request without the key still gets a settled reply, with an empty operation id.
        const std::string id = operation.empty() ? std::string() : operation.front();
        reply = testing::json_reply(
            200,
            json::object{{"model", model},
                         {"choices", json::array{json::object{{"index", 0},
                                                              {"finish_reason", "stop"},
                                                              {"message", json::object{{"role", "assistant"}, {"content", text_}}}}}},
                         {"billing", json::object{{"billing_status", "settled"}, {"charged_attach", 3}, {"reserved_attach", 5}}}},
            {{"x-morvane-operation-id", id}});
      }
      // Set last because the billed branch replaces the whole reply; set earlier, the delay would
      // be lost for the gateway.
      reply.delay = delay_;
      return reply;
    };
  };
  provider.peer.handle(completion(kProviderModels.front(), false));
  local.peer.handle(completion("llama3", false));
  gateway.peer.handle(completion("g-1", true));
}

bool AiWorld::dispatch(shell::Invocation& call) {
  if (call.command == "e2e_ai_reply") {
    const json::value* text = call.args.if_contains("text");
    const json::value* delay = call.args.if_contains("delayMs");
    // Both fields are required and the delay must be an integer: 250 is taken, 2.5 is refused. A
    // refused call answers false and leaves the earlier script in force. A negative delay such as
    // -250 counts as 0.
    const bool valid = text != nullptr && text->is_string() && delay != nullptr && delay->is_int64();
    if (valid) answer(std::string(text->as_string()), std::chrono::milliseconds(std::max<std::int64_t>(delay->as_int64(), 0)));
    call.responder.resolve(valid);
    return true;
  }
  if (call.command == "e2e_ai_peers") {
    const auto completions = [](const testing::FakePeer& peer) {
      const auto requests = peer.requests();
      return std::count_if(requests.begin(), requests.end(),
                           [](const auto& request) { return request.target == "/v1/chat/completions"; });
    };
    call.responder.resolve(json::object{{"providerCompletions", completions(provider.peer)},
                                        {"providerDropped", provider.peer.dropped()},
                                        {"localCompletions", completions(local.peer)},
                                        {"gatewayCompletions", completions(gateway.peer)}});
    return true;
  }
  return false;
}

const std::vector<std::string>& AiWorld::commands() {
  static const std::vector<std::string> names = {"e2e_ai_reply", "e2e_ai_peers"};
  return names;
}

AiOptions AiWorld::options() const {
  AiOptions options;
  options.ca_file = authority.ca_file();
  options.connect_to = {gateway_host + ":443:127.0.0.1:" + std::to_string(gateway.peer.port())};
  options.local_runtime_port = local.port();
  return options;
}

json::object AiWorld::addresses() const {
  json::array models;
  for (const auto& model : kProviderModels) models.emplace_back(model);
  return json::object{{"providerBaseUrl", provider.base_url()},
                      {"localRuntimeBaseUrl", local.base_url()},
                      {"gatewayBaseUrl", std::string(build::kServiceBaseAddress) + "/v1"},
                      {"providerModels", std::move(models)}};
}

}  // namespace penwise::e2e
