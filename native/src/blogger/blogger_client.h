#pragma once

// Every request of Blogger publishing, to Google's token endpoint and to the Blogger API, goes
// through a client built for the one operation, one status mapping and one JSON reader, so that
// every operation fails with the same few sentences.

#include "base/result.h"
#include "base/runtime.h"
#include "blogger/blogger.h"
#include "platform/http_client.h"

#include <boost/json/value.hpp>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace penwise {

inline constexpr std::string_view kBloggerNoPermission = "Bu Google hesabının seçilen blog için gerekli Blogger izni yok.";
inline constexpr std::string_view kBloggerNotFound = "Blogger’da seçili blog veya önceki taslak bulunamadı.";
inline constexpr std::string_view kBloggerRateLimited = "Blogger istek sınırına ulaşıldı. Biraz bekleyip yeniden dene.";

inline constexpr std::size_t kTokenReplyCap = 16'384;
inline constexpr std::size_t kBlogListCap = 256'000;
inline constexpr std::size_t kPostReplyCap = 1'800'000;

// A new client for one operation, never shared: https only, no redirects, retries, proxy or
// headers of its own, 8 s to connect and 18 s per request.
Result<std::shared_ptr<platform::HttpClient>> blogger_http_client(const BloggerBackend& blogger);

// The Blogger API's addresses; blog and post ids are digit strings.
std::string blog_list_address(const BloggerBackend& blogger);
std::string post_address(const BloggerBackend& blogger, std::string_view blog_id, std::string_view post_id);
std::string create_post_address(const BloggerBackend& blogger, std::string_view blog_id);
std::string update_post_address(const BloggerBackend& blogger, std::string_view blog_id, std::string_view post_id);
std::string publish_post_address(const BloggerBackend& blogger, std::string_view blog_id, std::string_view post_id);

// A Blogger API request with the bearer token; a 2xx reply body is read up to `cap` bytes, any
// other status's body not at all. `body` is sent as JSON; a POST without one announces an empty body.
platform::HttpRequest blogger_api_request(platform::HttpMethod method, std::string address,
                                          std::string_view access_token, std::size_t cap,
                                          std::optional<std::string> body = std::nullopt);

// The body of a reply read under its cap, parsed as one JSON value; anything else, a body over
// the cap or one that broke off included, is "Blogger işlemi tamamlanamadı.".
Result<boost::json::value> read_json_reply(const platform::HttpResult& sent);

// Sends and maps the status: 2xx is the reply's JSON; 401, 403, 404 and 429 have their own
// sentences; everything else, a failed send included, is "Blogger işlemi tamamlanamadı.".
base::Task<Result<boost::json::value>> send_blogger_request(platform::HttpClient& client,
                                                            platform::HttpRequest request);

}  // namespace penwise
