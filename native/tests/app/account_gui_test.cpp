// The maker account commands through the program's own setup and dispatch, called from the page
// of the window "main", with the real keyring of the test session and the fake account service
// over HTTPS; the user's browser records what it is shown.

#include "ai/ai.h"
#include "ai/account_client.h"
#include "app/app_context.h"
#include "app/build_config.h"
#include "app/setup.h"
#include "shell/app.h"
#include "shell/updater.h"
#include "storage/settings.h"
#include "tests/fakes/fake_maker.h"
#include "tests/support/gui.h"
#include "tests/support/test_pages.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <vector>

namespace penwise {
namespace {

namespace bj = boost::json;
using namespace std::chrono_literals;
using testing::FakeMaker;
using testing::ScriptedReply;

testing::TestAuthority* g_authority = nullptr;
FakeMaker* g_maker = nullptr;
const auto g_browser = std::make_shared<testing::RecordingOpener>();
std::atomic<long> g_seconds{0};
const auto g_start = std::chrono::steady_clock::now();
std::string g_profile;

// The envelope of a command called from the page through the shell.
bj::value call(const std::string& command, const bj::object& args = {}) {
  const auto reply = testing::call_command("main", command, args);
  if (reply.at("kind") != "value") throw std::runtime_error("plain error: " + bj::serialize(reply));
  return reply.at("value");
}

std::string outcome(const bj::value& envelope) {
  if (!envelope.at("ok").as_bool()) return std::string(envelope.at("error").at("message").as_string());
  const auto* status =
      envelope.at("value").is_object() ? envelope.at("value").as_object().if_contains("status") : nullptr;
  return status != nullptr ? std::string(status->as_string()) : "ok";
}

std::size_t token_steps() {
  std::size_t count = 0;
  for (const auto& request : g_maker->peer().requests()) count += request.target == "/api/auth/penwise/token";
  return count;
}

const AiBackend& ai() { return *testing::gui_app().state<AiBackend>(); }

// What the settings store holds now: the view, and the token its account file names.
SettingsView stored_view() {
  return with_settings_store(*ai().settings, [](SettingsStore& store) { return settings_view(store); }).value();
}
std::optional<std::string> stored_token() {
  return with_settings_store(*ai().settings, [](SettingsStore& store) { return read_session_token(store); }).value();
}

std::string connect() {
  EXPECT_EQ(outcome(call("start_morvane_sign_in")), "ok");
  EXPECT_TRUE(g_maker->approve(g_maker->last_user_code()));
  g_seconds += 60;
  EXPECT_EQ(outcome(call("poll_morvane_sign_in")), "connected");
  return g_maker->issued_tokens().back();
}

TEST(AccountThroughTheWindow, DeviceSignInFromTheConnectPageToAStoredSession) {
  const auto prompt = call("start_morvane_sign_in");
  ASSERT_EQ(outcome(prompt), "ok") << prompt;
  EXPECT_EQ(prompt.at("value").at("code"), "BCDF-2345");
  EXPECT_EQ(g_browser->opened().back(), g_maker->origin() + "/penwise-connect.html");

  EXPECT_EQ(outcome(call("poll_morvane_sign_in")), "pending");
  EXPECT_EQ(token_steps(), 0u);
  ScriptedReply busy = FakeMaker::json_reply(429, "");
  busy.headers.emplace_back("Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT");
  g_maker->script("token", {busy, FakeMaker::json_reply(502, "")});
  g_seconds += 5;
  EXPECT_EQ(outcome(call("poll_morvane_sign_in")), "pending");  // 429: 10 s from now
  g_seconds += 9;
  EXPECT_EQ(outcome(call("poll_morvane_sign_in")), "pending");
  EXPECT_EQ(token_steps(), 1u);
  g_seconds += 1;
  EXPECT_EQ(outcome(call("poll_morvane_sign_in")), "pending");  // 502: 15 s from now
  EXPECT_EQ(token_steps(), 2u);
  g_maker->script("token", {});

  ASSERT_TRUE(g_maker->approve("BCDF-2345"));
  g_seconds += 15;
  const auto connected = call("poll_morvane_sign_in");
  ASSERT_EQ(outcome(connected), "connected") << connected;
  const auto& settings = connected.at("value").at("settings");
  EXPECT_EQ(settings.at("connections").at(0).at("id"), "penwise-account");
  EXPECT_EQ(settings.at("connections").at(0).at("baseUrl"), bj::value(std::string(build::kServiceBaseAddress) + "/v1"));

  const std::string token = g_maker->issued_tokens().back();
  EXPECT_EQ(stored_token(), token);
  const SettingsView view = stored_view();
  ASSERT_FALSE(view.connections.empty());
  EXPECT_EQ(view.connections.front().id, "penwise-account");
  EXPECT_EQ(view.account->email, "yazar@example.com");

  EXPECT_EQ(outcome(call("sign_out_morvane")), "ok");
  EXPECT_EQ(g_maker->revoked_tokens().back(), token);
  EXPECT_EQ(stored_token(), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(g_profile + "/morvane-account.json"));
}

TEST(AccountThroughTheWindow, ACancelDuringAPollRevokesTheApprovedToken) {
  ASSERT_EQ(outcome(call("start_morvane_sign_in")), "ok");
  const std::string token = FakeMaker::new_token();
  ScriptedReply slow = FakeMaker::json_reply(200, FakeMaker::approved_body(token, "yazar@example.com"));
  slow.delay = 1500ms;
  g_maker->script("token", {slow});
  g_seconds += 60;
  const std::size_t before = g_maker->peer().requests().size();
  auto polling = std::async(std::launch::async, [] { return call("poll_morvane_sign_in"); });
  ASSERT_TRUE(g_maker->peer().wait_for_requests(before + 1, 10s));
  EXPECT_EQ(call("cancel_morvane_sign_in"), (bj::object{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(outcome(polling.get()), "expired");
  g_maker->script("token", {});
  EXPECT_EQ(g_maker->revoked_tokens().back(), token);
  EXPECT_EQ(stored_token(), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(g_profile + "/morvane-account.json"));
}

TEST(AccountThroughTheWindow, PasswordSignInThenAnOfflineSignOutKeepsTheSession) {
  g_maker->add_account("yazar@example.com", "gizli parola");
  const auto signed_in =
      call("sign_in_morvane_with_password",
           {{"credentials", bj::object{{"email", "yazar@example.com"}, {"password", "gizli parola"}}}});
  ASSERT_EQ(outcome(signed_in), "ok") << signed_in;
  EXPECT_EQ(signed_in.at("value").at("connections").at(0).at("id"), "penwise-account");
  const std::string token = g_maker->issued_tokens().back();
  EXPECT_EQ(stored_token(), token);

  ScriptedReply silent;
  silent.close_without_answer = true;
  g_maker->script("revoke", {silent});
  EXPECT_EQ(outcome(call("sign_out_morvane")), kMakerUnreachable);
  EXPECT_EQ(stored_token(), token);
  EXPECT_EQ(stored_view().connections.front().id, "penwise-account");

  g_maker->script("revoke", {});
  EXPECT_EQ(outcome(call("sign_out_morvane")), "ok");
  EXPECT_EQ(stored_token(), std::nullopt);
}

TEST(AccountThroughTheWindow, ThePricingPageOpensInTheBrowser) {
  EXPECT_EQ(call("open_plinks_pricing"), (bj::object{{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(g_browser->opened().back(), g_maker->origin() + "/pricing.html");
}

// Last: no file of the run's private folders holds any token the service handed out.
TEST(AccountThroughTheWindow, ZNoFileTheTestsWroteHoldsAToken) {
  connect();
  const auto tokens = g_maker->issued_tokens();
  ASSERT_FALSE(tokens.empty());
  std::size_t files = 0;
  for (const char* variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
    const char* root = std::getenv(variable);
    ASSERT_NE(root, nullptr);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(
             root, std::filesystem::directory_options::skip_permission_denied)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      ++files;
      for (const auto& token : tokens) EXPECT_EQ(bytes.find(token), std::string::npos) << entry.path();
    }
  }
  EXPECT_GT(files, 0u);
  EXPECT_EQ(outcome(call("sign_out_morvane")), "ok");
}

// The program's own setup, its account commands pointed at the fake service and the browser.
void add_to_program(shell::AppBuilder& builder, const AppContext& context) {
  builder.plugin(std::make_shared<shell::UpdaterPlugin>())
      .plugin_config(context.plugins)
      .setup([&context](shell::App& app) -> Result<void> {
        g_profile = profile_directory(context).value();
        AccountServices services;
        services.base_address = g_maker->origin();
        services.ca_file = g_authority->ca_file();
        services.opener = g_browser;
        services.monotonic = [] { return g_start + std::chrono::seconds(g_seconds.load()); };
        return setup_app(app, context, {}, {}, std::move(services));
      });
}

bool windows_ready() { return testing::pages_complete({"main"}); }

}  // namespace
}  // namespace penwise

int main(int argc, char** argv) {
  penwise::testing::TestAuthority authority;
  penwise::testing::FakeMaker maker(authority);
  penwise::g_authority = &authority;
  penwise::g_maker = &maker;
  return penwise::testing::run_program_gui_tests(
      argc, argv,
      {"account-gui", penwise::testing::test_page_assets(), penwise::add_to_program, penwise::windows_ready});
}
