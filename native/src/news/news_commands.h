#pragma once

// The back-end state of the news feed: its HTTP client and the list of source links handed out
// to the page, so that the page can open no other. Nothing of the news is kept on disk.

#include "base/guarded.h"
#include "platform/http_client.h"
#include "platform/url.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

namespace penwise {

inline constexpr std::size_t kMaxOpenSources = 256;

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

struct NewsBackend {
  // Null when it could not be built; every news request then answers that Heraldo is unreachable.
  std::shared_ptr<platform::HttpClient> client;
  std::shared_ptr<SharedOpenSourceList> open_sources;
};

// The news client: https only, no redirects, retries, proxy or User-Agent, 15 s per request.
// Never fails.
NewsBackend new_news_backend();

}  // namespace penwise
