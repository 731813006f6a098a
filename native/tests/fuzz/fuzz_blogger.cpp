// The readers of Blogger publishing: Blogger's blog list and post replies (read, create, update,
// publish), Google's token reply, and the transfer file "blogger-transfers.json". What they
// accept must pass the page's own checks of the rows and receipts it is sent, and read back the
// same once written again; what they refuse, they refuse with their one sentence.
// Input: one selector byte, then the reply body or the file.

#include "blogger/blogger.h"
#include "blogger/blogger_client.h"
#include "blogger/google_sign_in.h"
#include "blogger/posts.h"
#include "blogger/submit.h"
#include "blogger/transfers.h"
#include "fuzz_support.h"
#include "platform/text.h"
#include "platform/utf16.h"

#include <boost/json/array.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using namespace penwise;
using fuzz::require;

bool is_page_id(std::string_view id) {
  if (id.starts_with('-')) id.remove_prefix(1);
  if (id.empty() || id.size() > 24) return false;
  for (const char c : id) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The page's check of an address it is sent: at most 2,048 UTF-16 code units, https, no user
// name, password or port; it keeps the normalised form.
void require_page_url(std::string_view text) {
  require(platform::utf16_length(text) <= 2'048);
  const auto url = platform::parse_url(text);
  require(url && url->scheme == "https" && url->username.empty() && url->password.empty() && !url->port);
  require(url->href() == text);
}

// The page trims with its own white space and counts UTF-16 code units.
void require_page_name(std::string_view name) {
  require(!platform::trim_script_white_space(name).empty() && platform::utf16_length(name) <= 200);
}

platform::HttpResult ok_reply(std::string_view body) { return platform::HttpReply{200, {}, std::string(body)}; }

void check_blog_list(const boost::json::value& reply) {
  const auto blogs = author_blogs_from_reply(reply);
  require(blogs.size() <= 200);
  boost::json::array items;
  for (const auto& blog : blogs) {
    require(is_page_id(blog.id));
    require_page_name(blog.name);
    require_page_url(blog.url.href());
    items.push_back(blog.to_json());
  }
  const auto again = author_blogs_from_reply(boost::json::object{{"items", std::move(items)}});
  require(again.size() == blogs.size());
  for (std::size_t i = 0; i < blogs.size(); ++i) {
    require(again[i].id == blogs[i].id && again[i].name == blogs[i].name && again[i].url.href() == blogs[i].url.href());
  }
}

void check_post_reply(const boost::json::value& reply, bool expect_reply_id) {
  const BlogSummary blog{"1234", "Blog", *platform::parse_url("https://blog.example.com/")};
  std::string expected = "5";
  if (const auto* object = reply.if_object(); expect_reply_id && object) {
    if (const auto* id = object->if_contains("id"); id && id->is_string()) expected = std::string(id->get_string());
  }
  const auto receipt = checked_post_reply(reply, blog, expected);
  if (!receipt) {
    require(receipt.error() == kBloggerFailed);
  } else {
    require(receipt->post_id == expected && is_page_id(receipt->post_id));
    require(receipt->status == "LIVE" || receipt->status == "DRAFT");
    if (receipt->url) {
      require_page_url(*receipt->url);
      require(platform::parse_url(*receipt->url)->host == blog.url.host);
    }
    const boost::json::value written = receipt->to_json();
    boost::json::object state{{"id", receipt->post_id}, {"blog", {{"id", blog.id}}}, {"status", receipt->status}};
    if (receipt->url) state["url"] = *receipt->url;
    const auto again = checked_post_reply(state, blog, expected);
    require(again && again->to_json() == written);
  }

  const std::string digest = remote_post_digest(reply);
  require(digest.size() == 64 && digest.find_first_not_of("0123456789abcdef") == std::string::npos);
  // Written and read again (numbers beyond a double's range, read as infinite, are not written back).
  boost::system::error_code error;
  const boost::json::value reread = boost::json::parse(boost::json::serialize(reply), error);
  require(error || remote_post_digest(reread) == digest);

  const BloggerPost post{"1234", "doc", "Başlık", "<p>x</p>", {"Haber", "gezi"}};
  const auto body = post_request_body(post, &reply);
  const auto& labels = body.at("labels").as_array();
  for (const auto& label : post.labels) {
    bool found = false;
    for (const auto& kept : labels) {
      found = found || platform::ascii_lower(kept.as_string()) == platform::ascii_lower(label);
    }
    require(found);
  }
  for (const auto& kept : labels) require(is_bounded_text(kept.as_string(), 200));
}

void check_token_reply(std::string_view body) {
  const auto reply = read_json_reply(ok_reply(body));
  if (!reply) {
    require(reply.error() == kBloggerFailed);
    return;
  }
  for (const std::string_view name : {"access_token", "refresh_token"}) {
    const auto token = token_member(*reply, name);
    if (!token) continue;
    require(checked_token_text(*token));
    require(token_member(boost::json::object{{name, *token}}, name) == token);
  }
}

// The file is read as the program reads it, from its path: one in memory (tmpfs), removed at exit.
char transfer_directory[] = "/dev/shm/penwise-fuzz-XXXXXX";

std::string transfer_path() {
  static const std::string path = [] {
    require(::mkdtemp(transfer_directory) != nullptr);
    std::atexit([] {
      ::unlink((std::string(transfer_directory) + "/blogger-transfers.json").c_str());
      ::rmdir(transfer_directory);
    });
    return std::string(transfer_directory) + "/blogger-transfers.json";
  }();
  return path;
}

void check_transfers(std::string_view bytes) {
  const std::string path = transfer_path();
  std::FILE* file = std::fopen(path.c_str(), "wb");
  require(file != nullptr);
  require(std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size() && std::fclose(file) == 0);
  const auto transfers = read_transfers(path);
  if (!transfers) {
    require(transfers.error() == kTransferUnsafe);
    return;
  }
  const std::string text = json::write_record(*transfers);
  const auto again = json::read_record<TransferMap>(text);
  require(again && *again == *transfers && json::write_record(*again) == text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t selector = data[0];
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (selector % 4) {
    case 0:
    case 1: {
      const auto reply = read_json_reply(ok_reply(body));
      if (!reply) {
        require(reply.error() == kBloggerFailed);
        return 0;
      }
      if (selector % 4 == 0) {
        check_blog_list(*reply);
      } else {
        check_post_reply(*reply, (selector & 0x80) != 0);
      }
      return 0;
    }
    case 2:
      check_token_reply(body);
      return 0;
    default:
      check_transfers(body);
      return 0;
  }
}
