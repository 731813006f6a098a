// The close handshake in the real program's window under Xvfb: the hooks hold close requests
// back, the page's answers end or confirm an attempt, and the deadline ends one nobody answers.

#include "shell/app.h"
#include "shell/assets.h"
#include "src/app_context.h"
#include "src/close_protocol.h"
#include "src/dispatch.h"
#include "src/setup.h"
#include "support/gui.h"
#include "support/test_pages.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace penwise {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using testing::js;
using testing::js_value;
using testing::on_main;
using testing::wait_until;

// Sends the command as the page in the main window would. The answer has a "kind" of "value" or
// "error", and an error carries its sentence under "error".
json::value call(const std::string& command, const json::object& args) {
  return testing::call_command("main", command, args);
}

// Copies the request and lets go of the lock on return, so polling it does not keep the program
// out of its own store.
CloseRequest close_request() {
  const auto backend = testing::gui_app().state<Backend>();
  auto locked = backend->store->lock();
  return (*locked)->close_request;
}

// GTK may only be used from its main thread, and the tests run on another. The effect on the store
// shows up later, so callers poll for it.
void ask_to_close() {
  on_main([] { gtk_window_close(testing::gui_app().native_window("main")); });
}

// The tests drive one running program, so epochs go on from test to test: 1 here, 2 for the
// deadline and 3 for the final close. Adding, reordering or filtering tests that ask to close
// shifts those numbers.
TEST(CloseHandshake, AClosedWindowStaysAndItsAttemptEndsWithClosedFailed) {
  ask_to_close();
  ASSERT_TRUE(wait_until([] { return close_request().pending; }));
  EXPECT_EQ(close_request().epoch, 1u);
  ask_to_close();  // held back again, no second attempt
  // There is no event to wait for when nothing should happen, so a short pause gives a wrong
  // second attempt time to appear.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(close_request().epoch, 1u);
  EXPECT_TRUE(on_main([] { return testing::gui_app().has_window("main"); }));

  EXPECT_EQ(call("close_failed", {{"epoch", 1}}).at("kind"), "value");
  EXPECT_FALSE(close_request().pending);
  EXPECT_EQ(call("close_failed", {{"epoch", 7}}).at("kind"), "value") << "an epoch never issued changes nothing";
}

TEST(CloseHandshake, TheDeadlineEndsAnAttemptNobodyAnswers) {
  ask_to_close();
  ASSERT_TRUE(wait_until([] { return close_request().pending && close_request().epoch == 2; }));
  // The deadline is set to 800ms in main; 5s leaves room for a slow machine.
  ASSERT_TRUE(wait_until([] { return !close_request().pending; }, 5s));
  const auto late = call("close_ready", {{"epoch", 2}});
  EXPECT_EQ(late.at("kind"), "error");
  EXPECT_EQ(late.at("error"), "Kapanış isteği artık geçerli değil.");
  EXPECT_TRUE(on_main([] { return testing::gui_app().has_window("main"); }));
}

// A missing epoch and one sent as a string are both refused. Neither uses up an epoch, so the next
// test can expect 3.
TEST(CloseHandshake, ArgumentsAreCheckedBeforeAnything) {
  EXPECT_EQ(call("close_ready", {}).at("kind"), "error");
  EXPECT_EQ(call("close_ready", {{"epoch", "1"}}).at("kind"), "error");
  EXPECT_FALSE(close_request().pending);
}

// Last: a confirmed close ends the program (main checks the status).
TEST(CloseHandshake, CloseReadyForTheCurrentEpochEndsTheProgram) {
  ask_to_close();
  ASSERT_TRUE(wait_until([] { return close_request().pending && close_request().epoch == 3; }));
  // Sent without waiting for the script's answer: the program may end before it arrives.
  on_main([] {
    const std::string script =
        "window.webkit.messageHandlers.penwiseIpc.postMessage(JSON.stringify({cmd: 'close_ready', args: {epoch: 3}}));";
    webkit_web_view_evaluate_javascript(testing::gui_app().native_view("main"), script.c_str(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr, nullptr, nullptr, nullptr);
  });
  ASSERT_TRUE(wait_until([] { return testing::gui_app().state<Backend>()->close_allowed->load(); }));
}

}  // namespace
}  // namespace penwise

int main(int argc, char** argv) {
  using namespace penwise;
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests returns before a window is built, so it needs no display.
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();

  const penwise::testing::PrivateXdgDirs dirs("close-gui");
  // Static, so the setup lambda can use it without a capture.
  static const AppContext context = build_app_context();
  auto builder = penwise::testing::program_builder(context, penwise::testing::test_page_assets());
  builder
      .setup([](shell::App& app) -> Result<void> {
        // Managed before setup_app runs, so the short deadline is in place by the time the program
        // is set up.
        app.manage(std::make_shared<CloseTimings>(CloseTimings{.deadline = std::chrono::milliseconds(800)}));
        return setup_app(app, context);
      })
      .on_window_event(on_window_event)
      .on_run_event(on_run_event);
  // The tests wait for this check: their commands run through the page, which must have loaded
  // first. The script's result arrives as text, hence the comparison with "true".
  return penwise::testing::build_and_run_tests(std::move(builder), [] {
    auto page = penwise::testing::js("main", "return document.readyState === 'complete';");
    return page && *page == "true";
  });
}
