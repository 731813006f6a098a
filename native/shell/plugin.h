#pragma once

// A named part added to the application builder (the dialogs, the updater). Its configuration
// entry is the member of the builder's plug-in configuration that carries its name.

#include "base/result.h"

#include <boost/json/value.hpp>

#include <string_view>

namespace penwise::shell {

class App;

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  // Called once on the main thread while the application is built; `config` is the plug-in's
  // configuration entry, or null when there is none. A failure fails the build.
  virtual Result<void> initialize(App& app, const boost::json::value* config) = 0;
};

}  // namespace penwise::shell
