/*
 * Answers categories and catalogue requests from replies set by the test, after checking the
 * bearer token. The setters and answer() share one mutex, so a test can change the token or a
 * reply while the peer is running.
 */
#include "tests/fakes/fake_news.h"

#include <utility>

namespace penwise::testing {

FakeNews::FakeNews(const TestAuthority& authority, std::string token)
    : peer_(authority.issue_for_loopback()), token_(std::move(token)) {
  peer_.handle([this](const RecordedRequest& request) { return answer(request); });
}

std::string FakeNews::base_address() const { return peer_.url(kFakeNewsPath); }

void FakeNews::accept_token(std::string token) {
  std::lock_guard lock(mutex_);
  token_ = std::move(token);
}

void FakeNews::on_categories(ScriptedReply reply) {
  std::lock_guard lock(mutex_);
  categories_ = std::move(reply);
}

void FakeNews::on_catalog(std::string query, ScriptedReply reply) {
  std::lock_guard lock(mutex_);
  catalog_.insert_or_assign(std::move(query), std::move(reply));
}

std::optional<ScriptedReply> FakeNews::answer(const RecordedRequest& request) {
  std::lock_guard lock(mutex_);
  const auto authorization = request.header("Authorization");
  // The header must occur exactly once: a repeated one gets 401 even if both values are right.
  if (authorization.size() != 1 || authorization.front() != "Bearer " + token_) {
    return ScriptedReply::text(401, "{}");
  }
  const std::string base(kFakeNewsPath);
  if (request.method == "GET" && request.target == base + "categories" && categories_) return *categories_;
  if (request.method == "POST" && request.target == base + "catalog") {
    const auto type = request.header("Content-Type");
    const auto found = catalog_.find(request.body);
    // The type is compared whole, so "application/json; charset=utf-8" gets 422 as well.
    if (type.size() != 1 || type.front() != "application/json" || found == catalog_.end()) {
      return ScriptedReply::text(422, "{}");
    }
    return found->second;
  }
  // No path here returns an empty optional, so rules set with peer().on() are never reached.
  return ScriptedReply::text(404, "");
}

}  // namespace penwise::testing
