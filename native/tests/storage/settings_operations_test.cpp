// The settings, connection and account operations on a real settings directory: the in-memory
// keyring where a keyring failure is staged, the real one (private D-Bus session) for the whole road
// of a key.

#include "tests/fakes/faulty_file_system.h"
#include "tests/storage/settings_support.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>

#include <algorithm>
#include <string>

namespace penwise {
namespace {

using fakes::FaultyFileSystem;
using testing::account_text;
using testing::kNow;
using testing::kTestServiceBase;
using testing::new_session_ref;
using testing::session_token;
using Operation = fakes::MemoryCredentialStore::Operation;

// Runs the settings, connection and account operations and compares each answer with the files on
// disk and the entries in the keyring. The thread through these tests is the life of a key: it is
// stored under a new reference, the settings file then names that reference, and the next save
// turns that file into the previous copy. A key goes away only when neither file names it, so
// several tests make one more, unrelated save before they expect it gone. Inputs pass through a
// parser that throws on malformed JSON, so even the refused drafts must be valid JSON. The last
// test repeats the road on the real keyring.
boost::json::value json_of(std::string_view text) { return boost::json::parse(text); }

// Folds a result into one string for the tables. "view" stands for success of whatever content, so
// a test that cares about the content has to look at the view itself.
std::string answer(const Result<SettingsView>& result) { return result ? "view" : result.error(); }

// Adds shortcuts to the shared fixture. The checks read settings back from the file rather than
// from the open store, so they see what was really saved.
class SettingsOperations : public testing::SettingsFixture {
 public:
  // Stores connections c0 … c{n-1} with keys, as the user would have added them.
  void store_connections(int count) {
    StoredSettings settings;
    for (int i = 0; i < count; ++i) {
      const std::string reference = new_credential_ref();
      // put plants the entry without counting as a set call. The refusal test relies on this when
      // it expects zero sets after this setup.
      keyring_->put(reference, "sk-" + std::to_string(i));
      settings.connections.push_back(
          {"c" + std::to_string(i), "Bağlantı " + std::to_string(i), "openai", "https://api.openai.com/v1", reference});
    }
    // As the first save, it leaves no previous copy behind. Tests that expect that file to be
    // absent after refused requests build on this.
    ASSERT_TRUE(save(settings));
  }

  StoredSettings on_disk() {
    const auto bytes = fakes::read_file(settings_file());
    // A missing file counts as default settings. A file that exists has to be readable, as its
    // value is taken without a check.
    if (!bytes) return StoredSettings{};
    return json::read_record<StoredSettings>(*bytes).value();
  }

