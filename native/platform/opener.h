#pragma once

// Hands an address to the user's default browser through the desktop's opener tool.

#include <chrono>
#include <string>
#include <string_view>

namespace penwise::platform {

class Opener {
 public:
  virtual ~Opener() = default;
  // Blocks until the tool has finished; true only when it exited normally with status 0.
  virtual bool open(const std::string& address) = 0;
};

// Runs `program` with the address as its one argument, standard streams on /dev/null, the
// program's environment and working directory. A tool that runs longer than `limit` is killed
// and counts as failed, so that a hanging desktop never holds a blocking-pool thread for good.
class ProcessOpener final : public Opener {
 public:
  explicit ProcessOpener(std::string program = "/usr/bin/xdg-open",
                         std::chrono::milliseconds limit = std::chrono::seconds(15));
  bool open(const std::string& address) override;

 private:
  std::string program_;
  std::chrono::milliseconds limit_;
};

}  // namespace penwise::platform
