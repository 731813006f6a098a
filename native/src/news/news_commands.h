#pragma once

// The back-end state of the news feed and its three commands: its HTTP client and the list of
// source links handed out to the page, so that the page can open no other. Nothing of the news is
// kept on disk. The maker's session token is sent by the back end itself and never reaches the
// page.

#include "ai/ai.h"
#include "base/guarded.h"
#include "base/result.h"
#include "base/runtime.h"
#include "news/news_records.h"
#include "platform/http_client.h"
#include "platform/opener.h"
#include "platform/url.h"

#include <boost/json/value.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace penwise {

inline constexpr std::size_t kMaxOpenSources = 256;
inline constexpr std::size_t kNewsReplyCap = 256'000;

inline constexpr std::string_view kNewsUnreachable = "Heraldo’a ulaşılamadı. Biraz sonra tekrar dene.";
inline constexpr std::string_view kNewsSignIn = "Heraldo için Profil ve ayarlar’dan Morvane hesabını bağla.";
inline constexpr std::string_view kNewsSessionChanged = "Morvane oturumu değişti. Haberleri yeniden yükle.";
inline constexpr std::string_view kNewsNeedsPlinks =
    "Haber akışını sürdürmek için 1 Plinks gerekli. Profil ve ayarlar’dan bakiye yükleyebilirsin.";
inline constexpr std::string_view kNewsRateLimited = "Haber istek sınırına ulaşıldı. Biraz sonra tekrar dene.";
inline constexpr std::string_view kNewsSourceGone =
    "Bu haber bağlantısı artık açık listede yok. Haberleri yeniden yükle.";

struct OpenSource {
  std::string id;    // the article id
  platform::Url url; // the parsed source address of that article
};

struct OpenSourceList {
  // The maker-session epoch the entries belong to.
  std::uint64_t epoch = 0;
  std::deque<OpenSource> entries;  // oldest first, at most 256
};

using SharedOpenSourceList = base::Guarded<OpenSourceList>;

// Where the news requests go and how sources are shown; tests point it at their own peer.
struct NewsServices {
  // An https address whose path ends in "/api/penwise/news/".
  std::string base_address;
  // Trust anchors in place of the system's; never set in the shipped program.
  std::optional<std::filesystem::path> ca_file;
  std::shared_ptr<platform::Opener> opener;
  std::chrono::milliseconds request_limit{15'000};
};

struct NewsBackend {
  // Null when it could not be built; every news request then answers that Heraldo is unreachable.
  std::shared_ptr<platform::HttpClient> client;
  std::shared_ptr<SharedOpenSourceList> open_sources;
  NewsServices services;
};

// The maker's news address of the build and the desktop's opener.
NewsServices build_news_services();

// The news client: https only, no redirects, retries, proxy or User-Agent, 15 s per request.
// Never fails.
NewsBackend new_news_backend(NewsServices services = build_news_services());

// Under the list's lock. A list of a newer epoch is left alone; one of an older epoch is emptied
// first. An article seen again moves to the back; beyond 256 entries the oldest go.
void remember_open_sources(OpenSourceList& list, std::uint64_t epoch, const std::vector<Article>& articles);
std::optional<platform::Url> find_open_source(const OpenSourceList& list, std::uint64_t epoch, std::string_view id);

// The commands, after the window guard. The listing commands answer the canonical JSON text of
// their reply; `news_open_source` answers null.
base::Task<Result<boost::json::value>> news_categories(base::Runtime& runtime, NewsBackend news, AiBackend ai);
base::Task<Result<boost::json::value>> news_articles(base::Runtime& runtime, NewsBackend news, AiBackend ai,
                                                     NewsQuery query);
base::Task<Result<boost::json::value>> news_open_source(base::Runtime& runtime, NewsBackend news, AiBackend ai,
                                                        std::string id);

}  // namespace penwise
