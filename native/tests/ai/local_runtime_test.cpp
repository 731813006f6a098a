// A local Ollama runtime: how it is recognised, what its probes read, and how long they may take.

#include "ai/api_errors.h"
#include "ai/catalog.h"
#include "ai/local_runtime.h"
#include "tests/ai/protocol_support.h"
#include "tests/fakes/ai_peers.h"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

namespace penwise {
namespace {

using namespace std::chrono_literals;
namespace json = boost::json;

// Checks which connections count as a local runtime and what the probes make of its HTTP answers.
// The helper here builds a connection that carries the placeholder key unless a test passes
// another one. The fixture joins that connection to a scripted peer through a ProviderContext
// holding the peer's port, then runs the coroutine under test to its end. The tests compare the
// result and, where the wire format matters, the requests the peer recorded.
ResolvedConnection custom(std::string base_url, std::string secret = "ollama", std::string provider = "custom") {
  return ResolvedConnection{"local-1", "Ollama", std::move(provider), std::move(base_url), std::move(secret)};
}

TEST(LocalRuntime, RecognisedByProviderHostPortAndPath) {
  const struct {
    ResolvedConnection connection;
    std::string_view root;  // empty: not a local runtime
  } cases[] = {
      {custom("http://127.0.0.1:11434/v1"), "http://127.0.0.1:11434/"},
      {custom("https://127.0.0.1:11434/v1/"), "https://127.0.0.1:11434/"},
      {custom("http://localhost:11434"), "http://localhost:11434/"},
      {custom("http://[::1]:11434/v1"), "http://[::1]:11434/"},
      {custom("http://LOCALHOST:11434//"), "http://localhost:11434/"},
      {custom("http://localhost:11434/api"), ""},
      {custom("http://localhost:11434/v1/chat"), ""},
      {custom("http://127.0.0.1:8080/v1"), ""},
      {custom("http://127.0.0.1/v1"), ""},
      {custom("http://127.0.0.1:11434/v1", "ollama", "openai"), ""},
      {custom("http://192.168.1.2:11434/v1"), ""},
  };
  for (const auto& row : cases) {
    const auto root = local_runtime_base(row.connection, 11434);
    EXPECT_EQ(root ? root->href() : "", row.root) << row.connection.base_url;
  }
}

// A runtime that answers at all answers well within the limit, however busy the machine.
constexpr auto kProbeLimit = std::chrono::milliseconds(2s);

class LocalRuntimeProbes : public ::testing::Test {
 protected:
  // The connection is a named local so that it outlives the task; run_task blocks until the task
  // has finished.
  std::optional<json::object> probe(const testing::FakeLocalRuntime& runtime_peer) {
    const auto connection = custom(runtime_peer.base_url());
    return testing::run_task(runtime, probe_local_runtime(connection, context(runtime_peer), {}));
  }

  bool thinking(const testing::FakeLocalRuntime& runtime_peer) {
    const auto connection = custom(runtime_peer.base_url());
    return testing::run_task(runtime, local_model_can_stop_thinking(connection, context(runtime_peer), "qwen3", {}));
  }

  // The peer's own port replaces the default 11434. Without it the peer's URL would be treated as
  // an ordinary connection, as the last test shows.
  ProviderContext context(const testing::FakeLocalRuntime& runtime_peer) {
    ProviderContext built = testing::test_context(authority, runtime_peer.port());
    built.local_runtime_limit = kProbeLimit;
    return built;
  }

  base::Runtime runtime;
  testing::TestAuthority authority;
};

TEST_F(LocalRuntimeProbes, VersionAndLoadedModels) {
  // A length must be written as an integer from 1 to 16777216: 8192.0 and 1e3 are whole numbers
  // but parse as doubles, so both are dropped. For a repeated id the first entry wins, so
  // llama3:8b keeps 8192 and not 4096. "name" stands in only when "model" is absent; a null
  // "model" still hides it.
  const json::value loaded = json::parse(R"({"models":[
      {"model":"llama3:8b","context_length":8192},
      {"model":"zero","context_length":0},
      {"model":"fraction","context_length":8192.0},
      {"model":"exponent","context_length":1e3},
      {"model":"too-long","context_length":16777217},
      {"model":"longest","context_length":16777216},
      {"model":"llama3:8b","context_length":4096},
      {"name":"named-only","context_length":2048},
      {"model":"bad id","context_length":1},
      {"model":null,"name":"shadowed","context_length":1},
      "not an object"]})");
  testing::FakeLocalRuntime runtime_peer("0.5.7", loaded, json::object{}, {"llama3:8b"});
  EXPECT_EQ(probe(runtime_peer), json::parse(R"({"kind":"ollama","version":"0.5.7","generationTimeoutMs":300000,
      "loadedModels":[{"id":"llama3:8b","contextLength":8192},{"id":"longest","contextLength":16777216},
                      {"id":"named-only","contextLength":2048}]})"));
  // The connection has a key, yet no probe may send it. "identity" asks the runtime for an
  // uncompressed body.
  for (const auto& request : runtime_peer.peer.requests()) {
    EXPECT_TRUE(request.header("authorization").empty());
    EXPECT_EQ(request.header("accept-encoding"), std::vector<std::string>{"identity"});
  }
}

