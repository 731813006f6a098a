// The close handshake in the real program's window under Xvfb, heard by a test page that listens
// to its events: each state of an attempt meets each trigger (the window's close button, the
// menu's quit item, the page's answers, the deadline), with the work still running that matters,
// and the sentence, the events the page heard and the state after are checked. The last test
// confirms a close and ends the program (main answers its status).

#include "ai/ai.h"
#include "app/app_context.h"
#include "app/close_protocol.h"
#include "app/setup.h"
#include "help/help_commands.h"
#include "shell/app.h"
#include "shell/dialogs.h"
#include "tests/fakes/scripted_dialogs.h"
#include "tests/fakes/temp_dir.h"
#include "tests/support/gui.h"
#include "tests/support/test_pages.h"
#include "tests/support/work.h"
#include "updates/updates.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace penwise {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;
using testing::gui_app;
using testing::js_value;
using testing::wait_until;

// Short enough for the table, long enough that no other row meets the deadline by chance.
constexpr auto kDeadline = 4s;
// How long a page that keeps reporting progress may hold an attempt open.
constexpr auto kCeiling = 10s;
constexpr auto kReadyWait = 400ms;

json::value call(const std::string& command, const json::object& args = {}) {
  return testing::call_command("main", command, args);
}

const Backend& backend() { return *gui_app().state<Backend>(); }

enum class State { idle, requested, confirmed };

const char* name_of(State state) {
  switch (state) {
    case State::idle: return "Idle";
    case State::requested: return "Requested";
    case State::confirmed: return "Confirmed";
  }
  return "?";
}

struct Attempt {
  State state = State::idle;
  std::uint64_t epoch = 0;       // of the open request
  std::uint64_t generation = 0;  // the last epoch issued
};

Attempt attempt_now() {
  auto store = backend().store->lock();
  const WorkspaceStore& fields = **store;
  Attempt attempt{State::idle, 0, fields.generation};
  if (fields.close_request.pending) {
    attempt.state = fields.closing ? State::confirmed : State::requested;
    attempt.epoch = fields.close_request.epoch;
  }
  return attempt;
}

