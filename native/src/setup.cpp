/*
 * Finds the profile directory, opens the workspace store in it and builds the main window.
 * setup_app runs these as a chain that ends at the first failure, so no window is built without an
 * open store. The store, a close flag and a write counter reach the app as one Backend.
 */
#include "src/setup.h"

#include "shell/assets.h"
#include "src/commands.h"
#include "src/dispatch.h"

#include <glib.h>

#include <atomic>
#include <memory>

namespace penwise {

namespace {

constexpr std::string_view kUnknownPath = "Kullanıcı yapılandırma klasörü bulunamadı.";

}  // namespace

Result<std::string> profile_directory(const AppContext& context) {
  // GLib answers $XDG_CONFIG_HOME, or ~/.config when it is unset.
  const char* config = g_get_user_config_dir();
  // A relative folder would depend on the working directory, so it is refused like a missing one.
  if (config == nullptr || *config != '/') return fail(kUnknownPath);
  return std::string(config) + "/" + context.identifier;
}

Result<void> setup_app(shell::App& app, const AppContext& context) {
  const auto profile = profile_directory(context);
  if (!profile) return profile.failure();

  auto store = open_workspace_store(*profile);
  if (!store) return store.failure();
  // Registered before the window is built, so the Backend is already in place when the page
  // starts.
  app.manage(std::make_shared<Backend>(Backend{
      .store = std::make_shared<SharedWorkspaceStore>(std::in_place, std::move(store.value())),
      .close_allowed = std::make_shared<std::atomic<bool>>(false),
      .pending_workspace_writes = std::make_shared<std::atomic<std::uint64_t>>(0),
  }));

  return shell::WindowBuilder(std::string(kMainWindowLabel), shell::app_url("index.html"))
      .title(context.version_text + " " + context.product_name)
      .inner_size(1440, 960)
      .min_inner_size(800, 600)
      .on_navigation(allow_navigation)
      .on_new_window(new_window_policy)
      .build(app);
}

}  // namespace penwise
