/*
 * Puts two services on loopback HTTPS peers of their own. The help service keeps no state besides
 * its peer: it scripts one reply there and reads the questions back from the requests the peer
 * recorded. The wiki instead installs a handler that builds each reply when the request arrives,
 * from a table of hits or an override. The test's thread and the connection threads share these
 * two, so the wiki's mutex guards them.
 */
#include "tests/fakes/fake_help_services.h"

#include "platform/url.h"

#include <boost/json.hpp>

#include <optional>
#include <utility>

namespace penwise::testing {

namespace {

constexpr std::string_view kJson = "application/json; charset=utf-8";

std::optional<std::string> query_value(const std::string& target, std::string_view name) {
  const auto mark = target.find('?');
  if (mark == std::string::npos) return std::nullopt;
  for (auto& [key, value] : platform::form_decode(std::string_view(target).substr(mark + 1))) {
    if (key == name) return std::move(value);
  }
  return std::nullopt;
}

std::string path_of(const std::string& target) { return target.substr(0, target.find('?')); }

}  // namespace

std::string help_answer_body(const std::string& answer, const std::string& model, bool cached) {
  return boost::json::serialize(boost::json::object{{"answer", answer}, {"model", model}, {"cached", cached}});
}

FakeHelpService::FakeHelpService(const TestAuthority& authority) : peer_(authority.issue_for_loopback()) {
  // Scripted at once, so that a question gets a 200 even if the test never calls `answer`; the
  // peer would otherwise reply 404.
  ScriptedReply reply = ScriptedReply::text(200, help_answer_body("Yanıt.", "help-model", false));
  reply.headers = {{"Content-Type", std::string(kJson)}};
  answer(std::move(reply));
}

std::string FakeHelpService::origin() const { return "https://127.0.0.1:" + std::to_string(peer_.port()); }

void FakeHelpService::answer(ScriptedReply reply) { peer_.on("POST", "/v1/help/ask", std::move(reply)); }

// Looks at every recorded request, whatever its path, and skips bodies that are not a JSON object
// with a string `question`.
std::vector<std::string> FakeHelpService::questions() const {
  std::vector<std::string> out;
  for (const auto& request : peer_.requests()) {
    boost::system::error_code error;
    const auto body = boost::json::parse(request.body, error);
    const auto* object = error ? nullptr : body.if_object();
    const auto* question = object ? object->if_contains("question") : nullptr;
    if (question && question->is_string()) out.emplace_back(question->get_string());
  }
  return out;
}

FakeMediaWiki::FakeMediaWiki(const TestAuthority& authority) : peer_(authority.issue_for_loopback()) {
  peer_.handle([this](const RecordedRequest& request) -> std::optional<ScriptedReply> {
    // Passes the request on to the peer's own scripts, which give 404 unless the test has set one.
    if (request.method != "GET" || path_of(request.target) != "/w/api.php") return std::nullopt;
    const std::string text = query_value(request.target, "srsearch").value_or("");
    boost::json::array search;
    {
      std::lock_guard lock(mutex_);
      // Comes before the lookup, so an override hides the whole table; no method clears it again.
      if (override_) return override_;
      if (const auto found = hits_.find(text); found != hits_.end()) {
        for (const auto& hit : found->second) {
          search.push_back(boost::json::object{{"ns", hit.ns}, {"title", hit.title}, {"snippet", hit.snippet}});
        }
      }
    }
    // An unknown text is still a 200, with `totalhits` 0 and an empty list. The size is read
    // before the array is moved out, as braced initialisers run left to right.
    ScriptedReply reply = ScriptedReply::text(
        200, boost::json::serialize(boost::json::object{
                 {"batchcomplete", true},
                 {"query", boost::json::object{{"searchinfo", boost::json::object{{"totalhits", search.size()}}},
                                               {"search", std::move(search)}}}}));
    reply.headers = {{"Content-Type", std::string(kJson)}};
    return reply;
  });
}

std::string FakeMediaWiki::origin() const { return "https://127.0.0.1:" + std::to_string(peer_.port()); }

void FakeMediaWiki::add(const std::string& text, std::vector<FakeHit> hits) {
  std::lock_guard lock(mutex_);
  hits_[text] = std::move(hits);
}

void FakeMediaWiki::reply_with(ScriptedReply reply) {
  std::lock_guard lock(mutex_);
  override_ = std::move(reply);
}

// Includes searches that were answered by the override.
std::vector<std::string> FakeMediaWiki::searches() const {
  std::vector<std::string> out;
  for (const auto& request : peer_.requests()) {
    if (auto text = query_value(request.target, "srsearch")) out.push_back(std::move(*text));
  }
  return out;
}

}  // namespace penwise::testing