  Result<SettingsView> upsert(std::string_view draft) { return upsert_connection(store(), json_of(draft)); }
};

// Many drafts carry more than one fault, and the sentence shows which check came first. The row
// for "penwise-account" has a numeric name, an unknown provider and an ftp address, yet the answer
// is that the connection is managed. Moving a check inside upsert_connection changes these
// answers.
TEST_F(SettingsOperations, UpsertRefusesInTheOrderOfItsChecksWithoutWritingAnything) {
  store_connections(1);
  const std::string ok_fields = R"("name":"A","provider":"openai","baseUrl":"https://api.openai.com/v1")";
  // Appends further members to three valid fields and puts in the comma only if there is something
  // to append, so draft("") is a sound connection whose one lack is the key.
  const auto draft = [&](std::string extra) { return "{" + ok_fields + (extra.empty() ? "" : "," + extra) + "}"; };
  // The last rows show when a stored key may not be carried along: c0 changes its provider, its
  // host or its path from v1 to v2 and brings no new key. A blank key counts as none there too. An
  // unknown id is reported before the missing key is.
  struct Case {
    std::string draft;
    std::string_view sentence;
  } cases[] = {
      {"[]", kConnectionInvalid},
      {"null", kConnectionInvalid},
      {R"("c0")", kConnectionInvalid},
      {draft(R"("id":null)"), kConnectionIdInvalid},
      {draft(R"("id":5)"), kConnectionIdInvalid},
      {draft(R"("id":"")"), kConnectionIdInvalid},
      {draft(R"("id":"c_0")"), kConnectionIdInvalid},
      {draft(R"("id":")" + std::string(81, 'c') + "\""), kConnectionIdInvalid},
      {R"({"id":"penwise-account","name":5,"provider":"none","baseUrl":"ftp://x"})", kConnectionManaged},
      {R"({"provider":"openai","baseUrl":"https://api.openai.com/v1","apiKey":"sk"})", kSettingTextInvalid},
      {R"({"name":"  ","provider":"openai","baseUrl":"https://api.openai.com/v1","apiKey":"sk"})",
       kSettingTextTooLong},
      {R"({"name":"A","provider":"OpenAI","baseUrl":"https://api.openai.com/v1","apiKey":"sk"})", kProviderInvalid},
      {R"({"name":"A","baseUrl":"https://api.openai.com/v1","apiKey":"sk"})", kProviderInvalid},
      {R"({"name":"A","provider":"openai","apiKey":"sk"})", kApiUrlInvalid},
      {R"({"name":"A","provider":"openai","baseUrl":5,"apiKey":"sk"})", kApiUrlInvalid},
      {R"({"name":"A","provider":"openai","baseUrl":"http://api.openai.com","apiKey":"sk"})", kApiUrlInvalid},
      {R"({"name":"A","provider":"openai","baseUrl":"https://api.openai.com/v1?x","apiKey":"sk"})", kApiUrlInvalid},
      {draft(R"("apiKey":null)"), kApiKeyInvalid},
      {draft(R"("apiKey":5)"), kApiKeyInvalid},
      {draft(R"("apiKey":"sk\n")"), kApiKeyTooLong},
      {draft(""), kApiKeyRequired},
      {draft(R"("apiKey":"   ")"), kApiKeyRequired},  // blank counts as no key
      {draft(R"("id":"missing","apiKey":"sk")"), kConnectionToEditMissing},
      {draft(R"("id":"missing")"), kConnectionToEditMissing},
      {R"({"id":"c0","name":"A","provider":"anthropic","baseUrl":"https://api.openai.com/v1"})", kEndpointNeedsKey},
      {R"({"id":"c0","name":"A","provider":"openai","baseUrl":"https://eu.api.openai.com/v1"})", kEndpointNeedsKey},
      {R"({"id":"c0","name":"A","provider":"openai","baseUrl":"https://api.openai.com/v2","apiKey":" "})",
       kEndpointNeedsKey},
  };
  // Both snapshots are taken after the setup, so the comparisons cover the refused drafts alone.
  const auto before = fakes::read_file(settings_file());
  const auto keys_before = keyring_->items();
  for (const Case& c : cases) {
    EXPECT_EQ(answer(upsert(c.draft)), c.sentence) << c.draft;
    EXPECT_EQ(fakes::read_file(settings_file()), before) << c.draft;
    EXPECT_FALSE(fakes::read_file(previous_file())) << c.draft;
  }
  EXPECT_EQ(keyring_->items(), keys_before);
  EXPECT_EQ(keyring_->calls(Operation::set), 0u);
  // A refused draft must leave the store usable. The flag is for trouble with the file itself, as
  // the test with the second program shows.
  EXPECT_FALSE(store().blocked);
}

TEST_F(SettingsOperations, ANewConnectionGetsAFreshIdAndReferenceAndItsKeyGoesToTheKeyringOnly) {
  store_connections(1);
  // The draft has spaces around its texts, a host in capitals, a trailing slash, and two members
  // that belong to the program: hasKey and credentialRef. The texts must come out trimmed and the
  // address normalised, and the two extra members must have no effect. Plain http passes for this
  // local host, whereas the refusal table has it rejected for a remote one.
  auto view = upsert(R"({"name":" Yerel model ","provider":"custom","baseUrl":" http://LOCALHOST:11434/ ",
                         "apiKey":"  sk-yeni  ","hasKey":false,"credentialRef":"cred-x"})");
  ASSERT_TRUE(view) << view.error();
  ASSERT_EQ(view->connections.size(), 2u);
  const ConnectionSummary& added = view->connections[1];  // appended after the stored one
  // An id keeps the hyphens of its UUID: 32 digits and 4 hyphens make 36. The version digit
  // therefore sits at 8 + 1 + 4 + 1 = 14 and not at 12 as in a credential reference.
  EXPECT_EQ(added.id.size(), 36u);
  EXPECT_TRUE(is_valid_connection_id(added.id));
  EXPECT_EQ(added.id[14], '4');
  EXPECT_EQ(added.name, "Yerel model");
  EXPECT_EQ(added.provider, "custom");
  EXPECT_EQ(added.base_url, "http://localhost:11434");
  EXPECT_TRUE(added.has_key);

  const StoredConnection stored = on_disk().connections.at(1);
  EXPECT_EQ(stored.id, added.id);
  // The draft's own "cred-x" would fail this form, so passing it shows that the reference was
  // newly made.
  EXPECT_TRUE(is_credential_ref(stored.credential_ref, kCredentialPrefix));
  EXPECT_EQ(keyring_->items().at(stored.credential_ref), "sk-yeni");
  const std::string page = boost::json::serialize(to_json(*view));
  // What goes to the page may hold neither a key nor a reference. The search also covers c0, whose
  // key is "sk-0".
  EXPECT_EQ(page.find("sk-"), std::string::npos);
  EXPECT_EQ(page.find("cred-"), std::string::npos);

  auto resolved = resolve_connection(store(), added.id);
  ASSERT_TRUE(resolved) << resolved.error();
  EXPECT_EQ(resolved->secret, "sk-yeni");
  EXPECT_EQ(resolved->base_url, "http://localhost:11434");
}

TEST_F(SettingsOperations, AnEditKeepsItsPlaceAndItsKeyUnlessANewKeyIsGiven) {
  store_connections(2);
  const StoredSettings before = on_disk();
  // Later counts are compared with this baseline, so the test does not depend on how the setup
  // filled the keyring.
  const std::size_t sets = keyring_->calls(Operation::set);

  // Name only, and an address that differs only by a trailing slash and the host's case.
  auto view = upsert(R"({"id":"c0","name":"Yeni ad","provider":"openai","baseUrl":"https://API.OpenAI.com/v1/"})");
  ASSERT_TRUE(view) << view.error();
  StoredSettings after = on_disk();
  EXPECT_EQ(after.connections[0].id, "c0");
  EXPECT_EQ(after.connections[0].name, "Yeni ad");
  EXPECT_EQ(after.connections[0].credential_ref, before.connections[0].credential_ref);
  EXPECT_EQ(after.connections[1], before.connections[1]);
  // The address counts as unchanged after normalising, so the edit needs no key. It neither writes
  // to the keyring nor reads from it; the stored reference is simply carried over.
  EXPECT_EQ(keyring_->calls(Operation::set), sets);
  EXPECT_EQ(keyring_->calls(Operation::get), 0u);

  // A new key moves the connection, even to another provider, under a new reference.
  view = upsert(R"({"id":"c0","name":"Yeni ad","provider":"anthropic","baseUrl":"https://api.anthropic.com/v1",
                    "apiKey":"sk-ant"})");
  ASSERT_TRUE(view) << view.error();
  after = on_disk();
  const std::string old_ref = before.connections[0].credential_ref;
  const std::string new_ref = after.connections[0].credential_ref;
  // A replaced key gets a new reference instead of overwriting the old entry. The previous
  // settings file still names the old one and would otherwise lead to a key for another provider.
  EXPECT_NE(new_ref, old_ref);
  EXPECT_EQ(after.connections[0].provider, "anthropic");
  EXPECT_EQ(keyring_->items().at(new_ref), "sk-ant");
  EXPECT_TRUE(keyring_->items().contains(old_ref)) << "the previous copy still names the old key";
  // An unrelated save is enough: the file naming new_ref becomes the previous copy and the one
  // naming old_ref drops out. No file names old_ref any longer, so its entry is removed.
  ASSERT_TRUE(update_profile(store(), json_of(R"({"displayName":"Ada"})")));
  EXPECT_FALSE(keyring_->items().contains(old_ref));
  EXPECT_TRUE(keyring_->items().contains(new_ref));
}

TEST_F(SettingsOperations, TwentyConnectionsCanBeEditedButNotJoinedByAnother) {
  store_connections(20);
  const std::size_t sets = keyring_->calls(Operation::set);
  const std::string fields = R"("name":"A","provider":"openai","baseUrl":"https://api.openai.com/v1")";
  // No key is given here, yet the answer is about the limit, so the count is checked before the
  // missing key. The set count below shows that a key given with the twenty-first connection is
  // not stored either.
  EXPECT_EQ(answer(upsert("{" + fields + "}")), kTooManyConnections);
  EXPECT_EQ(answer(upsert("{" + fields + R"(,"apiKey":"sk"})")), kTooManyConnections);
  EXPECT_EQ(keyring_->calls(Operation::set), sets);
  // An edit does not add to the count, so a full list still accepts one, with or without a new
  // key.
  EXPECT_EQ(answer(upsert(R"({"id":"c19",)" + fields + "}")), "view");
  EXPECT_EQ(answer(upsert(R"({"id":"c7",)" + fields + R"(,"apiKey":"sk-7"})")), "view");
  EXPECT_EQ(on_disk().connections.size(), 20u);
}

TEST_F(SettingsOperations, AKeyTheKeyringDoesNotKeepLeavesNoEntryAndNoFileChange) {
  store_connections(1);
  const std::string draft = R"({"name":"A","provider":"xai","baseUrl":"https://api.x.ai/v1","apiKey":"sk-x"})";
  const auto before = fakes::read_file(settings_file());
  const auto keys_before = keyring_->items();

  // The first round fails while the key is being written, the second when it is read back. Both
  // give the unavailable sentence, although a failed get on its own reports a read failure.
  keyring_->set_failing(Operation::set);
  EXPECT_EQ(answer(upsert(draft)), kKeychainUnavailable);
  keyring_->set_failing(Operation::set, false);
  keyring_->set_failing(Operation::get);  // written, but not read back
  EXPECT_EQ(answer(upsert(draft)), kKeychainUnavailable);
  keyring_->set_failing(Operation::get, false);

  EXPECT_EQ(fakes::read_file(settings_file()), before);
  // In the second round the entry had already been written, so equal items mean that it was
  // removed again.
  EXPECT_EQ(keyring_->items(), keys_before);
  EXPECT_FALSE(store().blocked);
  // The same draft goes through once the keyring answers, so the failed attempts left nothing
  // behind that stands in the way.
  EXPECT_EQ(answer(upsert(draft)), "view");
}

TEST_F(SettingsOperations, ASaveThatFailsAfterTheKeyWasWrittenTakesTheKeyBack) {
  store_connections(1);
  const auto keys_before = keyring_->items();
  {
    // Another program rewrites settings.json while the previous copy is put in place.
    FaultyFileSystem calls;
    // The hook runs ahead of each file system call and waits for the rename that involves the
    // previous copy. By then the key is in the keyring and the save is half done, so the operation
    // has to notice the foreign change and undo its own part.
    calls.before_each([this](const FaultyFileSystem::Event& event) {
      if (event.call == FaultyFileSystem::Call::rename && event.other == previous_file()) {
        fakes::write_file(settings_file(), json::write_record(StoredSettings{}));
      }
    });
    EXPECT_EQ(answer(upsert(R"({"name":"A","provider":"xai","baseUrl":"https://api.x.ai","apiKey":"sk-x"})")),
              kSettingsNotSaved);
  }
  EXPECT_EQ(keyring_->items(), keys_before);
  EXPECT_EQ(fakes::read_file(settings_file()), json::write_record(StoredSettings{})) << "the other program's bytes stay";
  // Unlike a keyring failure, a settings file changed from outside blocks the store.
  EXPECT_TRUE(store().blocked);
}

TEST_F(SettingsOperations, DeleteConnection) {
  store_connections(3);
  const StoredSettings before = on_disk();
  EXPECT_EQ(answer(delete_connection(store(), "penwise-account")), kConnectionManaged);
  EXPECT_EQ(answer(delete_connection(store(), "")), kConnectionIdInvalid);
  EXPECT_EQ(answer(delete_connection(store(), "c_1")), kConnectionIdInvalid);
  EXPECT_EQ(answer(delete_connection(store(), std::string(81, 'c'))), kConnectionIdInvalid);
  // None of the four refusals above has saved anything, since a save over the existing file would
  // have left a previous copy.
  EXPECT_FALSE(fakes::read_file(previous_file()));

  // A well-formed id that no connection has is not an error: the answer is the unchanged view, so
  // deleting twice does no harm.
  auto view = delete_connection(store(), "unknown");
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ(view->connections.size(), 3u);

  view = delete_connection(store(), "c1");
  ASSERT_TRUE(view) << view.error();
  ASSERT_EQ(view->connections.size(), 2u);
  EXPECT_EQ(view->connections[0].id, "c0");
  EXPECT_EQ(view->connections[1].id, "c2");
  const std::string removed = before.connections[1].credential_ref;
  EXPECT_TRUE(keyring_->items().contains(removed)) << "the previous copy still names it";
  // This further save pushes out the copy that still named c1, and only then does its key go.
  // Three keys less one leaves the 2 expected below.
  ASSERT_TRUE(update_profile(store(), json_of(R"({"displayName":""})")));
  EXPECT_FALSE(keyring_->items().contains(removed));
  EXPECT_EQ(keyring_->items().size(), 2u);
}

TEST_F(SettingsOperations, UpdateProfile) {
  store_connections(2);
  const StoredSettings before = on_disk();
  struct Case {
    std::string profile;
    std::string expected;
  } cases[] = {
      {"[]", std::string(kProfileInvalid)},
      {R"("Ada")", std::string(kProfileInvalid)},
      {"{}", std::string(kSettingTextInvalid)},
      {R"({"displayName":null})", std::string(kSettingTextInvalid)},
      {R"({"displayName":5})", std::string(kSettingTextInvalid)},
      {R"({"displayName":"Ada\nLovelace"})", std::string(kSettingTextTooLong)},
      {R"({"displayName":"  Ada  ","connections":[]})", "Ada"},
      {R"({"displayName":"   "})", ""},
  };
  for (const Case& c : cases) {
    // The rows share one store and build on each other, so the file ends with the name from the
    // last row. The connections are compared each time because one accepted profile carries an
    // empty "connections" list, which must not wipe the stored ones. A name of spaces is accepted
    // here and becomes empty, while a connection's name may not be blank.
    auto view = update_profile(store(), json_of(c.profile));
    EXPECT_EQ(view ? view->profile.display_name : view.error(), c.expected) << c.profile;
    EXPECT_EQ(on_disk().connections, before.connections) << c.profile;
  }
  EXPECT_EQ(on_disk().profile.display_name, "");
}

TEST_F(SettingsOperations, LoadAccountRecord) {
  const std::string ref = new_session_ref();
  const std::string valid = account_text("ada@example.com", kNow + 60, ref);
  // Changes the first occurrence in a copy of the valid record, so a row differs from it in one
  // point. If the text to replace is not there, std::string::replace throws, so a row cannot
  // silently test the unchanged record.
  const auto replace = [&](std::string from, std::string to) {
    std::string text = valid;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  const std::string expires = "\"expires_at\":" + std::to_string(kNow + 60);
  // Trailing spaces bring the record to exactly 2,048 bytes, which is accepted; one more is
  // refused although the JSON is still valid. The expiry 9223372036854775808 is 2^63, one more
  // than a signed 64-bit integer holds. substr(16) skips "penwise-session-" and leaves the 32
  // digits to be replaced.
  struct Case {
    std::string what;
    std::string text;
    bool readable;
  } cases[] = {
      {"compact", valid, true},
      {"2,048 bytes", valid + std::string(2048 - valid.size(), ' '), true},
      {"2,049 bytes of valid JSON", valid + std::string(2049 - valid.size(), ' '), false},
      {"a fourth member", replace("{", "{\"name\":\"Ada\","), false},
      {"a member twice", replace("{", "{\"email\":\"ada@example.com\","), false},
      {"a missing member", "{\"email\":\"ada@example.com\"," + expires + "}", false},
      {"byte-order mark", "\xEF\xBB\xBF" + valid, false},
      {"trailing text", valid + ",", false},
      {"expiry 0", replace(expires, "\"expires_at\":0"), false},
      {"negative expiry", replace(expires, "\"expires_at\":-5"), false},
      {"expiry as text", replace(expires, "\"expires_at\":\"1\""), false},
      {"expiry with a fraction", replace(expires, "\"expires_at\":1.5"), false},
      {"expiry beyond 64 bits", replace(expires, "\"expires_at\":9223372036854775808"), false},
      {"a connection reference", replace(ref, new_credential_ref()), false},
      {"a reference in upper case", replace(ref.substr(16), "ABCDEF0123456789ABCDEF0123456789"), false},
      {"an e-mail with a space", replace("ada@", "a da@"), false},
      {"an e-mail without @", replace("ada@", "ada"), false},
  };
  for (const Case& c : cases) {
    fakes::write_file(account_file(), c.text);
    const auto record = load_account_record(account_file());
    if (c.readable) {
      ASSERT_TRUE(record && *record) << c.what;
      EXPECT_EQ(**record, (Account{"ada@example.com", kNow + 60, ref})) << c.what;
    } else {
      EXPECT_EQ(record ? "readable" : record.error(), kSettingsUnreadable) << c.what;
    }
  }
  ::unlink(account_file().c_str());
  // A missing file is a success without a record, which means signed out. The directory put in its
  // place below must not be mistaken for that and reads as unreadable.
  const auto none = load_account_record(account_file());
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  ::mkdir(account_file().c_str(), 0700);
  EXPECT_EQ(load_account_record(account_file()).error(), kSettingsUnreadable);
}

// The maker account as the view, the session look-ups and the managed connection see it.
TEST_F(SettingsOperations, TheAccountInItsFourStates) {
  store_connections(1);
  const std::string ref = new_session_ref();
  // The token stays in the keyring through all the states, so differences in the answers come from
  // the account file alone.
  keyring_->put(ref, session_token());
  const ConnectionSummary managed{"penwise-account", "Morvane hesabı", "gateway",
                                  std::string(kTestServiceBase) + "/v1", true};
  // The expiry is exclusive: kNow + 1 is still active, kNow is not. An expired account remains
  // visible in the view but gives no token. An unreadable record hides the account without failing
  // the view, while requests that need the token get the error.
  struct State {
    std::string name;
    std::optional<std::string> file;
    bool account_shown;
    bool active;
    std::string resolved;  // the secret or the sentence
    std::string token;     // the token, "none" or the sentence
  } states[] = {
      {"none", std::nullopt, false, false, std::string(kSessionExpired), "none"},
      {"active", account_text("ada@example.com", kNow + 1, ref), true, true, session_token(), session_token()},
      {"expired at this second", account_text("ada@example.com", kNow, ref), true, false,
       std::string(kSessionExpired), "none"},
      {"unreadable", "{}", false, false, std::string(kSettingsUnreadable), std::string(kSettingsUnreadable)},
  };
  for (const State& s : states) {
    SCOPED_TRACE(s.name);
    if (s.file) {
      fakes::write_file(account_file(), *s.file);
    } else {
      ::unlink(account_file().c_str());
    }
    auto view = settings_view(store());
    ASSERT_TRUE(view) << view.error();
    EXPECT_EQ(view->connections.size(), s.active ? 2u : 1u);
    // The managed connection comes before the stored ones and appears only while the account is
    // active, which makes the count 2 instead of 1.
    EXPECT_EQ(view->connections.front() == managed, s.active);
    EXPECT_EQ(view->account.has_value(), s.account_shown);
    if (s.account_shown) {
      EXPECT_EQ(*view->account, (AccountSummary{"ada@example.com", s.active ? kNow + 1 : kNow}));
    }
    EXPECT_EQ(has_active_account(store()), s.active);

    auto resolved = resolve_connection(store(), "penwise-account");
    EXPECT_EQ(resolved ? resolved->secret : resolved.error(), s.resolved);
    if (resolved) {
      EXPECT_EQ(resolved->id, managed.id);
      EXPECT_EQ(resolved->name, managed.name);
      EXPECT_EQ(resolved->provider, managed.provider);
      EXPECT_EQ(resolved->base_url, managed.base_url);
    }
    auto token = read_session_token(store());
    // value_or turns "no token" into the word none, which keeps it apart from an error, whose
    // sentence is compared instead.
    EXPECT_EQ(token ? token->value_or("none") : token.error(), s.token);
  }
  // Depends on the last state of the loop, which leaves "{}" in the account file. An unreadable
  // record cannot tell which entry belongs to it, so it is refused and kept.
  EXPECT_EQ(answer(forget_account(store())), kSettingsUnreadable);
  EXPECT_TRUE(fakes::read_file(account_file())) << "an unreadable record is not removed";
}

TEST_F(SettingsOperations, TheSessionTokenMustBeThereAndHaveItsForm) {
  const std::string ref = new_session_ref();
  fakes::write_file(account_file(), account_text("ada@example.com", kNow + 3600, ref));
  // The two readers differ on purpose in these rows: a request through the managed connection gets
  // an error for a missing or malformed token, whereas read_session_token answers with none. In
  // the full stop row, 50 characters plus one keep the length, so the alphabet is what fails.
  struct Case {
    std::string what;
    std::optional<std::string> entry;
    std::string resolved;
    std::string read;
  } cases[] = {
      {"missing entry", std::nullopt, std::string(kSessionTokenUnreadable), "none"},
      {"a token one byte short", session_token().substr(1), std::string(kSessionTokenUnreadable), "none"},
      {"a token with a full stop", session_token().substr(0, 50) + ".", std::string(kSessionTokenUnreadable), "none"},
      {"a token of another maker", "xxxxxxx_" + session_token().substr(8), std::string(kSessionTokenUnreadable),
       "none"},
      {"the token", session_token('Z'), session_token('Z'), session_token('Z')},
  };
  for (const Case& c : cases) {
    if (c.entry) {
      keyring_->put(ref, *c.entry);
    } else {
      (void)keyring_->delete_secret(ref);
    }
    auto resolved = resolve_connection(store(), "penwise-account");
    EXPECT_EQ(resolved ? resolved->secret : resolved.error(), c.resolved) << c.what;
    auto token = read_session_token(store());
    EXPECT_EQ(token ? token->value_or("none") : token.error(), c.read) << c.what;
    // Reading must not tidy up: a malformed token is still in the keyring afterwards.
    EXPECT_EQ(keyring_->items().contains(ref), c.entry.has_value()) << c.what << ": the entry stays as it is";
  }
  keyring_->set_failing(Operation::find);
  // A keyring that fails is not the same as a missing token, so this error is passed on instead of
  // becoming none.
  EXPECT_EQ(read_session_token(store()).error(), kKeychainReadFailed);
  keyring_->set_failing(Operation::get);
  // For a request, the keyring's own sentence is replaced by the one about the session token;
  // fetch_session_token gives that one as well.
  EXPECT_EQ(resolve_connection(store(), "penwise-account").error(), kSessionTokenUnreadable);
  EXPECT_EQ(fetch_session_token(*keyring_, ref).error(), kSessionTokenUnreadable);
}

TEST_F(SettingsOperations, ResolveAStoredConnection) {
  store_connections(2);
  const StoredSettings stored = on_disk();
  const std::string ref = stored.connections[1].credential_ref;
  // The spaces around "  sk-1  " are trimmed, but the line feed in "sk\n" is not trimmed away: it
  // makes the key unusable. A blank or damaged entry is reported just like a missing one.
  struct Case {
    std::string what;
    std::string id;
    std::optional<std::string> entry;
    std::string expected;
  } cases[] = {
      {"an id with _", "c_1", "sk", std::string(kConnectionIdInvalid)},
      {"an empty id", "", "sk", std::string(kConnectionIdInvalid)},
      {"an unknown id", "c9", "sk", std::string(kConnectionNotFound)},
      {"a missing entry", "c1", std::nullopt, std::string(kKeychainReadFailed)},
      {"white space only", "c1", " \t ", std::string(kKeychainReadFailed)},
      {"a control character", "c1", "sk\x01", std::string(kKeychainReadFailed)},
      {"a line feed at the end", "c1", "sk\n", std::string(kKeychainReadFailed)},
      {"a key with spaces around", "c1", "  sk-1  ", "sk-1"},
  };
  for (const Case& c : cases) {
    if (c.entry) {
      keyring_->put(ref, *c.entry);
    } else {
      (void)keyring_->delete_secret(ref);
    }
    auto resolved = resolve_connection(store(), c.id);
    EXPECT_EQ(resolved ? resolved->secret : resolved.error(), c.expected) << c.what;
    if (resolved) {
      EXPECT_EQ(resolved->id, "c1");
      EXPECT_EQ(resolved->name, stored.connections[1].name);
      EXPECT_EQ(resolved->provider, "openai");
      EXPECT_EQ(resolved->base_url, "https://api.openai.com/v1");
    }
  }

  // Unreadable settings stop every request, through the maker account as well.
  const std::string session_ref = new_session_ref();
  keyring_->put(session_ref, session_token());
  fakes::write_file(account_file(), account_text("ada@example.com", kNow + 3600, session_ref));
  // The account and its token are in order at this point, so the refusal for "penwise-account" can
  // only come from the settings file.
  fakes::write_file(settings_file(), "{}");
  EXPECT_EQ(resolve_connection(store(), "c1").error(), kSettingsUnreadable);
  EXPECT_EQ(resolve_connection(store(), "penwise-account").error(), kSettingsUnreadable);
  EXPECT_EQ(resolve_connection(store(), "c_1").error(), kConnectionIdInvalid);  // the id is looked at first
}

TEST_F(SettingsOperations, ForgetAccount) {
  const std::string ref = new_session_ref();
  const std::string record = account_text("ada@example.com", kNow + 3600, ref);

  auto view = forget_account(store());  // nothing to forget
  ASSERT_TRUE(view) << view.error();
  EXPECT_FALSE(view->account);

  // Removing the file fails: the entry stays with the record that names it.
  fakes::write_file(account_file(), record);
  keyring_->put(ref, session_token());
  std::size_t unlink_call = 0;
  {
    // A rehearsal that succeeds and records the file system calls, to learn which of them is the
    // unlink. The index found plus 1 is the number fail_at takes: index 4 would be call 5.
    FaultyFileSystem counting;
    ASSERT_TRUE(forget_account(store()));
    const auto& trace = counting.trace();
    unlink_call = 1 + static_cast<std::size_t>(std::find_if(trace.begin(), trace.end(), [](const auto& e) {
                                                 return e.call == FaultyFileSystem::Call::unlink;
                                               }) - trace.begin());
    // Without an unlink in the trace, the search ends at end() and the number becomes size + 1.
    // Stopping here keeps the next part from arming a failure that would never happen.
    ASSERT_LE(unlink_call, trace.size());
  }
  // The rehearsal has removed the record and the token. Both are put back so that the second run
  // makes the same calls and the number still points at the unlink.
  fakes::write_file(account_file(), record);
  keyring_->put(ref, session_token());
  {
    FaultyFileSystem failing;
    failing.fail_at(unlink_call);
    EXPECT_EQ(answer(forget_account(store())), kSettingsNotSaved);
  }
  EXPECT_EQ(fakes::read_file(account_file()), record);
  // The record has to go before its entry. In the opposite order, a failed unlink would leave an
  // account whose token is already gone.
  EXPECT_TRUE(keyring_->items().contains(ref));

  // A keyring that refuses the delete does not stop the sign-out.
  keyring_->set_failing(Operation::remove);
  view = forget_account(store());
  ASSERT_TRUE(view) << view.error();
  EXPECT_FALSE(view->account);
  EXPECT_FALSE(fakes::read_file(account_file()));
  keyring_->set_failing(Operation::remove, false);

  fakes::write_file(account_file(), record);
  view = forget_account(store());
  ASSERT_TRUE(view) << view.error();
  EXPECT_EQ(view->connections.size(), 0u);
  // With the keyring working again, signing out has to leave neither the record nor its entry.
  EXPECT_FALSE(keyring_->items().contains(ref));
}

TEST(SessionToken, FixedPrefixThen43OfTheTokenAlphabet) {
  const std::string prefix(build::kSessionTokenPrefix);
  const std::string body = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123-_Z";
  ASSERT_EQ(body.size(), 43u);
  EXPECT_TRUE(is_session_token(prefix + body));
  EXPECT_FALSE(is_session_token(prefix + body.substr(1)));
  EXPECT_FALSE(is_session_token(prefix + body + "a"));
  // This case and the next keep the length at 43, so only the last character is wrong. A line feed
  // there counts as a character outside the alphabet and not as a harmless end of line.
  EXPECT_FALSE(is_session_token(prefix + body.substr(1) + "."));
  EXPECT_FALSE(is_session_token(prefix + body.substr(1) + "\n"));
  EXPECT_FALSE(is_session_token("xxxxxxx_" + body));
}

// The whole road of a key on the real keyring: written and read back before the file names it,
// read for a request, replaced, and removed once no settings file names it.
TEST(SettingsOnTheRealKeyring, AKeyFromEntryToRemoval) {
  fakes::TempDir dir;
  // Uses a service name of its own, which keeps these entries apart from those of the other
  // keyring tests.
  auto keyring = std::make_shared<KeychainStore>("org.penwise.writer.desktop.settingstest");
  auto opened = open_settings_store(dir.path("profile"), keyring);
  ASSERT_TRUE(opened) << opened.error();
  SharedSettingsStore shared(std::move(opened).value());
  // Hands the operation to with_settings_store, which supplies the store behind the shared handle,
  // so the steps below do not hold a store between calls.
  const auto run = [&](auto operation) { return with_settings_store(shared, operation); };

  auto view = run([](SettingsStore& s) {
    return upsert_connection(s, json_of(R"({"name":"OpenAI","provider":"openai","baseUrl":"https://api.openai.com/v1",
                                             "apiKey":"sk-çok-gizli-1"})"));
  });
  ASSERT_TRUE(view) << view.error();
  const std::string id = view->connections.at(0).id;
  // Reads the file anew on each call, as the reference changes with the key. The view cannot serve
  // here because it does not carry references.
  const auto reference_of = [&] {
    return json::read_record<StoredSettings>(*fakes::read_file(dir.path("profile/settings.json")))
        ->connections.at(0)
        .credential_ref;
  };
  const std::string first_ref = reference_of();
  EXPECT_EQ(*keyring->get_secret(first_ref), "sk-çok-gizli-1");
  auto resolved = run([&](SettingsStore& s) { return resolve_connection(s, id); });
  ASSERT_TRUE(resolved) << resolved.error();
  EXPECT_EQ(resolved->secret, "sk-çok-gizli-1");

  view = run([&](SettingsStore& s) {
    return upsert_connection(s, json_of(R"({"id":")" + id + R"(","name":"OpenAI","provider":"openai",
                                             "baseUrl":"https://api.openai.com/v1","apiKey":"sk-2"})"));
  });
  ASSERT_TRUE(view) << view.error();
  const std::string second_ref = reference_of();
  EXPECT_NE(second_ref, first_ref);
  // After the second save the settings file names second_ref and the previous copy still names
  // first_ref, so both entries must exist.
  EXPECT_TRUE(keyring->find_secret(first_ref)->has_value());

  // The third save leaves a settings file without connections and a previous copy that names
  // second_ref. first_ref is in neither file now, so its entry goes.
  view = run([&](SettingsStore& s) { return delete_connection(s, id); });
  ASSERT_TRUE(view) << view.error();
  EXPECT_FALSE(keyring->find_secret(first_ref)->has_value());
  EXPECT_TRUE(keyring->find_secret(second_ref)->has_value()) << "the previous copy still names it";
  // The fourth save makes the file without connections the previous copy as well. With that,
  // second_ref is named nowhere, and the keyring is left without a key from this test.
  view = run([](SettingsStore& s) { return update_profile(s, json_of(R"({"displayName":"Ada"})")); });
  ASSERT_TRUE(view) << view.error();
  EXPECT_FALSE(keyring->find_secret(second_ref)->has_value());
}

}  // namespace
}  // namespace penwise
