#pragma once

// The application's inner state, shared by app.cpp and window.cpp. Main thread only, except
// where a member says otherwise.

#include "shell/app.h"
#include "shell/input_order.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>

namespace penwise::shell {

struct WindowState {
  App::Impl* impl = nullptr;
  std::string label;
  std::string url;  // the page the window was built with
  GtkWidget* window = nullptr;
  GtkWidget* box = nullptr;
  GtkWidget* menubar = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  NavigationHook on_navigation;
  NewWindowHook on_new_window;
  // Event name -> listener ids the page registered through `kListenCommand`.
  std::map<std::string, std::set<std::uint64_t>, std::less<>> listeners;
  // Large arguments this window's page sent, for its next calls to name instead of sending again.
  KeptArguments kept;
  // Texts this window's page posted ahead of its next call.
  StagedTexts staged;
  // Pointer input from the display held behind the keys on their way to the page.
  InputHold hold;
};

struct PendingEvent {
  std::string label;
  std::string event;
  std::string payload;  // JSON text
};

struct App::Impl : std::enable_shared_from_this<App::Impl> {
  App* app = nullptr;
  std::string identifier;
  std::span<const EmbeddedAsset> assets;
  std::string policy;  // with the scripts' hashes
  std::vector<Grant> grants;
  InvokeHandler invoke;
  SetupHook setup;
  WindowEventHook window_hook;
  RunEventHook run_hook;
  MenuEventHook menu_hook;
  std::optional<Menu> menu;
  bool automation = false;  // every view is controlled by automation (test builds)

  std::shared_ptr<GlibMainThread> main = std::make_shared<GlibMainThread>();
  WebKitWebContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::map<std::string, std::unique_ptr<WindowState>, std::less<>> windows;

  // Any thread: events wait here until the main thread sends them, in the order emitted.
  std::mutex events_mutex;
  std::vector<PendingEvent> pending_events;
  bool flush_scheduled = false;

  // Input marks asked for, in order, each sent once the display's events before it are handled.
  struct InputMarkRequest {
    std::string label;
    char32_t mark;
    std::function<void(bool)> sent;
  };
  std::deque<InputMarkRequest> input_mark_requests;

  bool exiting = false;
  bool restarting = false;
  std::string restart_executable;
  int exit_status = 0;
  // Any thread: the first termination signal received, 0 before one.
  std::atomic<int> ending_signal = 0;
  std::vector<guint> signal_sources;
  // While the loop runs, the display's events come to `route_display_event` and every key press GTK
  // hands a widget is watched for the pointer mark.
  guint key_press_signal = 0;
  gulong key_press_hook = 0;
  bool sending_pointer_mark = false;

  // Declared last so that it stops first: no task outlives what it may touch.
  std::unique_ptr<base::Runtime> runtime = std::make_unique<base::Runtime>();

  ~Impl();

  // Posts `job` to the main thread; it runs only while the application still exists.
  void post(std::function<void(Impl&)> job);

  void start();
  void request_exit(std::optional<int> code);
  void termination_signal(int signal);
  void shut_down(int status);
  void flush_events();
  // Runs `step` for window `label` from the loop at `priority`, after `delay` or else once idle,
  // while the application exists; answers the source's id.
  guint schedule(void (Impl::*step)(const std::string&), const std::string& label, gint priority,
                 std::optional<std::chrono::milliseconds> delay = std::nullopt);
  // Once the display's pending events have been handled: the input mark to the window's view,
  // behind the input the window holds.
  void mark_input(const std::string& label, char32_t mark, std::function<void(bool)> sent);
  void send_input_mark(const std::string& label);
  // False where the view cannot take it.
  bool hand_input_mark(WindowState& window, char32_t mark);

  // input_order.cpp
  void take_display_input();
  void leave_display_input();
  void watch_page_answering(WindowState& window);
  WindowState* window_of(GdkWindow* surface) const;
  void route_display_event(GdkEvent* event);
  void route_window_event(WindowState& window, GdkEvent* event);
  // Sends a pointer mark and holds the window's input until it comes back; false where the press
  // cannot reach the page.
  bool begin_hold(WindowState& window);
  void pointer_mark_came(const GdkEventKey& key);
  // Runs `request`, which asks something of the page, at once, or, while input is held, once the
  // held input has reached the page.
  void after_held_input(WindowState& window, std::function<void()> request);
  // The page stopped or went on answering its input.
  void page_answering_changed(WindowState& window);
  void page_input_lost(WindowState& window);
  void release_held_input(WindowState& window, std::uint64_t keys_taken);
  void replay_held_input(const std::string& label);
  // Holds the window's input until the page has handled the pointer event delivered last.
  void await_pointer_taken(WindowState& window);

  bool fire_window_event(const std::string& label, WindowEvent::Kind kind);
  void fire_run_event(RunEvent& event);
  void fire_menu_event(const std::string& id);

  void handle_call(WindowState& window, JSCValue* message, WebKitScriptMessageReply* reply);
  void window_destroyed(const std::string& label);
  GtkWidget* build_menubar(WindowState& window);
  // Replaces the window's menu bar by one built from `menu` (or none).
  void install_menubar(WindowState& window);
  WindowState* find_window(std::string_view label) const;
};

// Reports an exception that escaped a hook, which must not cross GTK's C frames.
void report_hook_failure(std::string_view hook) noexcept;

}  // namespace penwise::shell
