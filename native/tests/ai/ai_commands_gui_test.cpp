// The AI and settings commands through the real command table, window guard and envelope, behind
// the program's own page in a real window, against fake providers, a fake gateway and a fake local
// runtime on 127.0.0.1, with the keys in the real keyring of the test session. The generation
// budget is measured by a clock the fake peers move, so no test waits for it.

#include "ai/ai.h"
#include "ai/api_errors.h"
#include "ai/billing.h"
#include "ai/envelope.h"
#include "ai/generation_commands.h"
#include "app/app_context.h"
#include "app/close_protocol.h"
#include "app/command_table.h"
#include "app/setup.h"
#include "app/window_guard.h"
#include "documents/workspace_store.h"
#include "shell/app.h"
#include "shell/assets.h"
#include "storage/keychain_store.h"
#include "storage/settings.h"
#include "storage/settings_records.h"
#include "tests/fakes/ai_peers.h"
#include "tests/support/gui.h"
#include "tests/support/test_pages.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <thread>
#include <vector>

namespace penwise {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using testing::ScriptedReply;

// A monotonic clock that moves only when a fake peer moves it.
struct ManualClock {
  std::atomic<std::int64_t> nanoseconds{0};
  std::chrono::steady_clock::time_point now() const {
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(nanoseconds.load()));
  }
  void advance(std::chrono::nanoseconds by) { nanoseconds += by.count(); }
};

constexpr std::chrono::milliseconds kReceiptLimit{800};
const std::string kKey = "sk-test-4f9a2c7e1b";
const std::string kKeyringService = "org.penwise.writer.desktop.aicommands";

// The peers and the clock the AI state of this program is pointed at.
struct World {
  testing::TestAuthority authority;
  testing::FakeOpenAiServer provider{authority, {"m-1", "m-2"}};
  testing::FakeGateway gateway{authority, {"g-1"}};
  testing::FakeLocalRuntime local{"0.5.7", json::object{}, json::parse(R"({"capabilities":["completion"]})"),
                                  {"llama3"}};
  ManualClock clock;
  std::string profile;

  AiOptions options() {
    AiOptions built;
    built.service_base_address = gateway.peer.url("");
    built.ca_file = authority.ca_file();
    built.local_runtime_port = local.port();
    built.receipt_limit = kReceiptLimit;
    built.monotonic_clock = [this] { return clock.now(); };
    return built;
  }
};

World& world() {
  static World instance;
  return instance;
}

AiBackend ai() { return *testing::gui_app().state<AiBackend>(); }

// A call handed to the command table as if window `label` showing the program's own page had
// sent it; the future holds the answer.
std::future<Result<json::value>> start(const std::string& command, json::object args = {},
                                       const std::string& label = "main") {
  auto answer = std::make_shared<std::promise<Result<json::value>>>();
  auto answered = answer->get_future();
  testing::on_main([&] {
    shell::Invocation call{command, std::move(args), label, shell::app_url("index.html"),
                           shell::Responder([answer](Result<json::value> reply) { answer->set_value(std::move(reply)); })};
    return invoke_handler(testing::gui_app(), call);
  });
  return answered;
}

Result<json::value> finish(std::future<Result<json::value>>& answer) {
  if (answer.wait_for(30s) != std::future_status::ready) return fail("no answer");
  return answer.get();
}

Result<json::value> call(const std::string& command, json::object args = {}, const std::string& label = "main") {
  auto answer = start(command, std::move(args), label);
  return finish(answer);
}

// The envelope's message; empty for a success.
std::string message(const Result<json::value>& reply) {
  if (!reply) return "plain error: " + reply.error();
  const json::object& envelope = reply->as_object();
  if (envelope.at("ok").as_bool()) return {};
  return std::string(envelope.at("error").at("message").as_string());
}

json::value value(const Result<json::value>& reply) {
  if (!reply || !reply->at("ok").as_bool()) {
    ADD_FAILURE() << (reply ? json::serialize(*reply) : reply.error());
    return nullptr;
  }
  return reply->at("value");
}

std::string message(std::future<Result<json::value>>& answer) { return message(finish(answer)); }

// Adds a connection through the command and answers its id.
std::string add_connection(const std::string& name, const std::string& provider, const std::string& base_url,
                           const std::string& key = kKey) {
  const json::value view = value(call("save_connection", {{"draft", json::object{{"name", name},
                                                                                 {"provider", provider},
                                                                                 {"baseUrl", base_url},
                                                                                 {"apiKey", key}}}}));
  for (const auto& connection : view.at("connections").as_array()) {
    if (connection.at("name") == name.c_str()) return std::string(connection.at("id").as_string());
  }
  ADD_FAILURE() << "no connection " << name;
  return {};
}

