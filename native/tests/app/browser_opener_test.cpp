#include "app/browser_opener.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

namespace penwise {
namespace {

class RecordingOpener final : public platform::Opener {
 public:
  bool open(const std::string& address) override {
    opened.push_back(address);
    return succeed;
  }
  std::vector<std::string> opened;
  bool succeed = true;
};

TEST(BrowserOpener, AcceptedAddressesReachTheOpenerUnchanged) {
  const std::string accepted[] = {
      "https://example.com/",
      "HTTPS://Example.COM/a",  // scheme case does not matter; the text goes as given
      "https://example.com:8443/path?q=1#frag",
      "https://192.168.0.1/",
      "https://[::1]/",
      "https://ünicode.example/",
  };
  for (const auto& address : accepted) {
    RecordingOpener opener;
    EXPECT_TRUE(open_in_browser(opener, address).ok()) << address;
    EXPECT_EQ(opener.opened, std::vector<std::string>{address});
  }
}

TEST(BrowserOpener, RefusedAddressesNeverReachTheOpener) {
  const std::string refused[] = {
      "",
      "example.com",
      "/relative/path",
      "http://example.com/",
      "file:///etc/passwd",
      "javascript:alert(1)",
      "mailto:a@example.com",
      "https://user@example.com/",
      "https://:secret@example.com/",
      "https://user:secret@example.com/",
      " https://example.com/",
      "https://example.com/\n",
      "https://exa\tmple.com/",
      "https://example.com/a b",
      "https:\\\\example.com\\",
      "https://example.com/\x7f",
      "https://example.com/\x01",
  };
  for (const auto& address : refused) {
    RecordingOpener opener;
    const auto result = open_in_browser(opener, address);
    ASSERT_FALSE(result.ok()) << address;
    EXPECT_EQ(result.error(), "Varsayılan tarayıcı açılamadı.");
    EXPECT_TRUE(opener.opened.empty()) << address;
  }
}

TEST(BrowserOpener, OpenerFailureIsTheSameSentence) {
  RecordingOpener opener;
  opener.succeed = false;
  const auto result = open_in_browser(opener, "https://example.com/");
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "Varsayılan tarayıcı açılamadı.");
}

TEST(BrowserOpener, BlockingJobRunsOnThePoolWithItsOwnCopy) {
  base::Runtime runtime;
  RecordingOpener opener;
  std::string address = "https://example.com/x";
  auto task = open_url_blocking(runtime, opener, address);
  address.clear();
  auto wrapped = [](base::Task<Result<void>> inner) -> base::Task<bool> { co_return (co_await std::move(inner)).ok(); };
  auto done = runtime.spawn_future(wrapped(std::move(task)));
  ASSERT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_TRUE(done.get());
  EXPECT_EQ(opener.opened, std::vector<std::string>{"https://example.com/x"});
}

}  // namespace
}  // namespace penwise
