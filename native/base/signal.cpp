/*
 * Parks each waiting coroutine on its own timer, and fire() or a stop request wakes it by
 * cancelling that timer. The mutex in the shared state orders registration against firing, so a
 * waiter either sees the signal fired or is in the list that fire() takes.
 */
#include "base/signal.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>

namespace penwise::base {

// Waiters park on a timer that never expires; firing or a stop cancels it on the waiter's strand.
struct Signal::State {
  std::mutex mutex;
  bool fired = false;
  std::vector<std::shared_ptr<asio::steady_timer>> waiters;
};

namespace {

void wake(const std::shared_ptr<asio::steady_timer>& timer) {
  // Posted, because a cancel that ran before async_wait began would find nothing to cancel and the
  // wakeup would be lost.
  asio::post(timer->get_executor(), [timer] { timer->cancel(); });
}

}  // namespace

Signal::Signal() : state_(std::make_shared<State>()) {}

void Signal::fire() {
  std::vector<std::shared_ptr<asio::steady_timer>> waiters;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->fired) return;
    state_->fired = true;
    waiters.swap(state_->waiters);
  }
  for (const auto& timer : waiters) wake(timer);
}

bool Signal::fired() const {
  std::lock_guard lock(state_->mutex);
  return state_->fired;
}

Task<bool> Signal::wait(std::stop_token stop) const {
  auto state = state_;
  auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor,
                                                    asio::steady_timer::time_point::max());
  {
    std::lock_guard lock(state->mutex);
    // Tested before the stop, so a fired signal answers true even to a stopped caller.
    if (state->fired) co_return true;
    if (stop.stop_requested()) co_return false;
    state->waiters.push_back(timer);
  }
  {
    std::stop_callback on_stop(stop, [timer] { wake(timer); });
    co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
  }
  std::lock_guard lock(state->mutex);
  // Needed after a stop; after a fire the list was already emptied.
  std::erase(state->waiters, timer);
  co_return state->fired;
}

}  // namespace penwise::base