std::string provider_connection() {
  static const std::string id = add_connection("Sağlayıcı", "custom", world().provider.base_url());
  return id;
}

std::string local_connection() {
  static const std::string id = add_connection("Yerel", "custom", world().local.base_url(), "ollama");
  return id;
}

// The maker's managed connection, with a session in the account file and the keyring.
std::string gateway_connection() {
  static const bool signed_in = [] {
    const std::string reference = "penwise-session-0123456789abcdef0123456789abcdef";
    const std::string token = std::string(build::kSessionTokenPrefix) + std::string(43, 'a');
    EXPECT_TRUE(KeychainStore(kKeyringService).set_secret(reference, token));
    std::ofstream(world().profile + "/morvane-account.json")
        << json::serialize(json::object{{"email", "yazar@example.com"},
                                        {"expires_at", 4'000'000'000},
                                        {"credential_ref", reference}});
    return true;
  }();
  EXPECT_TRUE(signed_in);
  return std::string(kAccountConnectionId);
}

json::object request(const std::string& id, const std::string& connection, const std::string& mode = "direct",
                     const std::string& model = "m-1") {
  json::object fields{{"requestId", id},        {"connectionId", connection}, {"mode", mode},
                      {"operation", "proofread"}, {"instruction", ""},          {"text", "Bugun hava guzel."},
                      {"textLanguage", "tr"}};
  if (mode != "router") fields["modelId"] = model;
  return fields;
}

std::future<Result<json::value>> start_generation(const json::object& fields) {
  return start("generate", {{"request", fields}});
}

std::size_t requests_to(const testing::FakePeer& peer, std::string_view method, std::string_view target) {
  std::size_t count = 0;
  for (const auto& sent : peer.requests()) count += sent.method == method && sent.target.starts_with(target);
  return count;
}

bool generation_unwound() {
  const AiBackend state = ai();
  return !(**state.activity->lock()).active && (**state.requests->lock.lock()).entries.empty();
}

// Moves the clock by `by` whenever a catalogue is asked of `peer`, and answers receipts as `receipt`.
void on_catalogue_advance(testing::FakePeer& peer, std::chrono::nanoseconds by,
                          std::function<std::optional<ScriptedReply>(const testing::RecordedRequest&)> receipt = {}) {
  peer.handle([by, receipt](const testing::RecordedRequest& sent) -> std::optional<ScriptedReply> {
    if (sent.method == "GET" && sent.target.starts_with("/v1/models")) world().clock.advance(by);
    if (receipt && sent.target.starts_with("/api/billing/operations/")) return receipt(sent);
    return std::nullopt;
  });
}

ScriptedReply receipt_reply(const testing::RecordedRequest& sent, const std::string& status) {
  const std::string operation = sent.target.substr(std::string_view("/api/billing/operations/").size());
  return testing::json_reply(
      200, json::object{{"billing_operation_id", operation}, {"billing_status", status}, {"charged_attach", 0}},
      {{"x-morvane-operation-id", operation}, {"x-morvane-billing-status", status}});
}

// A close attempt opened in the document store, as the close flow opens it; its epoch, or 0.
base::Task<std::uint64_t> open_close_request(base::Runtime& runtime, Backend backend) {
  auto opening = register_close_request(runtime, std::move(backend));
  const Result<OpenedClose> opened = co_await std::move(opening);
  co_return opened && opened->opened ? opened->epoch : 0;
}

class AiCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    world().provider.peer.handle({});
    world().gateway.peer.handle({});
    world().provider.peer.on("GET", "/v1/models", testing::models_reply({"m-1", "m-2"}));
    world().provider.peer.on("POST", "/v1/chat/completions", testing::chat_reply("Merhaba dünya.", "m-1"));
    world().gateway.peer.on("POST", "/v1/chat/completions", testing::chat_reply("Geçit metni.", "g-1"));
  }
  void TearDown() override { EXPECT_TRUE(testing::wait_until(generation_unwound)); }
};

