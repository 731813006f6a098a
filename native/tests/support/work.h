#pragma once

// Waits whose room is the work they wait for: the processor time of the processes doing it, which
// a busy machine spreads over more wall-clock time without making it larger.

#include <sys/types.h>

#include <chrono>
#include <thread>

namespace penwise::testing {

// The processor time process `root` and every living process below it have used so far.
std::chrono::milliseconds processor_time(pid_t root);

// True while a thread of process `root` has not ended.
bool process_running(pid_t root);

// Waits until `condition` holds while `root` and the processes below it work towards it: false
// once they have used `work` of processor time since the wait began without it holding, or `root`
// has ended. Against a hang that uses no processor time at all, it also ends after ten minutes.
template <class F>
bool wait_for_work(F condition, pid_t root, std::chrono::milliseconds work) {
  const auto start = processor_time(root);
  const auto hang = std::chrono::steady_clock::now() + std::chrono::minutes(10);
  while (!condition()) {
    if (!process_running(root) || processor_time(root) - start > work || std::chrono::steady_clock::now() > hang) {
      return condition();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace penwise::testing
