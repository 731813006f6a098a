// The help and reference registry: limits by kind, cancels by id before and while a request runs,
// the ring of remembered cancels, the closing hooks, and the two inline cancel commands.

#include "app/window_guard.h"
#include "help/help_commands.h"

#include <gtest/gtest.h>

#include <iterator>
#include <list>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace penwise {
namespace {

using Kind = HelpRequestKind;

// No request is sent in these tests; they register requests and cancel them directly on the
// backend.
class HelpRegistryTest : public ::testing::Test {
 protected:
  HelpBackend help = new_help_backend();

  // The request counts as running for as long as the returned guard lives, so a test has to keep
  // it; dropping it frees the place.
  HelpRequestGuard start(Kind kind, const std::string& id) {
    auto guard = register_help_request(help, kind, id);
    if (!guard) throw std::runtime_error(guard.error());
    return std::move(guard).value();
  }

  // Empty when the request was accepted. The guard ends with this function, so an accepted probe
  // takes up no place afterwards.
  std::string refusal(Kind kind, const std::string& id) {
    auto guard = register_help_request(help, kind, id);
    return guard ? std::string() : guard.error();
  }

  static bool cancelled(const HelpRequestGuard& guard) { return guard.cancel_signal().get().first; }
};

TEST_F(HelpRegistryTest, OneHelpQuestionAndThreeSearchesRunTogether) {
  std::list<HelpRequestGuard> running;
  running.push_back(start(Kind::help, "h1"));
  EXPECT_EQ(refusal(Kind::help, "h2"), busy_text(Kind::help));
  // The search "h1" runs beside the question "h1": ids and limits are kept separately for each
  // kind.
  for (const char* id : {"h1", "r2", "r3"}) running.push_back(start(Kind::reference, id));
  EXPECT_EQ(refusal(Kind::reference, "r4"), busy_text(Kind::reference));
  EXPECT_EQ(refusal(Kind::help, "h1"), busy_text(Kind::help));

  running.erase(std::next(running.begin(), 2));  // "r2" ends
  // Two searches are left, so a place is free and only the repeated id can be the reason for this
  // refusal.
  EXPECT_EQ(refusal(Kind::reference, "h1"), busy_text(Kind::reference)) << "the same id while it runs";
  EXPECT_NO_THROW(running.push_back(start(Kind::reference, "r4")));
}

TEST_F(HelpRegistryTest, ACancelBeforeTheRequestRefusesItOnce) {
  cancel_help_request(help, Kind::help, "a");
  // Were the second cancel stored too, the last line of this test would still be refused.
  cancel_help_request(help, Kind::help, "a");  // remembered once
  EXPECT_EQ(refusal(Kind::reference, "a"), "") << "another kind's cancel";
  EXPECT_EQ(refusal(Kind::help, "a"), cancelled_text(Kind::help));
  EXPECT_EQ(refusal(Kind::help, "a"), "");
}

TEST_F(HelpRegistryTest, ACancelWhileRunningRaisesTheRequestsSignal) {
  auto question = start(Kind::help, "q");
  auto search = start(Kind::reference, "q");
  cancel_help_request(help, Kind::reference, "q");
  EXPECT_TRUE(cancelled(search));
  EXPECT_FALSE(cancelled(question));
  // Only a cancel that finds nothing running is remembered. The lock is a temporary and is
  // released at the end of the statement.
  EXPECT_TRUE((*help.registry->lock())->recently_cancelled.empty());
}

// The ring holds 32 cancels. Those for "id-0" to "id-32" are 33, so the oldest gives way and
// "id-0" is accepted.
TEST_F(HelpRegistryTest, TheThirtyThirdCancelPushesOutTheFirst) {
  for (int i = 0; i < 33; ++i) cancel_help_request(help, Kind::help, "id-" + std::to_string(i));
  EXPECT_EQ(refusal(Kind::help, "id-0"), "");
}

TEST_F(HelpRegistryTest, TheThirtyTwoLatestCancelsAreAllRemembered) {
  for (int i = 0; i < 33; ++i) cancel_help_request(help, Kind::help, "id-" + std::to_string(i));
  // Each probe uses up its own remembered cancel and leaves the others in place.
  for (int i = 1; i < 33; ++i) {
    EXPECT_EQ(refusal(Kind::help, "id-" + std::to_string(i)), cancelled_text(Kind::help)) << i;
  }
}

TEST_F(HelpRegistryTest, IllFormedIdsAreIgnored) {
  for (const std::string& id : {std::string(), std::string(101, 'a'), std::string("a.b"), std::string("a b")}) {
    cancel_help_request(help, Kind::help, id);
  }
  EXPECT_TRUE((*help.registry->lock())->recently_cancelled.empty());
  // An id of 100 characters is the longest one accepted; the 101 above are ignored without an
  // error.
  cancel_help_request(help, Kind::help, std::string(100, 'a'));
  EXPECT_EQ(refusal(Kind::help, std::string(100, 'a')), cancelled_text(Kind::help));
}

TEST_F(HelpRegistryTest, ClosingCancelsEverythingAndRefusesNewRequestsUntilItsOwnEnd) {
  auto question = start(Kind::help, "q");
  auto search = start(Kind::reference, "s");
  begin_help_closing(help, 5);
  EXPECT_TRUE(cancelled(question));
  EXPECT_TRUE(cancelled(search));
  EXPECT_EQ(refusal(Kind::reference, "t"), kWindowClosing);
  // Neither 4 nor 6 is the number the closing began with, so the registry stays closed until 5 is
  // ended.
  end_help_closing(help, 4);
  end_help_closing(help, 6);
  EXPECT_EQ(refusal(Kind::reference, "t"), kWindowClosing);
  end_help_closing(help, 5);
  EXPECT_EQ(refusal(Kind::reference, "t"), "");
}

// An exception that leaves while the lock is held breaks the registry for good. Later requests are
// refused as if there were no connection, and cancels and closings do nothing but must not throw.
TEST_F(HelpRegistryTest, ABrokenRegistryRefusesRequestsAndIgnoresTheRest) {
  auto running = start(Kind::help, "q");
  try {
    auto held = help.registry->lock();
    throw std::runtime_error("holder fails");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(refusal(Kind::reference, "s"), cannot_connect_text(Kind::reference));
  cancel_help_request(help, Kind::help, "q");
  // The cancel could not reach the registry, so the signal of the running question stays down.
  EXPECT_FALSE(cancelled(running));
  begin_help_closing(help, 1);
  end_help_closing(help, 1);
}

TEST_F(HelpRegistryTest, TheCancelCommandsAnswerNullAndRememberTheCancel) {
  EXPECT_TRUE(cancel_help(help, "x").value().is_null());
  EXPECT_TRUE(cancel_reference(help, "x").value().is_null());
  // An ill-formed id also gets null; the caller is not told that nothing was cancelled.
  EXPECT_TRUE(cancel_help(help, "bad id").value().is_null());
  // Each command remembered "x" for its own kind, so both kinds refuse it once.
  EXPECT_EQ(refusal(Kind::help, "x"), cancelled_text(Kind::help));
  EXPECT_EQ(refusal(Kind::reference, "x"), cancelled_text(Kind::reference));
}

}  // namespace
}  // namespace penwise
