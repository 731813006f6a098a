// The real program as end-to-end tests drive it: the program's own context, setup and command
// dispatch, with every window controlled by automation so that WebKitWebDriver can take over the
// window "main" that setup opens, and the program's own close protocol. Test commands stand in for
// the user's hand: "e2e_menu_item" {label} chooses the item of the window's menu bar with that
// label, "e2e_close_window" closes the window as its close button does, and "e2e_stores" answers how
// many workspace stores the page has asked for; "e2e_choose" {location} scripts the
// answer of the next file panel; "e2e_keys_then_quit" {text} presses the keys of the text's ASCII
// characters and then the quit item's shortcut, all at once as a fast typist would, so that the
// close meets keys the page has not handled yet. Never part of the shipped program.

#include "app/app_context.h"
#include "app/close_protocol.h"
#include "app/command_table.h"
#include "app/setup.h"
#include "automation.h"
#include "shell/app.h"
#include "shell/dialogs.h"
#include "shell/updater.h"
#include "tests/fakes/scripted_dialogs.h"
#include "tests/support/keys.h"
#include "tests/support/menu_items.h"

#include <gtk/gtk.h>

#include <atomic>
#include <cstdio>
#include <vector>

using namespace penwise::shell;

namespace {

std::atomic<std::int64_t> workspace_stores{0};
const auto hand = std::make_shared<penwise::fakes::ScriptedDialogs>();

bool dispatch(App& app, Invocation& call) {
  if (call.command == "e2e_menu_item") {
    const boost::json::value* label = call.args.if_contains("label");
    GtkMenuItem* item = label != nullptr && label->is_string()
                            ? penwise::testing::find_menu_item(GTK_WIDGET(app.native_window("main")), label->as_string())
                            : nullptr;
    if (item != nullptr) gtk_menu_item_activate(item);
    call.responder.resolve(item != nullptr);
    return true;
  }
  if (call.command == "e2e_close_window") {
    gtk_window_close(app.native_window("main"));
    call.responder.resolve(nullptr);
    return true;
  }
  if (call.command == "e2e_keys_then_quit") {
    const boost::json::value* text = call.args.if_contains("text");
    call.responder.resolve(text != nullptr && text->is_string());
    if (text == nullptr || !text->is_string()) return true;
    GtkWindow* window = app.native_window("main");
    for (const char key : text->as_string()) penwise::testing::press(window, gdk_unicode_to_keyval(static_cast<unsigned char>(key)), GdkModifierType(0));
    penwise::testing::press(window, GDK_KEY_q, GDK_CONTROL_MASK);
    return true;
  }
  if (call.command == "e2e_choose") {
    const boost::json::value* location = call.args.if_contains("location");
    if (location != nullptr && location->is_string()) hand->choose(std::string(location->as_string()));
    call.responder.resolve(nullptr);
    return true;
  }
  if (call.command == "e2e_stores") {
    call.responder.resolve(workspace_stores.load());
    return true;
  }
  if (call.command == "store_workspace") workspace_stores += 1;
  return penwise::invoke_handler(app, call);
}

}  // namespace

int main() {
  const penwise::AppContext context = penwise::build_app_context();
  std::vector<Grant> grants = penwise::shell_grants(context);
  grants.push_back({"e2e_close_window", "main", true});
  grants.push_back({"e2e_menu_item", "main", true});
  grants.push_back({"e2e_stores", "main", true});
  grants.push_back({"e2e_choose", "main", true});
  grants.push_back({"e2e_keys_then_quit", "main", true});
  auto app = AppBuilder()
                 .identifier(context.identifier)
                 .assets(context.assets)
                 .content_security_policy(penwise::csp_text(context.csp))
                 .grants(std::move(grants))
                 .plugin(std::make_shared<DialogPlugin>(hand))
                 .plugin(std::make_shared<UpdaterPlugin>())
                 .plugin_config(context.plugins)
                 .invoke_handler(dispatch)
                 .on_window_event(penwise::on_window_event)
                 .on_run_event(penwise::on_run_event)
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
