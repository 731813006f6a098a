#include "tests/support/work.h"

#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace penwise::testing {

namespace {

struct ProcessStat {
  pid_t parent = 0;
  char state = 0;
  long long ticks = 0;  // user and system time
};

// /proc/<pid>/stat: the command name may hold spaces and parentheses, so the fields follow its last ")".
std::optional<ProcessStat> stat_of(const std::filesystem::path& file) {
  std::ifstream in(file);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const auto end = text.rfind(')');
  if (end == std::string::npos) return std::nullopt;
  std::istringstream fields(text.substr(end + 2));
  ProcessStat stat;
  std::string skip;
  long long user = 0;
  long long system = 0;
  fields >> stat.state >> stat.parent;
  for (int field = 5; field < 14; ++field) fields >> skip;
  fields >> user >> system;
  if (!fields) return std::nullopt;
  stat.ticks = user + system;
  return stat;
}

}  // namespace

std::chrono::milliseconds processor_time(pid_t root) {
  std::map<pid_t, ProcessStat> all;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    pid_t pid = 0;
    const auto [end, parsed] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (parsed != std::errc() || end != name.data() + name.size()) continue;
    if (auto stat = stat_of(entry.path() / "stat")) all.emplace(pid, *stat);
  }
  long long ticks = 0;
  std::vector<pid_t> tree{root};
  for (std::size_t next = 0; next < tree.size(); ++next) {
    if (auto found = all.find(tree[next]); found != all.end()) ticks += found->second.ticks;
    for (const auto& [pid, stat] : all) {
      if (stat.parent == tree[next]) tree.push_back(pid);
    }
  }
  return std::chrono::milliseconds(ticks * 1000 / sysconf(_SC_CLK_TCK));
}

// A process whose first thread has ended while others still run shows as a zombie until they end.
bool process_running(pid_t root) {
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(root) + "/task", error)) {
    const auto stat = stat_of(task.path() / "stat");
    if (stat && stat->state != 'Z' && stat->state != 'X') return true;
  }
  return false;
}

}  // namespace penwise::testing
