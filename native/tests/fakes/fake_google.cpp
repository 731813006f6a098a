/*
 * Answers HTTPS requests on a loopback peer from state kept in memory. Each request goes first to
 * the installed intercept and, if that gives no answer, to `handle`, which sorts it by method and
 * path into a token grant or an API call. A grant turns a code or a refresh token into an access
 * token, and `api` admits only access tokens granted that way. One non-recursive mutex guards the
 * state against the connection threads and the test's thread; `token` and `api` take it
 * themselves, so `handle` must be called without it. A single counter numbers codes, tokens and
 * posts alike.
 */
#include "tests/fakes/fake_google.h"

#include "platform/crypto.h"
#include "platform/url.h"

#include <boost/json.hpp>

#include <algorithm>

namespace penwise::testing {

namespace json = boost::json;

namespace {

constexpr std::string_view kApi = "/blogger/v3";

ScriptedReply json_reply(int status, const json::value& body) {
  ScriptedReply reply = ScriptedReply::text(status, json::serialize(body));
  reply.headers.emplace_back("Content-Type", "application/json; charset=UTF-8");
  return reply;
}

// The status appears both as the HTTP status and as `error.code` in the body. The OAuth refusals
// in `token` have another shape, with a plain string under `error`.
ScriptedReply error_reply(int status, std::string_view reason) {
  return json_reply(status, json::object{{"error", {{"code", status}, {"message", reason}}}});
}

std::string path_of(std::string_view target) { return std::string(target.substr(0, target.find('?'))); }

std::optional<std::string> query_value(std::string_view target, std::string_view name) {
  const auto question = target.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  for (const auto& [key, value] : platform::form_decode(target.substr(question + 1))) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// Starts at 1 to skip the leading slash. "/blogs/42/posts" has 15 characters: the parts end at 6,
// 9 and 15, then `start` is 16 and the loop stops. A trailing slash yields an empty last part, and
// an empty path yields no parts. The views point into `path`, which must outlive them.
std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 1;
  while (start <= path.size()) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    parts.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::string host_of(const std::string& address) {
  const auto url = platform::parse_url(address);
  return url ? url->host : "";
}

}  // namespace

// Tells calls apart by method and number of path segments: PATCH on /blogger/v3/blogs/42/posts/7
// has four after the prefix and gives `update_post` with blog "42" and post "7". The ids are
// copied into strings because the segments view a local path.
BloggerTarget blogger_target(const RecordedRequest& request) {
  const std::string path = path_of(request.target);
  if (request.method == "POST" && path == "/token") return {BloggerCall::token, "", ""};
  if (!path.starts_with(kApi)) return {};
  const auto parts = segments(std::string_view(path).substr(kApi.size()));
  if (request.method == "GET" && parts == std::vector<std::string_view>{"users", "self", "blogs"}) {
    return {BloggerCall::list_blogs, "", ""};
  }
  if (parts.size() < 3 || parts[0] != "blogs" || parts[2] != "posts") return {};
  const std::string blog(parts[1]);
  if (parts.size() == 3 && request.method == "POST") return {BloggerCall::create_post, blog, ""};
  if (parts.size() == 4 && request.method == "GET") return {BloggerCall::read_post, blog, std::string(parts[3])};
  if (parts.size() == 4 && request.method == "PATCH") return {BloggerCall::update_post, blog, std::string(parts[3])};
  if (parts.size() == 5 && parts[4] == "publish" && request.method == "POST") {
    return {BloggerCall::publish_post, blog, std::string(parts[3])};
  }
  return {};
}

// `rewrite_` starts as the identity so that `api` can call it without a check. The handler is
// installed in the body, once the members it reads exist.
FakeGoogle::FakeGoogle(const TestAuthority& authority, std::string client_id, std::optional<std::string> client_secret)
    : peer_(authority.issue_for_loopback()),
      client_id_(std::move(client_id)),
      client_secret_(std::move(client_secret)),
      rewrite_([](const std::string& content) { return content; }) {
  peer_.handle([this](const RecordedRequest& request) -> std::optional<ScriptedReply> {
    // Copied under the lock but run outside it: an intercept may call `handle` or other methods
    // that take the same mutex, which would deadlock.
    Intercept step_in;
    {
      std::lock_guard lock(mutex_);
      step_in = intercept_;
    }
    if (step_in) {
      if (auto answer = step_in(request, *this)) return answer;
    }
    return handle(request);
  });
}

std::string FakeGoogle::origin() const { return peer_.url(""); }

// The challenge and redirect address are kept with the code because `token` compares both at the
// exchange. A refused exchange leaves the code usable.
std::string FakeGoogle::issue_code(const std::string& client_id, const std::string& challenge,
                                   const std::string& redirect_uri) {
  std::lock_guard lock(mutex_);
  const std::string code = "4/code-" + std::to_string(++counter_);
  codes_[code] = {client_id, challenge, redirect_uri};
  return code;
}

// The token is accepted but not added to `issued_`, so `issued_tokens` does not list it.
void FakeGoogle::accept_refresh_token(const std::string& token) {
  std::lock_guard lock(mutex_);
  refresh_tokens_.insert(token);
}

std::vector<std::string> FakeGoogle::issued_tokens() const {
  std::lock_guard lock(mutex_);
  return issued_;
}

void FakeGoogle::add_blog(FakeBlog blog) {
  std::lock_guard lock(mutex_);
  blogs_.push_back(std::move(blog));
}

std::vector<FakePost> FakeGoogle::posts() const {
  std::lock_guard lock(mutex_);
  return posts_;
}

// Stores the content as given, without passing it through `rewrite_`. An unknown id changes
// nothing.
void FakeGoogle::edit_post(const std::string& post_id, const std::string& content) {
  std::lock_guard lock(mutex_);
  for (auto& post : posts_) {
    if (post.id == post_id) post.content = content;
  }
}

// Affects later writes only; stored posts keep their content. The function runs while `api` holds
// the mutex, so it must not call back into a method that locks it.
void FakeGoogle::rewrite_content(std::function<std::string(const std::string&)> rewrite) {
  std::lock_guard lock(mutex_);
  rewrite_ = std::move(rewrite);
}

void FakeGoogle::intercept(Intercept intercept) {
  std::lock_guard lock(mutex_);
  intercept_ = std::move(intercept);
}

ScriptedReply FakeGoogle::handle(const RecordedRequest& request) {
  const BloggerTarget target = blogger_target(request);
  if (target.call == BloggerCall::token) return token(request);
  if (target.call == BloggerCall::other) return error_reply(404, "Not Found");
  return api(request, target);
}

ScriptedReply FakeGoogle::token(const RecordedRequest& request) {
  const auto form = platform::form_decode(request.body);
  std::map<std::string, std::string> fields;
  for (const auto& [name, value] : form) {
    if (!fields.emplace(name, value).second) return error_reply(400, "repeated parameter");
  }
  // A missing field is nullopt, not an empty string. Without a configured secret the request must
  // therefore leave `client_secret` out altogether; sending it empty is refused.
  const auto field = [&](const std::string& name) {
    const auto found = fields.find(name);
    return found == fields.end() ? std::optional<std::string>() : std::optional<std::string>(found->second);
  };
  // Comparing with a one-element list demands exactly one such header with exactly this value, so
  // a charset suffix is refused too.
  if (request.header("Content-Type") != std::vector<std::string>{"application/x-www-form-urlencoded"} ||
      field("client_id") != client_id_ || field("client_secret") != client_secret_) {
    return json_reply(401, json::object{{"error", "invalid_client"}});
  }
  std::lock_guard lock(mutex_);
  // Only a name until a grant below inserts it into `access_tokens_`; a refused grant just uses up
  // a number. On a fresh fake, a code numbered 1 is exchanged for access token 2 and refresh token
  // 3.
  const std::string access = "ya29.access-" + std::to_string(++counter_);
  if (field("grant_type") == "authorization_code") {
    const auto code = codes_.find(field("code").value_or(""));
    // The PKCE S256 check: the unpadded base64url form of the verifier's SHA-256, 43 characters
    // for 32 bytes, must equal the challenge stored with the code.
    const auto digest = platform::sha256(field("code_verifier").value_or(""));
    const std::string challenge =
        platform::base64url_unpadded(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
    if (code == codes_.end() || code->second.redirect_uri != field("redirect_uri") ||
        code->second.challenge != challenge) {
      return json_reply(400, json::object{{"error", "invalid_grant"}});
    }
    // A code works once; a second exchange finds nothing and gets `invalid_grant`.
    codes_.erase(code);
    const std::string refresh = "1//refresh-" + std::to_string(++counter_);
    refresh_tokens_.insert(refresh);
    access_tokens_.insert(access);
    issued_.push_back(refresh);
    issued_.push_back(access);
    return json_reply(200, json::object{{"access_token", access},
                                        {"expires_in", 3599},
                                        {"refresh_token", refresh},
                                        {"scope", "https://www.googleapis.com/auth/blogger"},
                                        {"token_type", "Bearer"}});
  }
  // The refresh token stays valid and is not sent again, and access tokens granted earlier keep
  // working.
  if (field("grant_type") == "refresh_token" && refresh_tokens_.contains(field("refresh_token").value_or(""))) {
    access_tokens_.insert(access);
    issued_.push_back(access);
    return json_reply(200, json::object{{"access_token", access}, {"expires_in", 3599}, {"token_type", "Bearer"}});
  }
  return json_reply(400, json::object{{"error", "invalid_grant"}});
}

// The caller holds the mutex, since this reads `blogs_`. Only a live post has a `url`. Its blog is
// found without a check because `api` refuses unknown blog ids before it creates or finds a post,
// and blogs are never removed.
std::string FakeGoogle::post_json(const FakePost& post) const {
  json::object body{{"kind", "blogger#post"}, {"id", post.id}, {"blog", {{"id", post.blog_id}}}};
  if (post.status == "LIVE") {
    const auto blog = std::find_if(blogs_.begin(), blogs_.end(), [&](const auto& b) { return b.id == post.blog_id; });
    body["url"] = "http://" + host_of(blog->url) + "/2024/05/post-" + post.id + ".html";
  }
  body["title"] = post.title;
  body["content"] = post.content;
  if (!post.labels.empty()) body["labels"] = json::value_from(post.labels);
  body["status"] = post.status;
  return json::serialize(body);
}

ScriptedReply FakeGoogle::api(const RecordedRequest& request, const BloggerTarget& target) {
  // Held to the end of the call, so the lambdas, `rewrite_` and `post_json` all run under it.
  std::lock_guard lock(mutex_);
  const auto bearer = request.header("Authorization");
  if (bearer.size() != 1 || !bearer[0].starts_with("Bearer ") || !access_tokens_.contains(bearer[0].substr(7))) {
    return error_reply(401, "Invalid Credentials");
  }
  if (target.call == BloggerCall::list_blogs) {
    if (query_value(request.target, "view") != "AUTHOR" || query_value(request.target, "fields") != "items(id,name,url)") {
      return error_reply(400, "Bad Request");
    }
    json::array items;
    for (const auto& blog : blogs_) items.push_back(json::object{{"id", blog.id}, {"name", blog.name}, {"url", blog.url}});
    // With no blogs the reply is an empty object, without an `items` key.
    return json_reply(200, items.empty() ? json::object{} : json::object{{"items", std::move(items)}});
  }
  if (std::none_of(blogs_.begin(), blogs_.end(), [&](const auto& blog) { return blog.id == target.blog_id; })) {
    return error_reply(404, "Not Found");
  }
  // Changes only the fields present in the body, so a PATCH with just a title keeps content and
  // labels, while an empty label list clears them. A body that is not a JSON object, or has
  // another content type, returns false before the post is touched.
  const auto read_body = [&](FakePost& post) {
    boost::system::error_code error;
    const json::value body = json::parse(request.body, error);
    if (error || !body.is_object() || request.header("Content-Type") != std::vector<std::string>{"application/json"}) {
      return false;
    }
    const auto& object = body.as_object();
    if (const auto* title = object.if_contains("title")) post.title = std::string(title->as_string());
    if (const auto* content = object.if_contains("content")) post.content = rewrite_(std::string(content->as_string()));
    if (const auto* labels = object.if_contains("labels")) post.labels = json::value_to<std::vector<std::string>>(*labels);
    return true;
  };
  if (target.call == BloggerCall::create_post) {
    if (query_value(request.target, "isDraft") != "true") return error_reply(400, "Bad Request");
    // The id is text of 19 digits while the counter has one digit: 4 gives 7000000000000000004.
    // The post is stored only once its body has been read, so a refused create leaves none behind.
    FakePost post{"7" + std::string(17, '0') + std::to_string(++counter_), target.blog_id, "", "", {}, "DRAFT"};
    if (!read_body(post)) return error_reply(400, "Bad Request");
    posts_.push_back(post);
    return json_reply(200, json::parse(post_json(post)));
  }
  const auto post = std::find_if(posts_.begin(), posts_.end(), [&](const FakePost& p) {
    return p.id == target.post_id && p.blog_id == target.blog_id;
  });
  if (post == posts_.end()) return error_reply(404, "Not Found");
  switch (target.call) {
    case BloggerCall::read_post:
      // A draft looks absent unless the reader asks for the ADMIN view.
      if (post->status == "DRAFT" && query_value(request.target, "view") != "ADMIN") return error_reply(404, "Not Found");
      break;
    case BloggerCall::update_post:
      if (!read_body(*post)) return error_reply(400, "Bad Request");
      break;
    case BloggerCall::publish_post:
      // Publishing takes no body but needs an explicit length of 0; leaving the header out is
      // refused.
      if (!request.body.empty() || request.header("Content-Length") != std::vector<std::string>{"0"}) {
        return error_reply(400, "Bad Request");
      }
      post->status = "LIVE";
      break;
    default:
      return error_reply(404, "Not Found");
  }
  return json_reply(200, json::parse(post_json(*post)));
}

}  // namespace penwise::testing
