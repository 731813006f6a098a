// The real program as end-to-end tests drive it: the program's own context, setup and command
// dispatch, with every window controlled by automation so that WebKitWebDriver can take over the
// window "main" that setup opens, and the program's own close protocol. Test commands stand in for
// the user's hand: "e2e_menu_item" {label} chooses the item of the window's menu bar with that
// label, "e2e_close_window" closes the window as its close button does, and "e2e_stores" answers
// how many workspace stores the page has asked for; "e2e_choose" {location} scripts the answer of
// the next file panel (null: cancel it; {hold: true}: keep it open until "e2e_cancel_held_panel"
// cancels it); "e2e_keys_then_quit" {text} presses the keys of the text's ASCII characters and then
// the quit item's shortcut, all at once as a fast typist would, so that the close meets keys the
// page has not handled yet. With PENWISE_E2E_FAKE_GOOGLE set, Blogger publishing talks to a fake
// Google in this process, the user's browser approves every sign-in at once, "e2e_opened" answers
// the addresses the browser was given and "e2e_blogger_posts" the posts Google holds. With
// PENWISE_E2E_UPDATES naming a directory, updates come from the fake channel of worlds/updates.h
// and are installed there; PENWISE_E2E_VERSION then names the version the program reports, for a
// start as the build an update installed. With PENWISE_E2E_NEWS set, a signed-in Morvane session is
// seeded and the news feed talks to a fake news service; "e2e_news_new_session" stands in for
// signing out and in again. With PENWISE_E2E_HELP set, the help assistant and the reference lookup
// talk to the fakes of worlds/help.h, whose browser's addresses "e2e_opened" answers too. With
// PENWISE_E2E_MAKER set, the maker's account service is the fake of worlds/maker.h; with both it
// and PENWISE_E2E_NEWS set, no session is seeded: the writer signs in, and the news service accepts
// that session. With PENWISE_E2E_AI set, the AI commands talk to the fake AI world of worlds/ai.h,
// and "e2e_ai_world" answers its addresses. With PENWISE_E2E_CALLS naming a file, the name of
// every command the page calls is added to it, a line each, for a test that has no driver left.
// With PENWISE_E2E_HOLD_LOAD set, the page's first "load_workspace" is answered only once
// "e2e_release_load" is called: the page stays loading while a test acts on it. With
// PENWISE_E2E_STORED naming a file, the contents of each workspace store the back end has answered
// as done replace that file's, for a test that kills the program to learn what was stored before.
// Never part of the shipped program.

#include "app/app_context.h"
#include "app/close_protocol.h"
#include "app/command_table.h"
#include "app/setup.h"
#include "automation.h"
#include "blogger/blogger.h"
#include "platform/memory.h"
#include "shell/app.h"
#include "shell/dialogs.h"
#include "shell/updater.h"
#include "tests/fakes/fake_google.h"
#include "tests/fakes/loopback_browser.h"
#include "tests/fakes/memory_credential_store.h"
#include "tests/fakes/scripted_dialogs.h"
#include "tests/support/keys.h"
#include "tests/support/menu_items.h"
#include "worlds/ai.h"
#include "worlds/help.h"
#include "worlds/maker.h"
#include "worlds/news.h"
#include "worlds/print_hand.h"
#include "worlds/updates.h"

#include <gtk/gtk.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

using namespace penwise::shell;

namespace {

std::atomic<std::int64_t> workspace_stores{0};
const auto hand = std::make_shared<penwise::fakes::ScriptedDialogs>();

constexpr std::string_view kFakeClient = "penwise-e2e-client";

// Google and the user's browser, when the tests ask for them.
struct FakeGoogleWorld {
  penwise::testing::TestAuthority authority;
  penwise::testing::FakeGoogle google{authority, std::string(kFakeClient), std::nullopt};
  std::shared_ptr<penwise::testing::LoopbackBrowser> browser;

  FakeGoogleWorld() {
    google.add_blog({"1001", "Günlük", "http://gunluk.blogspot.com/"});
    browser = std::make_shared<penwise::testing::LoopbackBrowser>([this](const penwise::testing::AuthorizationVisit& visit) {
      if (visit.port() == 0) return;  // not a sign-in: a post being shown
      const std::string code =
          google.issue_code(visit.value("client_id"), visit.value("code_challenge"), visit.value("redirect_uri"));
      penwise::testing::loopback_exchange(
          visit.port(), penwise::testing::callback_request("code=" + code + "&state=" + visit.value("state")));
    });
  }

