#pragma once

// The plug-in "updater": carries its configuration entry ("endpoints", "pubkey",
// "requireSignedVersion", ...) for the update service, which decides what it accepts.

#include "shell/plugin.h"

#include <boost/json/object.hpp>

namespace penwise::shell {

class UpdaterPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "updater"; }
  // Fails when the entry is there but is not a JSON object.
  Result<void> initialize(App& app, const boost::json::value* config) override;

  // The entry as configured; empty when there was none.
  const boost::json::object& config() const { return config_; }

 private:
  boost::json::object config_;
};

}  // namespace penwise::shell
