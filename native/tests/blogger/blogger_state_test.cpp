// The Blogger state: the status, disconnect and cancel commands over the refresh-token entry, the
// digest text, and the transfer record file with its strict reader and its durable write.

#include "blogger/blogger.h"
#include "blogger/transfers.h"
#include "platform/crypto.h"
#include "tests/fakes/await_task.h"
#include "tests/fakes/faulty_file_system.h"
#include "tests/fakes/memory_credential_store.h"
#include "tests/fakes/temp_dir.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>

namespace penwise {
namespace {

namespace json = boost::json;
using fakes::FaultyFileSystem;
using fakes::MemoryCredentialStore;
using Operation = MemoryCredentialStore::Operation;

// The name under which the credential store keeps the refresh token, not a token itself.
const std::string kToken = std::string(kBloggerRefreshTokenRef);
// Sixty-four characters, the length of a SHA-256 in hexadecimal. 'a' sorts before 'b', which the
// key-order test relies on.
const std::string kDigestA(64, 'a');
const std::string kDigestB(64, 'b');

class BloggerState : public ::testing::Test {
 protected:
  // Each call makes a new backend over the same directory and store, so stored data carries over
  // between them. Without a client the backend counts as not configured.
  BloggerBackend backend(bool configured = true) {
    return new_blogger_backend(dir_.path(), store_,
                               configured ? std::optional<GoogleClient>(GoogleClient{"client-id", std::nullopt})
                                          : std::nullopt);
  }

  template <class T>
  T run(base::Task<T> task) {
    return fakes::await_task(runtime_, std::move(task));
  }

  // Runs the status command and expects it to succeed. On failure it records the error and returns
  // null, so that the caller's comparison fails too instead of reading a missing value.
  json::value status(bool configured = true) {
    auto answer = run(blogger_status(runtime_, backend(configured)));
    EXPECT_TRUE(answer) << answer.error();
    return answer ? *answer : json::value();
  }