  // The Blogger state of the program, pointed at this world.
  penwise::BloggerBackend backend(const std::string& profile) {
    penwise::BloggerServices services{.origins = {.accounts = "https://accounts.example", .oauth = google.origin(),
                                                  .api = google.origin()},
                                      .ca_file = authority.ca_file(),
                                      .opener = browser,
                                      .timings = {}};
    return penwise::new_blogger_backend(profile, std::make_shared<penwise::fakes::MemoryCredentialStore>(),
                                        penwise::GoogleClient{std::string(kFakeClient), std::nullopt},
                                        std::move(services));
  }
};

std::unique_ptr<FakeGoogleWorld> fake_google;
std::unique_ptr<penwise::e2e::UpdateWorld> update_world;
std::unique_ptr<penwise::e2e::NewsWorld> news_world;
std::unique_ptr<penwise::e2e::HelpWorld> help_world;
std::unique_ptr<penwise::e2e::MakerWorld> maker_world;
std::unique_ptr<penwise::e2e::AiWorld> ai_world;

// The first workspace load, kept unanswered while PENWISE_E2E_HOLD_LOAD asks for it.
std::optional<Invocation> held_load;
bool load_released = std::getenv("PENWISE_E2E_HOLD_LOAD") == nullptr;

void record_call(const std::string& command) {
  static const char* const calls = std::getenv("PENWISE_E2E_CALLS");
  if (calls != nullptr) std::ofstream(calls, std::ios::app) << command << '\n';
}

// The file is replaced whole, so that a kill never leaves half of it.
void record_stored(Invocation& call) {
  static const char* const stored = std::getenv("PENWISE_E2E_STORED");
  const boost::json::value* contents = call.args.if_contains("contents");
  if (stored == nullptr || contents == nullptr || !contents->is_string()) return;
  call.responder = Responder([reply = std::make_shared<Responder>(std::move(call.responder)),
                              text = std::string(contents->as_string())](penwise::Result<boost::json::value> answer) {
    if (answer) {
      const std::string next = std::string(stored) + ".next";
      std::ofstream(next, std::ios::binary | std::ios::trunc) << text;
      std::filesystem::rename(next, stored);
    }
    reply->respond(std::move(answer));
  });
}

bool dispatch(App& app, Invocation& call) {
  record_call(call.command);
  if (maker_world && maker_world->dispatch(call)) return true;
  if (ai_world && ai_world->dispatch(call)) return true;
  if (maker_world && news_world && call.command.starts_with("news_")) {
    const auto issued = maker_world->maker().issued_tokens();
    if (!issued.empty()) news_world->accept_session(issued.back());
  }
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
    if (location != nullptr && location->is_null()) hand->cancel();
    if (call.args.contains("hold")) hand->hold();
    call.responder.resolve(nullptr);
    return true;
  }
  if (call.command == "e2e_cancel_held_panel") {
    const bool holding = hand->holding();
    if (holding) hand->answer_held(PanelAnswer{true, {}});
    call.responder.resolve(holding);
    return true;
  }
  if (call.command == "e2e_opened") {
    boost::json::array opened;
    if (fake_google) {
      for (const auto& visit : fake_google->browser->visits()) opened.emplace_back(visit.address);
    }
    if (news_world) {
      for (const auto& address : news_world->opened()) opened.emplace_back(address);
    }
    if (help_world) {
      for (const auto& address : help_world->opened()) opened.emplace_back(address);
    }
    call.responder.resolve(std::move(opened));
    return true;
  }
  if (update_world && update_world->dispatch(call)) return true;
  if (call.command == "e2e_news_new_session" && news_world) {
    news_world->new_session(app);
    call.responder.resolve(nullptr);
    return true;
  }
  if (call.command == "e2e_blogger_posts") {
    boost::json::array posts;
    if (fake_google) {
      for (const auto& post : fake_google->google.posts()) {
        posts.emplace_back(boost::json::object{
            {"id", post.id}, {"title", post.title}, {"content", post.content}, {"status", post.status}});
      }
    }
    call.responder.resolve(std::move(posts));
    return true;
  }
  if (call.command == "e2e_ai_world") {
    call.responder.resolve(ai_world ? boost::json::value(ai_world->addresses()) : boost::json::value(nullptr));
    return true;
  }
  if (call.command == "e2e_stores") {
    call.responder.resolve(workspace_stores.load());
    return true;
  }
  if (call.command == "load_workspace" && !load_released) {
    load_released = true;
    held_load.emplace(std::move(call));
    return true;
  }
  if (call.command == "e2e_release_load") {
    call.responder.resolve(held_load.has_value());
    if (held_load) penwise::invoke_handler(app, *held_load);
    held_load.reset();
    return true;
  }
  if (call.command == "store_workspace") {
    workspace_stores += 1;
    record_stored(call);
  }
  return penwise::invoke_handler(app, call);
}

}  // namespace

