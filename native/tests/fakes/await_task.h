#pragma once

// Runs a task of the runtime to its end from a test's thread and hands back its value, whatever
// its type (a future needs a default-constructible one, which `Result` is not).

#include "base/runtime.h"

#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <utility>

namespace penwise::fakes {

template <class T>
base::Task<std::optional<T>> optionally(base::Task<T> task) {
  co_return co_await std::move(task);
}

// Throws when the task has not ended within `limit`.
template <class T>
T await_task(base::Runtime& runtime, base::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  auto future = runtime.spawn_future(optionally(std::move(task)));
  if (future.wait_for(limit) != std::future_status::ready) throw std::runtime_error("task hung");
  return std::move(*future.get());
}

}  // namespace penwise::fakes
