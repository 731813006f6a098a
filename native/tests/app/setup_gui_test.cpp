// The real setup in a real WebKitGTK window under Xvfb: the states and lock files, the window
// "main", the menu and its events in the page, and the five inline commands of the states.

#include "ai/ai.h"
#include "app/app_context.h"
#include "app/build_config.h"
#include "app/menu.h"
#include "app/setup.h"
#include "blogger/blogger.h"
#include "documents/workspace_store.h"
#include "help/help_commands.h"
#include "news/news_commands.h"
#include "shell/app.h"
#include "shell/ipc.h"
#include "shell/updater.h"
#include "tests/support/gui.h"
#include "tests/support/keys.h"
#include "tests/support/test_pages.h"
#include "updates/updates.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace penwise {
namespace {

namespace json = boost::json;
namespace fs = std::filesystem;
using testing::js_value;
using testing::on_main;
using testing::wait_until;

// Runs the program's real setup once and then inspects the result from two sides: the native
// objects and files, and the replies and events the page receives. The setup callback fills this
// path before it calls setup_app, and the tests read it to find the lock and preference files.
// Page scripts post commands to the message handler and return the parsed reply, which is compared
// whole. Native windows and widgets are reached through on_main. The tests share one application,
// so what one of them changes stays for those after it.
std::string g_profile;

// The arguments are pasted into the script as they stand, so they must be valid JSON text. The
// command name is serialized and may hold any characters.
json::value call(const std::string& command, const std::string& args = "{}") {
  return js_value("main", "const reply = await window.webkit.messageHandlers.penwiseIpc.postMessage(JSON.stringify("
                          "{cmd: " + json::serialize(json::value(command)) + ", args: " + args +
                              "})); return JSON.parse(reply);");
}

// These two build the complete reply, so a comparison also fails on an extra or missing member.
json::value value(const json::value& v) { return json::object{{"kind", "value"}, {"value", v}}; }
json::value error(std::string_view sentence) { return json::object{{"kind", "error"}, {"error", sentence}}; }

TEST(Setup, EveryStateIsRegisteredAndBothLocksAreHeld) {
  auto& app = testing::gui_app();
  EXPECT_TRUE(app.state<Backend>());
  EXPECT_TRUE(app.state<AiBackend>());
  EXPECT_TRUE(app.state<HelpBackend>());
  EXPECT_TRUE(app.state<NewsBackend>());
  EXPECT_TRUE(app.state<BloggerBackend>());
  EXPECT_TRUE(app.state<UpdateBackend>());
  EXPECT_EQ(g_profile, std::string(std::getenv("XDG_CONFIG_HOME")) + "/" + std::string(build::kAppIdentifier));
  EXPECT_TRUE(fs::is_regular_file(g_profile + "/workspace.lock"));
  EXPECT_TRUE(fs::is_regular_file(g_profile + "/settings.lock"));
  struct stat info {};
  ASSERT_EQ(::stat(g_profile.c_str(), &info), 0);
  // The mask drops the file type bits; what remains must give access to the owner alone.
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  const auto blogger = app.state<BloggerBackend>();
  // Later expectations rest on this: the commands that need a sign-in client answer with the
  // unconfigured sentence.
  EXPECT_FALSE(blogger->configured);
  EXPECT_EQ(blogger->transfers_path, g_profile + "/blogger-transfers.json");
  EXPECT_EQ(app.state<UpdateBackend>()->preference_path, g_profile + "/update-preference.json");
}

TEST(Setup, TheWindowShowsTheVersionFirstAndHasItsSizes) {
  const auto title = on_main([] { return std::string(gtk_window_get_title(testing::gui_app().native_window("main"))); });
  EXPECT_EQ(title, std::string(build::kVersion) + " Morvane");
  // GTK allocates sizes some time after the window is made, so the size is polled. It is measured
  // on the web view, so the menu bar takes nothing from the 1440 by 960.
  EXPECT_TRUE(wait_until([] {
    return on_main([] {
      GtkWidget* view = GTK_WIDGET(testing::gui_app().native_view("main"));
      return gtk_widget_get_allocated_width(view) == 1440 && gtk_widget_get_allocated_height(view) == 960;
    });
  }));
  const auto minimum = on_main([] {
    int width = 0, height = 0;
    // The minimum is the size request on the view itself, which GTK honours when the window is
    // made smaller.
    gtk_widget_get_size_request(GTK_WIDGET(testing::gui_app().native_view("main")), &width, &height);
    return std::pair(width, height);
  });
  EXPECT_EQ(minimum, std::pair(800, 600));
  const auto settings = on_main([] {
    WebKitWebView* view = testing::gui_app().native_view("main");
    return std::pair(webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view)) == TRUE,
                     webkit_web_view_is_ephemeral(view) == TRUE);
  });
  // Developer tools are off, and the view is not ephemeral, so WebKit may keep its website data
  // between runs.
  EXPECT_EQ(settings, std::pair(false, false));
  EXPECT_EQ(js_value("main", "return location.href;"), "penwise://localhost/index.html");
}