TEST_F(AiCommands, TheGuardRefusesOtherWindowsWithAPlainErrorAndNothingRuns) {
  const std::vector<std::pair<const char*, json::object>> rows = {
      {"generate", {{"request", request("r-1", "c-1")}}},
      {"list_models", {{"connectionId", "c-1"}}},
      {"cancel_ai", {{"requestId", "r-1"}}},
      {"get_settings", {}},
      {"save_profile", {{"profile", json::object{{"displayName", "Başkası"}}}}},
      {"save_connection", {{"draft", json::object{{"name", "x"}, {"provider", "openai"}, {"baseUrl", "https://a.example"}}}}},
      {"remove_connection", {{"id", "c-1"}}},
  };
  for (const auto& [command, args] : rows) {
    EXPECT_EQ(call(command, args, "Main").error(), kWindowRefused) << command;
  }
  // A missing or mistyped argument is the shell's refusal, before the guard and the body.
  EXPECT_EQ(call("generate", {}, "Main").error(), shell::argument_error("request"));
  EXPECT_EQ(call("list_models", {{"connectionId", 7}}).error(), shell::argument_error("connectionId"));
  EXPECT_EQ(call("cancel_ai").error(), shell::argument_error("requestId"));
  EXPECT_EQ(call("remove_connection", {{"id", json::array{}}}).error(), shell::argument_error("id"));
  EXPECT_EQ(call("save_profile").error(), shell::argument_error("profile"));
  EXPECT_EQ(call("save_connection").error(), shell::argument_error("draft"));
  EXPECT_EQ(value(call("get_settings")).at("profile").at("displayName"), "");
}

TEST_F(AiCommands, EveryCheckedArgumentHasItsSentence) {
  const std::string long_id(101, 'a');
  json::object bad_connection = request("r-1", "c_1");
  json::object no_id = request("r-1", "c-1");
  no_id.erase("requestId");
  const std::vector<std::pair<json::value, std::string_view>> generations = {
      {json::array{}, kRequestIdInvalid},
      {"metin", kRequestIdInvalid},
      {no_id, kRequestIdInvalid},
      {request("r 1", "c-1"), kRequestIdInvalid},
      {request(long_id, "c-1"), kRequestIdInvalid},
      {request("", "c-1"), kRequestIdInvalid},
      {bad_connection, kConnectionIdInvalid},
      {request("r-1", std::string(81, 'c')), kConnectionIdInvalid},
      {request("r-1", "c-1"), kConnectionNotFound},
  };
  for (const auto& [fields, sentence] : generations) {
    EXPECT_EQ(message(call("generate", {{"request", fields}})), sentence) << fields;
  }
  EXPECT_EQ(message(call("list_models", {{"connectionId", "c_1"}})), kConnectionIdInvalid);
  EXPECT_EQ(message(call("list_models", {{"connectionId", "c-1"}})), kConnectionNotFound);
  EXPECT_EQ(message(call("cancel_ai", {{"requestId", "r 1"}})), kRequestIdInvalid);
  EXPECT_EQ(message(call("cancel_ai", {{"requestId", long_id}})), kRequestIdInvalid);
  // A well-formed id that does not run is no error: the value is null, not absent.
  const auto cancelled = call("cancel_ai", {{"requestId", "nothing-runs"}});
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(*cancelled, (json::object{{"ok", true}, {"value", nullptr}}));
  for (const std::string& id : {std::string(), std::string(81, 'a'), std::string("a_b")}) {
    EXPECT_EQ(message(call("remove_connection", {{"id", id}})), kConnectionIdInvalid) << id;
  }
}

