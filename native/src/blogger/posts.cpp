/*
 * Reads the user's blogs and posts from Blogger and lets a value through only after checking it.
 * Both commands take the operation permit and open a session, which makes a client, gets a fresh
 * access token and lists the account's blogs. Opening a post goes further: the post has to be in
 * the transfer record, its blog in the session's list and its fetched state live before the
 * browser shows it. A bad list entry is skipped, while a post reply with a wrong id, blog or
 * status fails as a whole.
 */
#include "blogger/posts.h"

#include "blogger/blogger_client.h"
#include "blogger/google_sign_in.h"
#include "blogger/transfers.h"
#include "platform/text.h"
#include "platform/utf16.h"

#include <boost/json/array.hpp>

#include <algorithm>

namespace penwise {

namespace {

constexpr std::size_t kMaxListedBlogs = 200;
constexpr std::size_t kMaxNameUnits = 200;
constexpr std::size_t kMaxAddressBytes = 2'048;

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// The text of a member that is a string, or none.
std::optional<std::string_view> string_member(const boost::json::value& value, std::string_view name) {
  const auto* object = value.if_object();
  const auto* member = object ? object->if_contains(name) : nullptr;
  if (!member || !member->is_string()) return std::nullopt;
  // The view points into `value`, so the reply has to outlive it.
  return std::string_view(member->get_string());
}

// The page takes an address only up to the same length once it is normalised, and refuses the
// whole list or receipt for one it cannot take: percent-encoding and punycode can triple it.
std::optional<platform::Url> checked_address(const boost::json::value& value) {
  const auto text = string_member(value, "url");
  if (!text || text->size() > kMaxAddressBytes) return std::nullopt;
  auto url = checked_blog_url(*text);
  // A path of 1,000 letters "ü" is 2,000 bytes and can pass the first test, yet percent-encoding
  // turns each letter into "%C3%BC", 6,000 bytes in all, which fails this one.
  if (!url || url->href().size() > kMaxAddressBytes) return std::nullopt;
  return url;
}

}  // namespace

bool is_blogger_id(std::string_view text) {
  // The sign is not counted in the 24 digits, and a lone "-" leaves nothing and is refused.
  if (text.starts_with('-')) text.remove_prefix(1);
  return !text.empty() && text.size() <= 24 &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_bounded_text(std::string_view text, std::size_t limit) {
  // Blank as the page sees it too: its trimming also drops U+FEFF (U+0085, which only Unicode
  // counts as white space, is refused below as a control character).
  if (!platform::is_valid_utf8(text) || platform::trim_script_white_space(text).empty()) return false;
  // The limit is in UTF-16 units, not characters: an emoji outside the basic plane takes two, so
  // 100 of them fill a limit of 200.
  if (platform::utf16_length(text) > limit) return false;
  // next_code_point moves `at` itself, hence no step in the loop header. The text has already
  // passed the UTF-8 test above.
  for (std::size_t at = 0; at < text.size();) {
    if (is_control(platform::next_code_point(text, at))) return false;
  }
  return true;
}

std::optional<platform::Url> checked_blog_url(std::string_view text) {
  auto url = platform::parse_url(text);
  if (!url || url->host.empty() || url->port || !url->username.empty() || !url->password.empty() || url->fragment) {
    return std::nullopt;
  }
  // Changing the scheme is enough to turn http into https, because an address with an explicit
  // port, which would belong to the old scheme, was refused above.
  url->scheme = "https";
  return url;
}

boost::json::object BlogSummary::to_json() const {
  return boost::json::object{{"id", id}, {"name", name}, {"url", url.href()}};
}

boost::json::value BloggerReceipt::to_json() const {
  boost::json::object receipt{{"postId", post_id}, {"status", status}};
  receipt["url"] = url ? boost::json::value(*url) : boost::json::value(nullptr);
  return receipt;
}

std::vector<BlogSummary> author_blogs_from_reply(const boost::json::value& reply) {
  std::vector<BlogSummary> blogs;
  const auto* object = reply.if_object();
  const auto* items = object ? object->if_contains("items") : nullptr;
  // A reply of another shape, or one without `items`, reads as an empty list rather than an error.
  if (!items || !items->is_array()) return blogs;
  const auto& entries = items->get_array();
  // The limit counts entries looked at, not blogs kept: with 250 entries of which 3 among the
  // first 200 fail a check, 197 are returned and the last 50 are not tried.
  for (std::size_t i = 0; i < std::min(entries.size(), kMaxListedBlogs); ++i) {
    const auto id = string_member(entries[i], "id");
    const auto name = string_member(entries[i], "name");
    auto url = checked_address(entries[i]);
    if (!id || !is_blogger_id(*id) || !name || !is_bounded_text(*name, kMaxNameUnits) || !url) continue;
    blogs.push_back({std::string(*id), std::string(*name), std::move(*url)});
  }
  return blogs;
}

base::Task<Result<std::vector<BlogSummary>>> list_author_blogs(platform::HttpClient& client,
                                                               const BloggerBackend& blogger,
                                                               std::string access_token) {
  auto sending = send_blogger_request(
      client, blogger_api_request(platform::HttpMethod::get, blog_list_address(blogger), access_token, kBlogListCap));
  const auto reply = co_await std::move(sending);
  if (!reply) co_return reply.failure();
  co_return author_blogs_from_reply(*reply);
}

const BlogSummary* find_listed_blog(const std::vector<BlogSummary>& blogs, std::string_view blog_id) {
  const auto found = std::find_if(blogs.begin(), blogs.end(), [&](const BlogSummary& blog) { return blog.id == blog_id; });
  // The pointer leads into `blogs` and is good only while that vector lives unchanged.
  return found == blogs.end() ? nullptr : &*found;
}

base::Task<Result<boost::json::value>> fetch_post(platform::HttpClient& client, const BloggerBackend& blogger,
                                                  std::string access_token, std::string blog_id,
                                                  std::string post_id) {
  // Post ids come from the transfer record: one that is not an id means the record is not sound.
  if (!is_blogger_id(post_id)) co_return fail(kTransferUnsafe);
  auto sending = send_blogger_request(
      client, blogger_api_request(platform::HttpMethod::get, post_address(blogger, blog_id, post_id), access_token,
                                  kPostReplyCap));
  co_return co_await std::move(sending);
}

Result<BloggerReceipt> checked_post_reply(const boost::json::value& reply, const BlogSummary& blog,
                                          std::string_view expected_post_id) {
  const auto id = string_member(reply, "id");
  if (!id || !is_blogger_id(*id) || *id != expected_post_id) return fail(kBloggerFailed);
  const auto* object = reply.if_object();
  const auto* owner = object ? object->if_contains("blog") : nullptr;
  // An absent owner id is an empty optional, which cannot equal the blog's id, so it fails here
  // just like a wrong one.
  if (!owner || string_member(*owner, "id") != std::optional<std::string_view>(blog.id)) return fail(kBloggerFailed);
  const auto status = string_member(reply, "status");
  // An empty `status` differs from both words and is refused, which makes the dereference below
  // valid.
  if (status != "LIVE" && status != "DRAFT") return fail(kBloggerFailed);
  BloggerReceipt receipt{std::string(*id), std::string(*status), std::nullopt};
  // An address that is missing, unacceptable or on another host is left out and the receipt still
  // stands; blogger_open_post then refuses to show the post.
  if (const auto url = checked_address(reply); url && url->host == blog.url.host) receipt.url = url->href();
  return receipt;
}

base::Task<Result<BloggerSession>> open_blogger_session(base::Runtime& runtime, const BloggerBackend& blogger) {
  auto client = blogger_http_client(blogger);
  if (!client) co_return client.failure();
  auto refreshing = fresh_access_token(runtime, blogger, **client);
  auto token = co_await std::move(refreshing);
  if (!token) co_return token.failure();
  // The token is copied here because the session takes it over below.
  auto listing = list_author_blogs(**client, blogger, *token);
  auto blogs = co_await std::move(listing);
  if (!blogs) co_return blogs.failure();
  co_return BloggerSession{std::move(client).value(), std::move(token).value(), std::move(blogs).value()};
}

base::Task<Result<boost::json::value>> blogger_list_blogs(base::Runtime& runtime, BloggerBackend blogger) {
  // The permit stays in this frame across the awaits below, so it spans the whole operation.
  const auto permit = blogger.operation_gate->try_acquire();
  if (!permit) co_return fail(kBloggerBusy);
  auto opening = open_blogger_session(runtime, blogger);
  const auto session = co_await std::move(opening);
  if (!session) co_return session.failure();
  boost::json::array blogs;
  for (const auto& blog : session->blogs) blogs.push_back(blog.to_json());
  co_return boost::json::value(std::move(blogs));
}

base::Task<Result<boost::json::value>> blogger_open_post(base::Runtime& runtime, BloggerBackend blogger,
                                                         std::string blog_id, std::string post_id) {
  // Checked before the permit is tried, so a malformed id gives kBloggerFailed even while another
  // operation runs.
  if (!is_blogger_id(blog_id) || !is_blogger_id(post_id)) co_return fail(kBloggerFailed);
  const auto permit = blogger.operation_gate->try_acquire();
  if (!permit) co_return fail(kBloggerBusy);
  auto reading = run_blocking_or(
      runtime, [path = blogger.transfers_path] { return read_transfers(path); }, kTransferUnsafe);
  const auto transfers = co_await std::move(reading);
  if (!transfers) co_return transfers.failure();
  // Only posts this program sent may be opened.
  if (std::none_of(transfers->begin(), transfers->end(),
                   [&](const auto& entry) { return entry.second.post_id == post_id; })) {
    co_return fail(kBloggerFailed);
  }
  auto opening = open_blogger_session(runtime, blogger);
  const auto session = co_await std::move(opening);
  if (!session) co_return session.failure();
  const BlogSummary* blog = find_listed_blog(session->blogs, blog_id);
  if (!blog) co_return fail(kBloggerFailed);
  auto fetching = fetch_post(*session->client, blogger, session->access_token, blog_id, post_id);
  const auto fetched = co_await std::move(fetching);
  if (!fetched) co_return fetched.failure();
  const auto receipt = checked_post_reply(*fetched, *blog, post_id);
  // The transfer record only shows that the post was sent at some time, so Blogger's current
  // answer decides: a post that is now a draft is refused. The address shown comes from this
  // reply, not from the record.
  if (!receipt || receipt->status != "LIVE" || !receipt->url) co_return fail(kBloggerFailed);
  auto showing = show_in_browser(runtime, blogger, *receipt->url);
  const auto shown = co_await std::move(showing);
  if (!shown) co_return shown.failure();
  co_return boost::json::value(nullptr);
}

}  // namespace penwise