TEST_F(LocalRuntimeProbes, WhatGivesNoRuntimeOrNoModels) {
  const json::value empty = json::parse(R"({"models":[]})");
  // A runtime with nothing loaded is still a runtime, and a short suffix such as "-rc1" is part of
  // a valid version.
  testing::FakeLocalRuntime idle("0.12.10-rc1", empty, json::object{}, {});
  const auto present = probe(idle);
  ASSERT_TRUE(present);
  EXPECT_EQ(present->at("loadedModels"), json::array());

  // Refused in turn: two parts instead of three, a suffix of 41 characters, and digits outside
  // ASCII.
  for (const std::string& version :
       std::vector<std::string>{"0.5", "0.5.7-" + std::string(41, 'a'), "\u0661.\u0662.\u0663"}) {
    testing::FakeLocalRuntime odd(version, empty, json::object{}, {});
    EXPECT_FALSE(probe(odd)) << version;
  }

  // Only the version decides whether there is a runtime. A malformed model list costs just the
  // list.
  testing::FakeLocalRuntime no_ps("0.5.7", empty, json::object{}, {});
  no_ps.peer.on("GET", "/api/ps", testing::json_reply(200, json::parse(R"({"models":"many"})")));
  EXPECT_EQ(probe(no_ps)->at("loadedModels"), json::array());
}

// Each probe request has its own limit; a runtime that does not answer in time just yields nothing.
TEST_F(LocalRuntimeProbes, SilentRuntimeCostsOneLimit) {
  testing::FakeLocalRuntime slow("0.5.7", json::object{}, json::object{}, {});
  testing::ScriptedReply late = testing::json_reply(200, json::parse(R"({"version":"0.5.7"})"));
  // An hour is far beyond every limit here, so only the probe's own limit can end the wait.
  late.delay = 1h;
  slow.peer.on("GET", "/api/version", late);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(probe(slow));
  // Four limits are 8 seconds: slack for a busy machine, yet well below the 30 seconds after which
  // run_task throws.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 4 * kProbeLimit);
}

TEST_F(LocalRuntimeProbes, ThinkingSwitch) {
  // Either source is enough: "thinking" in the capabilities array, or the boolean false among the
  // values. The last row has the right words in the wrong types, a string "false" and a string
  // instead of an array, so it does not count.
  const struct {
    std::string show;
    bool can_stop;
  } cases[] = {
      {R"({"capabilities":["completion"]})", false},
      {R"({"capabilities":["completion","thinking"]})", true},
      {R"({"thinking":{"values":[true,false]}})", true},
      {R"({"thinking":{"values":["false"]},"capabilities":"thinking"})", false},
  };
  for (const auto& row : cases) {
    // A new peer for each row keeps the request count below at exactly one.
    testing::FakeLocalRuntime runtime_peer("0.5.7", json::object{}, json::parse(row.show), {});
    EXPECT_EQ(thinking(runtime_peer), row.can_stop) << row.show;
    const auto sent = runtime_peer.peer.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].target, "/api/show");
    EXPECT_EQ(sent[0].body, R"({"model":"qwen3"})");
    EXPECT_EQ(sent[0].header("content-type"), std::vector<std::string>{"application/json"});
  }
  testing::FakeLocalRuntime missing("0.5.7", json::object{}, json::object{}, {});
  missing.peer.on("POST", "/api/show", testing::ScriptedReply::text(404, ""));
  EXPECT_FALSE(thinking(missing));
}

// The placeholder key of a local runtime may appear in its catalogue; any other key may not.
TEST_F(LocalRuntimeProbes, CatalogueWithThePlaceholderKey) {
  // The ids are chosen to contain both keys used below: "ollama" inside "ollama-mistral", and
  // "sk-local" as a whole id.
  const json::value loaded = json::parse(R"({"models":[{"model":"ollama-mistral","context_length":4096}]})");
  testing::FakeLocalRuntime runtime_peer("0.5.7", loaded, json::object{}, {"ollama-mistral", "sk-local"});
  const auto load = [&](std::string secret) {
    return testing::run_task(
        runtime, load_model_catalog(custom(runtime_peer.base_url(), std::move(secret)), context(runtime_peer), {}));
  };
  const auto accepted = load("ollama");
  ASSERT_TRUE(accepted) << accepted.error();
  EXPECT_EQ(accepted->at("localRuntime").at("kind"), "ollama");
  EXPECT_EQ(accepted->at("models").as_array().size(), 2u);
  const auto refused = load("sk-local");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kKeyEchoRefused);

  // The same runtime on a port that is not the runtime's is an ordinary connection.
  ProviderContext elsewhere = context(runtime_peer);
  // Now the port no longer matches, so the placeholder loses its exception and "ollama" inside
  // "ollama-mistral" is refused like any other echoed key.
  elsewhere.local_runtime_port = 11434;
  const auto remote = testing::run_task(runtime, load_model_catalog(custom(runtime_peer.base_url()), elsewhere, {}));
  ASSERT_FALSE(remote);
  EXPECT_EQ(remote.error(), kKeyEchoRefused);
}

}  // namespace
}  // namespace penwise
