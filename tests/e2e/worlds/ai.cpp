#include "worlds/ai.h"

#include "app/build_config.h"
#include "platform/url.h"

#include <boost/json/array.hpp>

#include <stdexcept>

namespace penwise::e2e {

namespace {

namespace json = boost::json;

const std::vector<std::string> kProviderModels = {"m-1", "m-2"};

std::string service_host() {
  const auto url = platform::parse_url(build::kServiceBaseAddress);
  if (!url) throw std::runtime_error("the build's service address does not parse");
  return url->host;
}

}  // namespace

AiWorld::AiWorld()
    : gateway_host(service_host()),
      provider(authority, kProviderModels),
      gateway(authority, {"g-1"}, {gateway_host}),
      local("0.5.7", json::object{{"models", json::array{}}}, json::object{{"capabilities", json::array{"completion"}}},
            {"llama3"}) {}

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
