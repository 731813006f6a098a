/*
 * Exercises the coroutine runtime and the primitives that tasks wait on: blocking work, timers,
 * Gate, Signal, the one-shot channel and Watch. The tests start tasks with spawn or spawn_future
 * and watch the outcome from the test thread, with bounded waits so that a lost wake-up shows as a
 * failure and not as a hang. Cancellation goes through a stop_source, and a cancelled wait answers
 * false or nothing.
 */
#include "base/gate.h"
#include "base/runtime.h"
#include "base/signal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace penwise::base {
namespace {

using namespace std::chrono_literals;

// Runs a task to its end from the test thread and returns its result. A task that is not ready
// after 10 seconds raises "task hung", and an exception thrown inside the task comes out of get().
template <class T>
T await(Runtime& runtime, Task<T> task) {
  auto future = runtime.spawn_future(std::move(task));
  if (future.wait_for(10s) != std::future_status::ready) throw std::runtime_error("task hung");
  return future.get();
}

TEST(Runtime, BlockingWorkRunsOffTheWorkerAndReturnsItsValue) {
  Runtime runtime;
  auto task = [&runtime]() -> Task<std::pair<int, bool>> {
    // Taken before the first suspension, so it names the runtime thread on which the task began.
    const auto worker = std::this_thread::get_id();
    const int value = co_await runtime.run_blocking([] { return 41 + 1; });
    const auto blocking = co_await runtime.run_blocking([] { return std::this_thread::get_id(); });
    co_return std::pair{value, blocking != worker};
  };
  const auto [value, elsewhere] = await(runtime, task());
  EXPECT_EQ(value, 42);
  EXPECT_TRUE(elsewhere);
}

TEST(Runtime, BlockingWorkExceptionReachesTheAwaitingTask) {
  Runtime runtime;
  auto task = [&runtime]() -> Task<std::string> {
    try {
      co_await runtime.run_blocking([] { throw std::runtime_error("disk"); });
    } catch (const std::runtime_error& error) {
      co_return error.what();
    }
    // Reached only if the exception was lost on its way back, which makes the comparison below
    // fail.
    co_return "no error";
  };
  EXPECT_EQ(await(runtime, task()), "disk");
}

TEST(Runtime, BlockingWorkMayReturnMoveOnlyValues) {
  Runtime runtime;
  auto task = [&runtime]() -> Task<int> {
    // A unique_ptr cannot be copied, so this compiles only if the result is moved all the way from
    // the blocking thread to the task.
    auto owned = co_await runtime.run_blocking([] { return std::make_unique<int>(7); });
    co_return *owned;
  };
  EXPECT_EQ(await(runtime, task()), 7);
}

TEST(Runtime, TimersFireInDeadlineOrder) {
  Runtime runtime;
  std::mutex mutex;
  std::vector<int> order;
  std::atomic<int> done{0};
  // A named lambda: a coroutine reads its captures from the closure, which must outlive it.
  auto timer = [&](int delay) -> Task<void> {
    co_await sleep_for(std::chrono::milliseconds(delay));
    std::lock_guard lock(mutex);
    order.push_back(delay);
    // Counted after the push and under the same lock, so once the test sees 3 the order is
    // complete.
    ++done;
  };
  // A tenth of a second apart: a busy machine (sanitizers, tests beside) may wake a worker tens
  // of milliseconds late.
  for (int delay : {300, 100, 200}) runtime.spawn(timer(delay));
  // Polls for up to 2.5 seconds (500 times 5 ms), although the longest timer takes 300 ms.
  for (int i = 0; i < 500 && done < 3; ++i) std::this_thread::sleep_for(5ms);
  std::lock_guard lock(mutex);
  EXPECT_EQ(order, (std::vector<int>{100, 200, 300}));
}

TEST(Runtime, SleepCancelledBeforeTheWaitAnswersAtOnce) {
  Runtime runtime;
  std::stop_source stop;
  // Stopped before the sleep exists, so there is no later stop event to wake it; the sleep has to
  // notice the state of the token itself.
  stop.request_stop();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(await(runtime, sleep_for(1h, stop.get_token())));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

TEST(Runtime, SleepCancelledDuringTheWaitEndsEarly) {
  Runtime runtime;
  std::stop_source stop;
  auto future = runtime.spawn_future(sleep_for(1h, stop.get_token()));
  // Gives the task time to reach its wait, so that the stop arrives while the timer is pending.
  std::this_thread::sleep_for(30ms);
  stop.request_stop();
  ASSERT_EQ(future.wait_for(30s), std::future_status::ready);
  EXPECT_FALSE(future.get());
}

TEST(Runtime, SleepThatRunsOutAnswersTrue) {
  Runtime runtime;
  EXPECT_TRUE(await(runtime, sleep_for(5ms)));
}

TEST(Gate, SecondTakerIsRefusedUntilThePermitIsDropped) {
  Gate gate;
  auto first = gate.try_acquire();
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(gate.busy());
  EXPECT_FALSE(gate.try_acquire().has_value());
  // The optional still holds a permit after this, but a moved-from one. Destroying it with reset()
  // must not open the gate, because ownership went to `moved`.
  auto moved = std::move(*first);
  first.reset();
  EXPECT_TRUE(gate.busy()) << "a moved permit still holds the gate";
  EXPECT_FALSE(gate.try_acquire().has_value());
  { auto released = std::move(moved); }
  EXPECT_FALSE(gate.busy());
  EXPECT_TRUE(gate.try_acquire().has_value());
}

TEST(Gate, OnlyOneOfManyConcurrentTakersWins) {
  Gate gate;
  std::atomic<int> winners{0};
  // Permits stay here until after the joins. If a winner dropped its permit inside its thread, a
  // later thread could rightly win too and the count would be wrong. Each thread writes only its
  // own slot, so the vector needs no lock.
  std::vector<std::optional<Gate::Permit>> held(16);
  std::vector<std::thread> threads;
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&, i] {
      held[static_cast<std::size_t>(i)] = gate.try_acquire();
      if (held[static_cast<std::size_t>(i)]) ++winners;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(winners, 1);
}

TEST(Signal, WakesWaitersBeforeAndAfterFiring) {
  Runtime runtime;
  Signal signal;
  auto waiting = runtime.spawn_future(signal.wait());
  std::this_thread::sleep_for(20ms);
  // Still pending, which shows that the wait does not complete before fire().
  EXPECT_EQ(waiting.wait_for(0ms), std::future_status::timeout);
  signal.fire();
  ASSERT_EQ(waiting.wait_for(2s), std::future_status::ready);
  EXPECT_TRUE(waiting.get());
  // A signal stays fired: a wait begun afterwards completes without another fire().
  EXPECT_TRUE(await(runtime, signal.wait()));
}

TEST(Signal, CancelledWaitAnswersFalse) {
  Runtime runtime;
  Signal signal;
  std::stop_source stop;
  auto waiting = runtime.spawn_future(signal.wait(stop.get_token()));
  std::this_thread::sleep_for(20ms);
  stop.request_stop();
  ASSERT_EQ(waiting.wait_for(2s), std::future_status::ready);
  EXPECT_FALSE(waiting.get());
  // Cancelling ends one wait and leaves the signal itself unfired.
  EXPECT_FALSE(signal.fired());
}

TEST(OneShot, DeliversOneValue) {
  Runtime runtime;
  auto [sender, receiver] = make_one_shot<std::string>();
  auto received = runtime.spawn_future(receiver.receive());
  std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(sender.send("kod"));
  // The channel takes one value; the second send is refused and cannot replace "kod".
  EXPECT_FALSE(sender.send("ikinci"));
  ASSERT_EQ(received.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(received.get(), std::optional<std::string>("kod"));
}

TEST(OneShot, DroppedSenderClosesTheChannel) {
  Runtime runtime;
  auto pair = make_one_shot<int>();
  auto receiver = std::move(pair.second);
  auto received = runtime.spawn_future(receiver.receive());
  { auto sender = std::move(pair.first); }
  // The sender was destroyed without sending, so the receiver gets nullopt instead of waiting for
  // good.
  ASSERT_EQ(received.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(received.get(), std::nullopt);
}

TEST(OneShot, CancelledReceiveAnswersNothing) {
  Runtime runtime;
  auto [sender, receiver] = make_one_shot<int>();
  std::stop_source stop;
  auto received = runtime.spawn_future(receiver.receive(stop.get_token()));
  // The sender is still alive here, so the empty answer comes from the stop and not from a closed
  // channel.
  stop.request_stop();
  ASSERT_EQ(received.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(received.get(), std::nullopt);
}

TEST(Watch, WaiterSeesEveryChangeAfterItsVersion) {
  Runtime runtime;
  Watch<int> watch(0);
  const auto [value, version] = watch.get();
  EXPECT_EQ(value, 0);
  // Waits for a version other than the one just read. Passing the version closes the gap between
  // get() and changed(): a set() that falls between them is still noticed.
  auto changed = runtime.spawn_future(watch.changed(version));
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(changed.wait_for(0ms), std::future_status::timeout);
  watch.set(5);
  ASSERT_EQ(changed.wait_for(2s), std::future_status::ready);
  EXPECT_TRUE(changed.get());
  EXPECT_EQ(watch.get().first, 5);
  EXPECT_TRUE(await(runtime, watch.changed(version))) << "an old version answers at once";

  std::stop_source stop;
  // Uses the current version, so nothing but the stop can end this wait.
  auto cancelled = runtime.spawn_future(watch.changed(watch.get().second, stop.get_token()));
  stop.request_stop();
  ASSERT_EQ(cancelled.wait_for(2s), std::future_status::ready);
  EXPECT_FALSE(cancelled.get());
}

}  // namespace
}  // namespace penwise::base
