/*
 * Compiles each regular expression on its first request and hands out the stored object
 * afterwards, with one mutex around lookup and insertion.
 */
#include "ai/pattern_cache.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace penwise {

const platform::Regex& cached_regex(std::string_view pattern) {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<platform::Regex>, std::less<>> compiled;
  std::lock_guard lock(mutex);
  auto found = compiled.find(pattern);
  if (found == compiled.end()) {
    found = compiled.emplace(std::string(pattern), std::make_unique<platform::Regex>(pattern)).first;
  }
  // The reference stays valid after unlocking because entries are not erased or replaced.
  return *found->second;
}

}  // namespace penwise
