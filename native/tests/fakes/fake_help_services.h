#pragma once

// Stand-ins for the maker's help service and a MediaWiki search interface, each on its own HTTPS
// peer, and a browser that only records the addresses it is given. The help service answers every
// question with one scripted answer; the wiki answers a search from its table of hits by the exact
// search text, in MediaWiki's reply shape (formatversion 2). Tests may step in before either.

#include "tests/fakes/recording_opener.h"
#include "tests/fakes/fake_https_peer.h"
#include "tests/fakes/test_authority.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace penwise::testing {

// The reply body of a help answer.
std::string help_answer_body(const std::string& answer, const std::string& model, bool cached);

class FakeHelpService {
 public:
  explicit FakeHelpService(const TestAuthority& authority);

  // "https://127.0.0.1:<port>".
  std::string origin() const;
  FakePeer& peer() { return peer_; }
  // Every later question gets this reply.
  void answer(ScriptedReply reply);
  // The questions received, in order.
  std::vector<std::string> questions() const;

 private:
  FakePeer peer_;
};

struct FakeHit {
  std::string title;
  std::string snippet;
  int ns = 0;
};

class FakeMediaWiki {
 public:
  explicit FakeMediaWiki(const TestAuthority& authority);

  std::string origin() const;
  FakePeer& peer() { return peer_; }
  // The hits of a search for exactly `text`; any other search finds nothing.
  void add(const std::string& text, std::vector<FakeHit> hits);
  // Every later search gets this reply instead of its hits.
  void reply_with(ScriptedReply reply);
  // The search texts received, in order.
  std::vector<std::string> searches() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<FakeHit>> hits_;
  std::optional<ScriptedReply> override_;
  FakePeer peer_;
};

}  // namespace penwise::testing
