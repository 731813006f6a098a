#pragma once

// The user's browser in tests: remembers every address it is given and answers as told.

#include "platform/opener.h"

#include <mutex>
#include <string>
#include <vector>

namespace penwise::testing {

class RecordingOpener final : public platform::Opener {
 public:
  bool open(const std::string& address) override;
  std::vector<std::string> opened() const;
  void set_result(bool opens);

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
  bool opens_ = true;
};

}  // namespace penwise::testing