// The page hears the menu's events through the shell's listen command, as the bridge will.
void listen_in_page() {
  // The receiving function is set before the listen calls, so no event can arrive without one.
  // Each entry is an event name with its payload, such as ["penwise:menu","new"]. The three events
  // get the handler numbers 1 to 3, and a refused listen throws instead of leaving the test to
  // wait for events that cannot come.
  js_value("main", R"(
      window.seen = [];
      window.keysSeen = [];
      window.__penwiseShellEvents = (batch) => { for (const entry of batch) seen.push(entry); };
      document.addEventListener('keydown', (e) => keysSeen.push(e.key));
      let handler = 1;
      for (const event of ['penwise:menu', 'penwise:edit', 'penwise:update-state']) {
        const reply = JSON.parse(await window.webkit.messageHandlers.penwiseIpc.postMessage(
            JSON.stringify({cmd: 'plugin:event|listen', args: {event, handler: handler++}})));
        if (reply.kind !== 'value') throw reply.error;
      }
      return null;)");
}

json::value seen() { return js_value("main", "return seen;"); }

// The key goes to the native window, not into the document, so the menu's accelerators can take it
// before the page does.
void press(guint key, GdkModifierType modifiers) {
  on_main([&] { testing::press(testing::gui_app().native_window("main"), key, modifiers); });
}

// Activates the menu item with this label, as a click would.
bool activate(GtkWidget* widget, const std::string& label) {
  if (GTK_IS_MENU_ITEM(widget)) {
    const char* own = gtk_menu_item_get_label(GTK_MENU_ITEM(widget));
    // An item may have no label, so null is ruled out before the comparison. The match is exact,
    // including the closing ellipsis.
    if (own != nullptr && label == own) {
      gtk_menu_item_activate(GTK_MENU_ITEM(widget));
      return true;
    }
    // A submenu hangs on its item and is not among the container children walked below, so it
    // needs a step of its own.
    if (GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(widget)); submenu && activate(submenu, label)) {
      return true;
    }
  }
  if (!GTK_IS_CONTAINER(widget)) return false;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  bool found = false;
  for (GList* child = children; child != nullptr && !found; child = child->next) {
    found = activate(GTK_WIDGET(child->data), label);
  }
  // The list belongs to the caller, but the widgets in it do not, so only the list is freed.
  g_list_free(children);
  return found;
}

TEST(Setup, TheMenusAcceleratorsSendTheirEventsAndNeverReachThePage) {
  listen_in_page();
  const GdkModifierType ctrl = GDK_CONTROL_MASK;
  const auto ctrl_shift = GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK);
  // The presses run in the order of the expected list below. Ctrl+Shift sends the capital key
  // value, as a real keyboard does, so save and save-as differ in both key and modifiers.
  press(GDK_KEY_c, ctrl);  // a standard item reports nothing
  press(GDK_KEY_n, ctrl);
  press(GDK_KEY_o, ctrl);
  press(GDK_KEY_s, ctrl);
  press(GDK_KEY_S, ctrl_shift);
  press(GDK_KEY_E, ctrl_shift);
  press(GDK_KEY_p, ctrl);
  press(GDK_KEY_f, ctrl);
  press(GDK_KEY_z, ctrl);
  press(GDK_KEY_Z, ctrl_shift);
  ASSERT_TRUE(on_main([] { return activate(GTK_WIDGET(testing::gui_app().native_window("main")), "Düz metin olarak dışa aktar…"); }));
  ASSERT_TRUE(on_main([] { return activate(GTK_WIDGET(testing::gui_app().native_window("main")), "Güncellemeleri denetle…"); }));
  // None of these three ids adds an entry to the expected list. Even "undo" is silent when
  // forwarded directly, although Ctrl+Z does report an undo under penwise:edit.
  on_main([] {
    forward_menu_event(testing::gui_app(), "quit");
    forward_menu_event(testing::gui_app(), "Find");
    forward_menu_event(testing::gui_app(), "undo");
  });
  // A last key press proves that everything before it has been handled.
  press(GDK_KEY_x, GdkModifierType(0));
  // The page must have seen "x" and nothing else, so no accelerator key leaked through, not even
  // the Ctrl+C that reports no event.
  ASSERT_TRUE(wait_until([] { return js_value("main", "return keysSeen;") == json::array{"x"}; }))
      << js_value("main", "return keysSeen;");
  // Nine entries come from the key presses and the last two from the activated items. Comparing
  // the whole array checks order and repeats as well as content.
  const auto expected = json::parse(R"([["penwise:menu","new"],["penwise:menu","open"],["penwise:menu","save"],)"
                                    R"(["penwise:menu","save-as"],["penwise:menu","export-pdf"],["penwise:menu","print"],)"
                                    R"(["penwise:menu","find"],["penwise:edit","undo"],["penwise:edit","redo"],)"
                                    R"(["penwise:menu","export-text"],["penwise:menu","updates"]])");
  EXPECT_TRUE(wait_until([&] { return seen() == expected; })) << seen();
}

