#pragma once

// A credential store in memory, for tests of modules that keep secrets. It answers like the
// keyring store: the same reference rule, the same sentences, missing items as the keyring
// reports them; and it can be told to fail like an unreachable keyring.

#include "storage/keychain_store.h"

#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace penwise::fakes {

class MemoryCredentialStore final : public CredentialStore {
 public:
  enum class Operation { set, get, find, remove };

  Result<void> set_secret(std::string_view reference, std::string_view secret) override;
  Result<std::string> get_secret(std::string_view reference) override;
  Result<std::optional<std::string>> find_secret(std::string_view reference) override;
  Result<void> delete_secret(std::string_view reference) override;

  // From now on `operation` fails (or works again) with the sentence an unreachable keyring gives.
  void set_failing(Operation operation, bool failing = true);
  // Puts an item in place without any check, e.g. bytes that are not UTF-8.
  void put(std::string reference, std::string secret);
  std::map<std::string, std::string> items() const;
  // How often `operation` reached the store with a well-formed reference.
  std::size_t calls(Operation operation) const;

 private:
  bool refused(Operation operation, std::string_view reference);

  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> items_;
  std::set<Operation> failing_;
  std::map<Operation, std::size_t> calls_;
};

}  // namespace penwise::fakes
