#pragma once

// A GUI test program: one application runs the GTK loop on the main thread while the tests run
// on a second thread and reach windows and pages through the main thread.

#include "app/app_context.h"
#include "base/result.h"
#include "shell/app.h"
#include "shell/embedded_assets.h"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

namespace penwise::testing {

// The application the helpers below talk to; set by `run_tests_beside`.
shell::App& gui_app();

// Runs `f` on the main thread and waits for its result.
template <class F>
auto on_main(F f) -> std::invoke_result_t<F&> {
  using R = std::invoke_result_t<F&>;
  auto done = std::make_shared<std::promise<R>>();
  auto future = done->get_future();
  gui_app().main_thread().post([done, f = std::move(f)]() mutable {
    if constexpr (std::is_void_v<R>) {
      f();
      done->set_value();
    } else {
      done->set_value(f());
    }
  });
  if (future.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    throw std::runtime_error("main thread did not answer");
  }
  return future.get();
}

// Runs `body` as an async function in the page of window `label`: its value as JSON text, or the
// message it was rejected with, or "script did not answer" after 30 seconds.
Result<std::string> js(const std::string& label, const std::string& body);
boost::json::value js_value(const std::string& label, const std::string& body);

// A raw command call from the page of window `label` through the shell's message handler: the
// reply as the shell sent it, {"kind":"value","value":…} or {"kind":"error","error":…}.
boost::json::value call_command(const std::string& label, const std::string& command,
                                const boost::json::object& args = {});

// The same call without waiting for its reply: for a call that may end the program first.
void post_command(const std::string& label, const std::string& command, const boost::json::object& args = {});

// Asks window `label` to close, as its close button does.
void close_window(const std::string& label);

// Activates the standard quit item of window `label`'s menu bar, as a click on it does.
void choose_quit_item(const std::string& label);

// True once window `label` shows `address` and has finished loading it. Asks the page nothing: a
// script sent while a navigation moves the view to another web process may never be answered.
bool has_loaded(const std::string& label, const std::string& address);

// True once the views of these windows have finished loading. A script evaluated in a page that
// is about to be replaced is never answered, so readiness checks ask this before any script.
bool views_loaded(const std::vector<std::string>& labels);

template <class F>
bool wait_until(F condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

// Runs the loop of `app` on this thread and `body` on a second one, once `ready` holds (it is asked
// for 30 s); then asks the application to exit. Answers the body's status, or when that is 0 the
// application's exit status.
int run_beside(shell::App& app, std::function<bool()> ready, std::function<int()> body);

// `run_beside` with every test as the body.
int run_tests_beside(shell::App& app, std::function<bool()> ready);

// Points XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_CACHE_HOME below a new temporary folder, so that
// the program's profile and WebKit's data belong to this test run alone; removes it at the end.
class PrivateXdgDirs {
 public:
  explicit PrivateXdgDirs(std::string_view name);
  ~PrivateXdgDirs();
  PrivateXdgDirs(const PrivateXdgDirs&) = delete;
  PrivateXdgDirs& operator=(const PrivateXdgDirs&) = delete;

  const std::filesystem::path& root() const { return root_; }

 private:
  std::filesystem::path root_;
};

// The program's application over `pages` as a back-end window test needs it: the context's
// identifier, policy and grants, and the real command table. The test adds its plug-ins, setup and
// hooks.
shell::AppBuilder program_builder(const AppContext& context, std::span<const shell::EmbeddedAsset> pages);

// Builds the application and runs the tests beside it; a build that fails answers 1 with its
// sentence on standard error.
int build_and_run_tests(shell::AppBuilder builder, std::function<bool()> ready);

// True once the views of these windows have loaded and their documents are complete.
bool pages_complete(const std::vector<std::string>& labels);

// A GUI test program of the back end: the name of its private XDG directories, the pages it serves
// as the program's, what it adds to the program's application (plug-ins, setup, hooks) given the
// program's context, and when its windows are ready for the first test.
struct ProgramGuiTests {
  std::string_view name;
  std::span<const shell::EmbeddedAsset> pages;
  std::function<void(shell::AppBuilder&, const AppContext&)> configure;
  std::function<bool()> ready;
};

// The start-up such programs share: reads the test flags (listing the tests opens no window),
// makes the XDG directories private to the run, builds the program's context once, and runs every
// test beside the application. Answers the exit status.
int run_program_gui_tests(int argc, char** argv, const ProgramGuiTests& program);

}  // namespace penwise::testing