// The closing marks of the AI and help states; none when the service is not closing.
struct Marks {
  std::optional<std::uint64_t> ai;
  std::optional<std::uint64_t> help;
  bool operator==(const Marks&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Marks& marks) {
  const auto text = [](const std::optional<std::uint64_t>& mark) { return mark ? std::to_string(*mark) : "none"; };
  return out << "AI " << text(marks.ai) << ", help " << text(marks.help);
}

Marks marks_now() {
  Marks marks;
  if (auto ai = gui_app().state<AiBackend>()->activity->lock()) marks.ai = (*ai)->closing_epoch;
  if (auto help = gui_app().state<HelpBackend>()->registry->lock()) {
    if ((*help)->closing) marks.help = (*help)->close_epoch;
  }
  return marks;
}

// What the page heard since it last forgot, once everything emitted before this call has arrived:
// the marker the test sends now comes after all of it.
json::array heard() {
  static int next_marker = 0;
  const int marker = ++next_marker;
  gui_app().emit_to("main", "close-test:marker", marker);
  const std::string arrived = "return closeTest.markers.includes(" + std::to_string(marker) + ");";
  if (!wait_until([&] { return js_value("main", arrived) == true; })) throw std::runtime_error("marker lost");
  return js_value("main", "return closeTest.heard;").as_array();
}

void forget_heard() {
  heard();
  js_value("main", "closeTest.heard.length = 0; return null;");
}

json::value event(std::string_view name, json::value payload) {
  return json::object{{"event", name}, {"payload", std::move(payload)}};
}

// The install flow as the update command starts it: its sentence goes back to the caller.
base::Task<std::optional<Result<void>>> install_flow(shell::App& app) {
  auto flow = run_close_flow(app, true);
  co_return co_await std::move(flow);
}

Result<void> run_install_flow() {
  auto answer = gui_app().runtime().spawn_future(install_flow(gui_app())).get();
  if (!answer) throw std::runtime_error("install flow dropped");
  return std::move(*answer);
}

void set_update_ready(bool ready) {
  auto locked = gui_app().state<UpdateBackend>()->state->lock();
  UpdateStatus& status = **locked;
  status.install_requested = false;
  if (ready) {
    status.downloaded = DownloadedUpdate{{"9.9.9", "https://updates.example/9.9.9", "signature"},
                                         std::make_shared<const std::string>()};
    status.status = update_status::kDownloaded;
  } else {
    status.downloaded.reset();
    status.status = update_status::kIdle;
  }
}

std::string update_status_now() {
  auto locked = gui_app().state<UpdateBackend>()->state->lock();
  return (*locked)->status;
}

// ---------------------------------------------------------------------------------------------
// The table

// Work that runs while the trigger arrives. An AI request is taken before the request opens (the
// flow cancels it but it has not ended); the others stand for a file operation, a
// `store_workspace` write, and a verified update (the attempt is then opened by the install flow).
enum class Given { nothing, ai_request_running, file_operation_running, workspace_write_in_flight, update_ready };

enum class Trigger {
  close_window,
  quit_item,
  install_flow,
  ready_current,       // close_ready for the open request (Idle: the last epoch issued)
  ready_earlier,       // close_ready for the attempt before the open one
  ready_never_issued,  // close_ready for an epoch no attempt had
  failed_current,
  failed_never_issued,
  deadline,
};

enum class Heard { nothing, before_close, close_aborted };

struct Row {
  const char* name;
  State from;
  Given given;
  Trigger trigger;
  // The error the command or the install flow answers; none: null (a hook's result is dropped).
  std::optional<std::string_view> sentence;
  Heard heard;
  State to;
};

const Row kRows[] = {
    {"close button opens an attempt", State::idle, Given::nothing, Trigger::close_window, std::nullopt,
     Heard::before_close, State::requested},
    {"quit item opens an attempt", State::idle, Given::nothing, Trigger::quit_item, std::nullopt, Heard::before_close,
     State::requested},
    {"close_ready after the attempt ended", State::idle, Given::nothing, Trigger::ready_current, kCloseRequestGone,
     Heard::nothing, State::idle},
    {"close_ready for an epoch never issued", State::idle, Given::nothing, Trigger::ready_never_issued,
     kCloseRequestGone, Heard::nothing, State::idle},
    {"close_failed for an epoch never issued", State::idle, Given::nothing, Trigger::failed_never_issued,
     std::nullopt, Heard::nothing, State::idle},
    {"install flow without a ready update", State::idle, Given::nothing, Trigger::install_flow, kNoUpdateToInstall,
     Heard::nothing, State::idle},

    {"close button held back", State::requested, Given::nothing, Trigger::close_window, std::nullopt, Heard::nothing,
     State::requested},
    {"quit item held back", State::requested, Given::nothing, Trigger::quit_item, std::nullopt, Heard::nothing,
     State::requested},
    {"install flow while a request is open", State::requested, Given::nothing, Trigger::install_flow, kCloseUnderway,
     Heard::nothing, State::requested},
    {"close_ready for an earlier epoch", State::requested, Given::nothing, Trigger::ready_earlier, kCloseRequestGone,
     Heard::nothing, State::requested},
    {"close_ready for an epoch never issued", State::requested, Given::nothing, Trigger::ready_never_issued,
     kCloseRequestGone, Heard::nothing, State::requested},
    {"close_failed for an epoch never issued", State::requested, Given::nothing, Trigger::failed_never_issued,
     std::nullopt, Heard::nothing, State::requested},
    {"close_failed ends the attempt", State::requested, Given::nothing, Trigger::failed_current, std::nullopt,
     Heard::close_aborted, State::idle},
    {"the deadline ends the attempt", State::requested, Given::nothing, Trigger::deadline, std::nullopt,
     Heard::close_aborted, State::idle},
    {"close_ready while an AI request has not ended", State::requested, Given::ai_request_running,
     Trigger::ready_current, kAiStillRunning, Heard::nothing, State::requested},
    {"close_ready while a file operation runs", State::requested, Given::file_operation_running,
     Trigger::ready_current, kFileOperationRunning, Heard::close_aborted, State::idle},
    {"close_ready while a workspace write is in flight", State::requested, Given::workspace_write_in_flight,
     Trigger::ready_current, kFileOperationRunning, Heard::close_aborted, State::idle},
    {"close_ready with an update that cannot be installed", State::requested, Given::update_ready,
     Trigger::ready_current, kUpdateNotInstalled, Heard::close_aborted, State::idle},

    {"close button held back", State::confirmed, Given::nothing, Trigger::close_window, std::nullopt, Heard::nothing,
     State::confirmed},
    {"quit item held back", State::confirmed, Given::nothing, Trigger::quit_item, std::nullopt, Heard::nothing,
     State::confirmed},
    {"a second close_ready", State::confirmed, Given::nothing, Trigger::ready_current, kStaleCloseConfirmation,
     Heard::nothing, State::confirmed},
    {"close_failed leaves it", State::confirmed, Given::nothing, Trigger::failed_current, std::nullopt,
     Heard::nothing, State::confirmed},
    {"the deadline leaves it", State::confirmed, Given::nothing, Trigger::deadline, std::nullopt, Heard::nothing,
     State::confirmed},
};

// One row from an idle start back to an idle end; failures name the row.
class RowRun {
 public:
  explicit RowRun(const Row& row) : row_(row) {}

