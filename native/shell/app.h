#pragma once

// The desktop shell: an application of web-view windows over GTK 3 and WebKitGTK. The builder
// takes the page's assets and policy, the command grants, the plug-ins and the program's hooks;
// the application runs the GTK loop on the main thread, serves the page under penwise://localhost/,
// hands every granted call from a page to one dispatch callback, sends events to pages, and holds
// close and exit requests back when the hooks say so. A click reaches a page only after the keys
// typed before it (see shell/input_order.h).
//
// Threads: `run`, the hooks, the dispatch, menus and windows live on the main thread (the one
// that calls `run`). `manage`, `state`, `plugin`, `emit_to`, `mark_input`, `exit`, `restart`, `end_now`,
// `ending_by_signal`, `runtime` and `main_thread` may be used from any thread.
//
// SIGTERM, SIGHUP and SIGINT (a session's logout, `kill`, a terminal's Ctrl+C) ask the
// application to exit as the quit item does; a second one ends it at once.

#include "base/result.h"
#include "base/runtime.h"
#include "shell/embedded_assets.h"
#include "shell/ipc.h"
#include "shell/main_thread.h"
#include "shell/menu.h"
#include "shell/plugin.h"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace penwise::shell {

class App;

class RunEvent {
 public:
  enum class Kind {
    ready,           // setup has run; the loop is ready
    exit_requested,  // the quit item, a termination signal, the last window gone, or `exit`
    exit,            // the loop has ended; clean-up follows
  };

  Kind kind() const { return kind_; }
  // For an exit request made by `exit`: its status. None for the quit item and the last window.
  std::optional<int> exit_code() const { return code_; }
  // Holds an exit request back: the application keeps running.
  void prevent_exit() { prevented_ = true; }

 private:
  friend class App;
  RunEvent(Kind kind, std::optional<int> code) : kind_(kind), code_(code) {}
  Kind kind_;
  std::optional<int> code_;
  bool prevented_ = false;
};

class WindowEvent {
 public:
  enum class Kind {
    close_requested,  // the window manager, the close item or the page asks the window to close
    destroyed,        // the window is gone
    page_lost,        // the page's process ended (a crash, or the system's memory limit): the window
                      // shows its last frame and nothing answers in it
  };

  const std::string& label() const { return label_; }
  Kind kind() const { return kind_; }
  // Holds a close request back: the window stays open.
  void prevent_close() { prevented_ = true; }

 private:
  friend class App;
  WindowEvent(std::string label, Kind kind) : label_(std::move(label)), kind_(kind) {}
  std::string label_;
  Kind kind_;
  bool prevented_ = false;
};

// Takes over a call and answers it (now or later, through its responder) and returns true, or
// returns false for a command it does not know; the shell then answers `not_found_error`.
using InvokeHandler = std::function<bool(App&, Invocation&)>;
using SetupHook = std::function<Result<void>(App&)>;
using WindowEventHook = std::function<void(App&, WindowEvent&)>;
using RunEventHook = std::function<void(App&, RunEvent&)>;
using MenuEventHook = std::function<void(App&, const std::string& id)>;
// True lets a navigation of the window to `url` proceed; false cancels it quietly.
using NavigationHook = std::function<bool(const std::string& url)>;
// Hears of every request of a page to open a new window; the shell refuses them all.
using NewWindowHook = std::function<void(const std::string& url)>;

class AppBuilder {
 public:
  AppBuilder();
  ~AppBuilder();
  AppBuilder(AppBuilder&&) noexcept;
  AppBuilder& operator=(AppBuilder&&) noexcept;

  // Names WebKit's website data and cache directories below the user's XDG data and cache
  // directories. Required.
  AppBuilder& identifier(std::string identifier);
  // The page's assets; the table must outlive the application.
  AppBuilder& assets(std::span<const EmbeddedAsset> assets);
  // The Content-Security-Policy of HTML answers; its script-src gains the scripts' hashes.
  AppBuilder& content_security_policy(std::string policy);
  AppBuilder& grants(std::vector<Grant> grants);
  AppBuilder& plugin(std::shared_ptr<Plugin> plugin);
  // One entry per plug-in name, handed to that plug-in when it is initialised.
  AppBuilder& plugin_config(boost::json::object config);
  AppBuilder& invoke_handler(InvokeHandler handler);
  // Runs once on the main thread when the loop is ready, before the ready event reaches the run
  // hook. A failure prints "Failed to setup app: " and the sentence and ends the process with 101.
  AppBuilder& setup(SetupHook setup);
  AppBuilder& on_window_event(WindowEventHook hook);
  AppBuilder& on_run_event(RunEventHook hook);
  // For test builds driven by WebKitWebDriver: automation is allowed on the web context and the
  // view of every window is created as controlled by automation.
  AppBuilder& controlled_by_automation();