int main() {
  penwise::platform::configure_allocator();
  const penwise::AppContext context = penwise::build_app_context();
  std::vector<Grant> grants = penwise::shell_grants(context);
  grants.push_back({"e2e_close_window", "main", true});
  grants.push_back({"e2e_menu_item", "main", true});
  grants.push_back({"e2e_stores", "main", true});
  grants.push_back({"e2e_choose", "main", true});
  grants.push_back({"e2e_opened", "main", true});
  grants.push_back({"e2e_cancel_held_panel", "main", true});
  grants.push_back({"e2e_ai_world", "main", true});
  grants.push_back({"e2e_blogger_posts", "main", true});
  grants.push_back({"e2e_release_load", "main", true});
  if (std::getenv("PENWISE_E2E_FAKE_GOOGLE") != nullptr) fake_google = std::make_unique<FakeGoogleWorld>();
  if (std::getenv("PENWISE_E2E_AI") != nullptr) ai_world = std::make_unique<penwise::e2e::AiWorld>();
  for (const auto& command : penwise::e2e::AiWorld::commands()) grants.push_back({command, "main", true});
  if (const char* directory = std::getenv("PENWISE_E2E_UPDATES")) {
    update_world = std::make_unique<penwise::e2e::UpdateWorld>(directory);
    grants.push_back({"e2e_update_release", "main", true});
  }
  if (std::getenv("PENWISE_E2E_NEWS") != nullptr) news_world = std::make_unique<penwise::e2e::NewsWorld>();
  grants.push_back({"e2e_news_new_session", "main", true});
  if (std::getenv("PENWISE_E2E_HELP") != nullptr) help_world = std::make_unique<penwise::e2e::HelpWorld>();
  grants.push_back({"e2e_keys_then_quit", "main", true});
  if (std::getenv("PENWISE_E2E_MAKER") != nullptr) maker_world = std::make_unique<penwise::e2e::MakerWorld>();
  for (const auto& command : penwise::e2e::MakerWorld::commands()) grants.push_back({command, "main", true});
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
                   penwise::e2e::install_print_dialog_hand();
                   // A state registered first is the one the program keeps: setup's own Blogger
                   // state, for Google's real hosts, is then left aside.
                   const auto profile = penwise::profile_directory(context);
                   if (!profile) return penwise::Result<void>(profile.failure());
                   if (fake_google) app.manage(std::make_shared<penwise::BloggerBackend>(fake_google->backend(*profile)));
                   if (update_world) {
                     const char* version = std::getenv("PENWISE_E2E_VERSION");
                     update_world->manage(app, *profile, version != nullptr ? version : context.version_text);
                   }
                   if (news_world && maker_world) news_world->serve(app);
                   if (news_world && !maker_world) {
                     if (auto seeded = news_world->seed(app, context); !seeded) return seeded;
                   }
                   if (help_world) app.manage(std::make_shared<penwise::HelpBackend>(help_world->backend()));
                   return penwise::setup_app(app, context, {}, ai_world ? ai_world->options() : penwise::AiOptions{},
                                             maker_world ? maker_world->services() : penwise::build_account_services());
                 })
                 .build();
  if (!app) {
    std::fprintf(stderr, "e2e program: %s\n", app.error().c_str());
    return 101;
  }
  return (*app)->run();
}
