/*
 * Records each address under a mutex, even when told to fail, and returns the answer last given to
 * set_result(), initially true.
 */
#include "tests/fakes/recording_opener.h"

namespace penwise::testing {

bool RecordingOpener::open(const std::string& address) {
  std::lock_guard lock(mutex_);
  opened_.push_back(address);
  return opens_;
}

std::vector<std::string> RecordingOpener::opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

void RecordingOpener::set_result(bool opens) {
  std::lock_guard lock(mutex_);
  opens_ = opens;
}

}  // namespace penwise::testing
