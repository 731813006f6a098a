#pragma once

// A stand-in for Google's OAuth 2 token endpoint and the Blogger API v3 on one HTTPS peer, with
// state: authorisation codes bound to their PKCE challenge, refresh and access tokens, blogs, and
// posts that are created, read, updated and published as Blogger does, optionally with their HTML
// rewritten. Tests can step in before any request to misbehave, and edit a post "on Blogger".

#include "tests/fakes/fake_https_peer.h"
#include "tests/fakes/test_authority.h"

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace penwise::testing {

struct FakeBlog {
  std::string id;
  std::string name;
  std::string url;
};

struct FakePost {
  std::string id;
  std::string blog_id;
  std::string title;
  std::string content;
  std::vector<std::string> labels;
  std::string status;  // "DRAFT" or "LIVE"
};

enum class BloggerCall { token, list_blogs, create_post, read_post, update_post, publish_post, other };

// Which call a request is, with the blog and post ids of its address.
struct BloggerTarget {
  BloggerCall call = BloggerCall::other;
  std::string blog_id;
  std::string post_id;
};
BloggerTarget blogger_target(const RecordedRequest& request);

class FakeGoogle {
 public:
  FakeGoogle(const TestAuthority& authority, std::string client_id, std::optional<std::string> client_secret);
  FakeGoogle(const FakeGoogle&) = delete;
  FakeGoogle& operator=(const FakeGoogle&) = delete;

  // "https://127.0.0.1:<port>": the origin of the token endpoint and of the API.
  std::string origin() const;
  FakePeer& peer() { return peer_; }
  const FakePeer& peer() const { return peer_; }

  // What Google's consent page does: a code for this client, challenge and redirect address.
  std::string issue_code(const std::string& client_id, const std::string& challenge, const std::string& redirect_uri);
  // A refresh token that is accepted without a sign-in.
  void accept_refresh_token(const std::string& token);
  // Every token handed out so far, refresh and access.
  std::vector<std::string> issued_tokens() const;

  void add_blog(FakeBlog blog);
  std::vector<FakePost> posts() const;
  // Changes a post the way an edit in Blogger's own editor does.
  void edit_post(const std::string& post_id, const std::string& content);
  // Applied to every content Blogger stores (identity by default).
  void rewrite_content(std::function<std::string(const std::string&)> rewrite);

  // Runs before the fake's own handling of each request; an answer replaces that handling. It may
  // call `handle` itself, to let Blogger act and then misbehave towards the client.
  using Intercept = std::function<std::optional<ScriptedReply>(const RecordedRequest&, FakeGoogle&)>;
  void intercept(Intercept intercept);
  ScriptedReply handle(const RecordedRequest& request);

 private:
  ScriptedReply token(const RecordedRequest& request);
  ScriptedReply api(const RecordedRequest& request, const BloggerTarget& target);
  std::string post_json(const FakePost& post) const;

  FakePeer peer_;
  const std::string client_id_;
  const std::optional<std::string> client_secret_;

  mutable std::mutex mutex_;
  struct Code {
    std::string client_id;
    std::string challenge;
    std::string redirect_uri;
  };
  std::map<std::string, Code> codes_;
  std::set<std::string> refresh_tokens_;
  std::set<std::string> access_tokens_;
  std::vector<std::string> issued_;
  std::vector<FakeBlog> blogs_;
  std::vector<FakePost> posts_;
  std::function<std::string(const std::string&)> rewrite_;
  Intercept intercept_;
  unsigned counter_ = 0;
};

}  // namespace penwise::testing
