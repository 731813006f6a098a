#include "shell/updater.h"

namespace penwise::shell {

Result<void> UpdaterPlugin::initialize(App&, const boost::json::value* config) {
  if (!config) return {};
  const boost::json::object* entry = config->if_object();
  if (!entry) return fail("Güncelleme eklentisinin yapılandırması bir nesne değil.");
  config_ = *entry;
  return {};
}

}  // namespace penwise::shell
