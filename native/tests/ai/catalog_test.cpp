// Model catalogues: the filter of raw model lists, paging, the gateway's own catalogue and the
// sentences of a failed load.

#include "ai/api_errors.h"
#include "ai/catalog.h"
#include "ai/endpoints.h"
#include "tests/ai/protocol_support.h"
#include "tests/fakes/ai_peers.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>

namespace penwise {
namespace {

namespace json = boost::json;

// Reads every id in array order, so callers check the order of the models as well as which ones
// are there. An entry without a string `id` throws and fails the test instead of being skipped.
std::vector<std::string> ids_of(const json::array& models) {
  std::vector<std::string> ids;
  for (const auto& model : models) ids.emplace_back(model.at("id").as_string());
  return ids;
}

// The rows come in near pairs that show a pattern must match a whole word between separators.
// "openai/gpt-image-1" goes while "gpt-imagery" stays, and "vendor/tts" goes while "ttsmodel" and
// "mattsson" stay. "x_whisper_y" shows that an underscore separates words too, and "SORA" that
// case does not matter. Routing words ("Router", "lcm") and ids with a space are dropped as well.
TEST(CatalogModels, ExclusionPatterns) {
  const struct {
    std::string_view id;
    bool kept;
  } cases[] = {
      {"gpt-4o", true},
      {"openai/gpt-image-1", false},
      {"openrouter/openai/gpt-image", false},
      {"gpt-imagery", true},
      {"SORA", false},
      {"sora-2", false},
      {"soraya", true},
      {"gpt-4o-mini-transcribe", false},
      {"gpt-live-transcribe-x", false},
      {"o4-mini-deep-research", false},
      {"computer-use-preview", false},
      {"chatgpt-image-latest", false},
      {"vendor/tts", false},
      {"tts-1-hd", false},
      {"ttsmodel", true},
      {"mattsson", true},
      {"text-embedding-3-large", false},
      {"multiembedding-x", true},
      {"x_whisper_y", false},
      {"dall-e-3", false},
      {"omni-moderation-latest", false},
      {"gpt-4o-realtime-preview", false},
      {"Router", false},
      {"lcm", false},
      {"model with space", false},
  };
  // All rows go through one call, so an entry that is dropped must not disturb its neighbours. The
  // null second argument means that no list of usable ids is applied.
  json::array raw;
  for (const auto& row : cases) raw.push_back(json::object{{"id", row.id}});
  const auto kept = ids_of(collect_catalog_models(raw, nullptr));
  for (const auto& row : cases) {
    // Looks for membership, not position, and prints the id so that a failing row can be told from
    // the others.
    EXPECT_EQ(std::find(kept.begin(), kept.end(), row.id) != kept.end(), row.kept) << row.id;
  }
}

// Each id names the rule it exercises, so a change in the filter shows up as one odd entry in the
// comparison below. Entries that are not objects, or whose id is not a string, are skipped without
// failing the load.
TEST(CatalogModels, KindsNamesAvailabilityAndDuplicates) {
  std::string listing = R"([
      {"id":"embed","model_type":"embedding"},
      {"id":"chat","model_type":"chat"},
      {"id":"typeless"},
      {"id":"picture","architecture":{"output_modalities":["image"]}},
      {"id":"both","architecture":{"output_modalities":["text","image"]}},
      {"id":"blank-name","name":"   "},
      {"id":"display","display_name":" Görünen Ad "},
      {"id":"null-name","name":null,"display_name":"Görünen"},
      {"id":"long-name","name":"LONG"},
      {"id":"control-name","name":"a\tb"},
      {"id":"off","available":false},
      {"id":"old","deprecated":true,"unavailable_reason":"  Emekli  "},
      {"id":"fine","deprecated":false,"available":true},
      {"id":"word","available":"no"},
      {"id":"dup","name":"First"},
      "not an object",
      {"id":7},
      {"id":"dup","name":"Second","available":false}
  ])";
  // The search is case-sensitive, so it finds the value "LONG" and not the id "long-name". The 301
  // letters put in its place are more than a name may have, and the model falls back to its id.
  listing.replace(listing.find("LONG"), 4, std::string(301, 'a'));
  const json::value raw = json::parse(listing);
  // Arrays compare in order, objects whatever the order of their keys. A blank, null, overlong or
  // control-character `name` gives way to the id, and "null-name" shows that a null `name` does
  // not fall through to `display_name`. The string "no" is not the boolean false, so "word" stays
  // available. Of the two "dup" entries the later one wins, with both its name and its state.
  EXPECT_EQ(json::value(collect_catalog_models(raw.as_array(), nullptr)), json::parse(R"([
      {"id":"chat","name":"chat","available":true},
      {"id":"typeless","name":"typeless","available":true},
      {"id":"both","name":"both","available":true},
      {"id":"blank-name","name":"blank-name","available":true},
      {"id":"display","name":"Görünen Ad","available":true},
      {"id":"null-name","name":"null-name","available":true},
      {"id":"long-name","name":"long-name","available":true},
      {"id":"control-name","name":"control-name","available":true},
      {"id":"off","name":"off","available":false,"description":"Şu an kullanılamıyor"},
      {"id":"old","name":"old","available":false,"description":"Emekli"},
      {"id":"fine","name":"fine","available":true},
      {"id":"word","name":"word","available":true},
      {"id":"dup","name":"Second","available":false,"description":"Şu an kullanılamıyor"}
  ])"));

