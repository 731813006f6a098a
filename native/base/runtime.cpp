/*
 * Drives coroutine tasks on one io_context shared by several worker threads and keeps a separate
 * thread pool for blocking jobs. The work guard holds idle workers inside run() until shutdown()
 * ends both sides.
 */
#include "base/runtime.h"

#include "base/signal.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>

#include <cstdio>

namespace penwise::base {

namespace detail {

void report_task_failure() noexcept {
  std::fputs("Penwise: bir arka plan görevi beklenmedik biçimde sona erdi.\n", stderr);
}

}  // namespace detail

Runtime::Runtime(Options options)
    : work_(asio::make_work_guard(io_)), blocking_(options.blocking_threads == 0 ? 1 : options.blocking_threads) {
  // Zero is raised to one, since without a worker no task would ever run.
  const unsigned count = options.workers == 0 ? 1 : options.workers;
  workers_.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    workers_.emplace_back([this] { io_.run(); });
  }
}

Runtime::~Runtime() { shutdown(); }

asio::any_io_executor Runtime::make_executor() { return asio::make_strand(io_); }

void Runtime::shutdown() {
  // An empty guard marks a finished shutdown, so the destructor does nothing after an explicit
  // call.
  if (work_) {
    work_.reset();
    // Makes run() return without draining the queue, so the joins below wait only for handlers
    // already running.
    io_.stop();
    for (auto& worker : workers_) {
      if (worker.joinable()) worker.join();
    }
    blocking_.stop();
    blocking_.join();
  }
}

Task<bool> sleep_for(std::chrono::steady_clock::duration duration, std::stop_token stop) {
  if (stop.stop_requested()) co_return false;
  auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor, duration);
  // The cancel is posted to the task's own strand, so it runs only once the wait below has begun.
  std::stop_callback on_stop(stop, [timer] {
    asio::post(timer->get_executor(), [timer] { timer->cancel(); });
  });
  auto [error] = co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
  // A stop that arrives just as the timer expires still answers false.
  co_return !error && !stop.stop_requested();
}

}  // namespace penwise::base