  fakes::TempDir dir_;
  std::shared_ptr<MemoryCredentialStore> store_ = std::make_shared<MemoryCredentialStore>();
  base::Runtime runtime_;
};

json::value status_value(bool configured, bool connected) {
  return json::object{{"configured", configured}, {"connected", connected}};
}

TEST_F(BloggerState, WithoutASignInClientTheStatusAsksNoKeyring) {
  // A token is present on purpose: "connected" must still be false, and the count of find calls
  // shows that the store was not even asked.
  store_->put(kToken, "refresh");
  EXPECT_EQ(status(false), status_value(false, false));
  EXPECT_EQ(store_->calls(Operation::find), 0u);
  // Also fixes the order of the members in the serialized text.
  EXPECT_EQ(json::serialize(status(false)), R"({"configured":false,"connected":false})");
}

// A token counts only if it has 1 to 4,096 bytes, each from 0x21 to 0x7E. The cases sit on the
// edges: 4,096 tildes (0x7E) pass and 4,097 letters do not; "!" (0x21) passes, while space, tab,
// 0x7F and the bytes of "ğ" are refused. A stored token that breaks the rule reads as not
// connected, not as an error.
TEST_F(BloggerState, ConnectedOnlyWithATokenThatPassesTheTokenTextRule) {
  EXPECT_EQ(status(), status_value(true, false));
  const struct {
    std::string token;
    bool connected;
  } cases[] = {
      {"1//0abc-DEF_ghi", true},
      {std::string(4'096, '~'), true},
      {"!", true},
      {std::string(4'097, 'a'), false},
      {"", false},
      {"with space", false},
      {"tab\there", false},
      {"ğ", false},
      {std::string("a\x7f"), false},
  };
  for (const auto& c : cases) {
    store_->put(kToken, c.token);
    EXPECT_EQ(status(), status_value(true, c.connected)) << c.token.substr(0, 20);
  }
  EXPECT_TRUE(checked_token_text(std::string(1, '\x21')));
  EXPECT_FALSE(checked_token_text(std::string(1, '\x20')));
}

TEST_F(BloggerState, AKeyringThatRefusesTheReadAnswersItsOwnSentence) {
  // A failed read is different from a missing token: answering "not connected" here would hide the
  // keyring problem.
  store_->set_failing(Operation::find);
  const auto answer = run(blogger_status(runtime_, backend()));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), kKeychainReadFailed);
}

TEST_F(BloggerState, StatusIsReadWhileAnotherOperationHoldsTheGate) {
  const auto blogger = backend();
  // Held until the test ends, standing in for a running operation. Status does not take the gate,
  // while disconnect needs it and is refused instead of waiting.
  const auto permit = blogger.operation_gate->try_acquire();
  ASSERT_TRUE(permit);
  EXPECT_TRUE(run(blogger_status(runtime_, blogger)));
  const auto refused = run(blogger_disconnect(runtime_, blogger));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kBloggerBusy);
}

TEST_F(BloggerState, DisconnectRemovesTheTokenKeepsTheTransfersAndFreesTheGate) {
  // Disconnecting works without a sign-in client as well, so a stored token can still be removed
  // then.
  for (const bool configured : {true, false}) {
    store_->put(kToken, "refresh");
    fakes::write_file(dir_.path("blogger-transfers.json"), "{}");
    const auto blogger = backend(configured);
    const auto answer = run(blogger_disconnect(runtime_, blogger));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, json::value(nullptr));
    EXPECT_TRUE(store_->items().empty());
    // The transfer file must come through byte for byte: it is separate from the sign-in and
    // outlives it.
    EXPECT_EQ(fakes::read_file(dir_.path("blogger-transfers.json")), "{}");
    EXPECT_FALSE(blogger.operation_gate->busy());
  }
  // Nothing to remove is fine; a keyring that refuses answers its sentence and frees the gate.
  EXPECT_TRUE(run(blogger_disconnect(runtime_, backend())));
  store_->set_failing(Operation::remove);
  const auto blogger = backend();
  const auto refused = run(blogger_disconnect(runtime_, blogger));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kKeychainUnavailable);
  // The permit has to be released on the error path too, or later operations would be answered as
  // busy.
  EXPECT_FALSE(blogger.operation_gate->busy());
}

TEST_F(BloggerState, CancelBumpsTheChannelEvenWithNobodyListening) {
  const auto blogger = backend();
  // The second half of the pair is the version. Cancelling raises it by one, which is what a
  // waiting sign-in would notice.
  const auto before = blogger.connect_cancel->get().second;
  EXPECT_EQ(*blogger_cancel_connect(blogger), json::value(nullptr));
  EXPECT_EQ(blogger.connect_cancel->get().second, before + 1);
}

// ---- The digest text.

TEST(JsonDigest, TheTextIsExact) {
  const struct {
    json::value value;
    std::string text;
  } cases[] = {
      {json::array{"Başlık", "<p>a/b</p>", json::array{"Penwise"}}, R"(["Başlık","<p>a/b</p>",["Penwise"]])"},
      {json::array{"line\nfeed", "tab\t\"q\"\\"}, R"(["line\nfeed","tab\t\"q\"\\"])"},
      {json::array{std::string("\x01\x1f\x7f", 3), "\b\f\r"}, "[\"\\u0001\\u001f\x7f\",\"\\b\\f\\r\"]"},
      {json::array{"ğ€😀", nullptr}, R"(["ğ€😀",null])"},
      {json::array{"1", "2"}, R"(["1","2"])"},
      {json::array{json::object{{"b", 1}, {"a", true}, {"B", false}}, 2.5, -3, 1e21, 2.0},
       R"([{"B":false,"a":true,"b":1},2.5,-3,1e21,2.0])"},
      {json::array{"x", json::array{}}, R"(["x",[]])"},
  };
  for (const auto& c : cases) {
    // Only the hash is visible from outside, so the expected text is hashed and the two are
    // compared.
    EXPECT_EQ(json_digest(c.value), platform::sha256_hex(c.text)) << c.text;
  }
  const auto digest = json_digest(json::array{"1", "2"});
  // Fixes the digest's form as 64 lower-case hexadecimal digits.
  EXPECT_EQ(digest.size(), 64u);
  EXPECT_EQ(digest.find_first_not_of("0123456789abcdef"), std::string::npos);
}

// ---- The transfer file.

class TransferFile : public ::testing::Test {
 protected:
  std::string path() const { return dir_.path("blogger-transfers.json"); }
  fakes::TempDir dir_;
};