  // "old" is in the set yet deprecated, and "new" is missing from it. Both stay in the catalogue
  // marked unavailable, so a model absent from the set is shown with a reason, not removed.
  const std::unordered_set<std::string> listed = {"chat", "old"};
  const json::value only_listed = collect_catalog_models(
      json::parse(R"([{"id":"chat"},{"id":"old","deprecated":true},{"id":"new"}])").as_array(), &listed);
  EXPECT_EQ(only_listed, json::parse(R"([{"id":"chat","name":"chat","available":true},
      {"id":"old","name":"old","available":false,"description":"Şu an kullanılamıyor"},
      {"id":"new","name":"new","available":false,"description":"Şu an kullanılamıyor"}])"));
}

// Runs whole catalogue loads over HTTP against fake peers. The peers are locals of each test, so
// they are gone before the runtime and the authority they were built with.
class CatalogLoads : public ::testing::Test {
 protected:
  // The key is fixed to "sk-test", which the header checks and the key echo cases count on. The
  // connection may be a local because run_task hands back the finished result before this function
  // returns.
  Result<json::object> load(std::string provider, std::string base_url, std::string id = "conn-1") {
    ResolvedConnection connection{std::move(id), "Bağlantı", std::move(provider), std::move(base_url), "sk-test"};
    return testing::run_task(runtime, load_model_catalog(connection, testing::test_context(authority), {}));
  }

  base::Runtime runtime;
  // Goes both to the fake peers and into the client's context, so the two ends of a connection
  // share one authority.
  testing::TestAuthority authority;
};

TEST_F(CatalogLoads, OpenAiCompatibleList) {
  // "whisper-1" sits in the middle on purpose: the filter must take it out and leave the other two
  // in their order.
  testing::FakeOpenAiServer server(authority, {"gpt-4o", "whisper-1", "gpt-4o-mini"});
  const auto catalog = load("openai", server.base_url());
  ASSERT_TRUE(catalog) << catalog.error();
  EXPECT_EQ(json::value(*catalog), json::parse(R"({"connectionId":"conn-1",
      "models":[{"id":"gpt-4o","name":"gpt-4o","available":true},{"id":"gpt-4o-mini","name":"gpt-4o-mini","available":true}],
      "modes":[{"id":"direct","name":"Doğrudan","description":"Seçtiğiniz sağlayıcı modeline doğrudan bağlanır."}]})"));
  const auto sent = server.peer.requests();
  // Stops the test here if nothing was sent, since the checks below index into the list.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].target, "/v1/models");
  // The header lookup returns every value sent under that name, so comparing with a one-element
  // vector also proves that the header was not sent twice.
  EXPECT_EQ(sent[0].header("authorization"), std::vector<std::string>{"Bearer sk-test"});
  EXPECT_EQ(sent[0].header("content-type"), std::vector<std::string>{"application/json"});
}