  void run() {
    ASSERT_EQ(attempt_now().state, State::idle) << "the previous row left an attempt open";
    forget_heard();
    if (row_.given == Given::ai_request_running) {
      auto slot = take_generation_slot(*gui_app().state<AiBackend>(), "close-test");
      ASSERT_TRUE(slot) << slot.error();
      slot_.emplace(std::move(slot).value());
    }
    if (row_.given == Given::update_ready) set_update_ready(true);
    ASSERT_NO_FATAL_FAILURE(enter());
    if (slot_) {
      EXPECT_TRUE(slot_->cancel_flag()->load()) << "the flow cancels the running AI request";
    }
    forget_heard();
    with_store([&](WorkspaceStore& store) { store.operation_active = row_.given == Given::file_operation_running; });
    if (row_.given == Given::workspace_write_in_flight) ++*backend().pending_workspace_writes;

    const Attempt before = attempt_now();
    const auto answer = trigger(before);
    if (answer) {
      EXPECT_EQ(*answer, expected_answer());
    }
    check_after(before);
    clean_up();
  }

 private:
  template <class F>
  static void with_store(F change) {
    auto locked = backend().store->lock();
    change(**locked);
  }

  void enter() {
    if (row_.from == State::idle) return;
    if (row_.given == Given::update_ready) {
      const auto opened = run_install_flow();
      ASSERT_TRUE(opened) << opened.error();
      EXPECT_EQ(update_status_now(), update_status::kInstalling);
    } else {
      testing::close_window("main");
    }
    ASSERT_TRUE(wait_until([] { return attempt_now().state == State::requested; }));
    const std::uint64_t epoch = attempt_now().epoch;
    ASSERT_TRUE(wait_until([&] { return heard() == json::array{event(kBeforeCloseEvent, before_close_notice(epoch, true))}; }));
    entered_ = std::chrono::steady_clock::now();
    // A confirmed close ends the program; here the test stands in for that confirmation.
    if (row_.from == State::confirmed) with_store([](WorkspaceStore& store) { store.closing = true; });
  }

