#include "app/setup.h"

#include "ai/ai.h"
#include "app/build_config.h"
#include "app/menu.h"
#include "app/page_loss.h"
#include "app/window_guard.h"
#include "blogger/blogger.h"
#include "documents/workspace_store.h"
#include "export/pdf_temp_directory.h"
#include "platform/fs.h"
#include "help/help_commands.h"
#include "news/news_commands.h"
#include "shell/assets.h"
#include "shell/updater.h"
#include "storage/file_store.h"
#include "storage/keychain_store.h"
#include "updates/updates.h"

#include <memory>

namespace penwise {

namespace {

constexpr std::string_view kUnknownPath = "Kullanıcı yapılandırma klasörü bulunamadı.";

template <class T>
void register_state(shell::App& app, T state) {
  app.manage(std::make_shared<T>(std::move(state)));
}

}  // namespace

Result<std::string> profile_directory(const AppContext& context) {
  const auto config = platform::user_config_directory();
  if (!config) return fail(kUnknownPath);
  return *config + "/" + context.identifier;
}

// The first failing step ends the start with its sentence; the states registered before it stay.
Result<void> setup_app(shell::App& app, const AppContext& context, CloseTimings close_timings, AiOptions ai_options,
                       AccountServices account) {
  const auto profile = profile_directory(context);
  if (!profile) return profile.failure();

  auto store = open_workspace_store(*profile);
  if (!store) return store.failure();
  register_state(app, new_backend(std::move(store).value(), close_timings));
  app.manage(std::make_shared<PageWatch>());

  const auto service = check_keychain_app_id(context.identifier, build::kAppIdentifierPrefix);
  if (!service) return service.failure();
  auto ai = new_ai_backend(*profile, std::make_shared<KeychainStore>(*service), std::move(ai_options), std::move(account));
  if (!ai) return ai.failure();
  // Both profile locks are held now and nothing has been written: what a crash left is stale.
  remove_stale_temp_files(*profile);
  // Exports of copies that still run keep their directories locked.
  if (const auto temporary = system_temp_directory()) remove_stale_pdf_directories(*temporary);
  register_state(app, std::move(ai).value());

  register_state(app, new_help_backend());
  register_state(app, new_news_backend());

  const auto blogger_service = check_keychain_app_id(*service + ".blogger", build::kAppIdentifierPrefix);
  if (!blogger_service) return blogger_service.failure();
  register_state(app, new_blogger_backend(*profile, std::make_shared<KeychainStore>(*blogger_service),
                                          build_google_client()));

  const auto updater = app.plugin<shell::UpdaterPlugin>();
  const boost::json::object no_updater;
  UpdateServices update_services;
  if (updater) update_services.executable = updater->executable();
  auto updates = std::make_shared<UpdateBackend>(new_update_backend(
      updater ? updater->config() : no_updater, context.version_text, *profile,
      [&app](const boost::json::value& state) { app.emit_to(kMainWindowLabel, kUpdateStateEvent, state); },
      std::move(update_services)));
  app.manage(updates);
  app.runtime().spawn(run_automatic_updates(updates));

  if (auto menu = app.set_menu(app_menu()); !menu) return menu;
  app.on_menu_event(forward_menu_event);

  // Developer tools are off and website data persistent in every window of the shell; link
  // previews and form autofill have no WebKitGTK counterpart.
  return shell::WindowBuilder(std::string(kMainWindowLabel), shell::app_url("index.html"))
      .title(context.version_text + " " + context.product_name)
      .inner_size(1440, 960)
      .min_inner_size(800, 600)
      .on_navigation(allow_navigation)
      .on_new_window(new_window_policy)
      .build(app);
}

}  // namespace penwise