  // Starts GTK (without reading the command line), the web context and the runtime, and
  // initialises the plug-ins in the order they were added. Main thread.
  Result<std::unique_ptr<App>> build();

 private:
  friend class App;
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

class WindowBuilder {
 public:
  // `url` is normally `app_url("index.html")`.
  WindowBuilder(std::string label, std::string url);

  WindowBuilder& title(std::string title);
  // Size of the web view; the window grows by its menu bar.
  WindowBuilder& inner_size(double width, double height);
  WindowBuilder& min_inner_size(double width, double height);
  // Without a hook, only addresses of the program's own assets may be shown.
  WindowBuilder& on_navigation(NavigationHook hook);
  WindowBuilder& on_new_window(NewWindowHook hook);
  // For test builds driven by WebKitWebDriver: the view is created as controlled by automation.
  WindowBuilder& controlled_by_automation();

  // Creates, shows and loads the window. Main thread. Fails when the label is taken.
  Result<void> build(App& app) const;

 private:
  friend class App;
  std::string label_;
  std::string url_;
  std::string title_;
  double width_ = 800;
  double height_ = 600;
  std::optional<std::pair<double, double>> min_size_;
  NavigationHook on_navigation_;
  NewWindowHook on_new_window_;
  bool automation_ = false;
};

class App {
 public:
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Runs the loop until the application exits and returns the exit status, after the windows
  // are gone. After `restart` it starts the program anew instead and does not return. Once.
  int run();

  // State registry, one value per type. `manage` keeps the first value of a type and answers
  // false for any later one; `state` answers null for a type never managed.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(states_mutex_);
    return states_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
  }
  template <class T>
  std::shared_ptr<T> state() const {
    std::lock_guard lock(states_mutex_);
    auto found = states_.find(std::type_index(typeid(T)));
    if (found == states_.end()) return nullptr;
    return std::static_pointer_cast<T>(found->second);
  }

  template <class T>
  std::shared_ptr<T> plugin() const {
    for (const auto& plugin : plugins_) {
      if (auto typed = std::dynamic_pointer_cast<T>(plugin)) return typed;
    }
    return nullptr;
  }

  // Sends `event` with `payload` to the page of window `label`, after every event emitted
  // before it. Dropped when the window does not exist, its page does not listen to `event`, or
  // the name is not a valid event name.
  void emit_to(std::string_view label, std::string_view event, const boost::json::value& payload);
  // Hands the page of window `label` a key press of its own behind every key the window has
  // received so far, those the display has not yet delivered included: the character `mark` with
  // Control, Alt and Shift. The page sees it as a keydown whose key is `mark` once it has handled
  // every key before it. `sent`, if given, then learns on the main thread whether the mark is on
  // its way (false when the window does not exist or its view is not realized).
  void mark_input(std::string_view label, char32_t mark, std::function<void(bool sent)> sent = {});

  // Asks the application to exit with `status`; the run hook may hold the request back.
  void exit(int status);
  // Ends the loop without asking the run hook, closes the windows and starts `executable` in
  // place of this process, with this process's arguments and only its standard streams.
  void restart(std::string executable);
  // True once a termination signal has asked the application to exit.
  bool ending_by_signal() const;
  // After a termination signal: ends the loop at once without asking the run hook, with the
  // status of an end by that signal (128 and its number).
  void end_now();

  base::Runtime& runtime();
  MainThread& main_thread();

  // Main thread only.
  Result<void> set_menu(Menu menu);
  void on_menu_event(MenuEventHook hook);
  bool has_window(std::string_view label) const;
  // The address of the page the window shows now; nothing when there is no such window.
  std::optional<std::string> window_url(std::string_view label) const;
  GtkWindow* native_window(std::string_view label) const;
  WebKitWebView* native_view(std::string_view label) const;
  // Loads the window's page again from the address it was built with, in place of one that was lost.
  void reload_page(std::string_view label);
  // Puts `text` in the window in place of its page, which is not loaded again.
  void replace_page_with_text(std::string_view label, std::string_view text);
  WebKitWebContext* web_context() const;

  struct Impl;

 private:
  friend class AppBuilder;
  friend class WindowBuilder;
  App();

  std::shared_ptr<Impl> impl_;
  std::vector<std::shared_ptr<Plugin>> plugins_;
  mutable std::mutex states_mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

// The managed state of type T as a command takes it, with its arguments: the shell's refusal
// `kMissingState` when none was registered.
template <class T>
Result<std::shared_ptr<T>> managed_state(const App& app) {
  auto state = app.state<T>();
  if (!state) return fail(kMissingState);
  return state;
}

}  // namespace penwise::shell