  // The reply of a command trigger or the install flow's result as a reply; none for a hook.
  std::optional<json::value> trigger(const Attempt& before) {
    const std::uint64_t current = before.state == State::idle ? before.generation : before.epoch;
    switch (row_.trigger) {
      case Trigger::close_window: testing::close_window("main"); return std::nullopt;
      case Trigger::quit_item: testing::choose_quit_item("main"); return std::nullopt;
      case Trigger::install_flow: {
        const auto flow = run_install_flow();
        if (flow) return json::object{{"kind", "value"}, {"value", nullptr}};
        return json::object{{"kind", "error"}, {"error", flow.error()}};
      }
      case Trigger::ready_current: return call("close_ready", {{"epoch", current}});
      case Trigger::ready_earlier: return call("close_ready", {{"epoch", current - 1}});
      case Trigger::ready_never_issued: return call("close_ready", {{"epoch", before.generation + 1000}});
      case Trigger::failed_current: return call("close_failed", {{"epoch", current}});
      case Trigger::failed_never_issued: return call("close_failed", {{"epoch", before.generation + 1000}});
      case Trigger::deadline: std::this_thread::sleep_until(entered_ + kDeadline + 1s); return std::nullopt;
    }
    return std::nullopt;
  }

  json::value expected_answer() const {
    if (row_.sentence) return json::object{{"kind", "error"}, {"error", *row_.sentence}};
    return json::object{{"kind", "value"}, {"value", nullptr}};
  }

  void check_after(const Attempt& before) {
    EXPECT_TRUE(wait_until([&] { return attempt_now().state == row_.to; }, 5s))
        << "state " << name_of(attempt_now().state) << ", not " << name_of(row_.to);
    // A flow a hook started and dropped has had its time to send anything.
    std::this_thread::sleep_for(250ms);
    const Attempt after = attempt_now();
    const std::uint64_t opened = before.state == State::idle ? before.generation + 1 : before.epoch;
    json::array expected;
    if (row_.heard == Heard::before_close) expected.push_back(event(kBeforeCloseEvent, before_close_notice(opened, true)));
    if (row_.heard == Heard::close_aborted) expected.push_back(event(kCloseAbortedEvent, nullptr));
    EXPECT_EQ(heard(), expected);

    if (row_.to == State::idle) {
      EXPECT_EQ(marks_now(), Marks{}) << "the services left closing mode";
    } else {
      EXPECT_EQ(after.epoch, opened);
      EXPECT_EQ(marks_now(), (Marks{opened, opened}));
    }
    if (row_.given == Given::update_ready) {
      EXPECT_EQ(update_status_now(), update_status::kError) << "the update state shows the failure";
    }
    EXPECT_TRUE(testing::on_main([] { return gui_app().has_window("main"); })) << "the window stays";
  }

  void clean_up() {
    slot_.reset();
    with_store([](WorkspaceStore& store) { store.operation_active = false; });
    if (row_.given == Given::workspace_write_in_flight) --*backend().pending_workspace_writes;
    if (row_.given == Given::update_ready) set_update_ready(false);
    const Attempt left = attempt_now();
    if (left.state == State::requested) {
      EXPECT_EQ(call("close_failed", {{"epoch", left.epoch}}).at("kind"), "value");
    } else if (left.state == State::confirmed) {
      bool aborted = false;
      with_store([&](WorkspaceStore& store) { aborted = abort_close(store, left.epoch); });
      EXPECT_TRUE(aborted);
      abort_window_close(gui_app(), left.epoch);
    }
    EXPECT_TRUE(wait_until([] { return attempt_now().state == State::idle && marks_now() == Marks{}; }));
  }

  const Row& row_;
  std::optional<GenerationSlot> slot_;
  std::chrono::steady_clock::time_point entered_{};
};

TEST(CloseHandshake, EachStateMeetsEachTrigger) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(std::string(name_of(row.from)) + ": " + row.name);
    RowRun(row).run();
  }
}

