// The real program as end-to-end tests drive it: the program's own context, setup and command
// dispatch, with every window controlled by automation so that WebKitWebDriver can take over the
// window "main" that setup opens. One test command stands in for the native Edit menu: "e2e_edit"
// {action} sends "penwise:edit" with the action, as the menu's undo and redo items do. Never part
// of the shipped program.

#include "automation.h"
#include "shell/app.h"
#include "shell/dialogs.h"
#include "shell/updater.h"
#include "src/app_context.h"
#include "src/dispatch.h"
#include "src/setup.h"

#include <cstdio>
#include <vector>

using namespace penwise::shell;

namespace {

bool dispatch(App& app, Invocation& call) {
  if (call.command == "e2e_edit") {
    const boost::json::value* action = call.args.if_contains("action");
    if (action != nullptr) app.emit_to("main", "penwise:edit", *action);
    call.responder.resolve(nullptr);
    return true;
  }
  return penwise::invoke_handler(app, call);
}

}  // namespace

int main() {
  const penwise::AppContext context = penwise::build_app_context();
  std::vector<Grant> grants = penwise::shell_grants(context);
  grants.push_back({"e2e_edit", "main", true});
  auto app = AppBuilder()
                 .identifier(context.identifier)
                 .assets(context.assets)
                 .content_security_policy(penwise::csp_text(context.csp))
                 .grants(std::move(grants))
                 .plugin(std::make_shared<DialogPlugin>())
                 .plugin(std::make_shared<UpdaterPlugin>())
                 .plugin_config(context.plugins)
                 .invoke_handler(dispatch)
                 .controlled_by_automation()
                 .setup([&context](App& app) {
                   penwise::e2e::hand_main_window_to_automation(app, "penwise-e2e-program");
                   return penwise::setup_app(app, context);
                 })
                 .build();
  if (!app) {
    std::fprintf(stderr, "e2e program: %s\n", app.error().c_str());
    return 101;
  }
  return (*app)->run();
}
