#pragma once

// What Blogger says about the user's blogs and posts, turned into the few values the rest of
// Blogger publishing trusts: the blogs the account may write to and the checked state of one
// post. Also the two commands built only on those reads: the blog list, and opening a live post
// that this program itself sent.

#include "base/result.h"
#include "base/runtime.h"
#include "blogger/blogger.h"
#include "platform/http_client.h"
#include "platform/url.h"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace penwise {

// An optional "-" and 1 to 24 ASCII digits; kept and compared as text, never as a number.
bool is_blogger_id(std::string_view text);

// Not blank once white space is trimmed from both ends (Unicode's and the page's, U+FEFF
// included), at most `limit` UTF-16 code units, and no character below U+0020 or from U+007F to
// U+009F.
bool is_bounded_text(std::string_view text, std::size_t limit);

// An absolute http or https address with a host and no port, user name, password or fragment,
// returned as https.
std::optional<platform::Url> checked_blog_url(std::string_view text);

struct BlogSummary {
  std::string id;
  std::string name;
  platform::Url url;  // https

  // {"id", "name", "url"}, in this order.
  boost::json::object to_json() const;
};

struct BloggerReceipt {
  std::string post_id;
  std::string status;  // "LIVE" or "DRAFT"
  std::optional<std::string> url;

  // {"postId", "status", "url"}, in this order; the url is null when there is none.
  boost::json::value to_json() const;
};

// The blogs a blog list reply names, in Blogger's order: the first 200 entries of its `items`,
// without those that fail a check.
std::vector<BlogSummary> author_blogs_from_reply(const boost::json::value& reply);
// The blogs the signed-in account may write to, as Blogger lists them.
base::Task<Result<std::vector<BlogSummary>>> list_author_blogs(platform::HttpClient& client,
                                                               const BloggerBackend& blogger,
                                                               std::string access_token);

const BlogSummary* find_listed_blog(const std::vector<BlogSummary>& blogs, std::string_view blog_id);

// The post as Blogger returns it to its author, drafts included.
base::Task<Result<boost::json::value>> fetch_post(platform::HttpClient& client, const BloggerBackend& blogger,
                                                  std::string access_token, std::string blog_id,
                                                  std::string post_id);

// The receipt of a post that belongs to `blog` and has the expected id; its address is kept only
// when it lies on the blog's host.
Result<BloggerReceipt> checked_post_reply(const boost::json::value& reply, const BlogSummary& blog,
                                          std::string_view expected_post_id);

// What every operation on the user's blogs starts with: its own client, a fresh access token and
// the account's blogs.
struct BloggerSession {
  std::shared_ptr<platform::HttpClient> client;
  std::string access_token;
  std::vector<BlogSummary> blogs;
};
base::Task<Result<BloggerSession>> open_blogger_session(base::Runtime& runtime, const BloggerBackend& blogger);

// The commands, after the window guard. `blogger_list_blogs`: the array of blogs.
base::Task<Result<boost::json::value>> blogger_list_blogs(base::Runtime& runtime, BloggerBackend blogger);
// `blogger_open_post`: shows a live post of the transfer record in the browser; null.
base::Task<Result<boost::json::value>> blogger_open_post(base::Runtime& runtime, BloggerBackend blogger,
                                                         std::string blog_id, std::string post_id);

}  // namespace penwise