// The page's reports that its close is still at work, one a second (a quarter of the deadline),
// until `until` or until `ended` says the attempt is over.
void report_progress(std::uint64_t epoch, std::chrono::steady_clock::time_point until,
                     const std::function<bool()>& ended = [] { return false; }) {
  while (!ended() && std::chrono::steady_clock::now() < until) {
    EXPECT_EQ(call("close_progress", {{"epoch", epoch}}), (json::object{{"kind", "value"}, {"value", nullptr}}));
    std::this_thread::sleep_for(1s);
  }
}

// A page that reports its close still at work keeps the attempt open past the deadline, as long
// as the reports come, but not past the ceiling; a report of another attempt changes nothing. A
// page that reports nothing meets the deadline (the table's row).
TEST(CloseHandshake, ProgressReportsHoldTheDeadlineOffUntilTheCeiling) {
  ASSERT_EQ(attempt_now().state, State::idle);
  forget_heard();
  testing::close_window("main");
  ASSERT_TRUE(wait_until([] { return attempt_now().state == State::requested; }));
  const auto opened = std::chrono::steady_clock::now();
  const std::uint64_t epoch = attempt_now().epoch;
  ASSERT_TRUE(wait_until([&] { return heard() == json::array{event(kBeforeCloseEvent, before_close_notice(epoch, true))}; }));
  forget_heard();
  const json::value answered = json::object{{"kind", "value"}, {"value", nullptr}};
  EXPECT_EQ(call("close_progress", {{"epoch", epoch - 1}}), answered) << "a stale report is ignored";
  EXPECT_EQ(call("close_progress", {{"epoch", epoch + 1000}}), answered);

  report_progress(epoch, opened + kDeadline + 2s);
  EXPECT_EQ(attempt_now().state, State::requested) << "past the deadline while the page reports";
  EXPECT_EQ(heard(), json::array{});

  report_progress(epoch, opened + kCeiling + 30s, [] { return attempt_now().state != State::requested; });
  EXPECT_EQ(attempt_now().state, State::idle) << "the ceiling ends the attempt";
  EXPECT_GE(std::chrono::steady_clock::now() - opened, kCeiling);
  EXPECT_TRUE(wait_until([] { return heard() == json::array{event(kCloseAbortedEvent, nullptr)}; }));
  EXPECT_TRUE(wait_until([] { return marks_now() == Marks{}; })) << "the services left closing mode";
}

TEST(CloseHandshake, ArgumentsAreCheckedBeforeAnything) {
  EXPECT_EQ(call("close_ready", {}).at("kind"), "error");
  EXPECT_EQ(call("close_ready", {{"epoch", "1"}}).at("kind"), "error");
  EXPECT_EQ(call("close_failed", {{"epoch", -1}}).at("kind"), "error");
  EXPECT_EQ(call("close_progress", {{"epoch", "1"}}).at("kind"), "error");
  EXPECT_EQ(attempt_now().state, State::idle);
}

// The user's hand in the save panels of this program.
const std::shared_ptr<fakes::ScriptedDialogs>& hand() {
  static const auto instance = std::make_shared<fakes::ScriptedDialogs>();
  return instance;
}

// The PDF exports' temporary directories; `main` gives this program a temporary folder of its own.
std::vector<std::string> pdf_temporaries() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path())) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("penwise-pdf-")) names.push_back(name);
  }
  return names;
}

