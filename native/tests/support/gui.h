#pragma once

// A GUI test program: one application runs the GTK loop on the main thread while the tests run
// on a second thread and reach windows and pages through the main thread.

#include "shell/app.h"
#include "shell/result.h"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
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

// Runs the loop of `app` on this thread and every test on a second one, once `ready` holds (it is
// asked for 30 s); then asks the application to exit. Answers the test status.
int run_tests_beside(shell::App& app, std::function<bool()> ready);

}  // namespace penwise::testing
