#pragma once

// Waits whose room is the work they wait for: the processor time of the processes doing it, which
// a busy machine spreads over more wall-clock time without making it larger.

#include <gtest/gtest.h>

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string_view>
#include <thread>

namespace penwise::testing {

// The processor time process `root` and every living process below it have used so far, as `proc`
// (the kernel's process table) tells it. A process that ends while it is read is not counted.
std::chrono::milliseconds processor_time(pid_t root, const std::filesystem::path& proc = "/proc");

// True while a thread of process `root` has not ended.
bool process_running(pid_t root);

// True while a process of process group `group` has not ended.
bool group_running(pid_t group);

// A program that hangs uses no processor time: this bounds a wait for its work in wall-clock time,
// far beyond what a busy machine takes and well inside the time ctest gives a test.
inline constexpr std::chrono::minutes kHangLimit{10};

// Waits until `condition` holds while `root` and the processes below it work towards it. Fails,
// naming `what`, once they have used `work` of processor time since the wait began without it
// holding, once `root` has ended, or once `limit` has passed.
template <class F>
::testing::AssertionResult wait_for_work(std::string_view what, F condition, pid_t root, std::chrono::milliseconds work,
                                         std::chrono::steady_clock::duration limit = kHangLimit) {
  const auto start = processor_time(root);
  const auto began = std::chrono::steady_clock::now();
  while (!condition()) {
    const auto used = processor_time(root) - start;
    ::testing::AssertionResult failed = ::testing::AssertionFailure();
    if (!process_running(root)) {
      failed << "the program ended before " << what;
    } else if (used > work) {
      failed << what << ": not done after " << work.count() << " ms of the program's processor time";
    } else if (std::chrono::steady_clock::now() - began > limit) {
      failed << what << ": not done within " << std::chrono::duration_cast<std::chrono::milliseconds>(limit).count()
             << " ms, in which the program used " << used.count() << " ms of processor time: it hangs";
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    return condition() ? ::testing::AssertionSuccess() : failed;
  }
  return ::testing::AssertionSuccess();
}

}  // namespace penwise::testing
