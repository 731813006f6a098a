/*
 * Puts a fake account service behind the build's own service host. The constructor creates it with
 * that host's name and one account, and services() supplies the matching route, trust anchor and
 * recording browser. The test commands then act on the same service and browser, so they see what
 * the program's account client did.
 */
#include "worlds/maker.h"

#include "app/build_config.h"
#include "platform/url.h"

#include <boost/json.hpp>

#include <stdexcept>

namespace penwise::e2e {

namespace {

// The build's service host, which the fake service's certificate must name.
platform::Url service_url() {
  auto url = platform::parse_url(build::kServiceBaseAddress);
  if (!url) throw std::runtime_error("the build's service address does not parse");
  return *url;
}

}  // namespace

// The authority is declared before the service in the class and must stay so, as the service is
// built from it.
MakerWorld::MakerWorld() : maker_(authority_, {service_url().host}) {
  maker_.add_account("yazar@example.com", "gizli parola");
}

AccountServices MakerWorld::services() const {
  const platform::Url url = service_url();
  AccountServices services;
  services.ca_file = authority_.ca_file();
  services.connect_to = {url.host + ":" + std::to_string(url.port.value_or(443)) +
                         ":127.0.0.1:" + std::to_string(maker_.port())};
  services.opener = browser_;
  return services;
}

const std::vector<std::string>& MakerWorld::commands() {
  static const std::vector<std::string> names{"e2e_maker_approve", "e2e_maker_state"};
  return names;
}

bool MakerWorld::dispatch(shell::Invocation& call) {
  if (call.command == "e2e_maker_approve") {
    call.responder.resolve(maker_.approve(maker_.last_user_code()));
    return true;
  }
  if (call.command == "e2e_maker_state") {
    boost::json::array opened;
    for (const auto& address : browser_->opened()) opened.emplace_back(address);
    call.responder.resolve(boost::json::object{{"opened", std::move(opened)},
                                               {"issued", maker_.issued_tokens().size()},
                                               {"revoked", maker_.revoked_tokens().size()}});
    return true;
  }
  return false;
}

}  // namespace penwise::e2e
