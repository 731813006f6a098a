#include "news/news_commands.h"

namespace penwise {

using namespace std::chrono_literals;

NewsBackend new_news_backend() {
  platform::HttpClientConfig config;
  config.total_limit = 15s;
  return NewsBackend{
      .client = platform::HttpClient::create(std::move(config)),
      .open_sources = std::make_shared<SharedOpenSourceList>(std::in_place),
  };
}

}  // namespace penwise
