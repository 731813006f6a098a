// Why the HTTP client runs its transfers on a multi handle with a thread of its own rather than
// one curl_easy_perform per request on the runtime's blocking pool. Against a fake peer on
// 127.0.0.1 that answers after a delay, it measures for both ways:
//   - the time for N requests started together (the pool has 8 threads);
//   - how long a short blocking-pool job (a file save, say) waits while they run;
//   - how long a cancelled request takes to come back.
// Run: build/bench/http_client_bench

#include "base/runtime.h"
#include "platform/http_client.h"
#include "tests/fakes/fake_https_peer.h"
#include "tests/fakes/test_authority.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using penwise::platform::HttpClient;
using penwise::platform::HttpClientConfig;
using penwise::platform::HttpRequest;
using penwise::base::Runtime;
using penwise::base::Task;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

int stop_check(void* token, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<std::stop_token*>(token)->stop_requested() ? 1 : 0;
}

// The alternative: one blocking transfer per request on the runtime's blocking pool, cancelled
// through the progress callback.
Task<bool> pooled_get(Runtime& runtime, std::string url, std::string ca_file, std::stop_token stop) {
  auto transfer = [url, ca_file, stop]() mutable {
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_CAINFO, ca_file.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXY, "");
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &discard);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &stop_check);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &stop);
    const bool ok = curl_easy_perform(easy) == CURLE_OK;
    curl_easy_cleanup(easy);
    return ok;
  };
  co_return co_await runtime.run_blocking(std::move(transfer));
}

Task<bool> client_get(std::shared_ptr<HttpClient> client, std::string url, std::stop_token stop) {
  HttpRequest request;
  request.url = std::move(url);
  request.body_cap = 1 << 20;
  request.stop = stop;
  auto result = co_await client->send(std::move(request));
  co_return result.ok();
}

Task<double> blocking_job_wait(Runtime& runtime) {
  const auto queued = Clock::now();
  auto job = [queued] { return ms(Clock::now() - queued); };
  co_return co_await runtime.run_blocking(std::move(job));
}

struct Measure {
  double together_ms = 0;
  double job_wait_ms = 0;
  double cancel_ms = 0;
};

template <class Start>
Measure measure(Runtime& runtime, int count, Start start) {
  Measure result;
  std::vector<std::future<bool>> running;
  const auto began = Clock::now();
  for (int i = 0; i < count; ++i) running.push_back(runtime.spawn_future(start("/slow", std::stop_token{})));
  std::this_thread::sleep_for(50ms);
  result.job_wait_ms = runtime.spawn_future(blocking_job_wait(runtime)).get();
  for (auto& future : running) future.get();
  result.together_ms = ms(Clock::now() - began);

  std::stop_source stop;
  auto cancelled = runtime.spawn_future(start("/slower", stop.get_token()));
  std::this_thread::sleep_for(300ms);
  const auto asked = Clock::now();
  stop.request_stop();
  cancelled.get();
  result.cancel_ms = ms(Clock::now() - asked);
  return result;
}

}  // namespace

int main() {
  penwise::testing::TestAuthority authority;
  penwise::testing::FakePeer peer(authority.issue_for_loopback());
  auto slow = penwise::testing::ScriptedReply::text(200, std::string(1000, 'x'));
  slow.delay = 300ms;
  peer.on("GET", "/slow", slow);
  auto slower = slow;
  slower.delay = 10s;
  peer.on("GET", "/slower", slower);

  HttpClientConfig config;
  config.ca_file = authority.ca_file();
  auto client = HttpClient::create(config);
  const std::string ca_file = authority.ca_file().string();

  std::printf("%-26s %8s %14s %16s %12s\n", "way", "requests", "together (ms)", "pool job (ms)", "cancel (ms)");
  for (int count : {4, 16, 32}) {
    Runtime runtime;  // 4 workers, 8 blocking threads, as the program runs
    const auto pool = measure(runtime, count, [&](const char* path, std::stop_token stop) {
      return pooled_get(runtime, peer.url(path), ca_file, stop);
    });
    const auto multi = measure(runtime, count, [&](const char* path, std::stop_token stop) {
      return client_get(client, peer.url(path), stop);
    });
    std::printf("%-26s %8d %14.0f %16.1f %12.1f\n", "easy_perform on the pool", count, pool.together_ms,
                pool.job_wait_ms, pool.cancel_ms);
    std::printf("%-26s %8d %14.0f %16.1f %12.1f\n", "client (multi + own thread)", count, multi.together_ms,
                multi.job_wait_ms, multi.cancel_ms);
  }
  return 0;
}
