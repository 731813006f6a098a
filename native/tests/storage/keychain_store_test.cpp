// The keyring store against the real gnome-keyring of the test session's private D-Bus, and the
// credential reference rules.

#include "storage/keychain_store.h"
#include "tests/fakes/memory_credential_store.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

// Checks the reference and service-name rules against tables, then drives KeychainStore and looks
// at the same items through direct libsecret calls, so that a wrong answer of the store shows up.
// The keyring tests share one service name and keep apart by making a fresh reference for their
// items. They also clear what they store, because the keyring outlives the single test. The
// unreachable case starts this same program again with a changed environment, and the last test
// puts the in-memory store through similar steps.
extern char** environ;

namespace penwise {
namespace {

// The length cases of the service-name test are worked out from these 27 bytes: 27 + 173 = 200 is
// accepted and 27 + 174 = 201 is refused. A prefix of another length needs new numbers there.
constexpr std::string_view kPrefix = "org.penwise.writer.desktop.";  // 27 bytes
const std::string kService = std::string(kPrefix) + "preview";

TEST(CredentialRef, FormOfReferences) {
  struct Case {
    std::string text;
    bool cred, session;
  } cases[] = {
      {"cred-0123456789abcdef0123456789abcdef", true, false},
      {std::string(kBloggerRefreshTokenRef), true, false},
      {"penwise-session-0123456789abcdef0123456789abcdef", false, true},
      {"cred-0123456789ABCDEF0123456789ABCDEF", false, false},    // uppercase
      {"cred-0123456789abcdef0123456789abcde", false, false},     // 31 digits
      {"cred-0123456789abcdef0123456789abcdef0", false, false},   // 33 digits
      {"cred-01234567-89ab-4def-8123-456789abcdef", false, false},  // hyphenated UUID
      {"cred-0123456789abcdef0123456789abcdeg", false, false},
      {"Cred-0123456789abcdef0123456789abcdef", false, false},
      {"penwise-session-", false, false},
      {"", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_credential_ref(c.text, kCredentialPrefix), c.cred) << c.text;
    EXPECT_EQ(is_credential_ref(c.text, kSessionCredentialPrefix), c.session) << c.text;
    // The general check has to equal the union of the two prefix checks, so a form that neither
    // prefix accepts cannot slip in through it.
    EXPECT_EQ(is_any_credential_ref(c.text), c.cred || c.session) << c.text;
  }
  // The reference printed for the Blogger token ("bwoz-…") fails this very rule.
  EXPECT_FALSE(is_any_credential_ref("bwoz-33632387477643283365177925522233"));
}

TEST(CredentialRef, NewReferencesAreRandomVersion4Digits) {
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) {
    const std::string reference = new_credential_ref();
    // An ASSERT, because the next two checks index up to position 21 and need a reference whose
    // length is already proven.
    ASSERT_TRUE(is_credential_ref(reference, kCredentialPrefix)) << reference;
    // A version 4 UUID written without hyphens has its version at digit 12 and its variant, one of
    // 8, 9, a or b, at digit 16. Adding the 5 characters of "cred-" gives positions 17 and 21.
    EXPECT_EQ(reference[5 + 12], '4');
    EXPECT_NE(std::string("89ab").find(reference[5 + 16]), std::string::npos);
    seen.insert(reference);
  }
  EXPECT_EQ(seen.size(), 50u);
}

TEST(KeychainAppId, ServiceNamesOfTheApplication) {
  struct Case {
    std::string name;
    bool ok;
  } cases[] = {
      {kService, true},
      {kService + ".blogger", true},
      {std::string(kPrefix), true},  // 27 bytes
      {std::string(kPrefix) + std::string(173, 'a'), true},   // 200 bytes
      {std::string(kPrefix) + std::string(174, 'a'), false},  // 201 bytes
      {std::string(kPrefix).substr(0, 26), false},            // 26 bytes
      {kService + " x", false},
      {kService + "/x", false},
      {kService + "ü", false},
      {"org.other.writer.desktop.preview", false},  // allowed characters, other prefix
  };
  for (const auto& c : cases) {
    const auto result = check_keychain_app_id(c.name, kPrefix);
    // Both outcomes fold into one string: an accepted name comes back unchanged, a refused one
    // gives the sentence. A check that accepted a name but altered it would fail here too.
    EXPECT_EQ(result ? *result : result.error(), c.ok ? c.name : std::string(kKeychainAppIdInvalid)) << c.name;
  }
}

// The test's own view of the keyring, for what the store does not tell.
const SecretSchema* generic_schema() {
  // Built once on first use and kept for the life of the process, so the returned pointer stays
  // valid. The zeroed struct matters: libsecret stops reading attributes at the first one without
  // a name.
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "org.freedesktop.Secret.Generic";
    // Matching goes by service and account alone, so an item is found whatever schema name it was
    // stored under.
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

// Counts matching items across the collections, which the store's own answers cannot tell. A
// failed search gives a null list and so a count of 0, which would look like "nothing there"; the
// expectation on error keeps that from passing unnoticed.
std::size_t items_in_keyring(const std::string& service, const std::string& account) {
  GError* error = nullptr;
  // Without SECRET_SEARCH_ALL the search returns one match at most, and a duplicate would stay
  // hidden. The null at the end closes the attribute list.
  GList* found = secret_password_search_sync(generic_schema(), SECRET_SEARCH_ALL, nullptr, &error, "service",
                                             service.c_str(), "account", account.c_str(), nullptr);
  EXPECT_EQ(error, nullptr);
  if (error) g_error_free(error);
  const std::size_t count = g_list_length(found);
  g_list_free_full(found, g_object_unref);
  return count;
}

TEST(KeychainStore, SetGetFindDeleteOnTheRealKeyring) {
  KeychainStore store(kService);
  const std::string reference = new_credential_ref();

  auto absent = store.find_secret(reference);
  // Two layers are checked: the result says whether the keyring could be asked, the optional
  // inside it whether an item exists. find_secret treats a missing item as a normal answer, while
  // get_secret below reports it as a failed read.
  ASSERT_TRUE(absent) << absent.error();
  EXPECT_FALSE(*absent);
  EXPECT_EQ(store.get_secret(reference).error(), kKeychainReadFailed);
  EXPECT_TRUE(store.delete_secret(reference));  // nothing there: still deleted

  const std::string secret = "sk-çğıöşü İ 日本語 😀 \"'\\ end";
  ASSERT_TRUE(store.set_secret(reference, "first"));
  // The second write to the same reference must replace the first. The count of 1 below proves
  // that no second item was added beside it.
  ASSERT_TRUE(store.set_secret(reference, secret));
  EXPECT_EQ(items_in_keyring(kService, reference), 1u);
  const auto got = store.get_secret(reference);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, secret);  // byte for byte
  const auto found = store.find_secret(reference);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ(**found, secret);

  // The service keeps instances apart; the prefix of a reference does not select one.
  KeychainStore blogger(kService + ".blogger");
  EXPECT_FALSE(*blogger.find_secret(reference));
  // substr(5) cuts off "cred-" and keeps the 32 digits, which makes a well-formed session
  // reference.
  const std::string session = "penwise-session-" + new_credential_ref().substr(5);
  ASSERT_TRUE(blogger.set_secret(session, "token"));
  EXPECT_EQ(*blogger.get_secret(session), "token");
  EXPECT_TRUE(blogger.delete_secret(session));

  ASSERT_TRUE(store.delete_secret(reference));
  EXPECT_EQ(items_in_keyring(kService, reference), 0u);
  EXPECT_FALSE(*store.find_secret(reference));
}

TEST(KeychainStore, OnlyTheDefaultCollectionIsReadAndCleared) {
  KeychainStore store(kService);
  const std::string reference = "penwise-session-" + new_credential_ref().substr(5);
  // The same attributes in the keyring's in-memory session collection, as another program may leave them.
  GError* error = nullptr;
  // Plants an item with exactly the service and account the store will ask for, but outside the
  // default collection. The store must then report the reference as absent, although a search by
  // attributes alone would find it.
  ASSERT_TRUE(secret_password_store_sync(generic_schema(), SECRET_COLLECTION_SESSION, "other", "elsewhere", nullptr,
                                         &error, "service", kService.c_str(), "account", reference.c_str(), nullptr));
  ASSERT_EQ(error, nullptr);

  const auto absent = store.find_secret(reference);
  ASSERT_TRUE(absent) << absent.error();
  EXPECT_FALSE(*absent);
  EXPECT_EQ(store.get_secret(reference).error(), kKeychainReadFailed);

  ASSERT_TRUE(store.set_secret(reference, "ours"));
  EXPECT_EQ(*store.get_secret(reference), "ours");
  ASSERT_TRUE(store.delete_secret(reference));
  EXPECT_FALSE(*store.find_secret(reference));
  // The other collection's item stays.
  gchar* other = secret_password_lookup_sync(generic_schema(), nullptr, &error, "service", kService.c_str(), "account",
                                             reference.c_str(), nullptr);
  ASSERT_EQ(error, nullptr);
  // This lookup is not bound to one collection. Since the store's own item is gone by now, the
  // value can only come from the planted one, which proves that the delete left it alone.
  EXPECT_STREQ(other, "elsewhere");
  secret_password_free(other);

  // The store does not reach this item, so the test removes it itself; otherwise it would stay
  // until the session collection ends.
  secret_password_clear_sync(generic_schema(), nullptr, &error, "service", kService.c_str(), "account",
                             reference.c_str(), nullptr);
  ASSERT_EQ(error, nullptr);
}

TEST(KeychainStore, MalformedReferencesAndForeignBytesAreRefused) {
  KeychainStore store(kService);
  for (const std::string bad : {"cred-0123456789ABCDEF0123456789ABCDEF", "cred-123", "", "account"}) {
    // A malformed reference gives the unavailable sentence from all four operations, even from
    // get_secret, where a well-formed but absent reference gives the read failure instead.
    EXPECT_EQ(store.set_secret(bad, "x").error(), kKeychainUnavailable) << bad;
    EXPECT_EQ(store.get_secret(bad).error(), kKeychainUnavailable) << bad;
    EXPECT_EQ(store.find_secret(bad).error(), kKeychainUnavailable) << bad;
    EXPECT_EQ(store.delete_secret(bad).error(), kKeychainUnavailable) << bad;
  }
  EXPECT_EQ(items_in_keyring(kService, "account"), 0u);

  // An item that another program filled with bytes that are not UTF-8.
  const std::string reference = new_credential_ref();
  // The byte 0xff cannot occur in UTF-8. The binary store call is used because libsecret's text
  // call expects valid UTF-8.
  SecretValue* value = secret_value_new("\xff\xfe", 2, "application/octet-stream");
  GError* error = nullptr;
  ASSERT_TRUE(secret_password_store_binary_sync(generic_schema(), SECRET_COLLECTION_DEFAULT, "x", value, nullptr,
                                                &error, "service", kService.c_str(), "account", reference.c_str(),
                                                nullptr));
  secret_value_unref(value);
  EXPECT_EQ(store.get_secret(reference).error(), kKeychainReadFailed);
  // find_secret must not pass unreadable bytes off as an absent item. Deleting still works below,
  // since it does not depend on the content.
  EXPECT_EQ(store.find_secret(reference).error(), kKeychainReadFailed);
  EXPECT_TRUE(store.delete_secret(reference));
}

TEST(KeychainStore, ManyOperationsAtOnceFromSeveralThreads) {
  KeychainStore store(kService);
  std::vector<std::thread> threads;
  // One slot per thread, sized before the threads start and never resized, so the threads write to
  // separate ints without a lock. The slots are read only after the joins.
  std::vector<int> failures(6, 0);
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&store, &failures, t] {
      for (int round = 0; round < 4; ++round) {
        const std::string reference = new_credential_ref();
        const std::string secret = "secret " + std::to_string(t) + "/" + std::to_string(round);
        // The chain stops at the first step that fails, so a round adds at most one failure and
        // value() is not reached after a failed read.
        const bool ok = store.set_secret(reference, secret).ok() && store.get_secret(reference).ok() &&
                        store.get_secret(reference).value() == secret && store.delete_secret(reference).ok();
        if (!ok) ++failures[static_cast<std::size_t>(t)];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(6, 0));
}

// A keyring that cannot be reached: run in a fresh process whose session bus address leads nowhere.
TEST(KeychainStore, AnUnreachableKeyringGivesTheUnavailableSentence) {
  // The test plays two parts. Without the variable it is the parent, which starts a child and
  // judges its exit status; with it, it is the child, which runs the checks at the end. A new
  // process is needed because GLib shares one session bus connection within a process.
  if (!std::getenv("PENWISE_KEYRING_UNREACHABLE")) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      // The old address has to go: with two entries of the same name, a lookup would normally find
      // the first one.
      if (!std::string_view(*e).starts_with("DBUS_SESSION_BUS_ADDRESS=")) env.emplace_back(*e);
    }
    env.emplace_back("DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/penwise-bus");
    env.emplace_back("PENWISE_KEYRING_UNREACHABLE=1");
    std::vector<char*> envp;
    // The pointers are taken only once env is complete, because a growing vector moves its strings
    // and would leave earlier pointers dangling.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe";
    std::string filter = "--gtest_filter=KeychainStore.AnUnreachableKeyringGivesTheUnavailableSentence";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, "/proc/self/exe", nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // A GoogleTest program exits with 0 when its tests pass, so a failed expectation in the child,
    // or a crash, fails the parent here.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return;
  }
  KeychainStore store(kService);
  const std::string reference = new_credential_ref();
  EXPECT_EQ(store.set_secret(reference, "x").error(), kKeychainUnavailable);
  EXPECT_EQ(store.get_secret(reference).error(), kKeychainUnavailable);
  EXPECT_EQ(store.find_secret(reference).error(), kKeychainUnavailable);
  EXPECT_EQ(store.delete_secret(reference).error(), kKeychainUnavailable);
}