TEST_F(CatalogLoads, AnthropicTenPagesOfAThousand) {
  // Ten pages of 1,000 models make 10,000, and the ids are numbered by page and place, so the last
  // one is "claude-10-1000".
  testing::FakeAnthropic complete(authority, 10, 1000);
  const auto catalog = load("anthropic", complete.base_url());
  ASSERT_TRUE(catalog) << catalog.error();
  EXPECT_EQ(catalog->at("models").as_array().size(), 10'000u);
  EXPECT_EQ(catalog->at("models").as_array()[9'999].at("id"), "claude-10-1000");
  const auto sent = complete.peer.requests();
  ASSERT_EQ(sent.size(), 10u);
  EXPECT_EQ(sent[0].target, "/v1/models?limit=1000");
  // The cursor is the last id of the page before: the second request carries "claude-1-1000" and
  // the tenth "claude-9-1000". The first request has no cursor.
  EXPECT_EQ(sent[1].target, "/v1/models?limit=1000&after_id=claude-1-1000");
  EXPECT_EQ(sent[9].target, "/v1/models?limit=1000&after_id=claude-9-1000");
  EXPECT_EQ(sent[0].header("x-api-key"), std::vector<std::string>{"sk-test"});
  EXPECT_EQ(sent[0].header("anthropic-version"), std::vector<std::string>{"2023-06-01"});
  // This provider takes the key in `x-api-key`, so it must not go out as a bearer token too.
  EXPECT_TRUE(sent[0].header("authorization").empty());

  // The same ten pages, but the peer does not let the list end there. The loader gives up after
  // the tenth request and reports an error, and does not pass off 10,000 models as the full
  // catalogue.
  testing::FakeAnthropic endless(authority, 10, 1000, true);
  EXPECT_EQ(load("anthropic", endless.base_url()).error(), kCatalogPagesIncomplete);
  EXPECT_EQ(endless.peer.requests().size(), 10u);

  testing::FakeAnthropic unnamed(authority, 2, 3);
  // The page promises more, but its `last_id` contains a space and cannot serve as a cursor. The
  // load fails instead of returning the one model it has.
  unnamed.peer.handle([](const testing::RecordedRequest&) {
    return testing::json_reply(200,
                               json::parse(R"({"data":[{"id":"claude-a"}],"has_more":true,"last_id":"has space"})"));
  });
  EXPECT_EQ(load("anthropic", unnamed.base_url()).error(), kCatalogPagesIncomplete);
}

TEST_F(CatalogLoads, GatewayCatalogueAndModes) {
  testing::FakeGateway gateway(authority, {});
  gateway.peer.on("GET", "/v1/models", testing::json_reply(200, json::parse(R"({"data":[
      {"id":"listed"},{"id":"retired","deprecated":true},{"id":"only-in-list"}]})")));
  // The gateway's catalogue is merged with its plain model list. Catalogue entries come first in
  // their own order, and models found in the plain list alone follow.
  gateway.peer.on("GET", "/v1/catalog?show_all=true", testing::json_reply(200, json::parse(R"({"models":[
      {"id":"listed","name":"Listelenen","deprecated":true},
      {"id":"unlisted","unavailable_reason":"Bakımda"},
      {"id":"unlisted-plain"},
      {"id":"retired"},
      {"id":"listed-ok"}]})")));
  const auto catalog = load("gateway", gateway.base_url());
  ASSERT_TRUE(catalog) << catalog.error();
  // A deprecation in either reply is enough: "listed" is deprecated in the catalogue, "retired" in
  // the plain list. "listed-ok" is unavailable despite its name, because the plain list does not
  // have it. "unlisted" keeps the reason it came with.
  EXPECT_EQ(catalog->at("models"), json::parse(R"([
      {"id":"listed","name":"Listelenen","available":false,"description":"Şu an kullanılamıyor"},
      {"id":"unlisted","name":"unlisted","available":false,"description":"Bakımda"},
      {"id":"unlisted-plain","name":"unlisted-plain","available":false,"description":"Şu an kullanılamıyor"},
      {"id":"retired","name":"retired","available":false,"description":"Şu an kullanılamıyor"},
      {"id":"listed-ok","name":"listed-ok","available":false,"description":"Şu an kullanılamıyor"},
      {"id":"only-in-list","name":"only-in-list","available":true}])"));
  EXPECT_EQ(ids_of(catalog->at("modes").as_array()), (std::vector<std::string>{"router", "connector"}));

  // With the catalogue address answering 404 or 405, the load still succeeds on the plain list,
  // which keeps the deprecated "retired" in its place, and both modes are still offered.
  gateway.peer.on("GET", "/v1/catalog", testing::ScriptedReply::text(404, ""));
  gateway.peer.on("GET", "/v1/catalog?show_all=true", testing::ScriptedReply::text(405, ""));
  const auto without = load("gateway", gateway.base_url());
  ASSERT_TRUE(without) << without.error();
  EXPECT_EQ(ids_of(without->at("models").as_array()), (std::vector<std::string>{"listed", "retired", "only-in-list"}));
  EXPECT_EQ(without->at("modes").as_array().size(), 2u);
}

TEST_F(CatalogLoads, Failures) {
  testing::FakeOpenAiServer server(authority, {"gpt-4o"});
  // Replaces the reply of the one route, loads again and returns the error sentence, or an empty
  // string when the load succeeds. The id "penwise-account" is loaded as a gateway connection, any
  // other as an OpenAI one.
  const auto answer = [&](testing::ScriptedReply reply, std::string id = "conn-1") {
    server.peer.on("GET", "/v1/models", std::move(reply));
    const auto loaded = load(id == "penwise-account" ? "gateway" : "openai", server.base_url(), id);
    return loaded ? std::string() : loaded.error();
  };
  // `data` must be an array, and a list under `models` does not stand in for it at this address.
  EXPECT_EQ(answer(testing::json_reply(200, json::parse(R"({"data":{}})"))), kCatalogUnsupported);
  EXPECT_EQ(answer(testing::json_reply(200, json::parse(R"({"models":[]})"))), kCatalogUnsupported);
  json::array many;
  // The loop includes its upper bound, so it builds 10,001 models, one more than the 10,000 the
  // paging test loads with success.
  for (int n = 0; n <= 10'000; ++n) many.push_back(json::object{{"id", "m" + std::to_string(n)}});
  EXPECT_EQ(answer(testing::json_reply(200, json::object{{"data", many}})), kCatalogTooLarge);
  // The same status gets two sentences: a connection with the user's own key points to the profile
  // settings, while the managed account reports an expired session.
  EXPECT_EQ(answer(testing::ScriptedReply::text(401, "")),
            "API anahtarı kabul edilmedi. Profil ayarlarını kontrol edin.");
  EXPECT_EQ(
      answer(testing::ScriptedReply::text(401, R"({"error":{"type":"api_error","message":"x"}})"), "penwise-account"),
      kSessionExpired);
  // A raw member the catalogue does not carry on cannot leak; a reason it shows can.
  EXPECT_EQ(
      answer(testing::json_reply(200, json::parse(R"({"data":[{"id":"gpt-4o","description":"sk-test leaked"}]})"))),
      "");
  // The reason of an unavailable model becomes its description, so a key inside it would reach the
  // result, and the whole load is refused. The name is treated alike in the next case.
  EXPECT_EQ(answer(testing::json_reply(
                200, json::parse(R"({"data":[{"id":"gpt-4o","available":false,"unavailable_reason":"key sk-test"}]})"))),
            kKeyEchoRefused);
  EXPECT_EQ(answer(testing::json_reply(200, json::parse(R"({"data":[{"id":"gpt-4o","name":"sk-test"}]})"))),
            kKeyEchoRefused);
  // A reply with status 200 and a well-formed, empty `data` still counts as refused when it
  // carries an error object.
  EXPECT_EQ(answer(testing::json_reply(200, json::parse(R"({"data":[],"error":{"message":"no"}})"))), kProviderRefused);
}

}  // namespace
}  // namespace penwise