// No file is the normal state before the first transfer, so it must not be reported as unsafe.
TEST_F(TransferFile, AMissingFileIsAnEmptyMap) {
  const auto read = read_transfers(path());
  ASSERT_TRUE(read) << read.error();
  EXPECT_TRUE(read->empty());
}

TEST_F(TransferFile, WhatTheReaderRefuses) {
  // A valid record, used to fill the size cases so that only their length can decide the outcome.
  const std::string record = R"({"postId":"1","localDigest":")" + kDigestA + R"(","remoteDigest":null})";
  const struct {
    std::string name;
    std::string bytes;
  } cases[] = {
      {"an array", "[]"},
      {"an object followed by a letter", "{}x"},
      {"a record without localDigest", R"({"k":{"postId":null}})"},
      {"a member named twice", R"({"k":{"postId":"1","postId":"2","localDigest":")" + kDigestA + R"("}})"},
      {"a digest of the wrong type", R"({"k":{"localDigest":1}})"},
      {"a post id of the wrong type", R"({"k":{"postId":7,"localDigest":")" + kDigestA + R"("}})"},
      {"a record that is not an object", R"({"k":[]})"},
      {"a byte-order mark", "\xEF\xBB\xBF{}"},
      {"no JSON", ""},
      {"a file one byte over the limit", R"({"k":)" + record + "}" + std::string(2'000'001 - 6 - record.size(), ' ')},
  };
  // Each kind of damage gives the same sentence, and the case name tells which one failed.
  for (const auto& c : cases) {
    fakes::write_file(path(), c.bytes);
    const auto read = read_transfers(path());
    ASSERT_FALSE(read) << c.name;
    EXPECT_EQ(read.error(), kTransferUnsafe) << c.name;
  }
  // Exactly at the limit is read.
  fakes::write_file(path(), R"({"k":)" + record + "}" + std::string(2'000'000 - 6 - record.size(), ' '));
  // The wrapper {"k":} takes 6 bytes, so the padding of 2,000,000 - 6 - record.size() spaces
  // brings the file to exactly 2,000,000 bytes. The refused case above has one more.
  EXPECT_TRUE(read_transfers(path()));

  std::filesystem::remove(path());
  // A directory at the path exists but cannot be read as a file, so it must not pass for a missing
  // one.
  std::filesystem::create_directory(path());
  EXPECT_EQ(read_transfers(path()).error(), kTransferUnsafe);
  std::filesystem::remove(path());
  fakes::write_file(dir_.path("elsewhere.json"), "{}");
  // The link leads to a valid "{}", so the refusal is due to the link itself and not to what it
  // points at.
  std::filesystem::create_symlink(dir_.path("elsewhere.json"), path());
  EXPECT_EQ(read_transfers(path()).error(), kTransferUnsafe);
}

TEST_F(TransferFile, AbsentMembersAreNullAndUnknownOnesAreSkipped) {
  fakes::write_file(path(), "{\"p\":{\"localDigest\":\"" + kDigestA + "\"},\n\"b\":{\"postId\":\"-12\",\"localDigest\":\"" +
                                kDigestB + "\",\"remoteDigest\":\"" + kDigestA + "\",\"extra\":[1]}}\t\r\n ");
  const auto read = read_transfers(path());
  ASSERT_TRUE(read) << read.error();
  // postId and remoteDigest are absent in the file and come back as nullopt; localDigest is the
  // member that must be there.
  EXPECT_EQ(read->at("p"), (TransferRecord{std::nullopt, kDigestA, std::nullopt}));
  // The unknown member "extra" does not spoil the record, and whitespace between and after the
  // members is accepted.
  EXPECT_EQ(read->at("b"), (TransferRecord{"-12", kDigestB, kDigestA}));
}

// The map is filled with the 'b' key first, yet the file must list 'a' first. Empty members are
// written as null and not left out, so equal maps give equal bytes.
TEST_F(TransferFile, WrittenCompactWithSortedKeysAndEveryMember) {
  const TransferMap transfers = {
      {kDigestB, {"123", kDigestA, kDigestB}},
      {kDigestA, {std::nullopt, kDigestB, std::nullopt}},
  };
  ASSERT_TRUE(write_transfers(path(), transfers));
  EXPECT_EQ(fakes::read_file(path()), "{\"" + kDigestA + "\":{\"postId\":null,\"localDigest\":\"" + kDigestB +
                                          "\",\"remoteDigest\":null},\"" + kDigestB +
                                          "\":{\"postId\":\"123\",\"localDigest\":\"" + kDigestA +
                                          "\",\"remoteDigest\":\"" + kDigestB + "\"}}");
  // Readable and writable by the owner only.
  EXPECT_EQ(fakes::permissions_of(path()), 0600u);
  EXPECT_EQ(*read_transfers(path()), transfers);
}