// The size of the received value as compact JSON decides, the limit itself passes, and nothing is
// written for a refused save.
TEST_F(AiCommands, OversizedArgumentsAreRefusedBeforeAnyWork) {
  const std::string settings_file = world().profile + "/settings.json";
  ASSERT_TRUE(value(call("save_profile", {{"profile", json::object{{"displayName", "Ayşe"}}}})).is_object());
  const auto bytes_before = std::filesystem::file_size(settings_file);

  // {"displayName":"…"} is 17 bytes around the name; a second member pads to the exact size.
  const auto profile_of = [](std::size_t size) {
    json::object profile{{"displayName", "Ayşe"}, {"pad", ""}};
    const std::size_t around = json::serialize(profile).size();
    profile["pad"] = std::string(size - around, 'x');
    return profile;
  };
  EXPECT_EQ(message(call("save_profile", {{"profile", profile_of(2'001)}})), kRequestTooLarge);
  EXPECT_EQ(std::filesystem::file_size(settings_file), bytes_before);
  EXPECT_NE(message(call("save_profile", {{"profile", profile_of(2'000)}})), kRequestTooLarge);

  json::object draft{{"name", "Büyük"}, {"provider", "openai"}, {"baseUrl", "https://api.openai.com"},
                     {"apiKey", std::string(80'000, 'k')}};
  EXPECT_EQ(message(call("save_connection", {{"draft", draft}})), kRequestTooLarge);
  EXPECT_EQ(std::filesystem::file_size(settings_file), bytes_before);

  json::object big = request("r-1", "c-1");
  big["text"] = "";
  big["text"] = std::string(512'000 - json::serialize(big).size(), 'a');
  EXPECT_NE(message(call("generate", {{"request", big}})), kRequestTooLarge);
  big["text"] = std::string(big["text"].as_string().size() + 1, 'a');
  EXPECT_EQ(message(call("generate", {{"request", big}})), kRequestTooLarge);
}

// The key goes to the keyring of the Secret Service only: the view, the settings file and the
// answer never hold it; removing the connection removes the key.
TEST_F(AiCommands, KeysLiveInTheKeyringOnly) {
  const std::string key = "sk-keyring-only-7d1e";
  const auto saved = call("save_connection", {{"draft", json::object{{"name", "Anahtarlı"},
                                                                     {"provider", "openai"},
                                                                     {"baseUrl", "https://api.openai.com"},
                                                                     {"apiKey", key}}}});
  ASSERT_EQ(message(saved), "");
  EXPECT_EQ(json::serialize(*saved).find(key), std::string::npos);
  std::string id;
  const json::value view = value(saved);
  for (const auto& connection : view.at("connections").as_array()) {
    if (connection.at("name") == "Anahtarlı") {
      id = connection.at("id").as_string();
      EXPECT_EQ(connection.at("hasKey"), true);
    }
  }
  ASSERT_FALSE(id.empty());

  std::ifstream file(world().profile + "/settings.json");
  const std::string stored((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(stored.find(key), std::string::npos);
  std::string reference;
  const json::value stored_settings = json::parse(stored);
  for (const auto& connection : stored_settings.at("connections").as_array()) {
    if (connection.at("id") == id.c_str()) reference = connection.at("credentialRef").as_string();
  }
  KeychainStore keyring(kKeyringService);
  ASSERT_EQ(keyring.get_secret(reference).value(), key);
  EXPECT_EQ(json::serialize(*call("get_settings")).find(key), std::string::npos);

  // The key goes once no settings file names it, the ".previous" copy included: one save later.
  ASSERT_EQ(message(call("remove_connection", {{"id", id}})), "");
  EXPECT_EQ(keyring.find_secret(reference).value(), key);
  ASSERT_EQ(message(call("save_profile", {{"profile", json::object{{"displayName", "Ayşe"}}}})), "");
  EXPECT_EQ(keyring.find_secret(reference).value(), std::nullopt);
}

TEST_F(AiCommands, AGenerationAndAModelListEndToEnd) {
  const std::string connection = provider_connection();
  const json::value catalog = value(call("list_models", {{"connectionId", connection}}));
  EXPECT_EQ(catalog.at("connectionId"), connection.c_str());
  EXPECT_EQ(catalog.at("models").as_array().size(), 2u);

  const json::value result = value(call("generate", {{"request", request("r-ok", connection)}}));
  EXPECT_EQ(result.at("text"), "Merhaba dünya.");
  EXPECT_EQ(result.at("requestId"), "r-ok");
  EXPECT_EQ(result.at("model"), "m-1");
  // The key travelled only in the request's header.
  const auto sent = world().provider.peer.requests().back();
  EXPECT_EQ(sent.header("authorization"), std::vector<std::string>{"Bearer " + kKey});

  // A model withdrawn since the page listed it is refused before any text goes out.
  const std::size_t completions = requests_to(world().provider.peer, "POST", "/v1/chat/completions");
  EXPECT_EQ(message(call("generate", {{"request", request("r-gone", connection, "direct", "m-9")}})), kModelWithdrawn);
  EXPECT_EQ(requests_to(world().provider.peer, "POST", "/v1/chat/completions"), completions);
}

TEST_F(AiCommands, ASecretEchoedByTheProviderIsRefused) {
  const std::string connection = provider_connection();
  world().provider.peer.on("POST", "/v1/chat/completions",
                           testing::chat_reply("Anahtarın: " + kKey + " tamam.", "m-1"));
  const auto reply = call("generate", {{"request", request("r-echo", connection)}});
  EXPECT_EQ(message(reply), kKeyEchoRefused);
  EXPECT_EQ(json::serialize(*reply).find(kKey), std::string::npos);
}

// A cancel is seen wherever the generation is: before any request while the connection is being
// resolved, during the catalogue re-load, during the completion.
TEST_F(AiCommands, ACancelInEachPhase) {
  const std::string connection = provider_connection();
  testing::FakePeer& peer = world().provider.peer;
  {
    const std::size_t before = peer.requests().size();
    auto held = ai().settings->lock();  // the resolve job waits for the settings mutex
    auto answer = start_generation(request("r-resolve", connection));
    ASSERT_TRUE(testing::wait_until([] { return (**ai().activity->lock()).active.has_value(); }));
    EXPECT_EQ(message(call("cancel_ai", {{"requestId", "r-resolve"}})), "");
    held.reset();
    EXPECT_EQ(message(answer), kCancelledBeforeStart);
    EXPECT_EQ(peer.requests().size(), before);
  }
  {
    ScriptedReply slow = testing::models_reply({"m-1"});
    slow.delay = 10s;
    peer.on("GET", "/v1/models", slow);
    const std::size_t completions = requests_to(peer, "POST", "/v1/chat/completions");
    const std::size_t listed = requests_to(peer, "GET", "/v1/models");
    auto answer = start_generation(request("r-catalogue", connection));
    ASSERT_TRUE(testing::wait_until([&] { return requests_to(peer, "GET", "/v1/models") > listed; }));
    EXPECT_EQ(message(call("cancel_ai", {{"requestId", "r-catalogue"}})), "");
    EXPECT_EQ(message(answer), kAiRequestCanceled);
    EXPECT_EQ(requests_to(peer, "POST", "/v1/chat/completions"), completions);
    peer.on("GET", "/v1/models", testing::models_reply({"m-1"}));
  }
  {
    ScriptedReply slow = testing::chat_reply("Geç kalan.", "m-1");
    slow.delay = 10s;
    peer.on("POST", "/v1/chat/completions", slow);
    const std::size_t completions = requests_to(peer, "POST", "/v1/chat/completions");
    auto answer = start_generation(request("r-completion", connection));
    ASSERT_TRUE(testing::wait_until([&] { return requests_to(peer, "POST", "/v1/chat/completions") > completions; }));
    // Another id reaches nothing.
    EXPECT_EQ(message(call("cancel_ai", {{"requestId", "r-other"}})), "");
    EXPECT_EQ(answer.wait_for(200ms), std::future_status::timeout);
    EXPECT_EQ(message(call("cancel_ai", {{"requestId", "r-completion"}})), "");
    EXPECT_EQ(message(answer), kAiRequestCanceled);
  }
}

// One generation at a time, four catalogue loads at once; a model list may run beside a
// generation.
TEST_F(AiCommands, LimitsOfTheRegistry) {
  const std::string connection = provider_connection();
  testing::FakePeer& peer = world().provider.peer;
  ScriptedReply slow = testing::models_reply({"m-1"});
  slow.delay = 1500ms;
  peer.on("GET", "/v1/models", slow);

  std::vector<std::future<Result<json::value>>> loads;
  for (int i = 0; i < 4; ++i) loads.push_back(start("list_models", {{"connectionId", connection}}));
  ASSERT_TRUE(testing::wait_until([] { return (**ai().requests->lock.lock()).entries.size() == 4; }));
  EXPECT_EQ(message(call("list_models", {{"connectionId", connection}})), kTooManyApiRequests);
  EXPECT_EQ(message(call("generate", {{"request", request("r-fifth", connection)}})), kTooManyApiRequests);
  for (auto& load : loads) EXPECT_EQ(message(load), "");

  auto generation = start_generation(request("r-first", connection));
  ASSERT_TRUE(testing::wait_until([] { return (**ai().requests->lock.lock()).generation_serial.has_value(); }));
  EXPECT_EQ(message(call("generate", {{"request", request("r-second", connection)}})), kWaitForAiOrAccount);
  EXPECT_EQ(message(call("list_models", {{"connectionId", connection}})), "");
  EXPECT_EQ(message(generation), "");
}

// The 90 seconds cover the catalogue and the completion together: what the catalogue took is
// missing for the completion; a local runtime's completion has its own 300 seconds.
TEST_F(AiCommands, TheCatalogueAndTheCompletionShareOneBudget) {
  const std::string connection = provider_connection();
  testing::FakePeer& peer = world().provider.peer;
  ScriptedReply second = testing::chat_reply("Bir saniye sonra.", "m-1");
  second.delay = 1s;
  peer.on("POST", "/v1/chat/completions", second);

  on_catalogue_advance(peer, 85s);  // 5 s left: enough for a one-second completion
  EXPECT_EQ(value(call("generate", {{"request", request("r-85", connection)}})).at("text"), "Bir saniye sonra.");

  on_catalogue_advance(peer, 89'700ms);  // 300 ms left
  EXPECT_EQ(message(call("generate", {{"request", request("r-89", connection)}})), kCompletionTimeout);

  const std::size_t completions = requests_to(peer, "POST", "/v1/chat/completions");
  on_catalogue_advance(peer, 90s + 1ns);
  EXPECT_EQ(message(call("generate", {{"request", request("r-90", connection)}})), kGenerationBudgetSpent);
  EXPECT_EQ(requests_to(peer, "POST", "/v1/chat/completions"), completions);

  const std::string local = local_connection();
  testing::FakePeer& runtime = world().local.peer;
  ScriptedReply local_second = testing::chat_reply("Yerel metin.", "llama3");
  local_second.delay = 1s;
  runtime.on("POST", "/v1/chat/completions", local_second);
  on_catalogue_advance(runtime, 89'900ms);
  EXPECT_EQ(value(call("generate", {{"request", request("r-local", local, "direct", "llama3")}})).at("text"),
            "Yerel metin.");
  runtime.handle({});
}

// The gateway is told how long it may take: the whole seconds left, less its headroom.
TEST_F(AiCommands, TheGatewayHearsWhatIsLeftOfTheBudget) {
  const std::string connection = gateway_connection();
  testing::FakePeer& peer = world().gateway.peer;
  on_catalogue_advance(peer, 80s);
  EXPECT_EQ(value(call("generate", {{"request", request("r-gw", connection, "router")}})).at("text"), "Geçit metni.");
  const auto sent = peer.requests().back();
  EXPECT_EQ(sent.header("x-morvane-timeout-seconds"), std::vector<std::string>{"5"});
  EXPECT_EQ(sent.header("idempotency-key"), std::vector<std::string>{gateway_operation_id(connection, "r-gw")});
}

TEST_F(AiCommands, GatewayRefusalsWithBilling) {
  const std::string connection = gateway_connection();
  testing::FakeGateway& gateway = world().gateway;
  const std::string operation = gateway_operation_id(connection, "r-402");
  gateway.answer_completion(402, {{"x-morvane-operation-id", operation}},
                            json::parse(R"({"error":{"type":"billing","message":"x"},
      "billing":{"billing_status":"insufficient","charged_attach":0,"reserved_attach":40}})"));
  EXPECT_EQ(message(call("generate", {{"request", request("r-402", connection, "router")}})),
            "Kullanılabilir Plinks bakiyesi bu istek için yetersiz. Bu istek için gereken ön ayırma: 40 Plinks. "
            "Gateway 0 Plinks tahsil edildiğini doğruladı. İşlem: " +
                operation + ".");
  EXPECT_EQ(requests_to(gateway.peer, "GET", "/api/billing/operations/"), 0u);

  const std::string released = gateway_operation_id(connection, "r-400");
  gateway.answer_completion(400, {{"x-morvane-operation-id", released}},
                            json::parse(R"({"error":{"message":"bad"},"billing_status":"released"})"));
  // Released: nothing was charged, so the status's own sentence stands alone, without a note.
  EXPECT_EQ(message(call("generate", {{"request", request("r-400", connection, "router")}})),
            "API isteği tamamlanamadı (HTTP 400).");
  EXPECT_EQ(requests_to(gateway.peer, "GET", "/api/billing/operations/"), 0u);
}

// In mode "router" the gateway picks the model, but only among available ones: with none left the
// generation is refused before any text goes out, although the list still shows them.
TEST_F(AiCommands, RouterModeWithEveryModelUnavailable) {
  const std::string connection = gateway_connection();
  testing::FakePeer& peer = world().gateway.peer;
  peer.on("GET", "/v1/models",
          testing::json_reply(200, json::parse(R"({"object":"list","data":[
              {"id":"g-1","object":"model","available":false},
              {"id":"g-2","object":"model","deprecated":true}]})")));
  const std::size_t completions = requests_to(peer, "POST", "/v1/chat/completions");
  EXPECT_EQ(message(call("generate", {{"request", request("r-none", connection, "router")}})), kModelWithdrawn);
  EXPECT_EQ(requests_to(peer, "POST", "/v1/chat/completions"), completions);

  const json::value catalog = value(call("list_models", {{"connectionId", connection}}));
  std::vector<std::string> listed;
  for (const auto& model : catalog.at("models").as_array()) {
    listed.emplace_back(model.at("id").as_string());
    EXPECT_EQ(model.at("available"), false) << model;
  }
  EXPECT_EQ(listed, (std::vector<std::string>{"g-1", "g-2"}));

  // One available model is enough for the router.
  peer.on("GET", "/v1/models", testing::models_reply({"g-1"}));
  EXPECT_EQ(value(call("generate", {{"request", request("r-some", connection, "router")}})).at("text"), "Geçit metni.");
}

// While the window closes no generation and no model list starts, whether the close began before
// the command or while it waited for the connection's settings; a cancel is still taken.
TEST_F(AiCommands, NothingStartsWhileTheWindowCloses) {
  const std::string connection = provider_connection();
  testing::FakePeer& peer = world().provider.peer;
  const auto backend = testing::gui_app().state<Backend>();
  auto opened = testing::gui_app().runtime().spawn_future(open_close_request(testing::gui_app().runtime(), *backend));
  const std::uint64_t epoch = opened.get();
  ASSERT_NE(epoch, 0u);
  const std::size_t before = peer.requests().size();

  begin_ai_closing(ai(), epoch);
  EXPECT_EQ(message(call("generate", {{"request", request("r-closing", connection)}})), kWindowClosing);
  EXPECT_EQ(message(call("list_models", {{"connectionId", connection}})), kWindowClosing);
  EXPECT_EQ(message(call("cancel_ai", {{"requestId", "r-closing"}})), "");
  EXPECT_TRUE(call("close_failed", {{"epoch", epoch}}));

  {
    auto held = ai().settings->lock();  // the resolve jobs wait for the settings mutex
    auto generation = start_generation(request("r-resolving", connection));
    auto listing = start("list_models", {{"connectionId", connection}});
    ASSERT_TRUE(testing::wait_until([] { return (**ai().activity->lock()).active.has_value(); }));
    std::this_thread::sleep_for(300ms);  // time for the model list to reach its resolve job too
    auto reopened = testing::gui_app().runtime().spawn_future(open_close_request(testing::gui_app().runtime(), *backend));
    const std::uint64_t again = reopened.get();
    ASSERT_NE(again, 0u);
    begin_ai_closing(ai(), again);
    held.reset();
    EXPECT_EQ(message(generation), kCancelledBeforeStart);
    EXPECT_EQ(message(listing), kWindowClosing);
    EXPECT_TRUE(call("close_failed", {{"epoch", again}}));
  }
  EXPECT_EQ(peer.requests().size(), before);
  EXPECT_EQ(value(call("list_models", {{"connectionId", connection}})).at("connectionId"), connection.c_str());
}

// A completion that timed out after it was sent may have been charged: the receipt is asked for
// within its own limit, and without one the charge is unknown. Until then the generation has not
// unwound, and the close handshake keeps waiting for it.
TEST_F(AiCommands, ATimeoutAfterDispatchAsksForTheReceipt) {
  const std::string connection = gateway_connection();
  testing::FakeGateway& gateway = world().gateway;
  ScriptedReply late = testing::chat_reply("Geç.", "g-1");
  late.delay = 3s;
  gateway.peer.on("POST", "/v1/chat/completions", late);
  const auto unknown = [&](const std::string& id) {
    const std::string operation = gateway_operation_id(connection, id);
    return std::string(kCompletionTimeout) + " " +
           billing_status_message(json::object{{"operationId", operation}, {"status", "unknown"}});
  };

  on_catalogue_advance(gateway.peer, 89'500ms, [](const auto& sent) { return receipt_reply(sent, "released"); });
  EXPECT_EQ(message(call("generate", {{"request", request("r-fast", connection, "router")}})),
            std::string(kCompletionTimeout) +
                " Gateway bu işlem için ücret alınmadığını doğruladı. Yeni bir istek başlatabilirsiniz. İşlem: " +
                gateway_operation_id(connection, "r-fast") + ".");

  on_catalogue_advance(gateway.peer, 89'500ms, [](const auto&) { return ScriptedReply::text(404, ""); });
  EXPECT_EQ(message(call("generate", {{"request", request("r-missing", connection, "router")}})), unknown("r-missing"));

  // The slow receipt outlasts its limit; meanwhile the close handshake finds the AI still busy.
  const auto backend = testing::gui_app().state<Backend>();
  auto opened = testing::gui_app().runtime().spawn_future(open_close_request(testing::gui_app().runtime(), *backend));
  const std::uint64_t epoch = opened.get();
  ASSERT_NE(epoch, 0u);
  on_catalogue_advance(gateway.peer, 89'500ms, [](const auto& sent) {
    ScriptedReply reply = receipt_reply(sent, "released");
    reply.delay = 3s;
    return reply;
  });
  const std::size_t receipts = requests_to(gateway.peer, "GET", "/api/billing/operations/");
  auto slow = start_generation(request("r-slow", connection, "router"));
  ASSERT_TRUE(testing::wait_until([&] { return requests_to(gateway.peer, "GET", "/api/billing/operations/") > receipts; }));
  begin_ai_closing(ai(), epoch);
  EXPECT_EQ(message(call("get_settings")), kWindowClosing);
  EXPECT_EQ(call("close_ready", {{"epoch", epoch}}).error(), kAiStillRunning);
  EXPECT_EQ(message(slow), unknown("r-slow"));
  EXPECT_EQ(ai_settling(ai(), epoch), AiSettling::settled);
  // The page gives the attempt up; the AI takes new work again.
  EXPECT_TRUE(call("close_failed", {{"epoch", epoch}}));
  EXPECT_EQ(ai_settling(ai(), epoch), AiSettling::stale);
  EXPECT_EQ(message(call("get_settings")), "");
}

// Saving or removing a connection stops the running generation, even when the store refuses the
// change; a gateway request that went out is followed by its charge. Saving the profile does not.
TEST_F(AiCommands, ConnectionChangesCancelTheRunningGeneration) {
  const std::string connection = gateway_connection();
  testing::FakeGateway& gateway = world().gateway;
  ScriptedReply late = testing::chat_reply("Geç.", "g-1");
  late.delay = 10s;
  gateway.peer.on("POST", "/v1/chat/completions", late);
  gateway.answer_receipt(testing::ReceiptMode::fast, "released", 0);

  const auto running = [&](const std::string& id) {
    const std::size_t before = requests_to(gateway.peer, "POST", "/v1/chat/completions");
    auto answer = start_generation(request(id, connection, "router"));
    EXPECT_TRUE(testing::wait_until([&] { return requests_to(gateway.peer, "POST", "/v1/chat/completions") > before; }));
    return answer;
  };

  auto saved = running("r-save");
  EXPECT_EQ(message(call("save_connection", {{"draft", json::object{{"name", "Yeni"},
                                                                    {"provider", "openai"},
                                                                    {"baseUrl", "https://api.openai.com"},
                                                                    {"apiKey", "sk-yeni-1234"}}}})),
            "");
  const std::string cancelled = message(saved);
  EXPECT_TRUE(cancelled.starts_with(std::string(kAiRequestCanceled) + " ")) << cancelled;
  EXPECT_TRUE(cancelled.ends_with("İşlem: " + gateway_operation_id(connection, "r-save") + ".")) << cancelled;

  auto refused = running("r-refused");
  EXPECT_EQ(message(call("save_connection", {{"draft", json::object{{"name", "Sorgulu"},
                                                                      {"provider", "openai"},
                                                                      {"baseUrl", "https://api.openai.com/?q=1"},
                                                                      {"apiKey", "sk-yeni-1234"}}}})),
            kApiUrlInvalid);
  EXPECT_TRUE(message(refused).starts_with(std::string(kAiRequestCanceled) + " "));

  auto removed = running("r-remove");
  EXPECT_EQ(message(call("remove_connection", {{"id", std::string(kAccountConnectionId)}})), kConnectionManaged);
  EXPECT_TRUE(message(removed).starts_with(std::string(kAiRequestCanceled) + " "));

  auto kept = running("r-profile");
  EXPECT_EQ(message(call("save_profile", {{"profile", json::object{{"displayName", "Ayşe"}}}})), "");
  EXPECT_EQ(kept.wait_for(300ms), std::future_status::timeout);
  EXPECT_EQ(message(call("cancel_ai", {{"requestId", "r-profile"}})), "");
  EXPECT_TRUE(message(kept).starts_with(std::string(kAiRequestCanceled) + " "));

  // On a provider without billing the cancel is the whole answer.
  const std::string plain = provider_connection();
  ScriptedReply slow = testing::chat_reply("Geç.", "m-1");
  slow.delay = 10s;
  world().provider.peer.on("POST", "/v1/chat/completions", slow);
  const std::size_t before = requests_to(world().provider.peer, "POST", "/v1/chat/completions");
  auto answer = start_generation(request("r-plain", plain));
  ASSERT_TRUE(
      testing::wait_until([&] { return requests_to(world().provider.peer, "POST", "/v1/chat/completions") > before; }));
  EXPECT_EQ(message(call("remove_connection", {{"id", "no-such-connection"}})), "");
  EXPECT_EQ(message(answer), kAiRequestCanceled);
}

// The states of the workspace and AI commands on a profile of this test, the window "main" and a
// second window "Main" on the same page.
void add_to_program(shell::AppBuilder& builder, const AppContext& context) {
  builder.setup([&context](shell::App& app) -> Result<void> {
    const auto profile = profile_directory(context);
    if (!profile) return profile.failure();
    world().profile = *profile;
    auto store = open_workspace_store(*profile);
    if (!store) return store.failure();
    app.manage(std::make_shared<Backend>(new_backend(std::move(store).value(), {.ready_wait = 500ms})));
    auto ai = new_ai_backend(*profile, std::make_shared<KeychainStore>(kKeyringService), world().options());
    if (!ai) return ai.failure();
    app.manage(std::make_shared<AiBackend>(std::move(ai).value()));
    const auto page = shell::app_url("index.html");
    for (const char* label : {"main", "Main"}) {
      if (auto made = shell::WindowBuilder(label, page).on_navigation(allow_navigation).build(app); !made) return made;
    }
    return {};
  });
}

bool windows_ready() { return testing::pages_complete({"main", "Main"}); }

}  // namespace
}  // namespace penwise

int main(int argc, char** argv) {
  return penwise::testing::run_program_gui_tests(
      argc, argv, {"ai-commands", penwise::testing::test_page_assets(), penwise::add_to_program, penwise::windows_ready});
}
