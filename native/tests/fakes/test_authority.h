#pragma once

// A certificate authority made at test time (never a committed key): it issues server
// certificates for the fake peers and writes its own certificate to a file that tests hand to
// the HTTP client's configuration as its only trust anchor.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace penwise::testing {

struct IssuedCertificate {
  std::string certificate_pem;
  std::string key_pem;
};

class TestAuthority {
 public:
  explicit TestAuthority(std::string name = "Penwise Test CA");
  ~TestAuthority();
  TestAuthority(const TestAuthority&) = delete;
  TestAuthority& operator=(const TestAuthority&) = delete;

  // `alt_names` in OpenSSL's form, e.g. {"IP:127.0.0.1", "DNS:localhost"}.
  IssuedCertificate issue(const std::vector<std::string>& alt_names) const;
  IssuedCertificate issue_for_loopback() const { return issue({"IP:127.0.0.1", "IP:::1", "DNS:localhost"}); }

  const std::filesystem::path& ca_file() const { return ca_file_; }

 private:
  struct Keys;
  std::unique_ptr<Keys> keys_;
  std::filesystem::path directory_;
  std::filesystem::path ca_file_;
};

}  // namespace penwise::testing