TEST(Setup, TheInlineCommandsOfTheStatesAnswerThePage) {
  // Reading the state and trying to switch automatic updates on must give this same answer, with
  // automatic still false.
  const json::value unconfigured = json::parse(
      R"({"version":")" + std::string(build::kVersion) + R"(","status":"unconfigured","automatic":false,)"
      R"("message":"Bu paket için imzalı güncelleme kanalı yapılandırılmadı.","canCheck":false,"canInstall":false})");
  EXPECT_EQ(call("get_update_state"), value(unconfigured));
  EXPECT_EQ(call("set_automatic_updates", R"({"enabled":true})"), value(unconfigured));
  EXPECT_EQ(call("set_automatic_updates", R"({"enabled":"yes"})"), error(shell::argument_error("enabled")));
  // Neither the accepted call nor the one with a wrong type may leave a preference behind.
  EXPECT_FALSE(fs::exists(g_profile + "/update-preference.json"));

  const auto blogger = testing::gui_app().state<BloggerBackend>();
  const auto before = blogger->connect_cancel->get().second;
  EXPECT_EQ(call("blogger_cancel_connect"), value(nullptr));
  // The second half of the pair is a counter. One cancel moves it on by exactly one, even with no
  // connection under way.
  EXPECT_EQ(blogger->connect_cancel->get().second, before + 1);
  // This build carries no Google sign-in client: the status asks no keyring, and a disconnect
  // still removes whatever token there is.
  EXPECT_EQ(call("blogger_status"), value(json::parse(R"({"configured":false,"connected":false})")));
  EXPECT_EQ(call("blogger_disconnect"), value(nullptr));
  EXPECT_EQ(call("blogger_connect"), error(kBloggerUnconfigured));
  EXPECT_EQ(call("blogger_list_blogs"), error(kBloggerUnconfigured));
  // Opening a post fails with a different sentence from the calls above, so it does not stop at
  // the missing sign-in client. Without a postId it is refused for the argument instead.
  EXPECT_EQ(call("blogger_open_post", R"({"blogId":"1","postId":"x"})"), error(kBloggerFailed));
  EXPECT_EQ(call("blogger_open_post", R"({"blogId":"1"})"), error(shell::argument_error("postId")));
  const std::string post = R"({"blogId":"1","documentId":"d","title":"T","content":"<p>x</p>","labels":["Penwise"]})";
  // This post is complete, so the call gets past its arguments and meets the missing client.
  EXPECT_EQ(call("blogger_submit", R"({"post":)" + post + R"(,"publish":false})"), error(kBloggerUnconfigured));
  // A post that lacks members is refused as a whole: the error names "post", not the member that
  // is absent.
  EXPECT_EQ(call("blogger_submit", R"({"post":{"blogId":"1"},"publish":false})"), error(shell::argument_error("post")));
  EXPECT_EQ(call("blogger_submit", R"({"post":)" + post + "}"), error(shell::argument_error("publish")));

  // No request with this id exists yet, and cancelling still answers null. The cancel is
  // remembered for the registrations further down.
  EXPECT_EQ(call("cancel_help", R"({"id":"q-1"})"), value(nullptr));
  EXPECT_EQ(call("cancel_reference", R"({"id":"q-1"})"), value(nullptr));
  EXPECT_EQ(call("cancel_help"), error(shell::argument_error("id")));
  const auto help = testing::gui_app().state<HelpBackend>();
  // A request that arrives after its own cancel is refused with the sentence of its kind. This
  // covers a cancel that overtakes the request it was meant for.
  EXPECT_EQ(register_help_request(*help, HelpRequestKind::help, "q-1").error(), cancelled_text(HelpRequestKind::help));
  EXPECT_EQ(register_help_request(*help, HelpRequestKind::reference, "q-1").error(),
            cancelled_text(HelpRequestKind::reference));
}

// The program's own setup, with the updater plug-in and its configuration.
void add_to_program(shell::AppBuilder& builder, const AppContext& context) {
  // The context is captured by reference, so it has to outlive the setup call.
  builder.plugin(std::make_shared<shell::UpdaterPlugin>())
      .plugin_config(context.plugins)
      .setup([&context](shell::App& app) -> Result<void> {
        g_profile = profile_directory(context).value();
        return setup_app(app, context);
      });
}

bool windows_ready() {
  // The address is checked too, because a blank document also reports itself complete before the
  // program's page has loaded.
  auto page = testing::js(
      "main", "return location.href === 'penwise://localhost/index.html' && document.readyState === 'complete';");
  // The script's result arrives as text, and a script that could not run counts as not ready.
  return page && *page == "true";
}

}  // namespace
}  // namespace penwise

int main(int argc, char** argv) {
  // A profile and WebKit data of this test's own, whatever else runs beside it.
  return penwise::testing::run_program_gui_tests(
      argc, argv, {"setup-gui", penwise::testing::test_page_assets(), penwise::add_to_program, penwise::windows_ready});
}