TEST_F(TransferFile, ATextOverTheLimitIsNotWritten) {
  fakes::write_file(path(), "{}");
  TransferMap transfers;
  // Stops at 10,001 records, since 10,001 times 200 is 2,000,200. A record takes more than 200
  // bytes, with three 64-character digests alone making 192, so the text is surely over 2,000,000
  // bytes.
  for (int i = 0; transfers.size() * 200 < 2'000'100; ++i) {
    transfers[json_digest(json::array{std::to_string(i), "d"})] = {std::to_string(i), kDigestA, kDigestB};
  }
  EXPECT_EQ(write_transfers(path(), transfers).error(), kTransferUnsafe);
  EXPECT_EQ(fakes::read_file(path()), "{}");
  // The refusal leaves no temporary file beside the old one.
  EXPECT_EQ(dir_.names(), std::set<std::string>{"blogger-transfers.json"});
}

// Finds out with a trial run which file-system call is the first write, then repeats the same work
// with that call failing. This keeps the test independent of how many calls come before the write.
TEST_F(TransferFile, AFullDiskKeepsTheOldFileIntact) {
  fakes::write_file(path(), "{}");
  const TransferMap transfers = {{kDigestA, {std::nullopt, kDigestB, std::nullopt}}};
  Result<void> written;
  {
    std::size_t first_write = 0;
    {
      // Records the calls of a successful write to another file. Its scope ends before the failing
      // instance is made, so the two are not active together.
      FaultyFileSystem counting;
      ASSERT_TRUE(write_transfers(dir_.path("probe.json"), transfers));
      for (std::size_t i = 0; i < counting.trace().size(); ++i) {
        if (counting.trace()[i].call == FaultyFileSystem::Call::write) {
          // fail_at counts calls from 1 while the trace is indexed from 0.
          first_write = i + 1;
          break;
        }
      }
    }
    ASSERT_GT(first_write, 0u);
    FaultyFileSystem failing;
    failing.fail_at(first_write, ENOSPC);
    written = write_transfers(path(), transfers);
  }
  // The old content is intact and no partial file is left; probe.json remains from the trial run.
  EXPECT_EQ(written.error(), kTransferUnsafe);
  EXPECT_EQ(fakes::read_file(path()), "{}");
  EXPECT_EQ(dir_.names(), (std::set<std::string>{"blogger-transfers.json", "probe.json"}));
  // A target without a parent directory.
  EXPECT_EQ(write_transfers(dir_.path("missing/blogger-transfers.json"), transfers).error(), kTransferUnsafe);
}

// The record must survive a power loss once the write returned: the new file is flushed, renamed
// into place and then the directory holding the new entry is flushed too, before anything else.
TEST_F(TransferFile, TheWriteEndsWithTheDirectoryFlushed) {
  FaultyFileSystem recording;
  ASSERT_TRUE(write_transfers(path(), {{kDigestA, {std::nullopt, kDigestB, std::nullopt}}}));
  const auto& trace = recording.trace();
  // The size of the trace means "not found", which the assertion after the loop rejects.
  std::size_t rename = trace.size();
  for (std::size_t i = 0; i < trace.size(); ++i) {
    if (trace[i].call == FaultyFileSystem::Call::rename && trace[i].other == path()) rename = i;
  }
  ASSERT_LT(rename, trace.size());
  bool directory_flushed = false;
  // Searches only after the rename, because a directory flush before it would not cover the new
  // entry.
  for (std::size_t i = rename + 1; i < trace.size(); ++i) {
    if (trace[i].call == FaultyFileSystem::Call::fsync && trace[i].path == dir_.path()) directory_flushed = true;
  }
  EXPECT_TRUE(directory_flushed);
}

}  // namespace
}  // namespace penwise