// A close request while a PDF export runs cancels it, whether the silent print job is still
// writing the PDF or the save panel is open: the export answers that the file operation was
// cancelled, and nothing is left behind, neither a file at the chosen place nor a temporary
// directory.
TEST(CloseHandshake, ACloseRequestDuringAPdfExportWritesNothingAndLeavesNoTemporaryDirectory) {
  const json::value cancelled = json::object{{"kind", "error"}, {"error", kFileOperationCanceled}};
  const std::filesystem::path target = std::filesystem::temp_directory_path() / "Rapor.pdf";
  for (const bool printing : {true, false}) {
    SCOPED_TRACE(printing ? "while the PDF is written" : "while the save panel is open");
    ASSERT_EQ(attempt_now().state, State::idle);
    const std::size_t panels = hand()->shown().size();
    if (!printing) hand()->hold();
    auto exporting = std::async(std::launch::async, [&] {
      return call("output_print_document",
                  {{"html", testing::print_page(printing ? 20'000 : 1)}, {"suggestedName", "Rapor"}});
    });
    if (printing) {
      // The call carries the page of 20,000 lines: work that a busy machine stretches in time.
      ASSERT_TRUE(testing::wait_for_work("the export's temporary directory", [] { return !pdf_temporaries().empty(); },
                                         getpid(), 60s));
    } else {
      ASSERT_TRUE(wait_until([] { return hand()->holding(); }, 60s));
      EXPECT_EQ(pdf_temporaries().size(), 1u);
    }
    testing::close_window("main");
    ASSERT_TRUE(wait_until([] { return attempt_now().state == State::requested; }));
    if (!printing) hand()->answer_held({false, target.string()});

    EXPECT_EQ(exporting.get(), cancelled);
    EXPECT_EQ(hand()->shown().size(), panels + (printing ? 0 : 1));
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_EQ(pdf_temporaries(), std::vector<std::string>{});
    EXPECT_EQ(call("close_failed", {{"epoch", attempt_now().epoch}}).at("kind"), "value");
    EXPECT_TRUE(wait_until([] { return attempt_now().state == State::idle; }));
  }
}

// Last: the quit item is held back until the page answers; its close_ready, which a page still
// reporting progress sends past the deadline, ends the program, and the exit that follows passes.
TEST(CloseHandshake, CloseReadyAfterTheQuitItemEndsTheProgram) {
  forget_heard();
  const std::uint64_t epoch = attempt_now().generation + 1;
  testing::choose_quit_item("main");
  const auto opened = std::chrono::steady_clock::now();
  ASSERT_TRUE(wait_until([&] { return heard() == json::array{event(kBeforeCloseEvent, before_close_notice(epoch, true))}; }));
  report_progress(epoch, opened + kDeadline + 1s);
  EXPECT_EQ(attempt_now().state, State::requested);
  EXPECT_TRUE(testing::on_main([] { return gui_app().has_window("main"); }));
  // Sent without waiting for the reply: the program may end before it arrives.
  testing::post_command("main", "close_ready", {{"epoch", epoch}});
  const bool allowed = wait_until([] { return backend().close_allowed->load(); });
  EXPECT_TRUE(allowed);
  // Otherwise the exit after the tests would be held back for good.
  if (!allowed) backend().close_allowed->store(true);
}

// The program's own setup with shorter close timings, and the close hooks.
void add_to_program(shell::AppBuilder& builder, const AppContext& context) {
  builder
      .setup([&context](shell::App& app) {
        return setup_app(app, context, CloseTimings{.deadline = kDeadline, .ceiling = kCeiling, .ready_wait = kReadyWait});
      })
      .plugin(std::make_shared<shell::DialogPlugin>(hand()))
      .on_window_event(on_window_event)
      .on_run_event(on_run_event);
}

bool windows_ready() {
  if (!testing::views_loaded({"main"})) return false;
  auto page = testing::js("main", "return document.documentElement.dataset.listening ?? null;");
  return page && *page == "\"true\"";
}

}  // namespace
}  // namespace penwise

int main(int argc, char** argv) {
  // A temporary folder of this program's own, where the PDF exports' directories are looked for.
  const penwise::fakes::TempDir temporary;
  ::setenv("TMPDIR", temporary.path().c_str(), 1);
  return penwise::testing::run_program_gui_tests(
      argc, argv, {"close-gui", penwise::testing::test_page_assets_serving("close-listener.html"), penwise::add_to_program, penwise::windows_ready});
}
