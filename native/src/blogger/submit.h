#pragma once

// Sending the open document to one of the user's blogs as a draft, and publishing it when asked,
// so that a document never becomes two posts and a draft edited on Blogger is never overwritten:
// the transfer record says "pending" before the create request goes out, every later send reads
// the post back and compares digests, and an outcome that cannot be verified stays pending, which
// stops every further send of that document to that blog.

#include "base/result.h"
#include "base/runtime.h"
#include "blogger/blogger.h"
#include "documents/workspace_store.h"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace penwise {

inline constexpr std::string_view kInvalidPost = "Blogger yazısı geçersiz veya uygulamanın boyut sınırını aşıyor.";
inline constexpr std::string_view kBlogNotListed = "Seçili blog bu Google hesabının listesinde yok.";
inline constexpr std::string_view kDraftUnverified =
    "Blogger taslağının durumunu doğrulayamadım. Yinelenen bir yazı oluşmaması için Blogger’daki taslaklarını "
    "kontrol et.";
inline constexpr std::string_view kDraftRefused = "Blogger taslağı kabul etmedi. Hesap erişimini ve yazıyı kontrol et.";
inline constexpr std::string_view kAlreadyPublished =
    "Bu belge daha önce yayımlandı. Sonraki değişiklikleri Blogger’daki yazı üzerinde yapabilirsin.";
inline constexpr std::string_view kDraftChangedOnBlogger =
    "Taslak Blogger’da değişmiş. Değişiklikleri korumak için taslağı Blogger’dan aç.";
inline constexpr std::string_view kHtmlAltered =
    "Taslak Blogger’a kaydedildi. Blogger yazının HTML’ini değiştirdiği için önce taslağın görünümünü kontrol et.";

// The post the page sends, already rendered as an HTML fragment.
struct BloggerPost {
  std::string blog_id;
  std::string document_id;
  std::string title;
  std::string content;
  std::vector<std::string> labels;
};

// The `post` argument: an object with exactly the five members, or the five values as an array in
// that order, each of its type. None otherwise.
std::optional<BloggerPost> post_from_json(const boost::json::value& value);

// The limits of a post, checked before anything else.
Result<void> validate_post(const BloggerPost& post);

// Digests of what was sent ([title, content, labels]) and of a post as Blogger returned it
// ([title, content], a missing member as null).
std::string local_post_digest(const BloggerPost& post);
std::string remote_post_digest(const boost::json::value& post);

// {"content", "labels", "title"}: Blogger's own labels first, then the post's labels it does not
// have yet, compared without regard to ASCII letter case.
boost::json::object post_request_body(const BloggerPost& post, const boost::json::value* remote_post);

// The command `blogger_submit`, after the window guard: the receipt of the post. Holds the
// operation gate and the one file operation of `workspace` from after the post's checks to its end.
base::Task<Result<boost::json::value>> blogger_submit(base::Runtime& runtime, BloggerBackend blogger,
                                                      std::shared_ptr<Backend> workspace, BloggerPost post,
                                                      bool publish);

}  // namespace penwise
