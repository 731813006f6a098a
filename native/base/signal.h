#pragma once

// Waiting between tasks: a one-time signal, one-shot channels and watch channels. Every wait
// takes a cancellation token and answers instead of hanging when it is stopped.

#include "base/runtime.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

namespace penwise::base {

// Fires once; every task waiting on it, before or after, is woken. Copies share one state.
class Signal {
 public:
  Signal();

  void fire();
  bool fired() const;

  // True once fired; false when `stop` was requested first. Must be awaited on a strand (every
  // task of the runtime runs on one).
  Task<bool> wait(std::stop_token stop = {}) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

template <class T>
class OneShotReceiver;

// The sending half of a one-shot channel; dropping it unsent closes the channel.
template <class T>
class OneShotSender {
 public:
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&&) noexcept = default;
  ~OneShotSender() {
    if (state_) state_->ready.fire();
  }

  // False when a value was sent already.
  bool send(T value) {
    std::lock_guard lock(state_->mutex);
    if (state_->sent) return false;
    state_->sent = true;
    state_->value.emplace(std::move(value));
    state_->ready.fire();
    return true;
  }

 private:
  template <class U>
  friend std::pair<OneShotSender<U>, OneShotReceiver<U>> make_one_shot();
  struct State {
    std::mutex mutex;
    bool sent = false;
    std::optional<T> value;
    Signal ready;
  };
  explicit OneShotSender(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
  friend class OneShotReceiver<T>;
};

template <class T>
class OneShotReceiver {
 public:
  // The value, or nothing when the sender was dropped unsent or `stop` was requested.
  Task<std::optional<T>> receive(std::stop_token stop = {}) {
    auto state = state_;
    co_await state->ready.wait(stop);
    co_return take(*state);
  }

  std::optional<T> try_receive() { return take(*state_); }

 private:
  using State = typename OneShotSender<T>::State;
  template <class U>
  friend std::pair<OneShotSender<U>, OneShotReceiver<U>> make_one_shot();
  explicit OneShotReceiver(std::shared_ptr<State> state) : state_(std::move(state)) {}
  static std::optional<T> take(State& state) {
    std::lock_guard lock(state.mutex);
    return std::exchange(state.value, std::nullopt);
  }
  std::shared_ptr<State> state_;
};

template <class T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> make_one_shot() {
  auto state = std::make_shared<typename OneShotSender<T>::State>();
  return {OneShotSender<T>(state), OneShotReceiver<T>(state)};
}

// Holds the latest value; waiters are woken by every change. Shared by reference.
template <class T>
class Watch {
 public:
  explicit Watch(T initial) : value_(std::move(initial)) {}

  void set(T value) {
    Signal changed;
    {
      std::lock_guard lock(mutex_);
      value_ = std::move(value);
      ++version_;
      changed = std::exchange(changed_, Signal{});
    }
    changed.fire();
  }

  // The value with the version it belongs to.
  std::pair<T, std::uint64_t> get() const {
    std::lock_guard lock(mutex_);
    return {value_, version_};
  }

  // True once the version differs from `seen`; false when `stop` was requested first.
  Task<bool> changed(std::uint64_t seen, std::stop_token stop = {}) const {
    Signal next;
    {
      std::lock_guard lock(mutex_);
      if (version_ != seen) co_return true;
      next = changed_;
    }
    co_return co_await next.wait(stop);
  }

 private:
  mutable std::mutex mutex_;
  T value_;
  std::uint64_t version_ = 0;
  Signal changed_;
};

}  // namespace penwise::base
