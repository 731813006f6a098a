/*
 * Drives GlibMainThread over a GLib context of the test's own and checks where and when posted
 * work runs. One test goes from a Runtime coroutine to the loop's thread and back through
 * run_on_main, the other posts from the loop's own thread before the loop runs.
 */
#include "shell/main_thread.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace penwise::shell {
namespace {

using base::Runtime;
using base::Task;

TEST(MainThread, WorkHandedToTheMainThreadRunsThereAndReturns) {
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  GlibMainThread main(context);
  Runtime runtime;

  const auto main_id = std::this_thread::get_id();
  std::atomic<bool> on_main{false};
  std::atomic<int> result{0};
  auto task = [&]() -> Task<void> {
    result = co_await run_on_main(main, [&] {
      on_main = std::this_thread::get_id() == main_id;
      return 9;
    });
    // Posted after the result is stored, so the loop cannot end before the values checked below
    // are set.
    main.post([loop] { g_main_loop_quit(loop); });
  };
  runtime.spawn(task());
  g_main_loop_run(loop);

  EXPECT_TRUE(on_main);
  EXPECT_EQ(result, 9);
  runtime.shutdown();
  g_main_loop_unref(loop);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}

TEST(MainThread, JobsPostedFromTheMainThreadWaitForTheLoopAndKeepTheirOrder) {
  GMainContext* context = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(context, FALSE);
  GlibMainThread main(context);
  std::vector<int> order;
  main.post([&] { order.push_back(1); });
  main.post([&] { order.push_back(2); });
  main.post([&] { g_main_loop_quit(loop); });
  // Nothing has run the context yet; an entry here would mean that post ran a job on the spot.
  EXPECT_TRUE(order.empty());
  g_main_loop_run(loop);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  g_main_loop_unref(loop);
  g_main_context_unref(context);
}

}  // namespace
}  // namespace penwise::shell
