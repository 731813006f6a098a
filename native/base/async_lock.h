#pragma once

// A one-permit lock that tasks wait for without holding a thread: takers are served in the order
// they arrived, and the permit passes straight from the releasing holder to the first waiter, so a
// late taker can never overtake one that waits. The value behind it is reached only through a
// holder.

#include "base/runtime.h"
#include "base/signal.h"

#include <deque>
#include <memory>
#include <mutex>
#include <utility>

namespace penwise::base {

template <class T>
class AsyncLock {
 public:
  // The permit; releasing it (by destruction) hands it to the next waiter. The lock must outlive it.
  class Holder {
   public:
    Holder(Holder&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
    Holder& operator=(Holder&&) = delete;
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    ~Holder() {
      if (owner_) owner_->release();
    }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class AsyncLock;
    explicit Holder(AsyncLock* owner) : owner_(owner) {}
    AsyncLock* owner_;
  };

  template <class... Args>
  explicit AsyncLock(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}
  AsyncLock(const AsyncLock&) = delete;
  AsyncLock& operator=(const AsyncLock&) = delete;

  // Waits for the permit; must be awaited on a strand (every task of the runtime runs on one).
  Task<Holder> lock() {
    Signal turn;
    {
      std::lock_guard guard(mutex_);
      if (!held_) {
        held_ = true;
        co_return Holder(this);
      }
      waiters_.push_back(turn);
    }
    co_await turn.wait();
    co_return Holder(this);
  }

 private:
  void release() {
    Signal next;
    {
      std::lock_guard guard(mutex_);
      if (waiters_.empty()) {
        held_ = false;
        return;
      }
      next = std::move(waiters_.front());
      waiters_.pop_front();
    }
    next.fire();
  }

  std::mutex mutex_;
  bool held_ = false;
  std::deque<Signal> waiters_;
  T value_;
};

}  // namespace penwise::base
