/*
 * Builds the addresses and requests of the Blogger API, sends them and turns replies into JSON or
 * one of a few fixed sentences. An operation makes its client from the configured limits, builds
 * an address, wraps it with blogger_api_request and passes both to send_blogger_request. That
 * function maps the status before any JSON is read.
 */
#include "blogger/blogger_client.h"

#include "platform/url.h"

#include <boost/json/parse.hpp>

namespace penwise {

namespace {

bool is_success(int status) { return status >= 200 && status <= 299; }

// Each path must begin with "/", because the origin has no trailing one.
std::string api_address(const BloggerBackend& blogger, std::string_view path) {
  return blogger.services.origins.api + "/blogger/v3" + std::string(path);
}

}  // namespace

Result<std::shared_ptr<platform::HttpClient>> blogger_http_client(const BloggerBackend& blogger) {
  platform::HttpClientConfig config;
  config.connect_limit = blogger.services.timings.connect_limit;
  config.total_limit = blogger.services.timings.request_limit;
  config.ca_file = blogger.services.ca_file;
  auto client = platform::HttpClient::create(std::move(config));
  // The reason the client could not be made is dropped for the common sentence.
  if (!client) return fail(kBloggerFailed);
  return client;
}

std::string blog_list_address(const BloggerBackend& blogger) {
  return api_address(blogger, "/users/self/blogs?" + platform::form_encode({{"view", "AUTHOR"},
                                                                             {"fields", "items(id,name,url)"}}));
}

std::string post_address(const BloggerBackend& blogger, std::string_view blog_id, std::string_view post_id) {
  // Ids go into the path as they are, with no escaping, so callers must pass digit strings.
  return api_address(blogger, "/blogs/" + std::string(blog_id) + "/posts/" + std::string(post_id) + "?view=ADMIN");
}

std::string create_post_address(const BloggerBackend& blogger, std::string_view blog_id) {
  return api_address(blogger, "/blogs/" + std::string(blog_id) + "/posts?isDraft=true");
}

std::string update_post_address(const BloggerBackend& blogger, std::string_view blog_id, std::string_view post_id) {
  return api_address(blogger, "/blogs/" + std::string(blog_id) + "/posts/" + std::string(post_id));
}

std::string publish_post_address(const BloggerBackend& blogger, std::string_view blog_id, std::string_view post_id) {
  // Blog 12 and post 34 give the path "/blogger/v3/blogs/12/posts/34/publish".
  return update_post_address(blogger, blog_id, post_id) + "/publish";
}

platform::HttpRequest blogger_api_request(platform::HttpMethod method, std::string address,
                                          std::string_view access_token, std::size_t cap,
                                          std::optional<std::string> body) {
  platform::HttpRequest request;
  request.method = method;
  request.url = std::move(address);
  request.headers.emplace_back("Authorization", "Bearer " + std::string(access_token));
  if (body) {
    request.headers.emplace_back("Content-Type", "application/json");
  } else if (method != platform::HttpMethod::get) {
    request.headers.emplace_back("Content-Length", "0");
  }
  // Moved only after the test above, which needs to know whether there is a body.
  request.body = std::move(body);
  request.body_cap = cap;
  return request;
}

Result<boost::json::value> read_json_reply(const platform::HttpResult& sent) {
  if (!sent.ok()) return fail(kBloggerFailed);
  boost::system::error_code error;
  // The error_code overload reports malformed text through the code instead of throwing. An empty
  // body is not a JSON value and fails as well.
  auto value = boost::json::parse(sent.reply().body, error);
  if (error) return fail(kBloggerFailed);
  return value;
}

base::Task<Result<boost::json::value>> send_blogger_request(platform::HttpClient& client,
                                                            platform::HttpRequest request) {
  // The client is held by reference and must outlive this task.
  auto sending = client.send(std::move(request));
  const platform::HttpResult sent = co_await std::move(sending);
  // A failed send has no status to map, so it is answered before the switch reads the reply.
  if (!sent.ok()) co_return fail(kBloggerFailed);
  switch (const int status = sent.reply().status; status) {
    case 401: co_return fail(kBloggerReconnect);
    case 403: co_return fail(kBloggerNoPermission);
    case 404: co_return fail(kBloggerNotFound);
    case 429: co_return fail(kBloggerRateLimited);
    default:
      if (!is_success(status)) co_return fail(kBloggerFailed);
      // A 2xx status is not yet success: the body must also parse, so a 204 with nothing in it
      // ends as kBloggerFailed.
      co_return read_json_reply(sent);
  }
}

}  // namespace penwise
