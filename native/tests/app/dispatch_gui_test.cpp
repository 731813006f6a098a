// The real command table, grants and window guard behind the program's own page in a real
// WebKitGTK window under Xvfb.

#include "app/app_context.h"
#include "app/dispatch.h"
#include "app/setup.h"
#include "shell/app.h"
#include "shell/assets.h"
#include "tests/support/gui.h"
#include "tests/support/test_pages.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <string>
#include <vector>

namespace penwise {
namespace {

namespace json = boost::json;
using testing::js;
using testing::js_value;
using testing::on_main;
using testing::wait_until;

// A raw call through the page's message handler: {"kind":"value",…} or {"kind":"error",…}.
json::value call(const std::string& label, const std::string& command, const json::object& args = {}) {
  return testing::call_command(label, command, args);
}

// An error reply fails on its kind before its missing value is looked up. The value is compared as
// JSON, so a null answer is matched by passing nullptr.
bool answered_with_value(const json::value& reply, const json::value& value) {
  return reply.at("kind") == "value" && reply.at("value") == value;
}

TEST(DispatchWindow, TheMainWindowOnItsOwnPageGetsPrintSupported) {
  EXPECT_TRUE(answered_with_value(call("main", "print_supported"), true)) << call("main", "print_supported");
}

TEST(DispatchWindow, OnlyAWholeExactNameIsHandled) {
  // Near misses of a real name in case, trailing space, length and suffix, then names of other
  // kinds and the empty name. Each has to come back as an error reply.
  for (const char* name : {"Print_supported", "print_supported ", "print", "print_supported_x", "PRINT_SUPPORTED",
                           "generate", "plugin:dialog|message", "plugin:updater|check", ""}) {
    const auto reply = call("main", name);
    EXPECT_EQ(reply.at("kind"), "error") << name << ": " << reply;
  }
}

TEST(DispatchWindow, NoOtherWindowOrPageGetsAnyCommand) {
  // "Main" shows the same page as "main" and differs only in the case of its label, while "remote"
  // shows a page from another address. So the label and the page are each tested as a ground for
  // refusal.
  for (const char* label : {"Main", "remote"}) {
    const auto reply = call(label, "print_supported");
    EXPECT_EQ(reply.at("kind"), "error") << label << ": " << reply;
  }
}

TEST(DispatchWindow, TheMainWindowStaysOnItsOwnPage) {
  const auto before = on_main([] { return testing::gui_app().window_url("main"); });
  ASSERT_EQ(before, shell::app_url("index.html"));
  for (const char* target : {"penwise://localhost/index.html?x=1", "https://example.com/", "penwise://localhost/app.css"}) {
    // Serializing the target turns it into a quoted script string. The check here only says that
    // the script ran; whether the window moved is seen further down.
    EXPECT_TRUE(js("main", std::string("location.href = ") + json::serialize(json::value(target)) + "; return null;"));
  }
  EXPECT_TRUE(js("main", "window.open('penwise://localhost/index.html'); return null;"));
  // A navigation starts after the script has returned, and a refused one gives the test nothing to
  // wait for. Without this pause the address could be compared before a wrongly allowed navigation
  // had shown itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(on_main([] { return testing::gui_app().window_url("main"); }), before);
  EXPECT_TRUE(answered_with_value(call("main", "print_supported"), true));
}

TEST(DispatchWindow, WorkspaceCommandsReachTheStoreOfTheProfile) {
  const std::string workspace =
      R"({"version":1,"activeId":"d1","documents":[{"id":"d1","title":"Başlık","delta":{"ops":[{"insert":"Merhaba\n"}]},)"
      R"("createdAt":"2024-01-01T00:00:00.000Z","updatedAt":"2024-01-01T00:00:00.000Z"}]})";
  // Null stands for a profile with nothing stored, so this has to run before the store call below.
  EXPECT_TRUE(answered_with_value(call("main", "load_workspace"), nullptr)) << call("main", "load_workspace");
  EXPECT_TRUE(answered_with_value(call("main", "store_workspace", {{"contents", workspace}}), nullptr));
  // The workspace comes back as one JSON string holding the very text that was stored, not as a
  // parsed object.
  EXPECT_TRUE(answered_with_value(call("main", "load_workspace"), json::value(workspace)));

  const auto missing = call("main", "store_workspace");
  EXPECT_EQ(missing.at("kind"), "error") << missing;
  // Here the argument is present and is a string, so the refusal concerns its contents, unlike the
  // call above that leaves it out.
  const auto refused = call("main", "store_workspace", {{"contents", "{}"}});
  EXPECT_EQ(refused.at("kind"), "error") << refused;
  EXPECT_EQ(call("Main", "load_workspace").at("kind"), "error");

  // Blocking comes last because loading is refused from then on, and the tests share one running
  // application.
  EXPECT_TRUE(answered_with_value(call("main", "block_workspace"), nullptr));
  EXPECT_EQ(call("main", "load_workspace").at("kind"), "error");
}

}  // namespace
}  // namespace penwise

int main(int argc, char** argv) {
  using namespace penwise;
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests returns before a profile folder or a window is made.
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();

  // A profile of its own: other tests may run beside this one in the same environment.
  const penwise::testing::PrivateXdgDirs dirs("dispatch");
  // Static storage lets the setup lambda use the context without capturing it, and keeps it alive
  // while the application runs.
  static const AppContext context = build_app_context();
  auto builder = penwise::testing::program_builder(context, penwise::testing::test_page_assets());
  builder.setup([](shell::App& app) -> Result<void> {
    // The program's own setup opens the window "main" on a profile of this test.
    if (auto made = setup_app(app, context); !made) return made;
    const auto page = shell::app_url("index.html");
    if (auto made = shell::WindowBuilder("Main", page).on_navigation(allow_navigation).build(app); !made) return made;
    // This window accepts every navigation, since the program's own guard would not suit a page
    // from another address.
    auto remote = shell::WindowBuilder("remote", "about:blank").on_navigation([](auto&) { return true; }).build(app);
    if (!remote) return remote;
    // The HTML is handed to the view together with its address, so no server has to listen there.
    webkit_web_view_load_html(app.native_view("remote"), "<p>remote</p>", "http://127.0.0.1:9/");
    return {};
  });
  return penwise::testing::build_and_run_tests(std::move(builder), [] {
    // The tests start only once this returns true. The cheaper load checks come first, and a
    // script that fails counts as not ready yet.
    if (!penwise::testing::views_loaded({"main", "Main"})) return false;
    if (!penwise::testing::has_loaded("remote", "http://127.0.0.1:9/")) return false;
    for (const char* label : {"main", "Main", "remote"}) {
      auto page = penwise::testing::js(label, "return document.readyState === 'complete';");
      if (!page || *page != "true") return false;
    }
    return true;
  });
}
