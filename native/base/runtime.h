#pragma once

// The asynchronous runtime: command tasks run as coroutines on worker threads, blocking work
// (files, settings, keychain, the browser opener) on a separate pool, so that a slow disk never
// stalls a command's timers or the user interface.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace penwise::base {

namespace asio = boost::asio;

template <class T = void>
using Task = asio::awaitable<T>;

// Hands a job to another thread (the blocking pool, the main thread) to run there once.
using Poster = std::function<void(std::function<void()>)>;

namespace detail {

void report_task_failure() noexcept;

// Runs `f` wherever `post` sends it and resumes the awaiting coroutine on its own executor with
// the result, or with the exception `f` threw.
template <class F>
auto run_via(Poster post, F f) -> Task<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  using Result = std::conditional_t<std::is_void_v<R>, bool, std::optional<R>>;
  auto job = std::make_shared<F>(std::move(f));
  // A named initiation: g++ 12 destroys temporaries of a co_await expression twice.
  auto initiation = [post = std::move(post), job](auto handler) {
    auto shared = std::make_shared<decltype(handler)>(std::move(handler));
    post([shared, job] {
      std::exception_ptr error;
      Result value{};
      try {
        if constexpr (std::is_void_v<R>) {
          (*job)();
        } else {
          value.emplace((*job)());
        }
      } catch (...) {
        error = std::current_exception();
      }
      auto executor = asio::get_associated_executor(*shared);
      asio::post(executor, [shared, error, value = std::move(value)]() mutable {
        std::move(*shared)(error, std::move(value));
      });
    });
  };
  Result result = co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, Result)>(
      initiation, asio::use_awaitable);
  if constexpr (!std::is_void_v<R>) {
    co_return std::move(*result);
  }
}

}  // namespace detail

class Runtime {
 public:
  struct Options {
    unsigned workers = 4;
    unsigned blocking_threads = 8;
  };

  Runtime() : Runtime(Options{}) {}
  explicit Runtime(Options options);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // A fresh strand: every task runs on its own strand, so its timers and waits are never
  // touched by two threads at once.
  asio::any_io_executor make_executor();

  // Starts a task nobody awaits; an exception that escapes it is reported on standard error.
  template <class T>
  void spawn(Task<T> task) {
    asio::co_spawn(make_executor(), std::move(task), [](std::exception_ptr error, auto&&...) {
      if (error) detail::report_task_failure();
    });
  }

  template <class T>
  std::future<T> spawn_future(Task<T> task) {
    return asio::co_spawn(make_executor(), std::move(task), asio::use_future);
  }

  template <class F>
  auto run_blocking(F f) -> Task<std::invoke_result_t<F&>> {
    return detail::run_via([this](std::function<void()> job) { asio::post(blocking_, std::move(job)); },
                           std::move(f));
  }

  // Stops the workers and the blocking pool and joins them; tasks still suspended are dropped.
  void shutdown();

 private:
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
  asio::thread_pool blocking_;
  std::vector<std::thread> workers_;
};

// Waits `duration` on the caller's executor; answers false when `stop` was requested first.
Task<bool> sleep_for(std::chrono::steady_clock::duration duration, std::stop_token stop = {});

}  // namespace penwise::base
