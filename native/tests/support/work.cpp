#include "tests/support/work.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace penwise::testing {

namespace {

struct ProcessStat {
  pid_t parent = 0;
  pid_t group = 0;
  char state = 0;
  long long ticks = 0;  // user and system time
};

// The whole of a file in /proc, or none once it cannot be read: a process that ends between the
// listing and the read takes its files with it (the read fails with ESRCH), which the standard
// library's file buffer would throw for.
std::optional<std::string> proc_text(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buffer[1024];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ::close(fd);
      return n == 0 ? std::optional(std::move(text)) : std::nullopt;
    }
    text.append(buffer, static_cast<std::size_t>(n));
  }
}

// /proc/<pid>/stat: the command name may hold spaces and parentheses, so the fields follow its last ")".
std::optional<ProcessStat> stat_of(const std::filesystem::path& file) {
  const auto text = proc_text(file);
  if (!text) return std::nullopt;
  const auto end = text->rfind(')');
  if (end == std::string::npos || end + 2 > text->size()) return std::nullopt;
  std::istringstream fields(text->substr(end + 2));
  ProcessStat stat;
  std::string skip;
  long long user = 0;
  long long system = 0;
  fields >> stat.state >> stat.parent >> stat.group;
  for (int field = 6; field < 14; ++field) fields >> skip;
  fields >> user >> system;
  if (!fields) return std::nullopt;
  stat.ticks = user + system;
  return stat;
}

// The entries of a /proc folder: a process that ends meanwhile may cut the listing short.
std::vector<std::filesystem::path> entries_of(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> found;
  std::error_code error;
  for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end; entry.increment(error)) {
    found.push_back(entry->path());
  }
  return found;
}

// Every process `proc` lists, by its id.
std::map<pid_t, ProcessStat> all_processes(const std::filesystem::path& proc) {
  std::map<pid_t, ProcessStat> all;
  for (const auto& entry : entries_of(proc)) {
    const std::string name = entry.filename().string();
    pid_t pid = 0;
    const auto [end, parsed] = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (parsed != std::errc() || end != name.data() + name.size()) continue;
    if (auto stat = stat_of(entry / "stat")) all.emplace(pid, *stat);
  }
  return all;
}

bool ended(const ProcessStat& stat) { return stat.state == 'Z' || stat.state == 'X'; }

}  // namespace

std::chrono::milliseconds processor_time(pid_t root, const std::filesystem::path& proc) {
  const auto all = all_processes(proc);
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
  for (const auto& task : entries_of("/proc/" + std::to_string(root) + "/task")) {
    const auto stat = stat_of(task / "stat");
    if (stat && !ended(*stat)) return true;
  }
  return false;
}

bool group_running(pid_t group) {
  for (const auto& [pid, stat] : all_processes("/proc")) {
    if (stat.group == group && !ended(stat)) return true;
  }
  return false;
}

}  // namespace penwise::testing
