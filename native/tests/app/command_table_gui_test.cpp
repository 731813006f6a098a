// The real command table, grants and window guard behind the program's own page in a real
// WebKitGTK window under Xvfb.

#include "app/app_context.h"
#include "app/command_table.h"
#include "documents/workspace_store.h"
#include "help/help_commands.h"
#include "updates/updates.h"
#include "app/setup.h"
#include "app/window_guard.h"
#include "shell/app.h"
#include "shell/assets.h"
#include "tests/support/gui.h"
#include "tests/support/test_pages.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace penwise {
namespace {

namespace json = boost::json;
using testing::js;
using testing::on_main;

// A raw call through the page's message handler: {"kind":"value",…} or {"kind":"error",…}.
json::value call(const std::string& label, const std::string& command, const json::object& args = {}) {
  return testing::call_command(label, command, args);
}

// A call's JSON text posted as it is, so that it may say what no serializer writes.
json::value call_text(const std::string& label, const std::string& text) {
  return testing::js_value(label, "const reply = await window.webkit.messageHandlers.penwiseIpc.postMessage(" +
                                      json::serialize(json::value(text)) + "); return JSON.parse(reply);");
}

bool answered_with_value(const json::value& reply, const json::value& value) {
  return reply.at("kind") == "value" && reply.at("value") == value;
}

// A call handed straight to the command table, past the shell's grants, as if window `label`
// showing the program's own page had sent it: the answer, from the main thread or a task.
Result<json::value> table_call(const std::string& label, const std::string& command, json::object args = {}) {
  auto answer = std::make_shared<std::promise<Result<json::value>>>();
  auto answered = answer->get_future();
  const bool known = on_main([&] {
    shell::Invocation call{command, std::move(args), label, shell::app_url("index.html"),
                           shell::Responder([answer](Result<json::value> reply) { answer->set_value(std::move(reply)); })};
    return invoke_handler(testing::gui_app(), call);
  });
  if (!known) return fail("not in the table");
  if (answered.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return fail("no answer");
  return answered.get();
}

const std::string kWorkspace =
    R"({"version":1,"activeId":"d1","documents":[{"id":"d1","title":"Başlık","delta":{"ops":[{"insert":"Merhaba\n"}]},)"
    R"("createdAt":"2024-01-01T00:00:00.000Z","updatedAt":"2024-01-01T00:00:00.000Z"}]})";

TEST(CommandTableWindow, TheMainWindowOnItsOwnPageGetsPrintSupported) {
  EXPECT_TRUE(answered_with_value(call("main", "print_supported"), true)) << call("main", "print_supported");
}

TEST(CommandTableWindow, OnlyAWholeExactNameIsHandled) {
  for (const char* name : {"Print_supported", "print_supported ", "print", "print_supported_x", "PRINT_SUPPORTED",
                           "generate", "plugin:dialog|message", "plugin:updater|check", ""}) {
    const auto reply = call("main", name);
    EXPECT_EQ(reply.at("kind"), "error") << name << ": " << reply;
  }
}

TEST(CommandTableWindow, NoOtherWindowOrPageGetsAnyCommand) {
  for (const char* label : {"Main", "remote"}) {
    const auto reply = call(label, "print_supported");
    EXPECT_EQ(reply.at("kind"), "error") << label << ": " << reply;
  }
}

TEST(CommandTableWindow, TheMainWindowStaysOnItsOwnPage) {
  const auto before = on_main([] { return testing::gui_app().window_url("main"); });
  ASSERT_EQ(before, shell::app_url("index.html"));
  for (const char* target : {"penwise://localhost/index.html?x=1", "https://example.com/", "penwise://localhost/app.css"}) {
    EXPECT_TRUE(js("main", std::string("location.href = ") + json::serialize(json::value(target)) + "; return null;"));
  }
  EXPECT_TRUE(js("main", "window.open('penwise://localhost/index.html'); return null;"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(on_main([] { return testing::gui_app().window_url("main"); }), before);
  EXPECT_TRUE(answered_with_value(call("main", "print_supported"), true));
}

TEST(CommandTableWindow, StateAndArgumentsComeBeforeTheGuardAndTheGuardBeforeTheHandler) {
  // No Blogger state was registered: the shell's sentence, whichever window calls.
  for (const char* label : {"main", "Main"}) {
    EXPECT_EQ(table_call(label, "blogger_cancel_connect").error(), shell::kMissingState) << label;
  }
  // A missing argument is refused before the guard looks at the window.
  EXPECT_EQ(table_call("Main", "cancel_help").error(), shell::argument_error("id"));
  EXPECT_EQ(table_call("Main", "bind_document", {{"token", "t"}}).error(), shell::argument_error("documentId"));
  EXPECT_EQ(table_call("Main", "store_workspace").error(), shell::argument_error("contents"));

  // With its state and arguments in order, every command from another window meets the guard, and
  // no handler runs: no cancel is remembered and the store is neither blocked nor written.
  const std::vector<std::pair<const char*, json::object>> rows = {
      {"print_supported", {}},
      {"get_update_state", {}},
      {"set_automatic_updates", {{"enabled", true}}},
      {"cancel_help", {{"id", "q-1"}}},
      {"cancel_reference", {{"id", "q-1"}}},
      {"ask_help", {{"request", json::object{{"requestId", "q-1"}, {"question", "Soru?"}}}}},
      {"lookup_reference", {{"request", json::object{{"requestId", "q-1"}, {"kind", "dictionary"}, {"query", "kitap"}}}}},
      {"open_reference", {{"request", json::object{{"kind", "dictionary"}, {"title", "Kitap"}}}}},
      {"open_reference_license", {}},
      {"close_ready", {{"epoch", 1}}},
      {"close_failed", {{"epoch", 1}}},
      {"close_progress", {{"epoch", 1}}},
      {"load_workspace", {}},
      {"store_workspace", {{"contents", kWorkspace}}},
      {"block_workspace", {}},
      {"open_document", {}},
      {"bind_document", {{"token", "t"}, {"documentId", "d1"}}},
      {"save_document",
       {{"contents", "x"}, {"format", "txt"}, {"suggestedName", "a"}, {"documentId", "d1"}, {"saveAs", false}}},
  };
  for (const auto& [command, args] : rows) {
    EXPECT_EQ(table_call("Main", command, args).error(), kWindowRefused) << command;
  }
  const auto help = testing::gui_app().state<HelpBackend>();
  EXPECT_TRUE((*help->registry->lock())->recently_cancelled.empty());
  EXPECT_TRUE(answered_with_value(call("main", "load_workspace"), nullptr));
}

TEST(CommandTableWindow, AMemberNamedTwiceRefusesTheWholeCall) {
  const auto submit = [](const std::string& title) {
    return R"({"cmd":"blogger_submit","args":{"post":{"blogId":"1","documentId":"d1",)" + title +
           R"(,"content":"<p>x</p>","labels":[]},"publish":false}})";
  };
  const json::value refused = json::object{{"kind", "error"}, {"error", shell::kMalformedCall}};
  // Read as the last of the two titles, the post would reach the command, which finds no Blogger
  // state in this program; refused as a malformed call, it reaches nothing.
  EXPECT_EQ(call_text("main", submit(R"("title":"Başlık")")),
            (json::object{{"kind", "error"}, {"error", shell::kMissingState}}));
  EXPECT_EQ(call_text("main", submit(R"("title":"Başlık","title":"Başka")")), refused);
  EXPECT_EQ(call_text("main", submit(R"("title":"Başlık","t\u0069tle":"Başka")")), refused);
  EXPECT_EQ(call_text("main", R"({"cmd":"print_supported","cmd":"print_supported"})"), refused);
  EXPECT_EQ(call_text("main", R"({"cmd":"print_supported","args":{"a":1,"a":1}})"), refused);
  EXPECT_TRUE(answered_with_value(call_text("main", R"({"cmd":"print_supported","args":{"a":{"a":1}}})"), true));
}

TEST(CommandTableWindow, HelpAndReferenceCommandsAnswerInTheirOwnShapes) {
  // Refused before anything is sent or opened: the envelope for the question and the search, a
  // bare false for the article.
  EXPECT_TRUE(answered_with_value(call("main", "ask_help", {{"request", "Soru?"}}),
                                  json::parse(R"({"ok":false,"error":{"message":"Geçersiz yardım isteği."}})")));
  EXPECT_TRUE(answered_with_value(
      call("main", "lookup_reference",
           {{"request", json::object{{"requestId", "r-1"}, {"kind", "dictionary"}, {"query", "1 2 3 4 5 6 7 8 9"}}}}),
      json::parse(R"({"ok":false,"error":{"message":"Bir kelime veya kısa kavram seçin. En fazla 120 karakter ve 8 kelime aranabilir."}})")));
  EXPECT_TRUE(answered_with_value(
      call("main", "open_reference", {{"request", json::object{{"kind", "Dictionary"}, {"title", "Kitap"}}}}), false));
}

TEST(CommandTableWindow, WorkspaceCommandsReachTheStoreOfTheProfile) {
  const std::string& workspace = kWorkspace;
  EXPECT_TRUE(answered_with_value(call("main", "load_workspace"), nullptr)) << call("main", "load_workspace");
  EXPECT_TRUE(answered_with_value(call("main", "store_workspace", {{"contents", workspace}}), nullptr));
  EXPECT_TRUE(answered_with_value(call("main", "load_workspace"), json::value(workspace)));

  const auto missing = call("main", "store_workspace");
  EXPECT_EQ(missing.at("kind"), "error") << missing;
  const auto refused = call("main", "store_workspace", {{"contents", "{}"}});
  EXPECT_EQ(refused.at("kind"), "error") << refused;
  EXPECT_EQ(call("Main", "load_workspace").at("kind"), "error");

  EXPECT_TRUE(answered_with_value(call("main", "block_workspace"), nullptr));
  EXPECT_EQ(call("main", "load_workspace").at("kind"), "error");
}

// The states of the workspace, help and update commands on a profile of this test (the Blogger
// state is left out, so that its command finds none), the window "main", a second window "Main" on
// the same page and a remote page.
void add_to_program(shell::AppBuilder& builder, const AppContext& context) {
  builder.setup([&context](shell::App& app) -> Result<void> {
    const auto profile = profile_directory(context);
    if (!profile) return profile.failure();
    auto store = open_workspace_store(*profile);
    if (!store) return store.failure();
    app.manage(std::make_shared<Backend>(new_backend(std::move(store).value())));
    app.manage(std::make_shared<HelpBackend>(new_help_backend()));
    app.manage(std::make_shared<UpdateBackend>(new_update_backend({}, context.version_text, *profile, {})));
    const auto page = shell::app_url("index.html");
    for (const char* label : {"main", "Main"}) {
      if (auto made = shell::WindowBuilder(label, page).on_navigation(allow_navigation).build(app); !made) return made;
    }
    auto remote = shell::WindowBuilder("remote", "about:blank").on_navigation([](auto&) { return true; }).build(app);
    if (!remote) return remote;
    webkit_web_view_load_html(app.native_view("remote"), "<p>remote</p>", "http://127.0.0.1:9/");
    return {};
  });
}

bool windows_ready() {
  return testing::has_loaded("remote", "http://127.0.0.1:9/") && testing::pages_complete({"main", "Main", "remote"});
}

}  // namespace
}  // namespace penwise

int main(int argc, char** argv) {
  // A profile of its own: other tests may run beside this one in the same environment.
  return penwise::testing::run_program_gui_tests(
      argc, argv, {"command-table", penwise::testing::test_page_assets(), penwise::add_to_program, penwise::windows_ready});
}