// The in-memory store answers as the keyring store does, so tests of other modules meet the same rules.
TEST(MemoryCredentialStore, AnswersLikeTheKeyringStore) {
  using Operation = fakes::MemoryCredentialStore::Operation;
  fakes::MemoryCredentialStore store;
  const std::string reference = new_credential_ref();
  EXPECT_FALSE(*store.find_secret(reference));
  EXPECT_EQ(store.get_secret(reference).error(), kKeychainReadFailed);
  EXPECT_TRUE(store.delete_secret(reference));
  EXPECT_EQ(store.set_secret("cred-123", "x").error(), kKeychainUnavailable);
  EXPECT_EQ(store.calls(Operation::set), 0u);  // a malformed reference never reaches the store
  ASSERT_TRUE(store.set_secret(reference, "a"));
  ASSERT_TRUE(store.set_secret(reference, "b"));
  EXPECT_EQ(*store.get_secret(reference), "b");
  // Writing the same reference twice leaves one item holding the later value, just as on the
  // keyring.
  EXPECT_EQ(store.items().size(), 1u);

  store.set_failing(Operation::get);
  EXPECT_EQ(store.get_secret(reference).error(), kKeychainReadFailed);
  store.set_failing(Operation::get, false);
  store.set_failing(Operation::remove);
  EXPECT_EQ(store.delete_secret(reference).error(), kKeychainUnavailable);
  store.put(reference, "\xff");
  EXPECT_EQ(store.find_secret(reference).error(), kKeychainReadFailed);
}

}  // namespace
}  // namespace penwise
