/*
 * Runs a desktop application whose windows are WebKit views showing pages from an embedded asset
 * table. AppBuilder collects settings and hooks, build() turns them into an App with its web
 * context and plugins, and run() drives the GLib main loop until shut_down quits it. Calls from a
 * page are parsed, checked against the grants and passed to the invoke handler, while events
 * travel back to the page in batches. Window state belongs to the main thread; other threads reach
 * it through Impl::post, which drops jobs once the App is gone.
 */
#include "shell/app.h"

#include "shell/app_impl.h"
#include "shell/assets.h"

#include <boost/json/serialize.hpp>
#include <boost/json/string.hpp>
#include <glib-unix.h>
#include <libsoup/soup.h>

#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string_view>
#include <vector>

namespace penwise::shell {

// The precision argument is needed because a string_view has no terminating NUL. The hook wrappers
// below call this from their catch blocks, so that no exception travels into GLib's C code.
void report_hook_failure(std::string_view hook) noexcept {
  std::fprintf(stderr, "Penwise: %.*s beklenmedik biçimde sona erdi.\n", static_cast<int>(hook.size()), hook.data());
}

// ---------------------------------------------------------------------------------------------
// Builder

struct AppBuilder::Parts {
  // build() moves the grants, hooks and plugins out of here, so one builder is meant for one
  // build.
  std::string identifier;
  // A view, not a copy: the asset table must outlive the App, which keeps the same span.
  std::span<const EmbeddedAsset> assets;
  std::string policy;
  std::vector<Grant> grants;
  std::vector<std::shared_ptr<Plugin>> plugins;
  // Keyed by plugin name; build() hands each plugin its own entry, or null when there is none.
  boost::json::object plugin_config;
  InvokeHandler invoke;
  SetupHook setup;
  WindowEventHook window_hook;
  RunEventHook run_hook;
  bool automation = false;
};

// The special members are defined here because Parts is complete only in this file, and unique_ptr
// needs the full type to delete it.
AppBuilder::AppBuilder() : parts_(std::make_unique<Parts>()) {}
AppBuilder::~AppBuilder() = default;
AppBuilder::AppBuilder(AppBuilder&&) noexcept = default;
AppBuilder& AppBuilder::operator=(AppBuilder&&) noexcept = default;

AppBuilder& AppBuilder::identifier(std::string identifier) {
  parts_->identifier = std::move(identifier);
  return *this;
}
AppBuilder& AppBuilder::assets(std::span<const EmbeddedAsset> assets) {
  parts_->assets = assets;
  return *this;
}
AppBuilder& AppBuilder::content_security_policy(std::string policy) {
  parts_->policy = std::move(policy);
  return *this;
}
AppBuilder& AppBuilder::grants(std::vector<Grant> grants) {
  parts_->grants = std::move(grants);
  return *this;
}
// Unlike the other setters, which replace the earlier value, this one appends. Plugins are
// initialised in the order they were added.
AppBuilder& AppBuilder::plugin(std::shared_ptr<Plugin> plugin) {
  parts_->plugins.push_back(std::move(plugin));
  return *this;
}
AppBuilder& AppBuilder::plugin_config(boost::json::object config) {
  parts_->plugin_config = std::move(config);
  return *this;
}
AppBuilder& AppBuilder::invoke_handler(InvokeHandler handler) {
  parts_->invoke = std::move(handler);
  return *this;
}
AppBuilder& AppBuilder::setup(SetupHook setup) {
  parts_->setup = std::move(setup);
  return *this;
}
AppBuilder& AppBuilder::on_window_event(WindowEventHook hook) {
  parts_->window_hook = std::move(hook);
  return *this;
}
AppBuilder& AppBuilder::on_run_event(RunEventHook hook) {
  parts_->run_hook = std::move(hook);
  return *this;
}
AppBuilder& AppBuilder::controlled_by_automation() {
  parts_->automation = true;
  return *this;
}

namespace {

// Answers a request under the asset scheme from the embedded table.
void serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  // The data pointer is the Impl itself, registered in build() without a reference of its own.
  auto* impl = static_cast<App::Impl*>(data);
  // Every failure gives the page the same "not found" error, whether the address, the host, the
  // asset or its decompression was at fault.
  const auto refuse = [request] {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Sayfa dosyası bulunamadı.");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  };
  // The ENCODED flag leaves percent escapes in the path as they are, so resolve_asset gets the
  // path undecoded. An address that does not parse gives null and ends in the refusal.
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
  const bool our_host = uri && g_uri_get_host(uri) && std::string_view(g_uri_get_host(uri)) == kAssetHost;
  // Copied into a string because the GUri that owns the path is released on the next line.
  const std::string path = uri ? g_uri_get_path(uri) : "";
  if (uri) g_uri_unref(uri);
  const EmbeddedAsset* asset = our_host ? resolve_asset(impl->assets, path) : nullptr;
  std::optional<std::string> bytes = asset ? decompress_asset(*asset) : std::nullopt;
  if (!bytes) {
    refuse();
    return;
  }
  // Taken from the name of the asset found, not from the requested path, which may differ from it.
  const std::string type = media_type(asset->name);
  // Read before the next line moves the bytes away.
  const auto size = static_cast<gint64>(bytes->size());
  // The text moves to the heap and belongs to the GBytes, which deletes it with its last
  // reference. The stream can thus go on reading after this function returns, without a second
  // copy of the asset.
  auto* owned = new std::string(std::move(*bytes));
  GBytes* body = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                            [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  g_bytes_unref(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  // One header set: setting the headers replaces a content type given separately.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  // The policy goes out with HTML documents, and an empty one sends no header.
  if (type.starts_with("text/html") && !impl->policy.empty()) {
    soup_message_headers_append(headers, "Content-Security-Policy", impl->policy.c_str());
  }
  // The response takes ownership of the headers, so they are not released here.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

// A download never starts: the page has nothing to download.
void cancel_download(WebKitWebContext*, WebKitDownload* download, gpointer) { webkit_download_cancel(download); }

}  // namespace

// Any failure after the App exists returns through its destructor, which shuts down the runtime
// and whatever has been set up so far.
Result<std::unique_ptr<App>> AppBuilder::build() {
  Parts& parts = *parts_;
  if (parts.identifier.empty()) return fail("Uygulama kimliği verilmedi.");
  // Set before GTK starts, because GTK derives the name its windows carry on the desktop from the
  // program name.
  g_set_prgname(parts.identifier.c_str());
  // The checking variant returns FALSE without a display, where gtk_init would end the process.
  if (!gtk_init_check(nullptr, nullptr)) return fail("GTK başlatılamadı: görüntü sunucusuna bağlanılamadı.");

  std::unique_ptr<App> app(new App());
  App::Impl& impl = *app->impl_;
  // A non-null app also marks the application as alive: posted and scheduled jobs test it before
  // they run.
  impl.app = app.get();
  impl.identifier = parts.identifier;
  impl.assets = parts.assets;
  impl.policy = page_policy(parts.policy, parts.assets);
  impl.grants = std::move(parts.grants);
  impl.invoke = std::move(parts.invoke);
  impl.setup = std::move(parts.setup);
  impl.window_hook = std::move(parts.window_hook);
  impl.run_hook = std::move(parts.run_hook);
  impl.automation = parts.automation;

  // Both directories end in the identifier, so for "demo" and the usual XDG defaults they are
  // ~/.local/share/demo and ~/.cache/demo.
  gchar* data_dir = g_build_filename(g_get_user_data_dir(), parts.identifier.c_str(), nullptr);
  gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), parts.identifier.c_str(), nullptr);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_dir,
                                                                   "base-cache-directory", cache_dir, nullptr);
  g_free(data_dir);
  g_free(cache_dir);
  impl.context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // The scheme constant is copied into a std::string to get the NUL-terminated text that the C
  // function needs.
  webkit_web_context_register_uri_scheme(impl.context, std::string(kAssetScheme).c_str(), serve_asset, &impl, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl.context);
  // Marks the scheme as secure, so WebKit does not treat the page's own files as insecure content.
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAssetScheme).c_str());
  g_signal_connect(impl.context, "download-started", G_CALLBACK(cancel_download), nullptr);
  if (impl.automation) webkit_web_context_set_automation_allowed(impl.context, TRUE);

  // The first plugin that fails ends the build with its error. A plugin joins the App's list only
  // after it has initialised.
  for (auto& plugin : parts.plugins) {
    const boost::json::value* entry = parts.plugin_config.if_contains(plugin->name());
    if (auto ready = plugin->initialize(*app, entry); !ready) return ready.failure();
    app->plugins_.push_back(std::move(plugin));
  }
  return app;
}

// ---------------------------------------------------------------------------------------------
// Application

App::App() : impl_(std::make_shared<Impl>()) {}

// The order matters. Background work stops first, then the windows go while app is still set,
// because their destroy hooks receive *app. Clearing it last turns jobs still queued into no-ops.
App::~App() {
  impl_->runtime->shutdown();
  impl_->shut_down(impl_->exit_status);
  impl_->app = nullptr;
}

App::Impl::~Impl() {
  runtime->shutdown();
  if (loop) g_main_loop_unref(loop);
  if (context) g_object_unref(context);
}

// The weak pointer keeps a queued job from prolonging the life of the Impl. If the App is gone
// when the job's turn comes, it is dropped silently.
void App::Impl::post(std::function<void(Impl&)> job) {
  main->post([weak = weak_from_this(), job = std::move(job)] {
    if (auto self = weak.lock(); self && self->app) job(*self);
  });
}

base::Runtime& App::runtime() { return *impl_->runtime; }
MainThread& App::main_thread() { return *impl_->main; }
WebKitWebContext* App::web_context() const { return impl_->context; }

// The pointer is borrowed and dies with the window, so code that runs later keeps the label and
// looks the window up again.
WindowState* App::Impl::find_window(std::string_view label) const {
  auto found = windows.find(label);
  return found == windows.end() ? nullptr : found->second.get();
}

bool App::has_window(std::string_view label) const { return impl_->find_window(label) != nullptr; }

// Nothing means there is no such window; an empty string means the window exists but its view has
// no address yet.
std::optional<std::string> App::window_url(std::string_view label) const {
  WindowState* window = impl_->find_window(label);
  if (!window) return std::nullopt;
  const char* uri = webkit_web_view_get_uri(window->view);
  return std::string(uri ? uri : "");
}

GtkWindow* App::native_window(std::string_view label) const {
  WindowState* window = impl_->find_window(label);
  return window ? GTK_WINDOW(window->window) : nullptr;
}

WebKitWebView* App::native_view(std::string_view label) const {
  WindowState* window = impl_->find_window(label);
  return window ? window->view : nullptr;
}

// Loads the address kept in the window's state, not the one the view currently shows, so a page
// that has gone elsewhere comes back too.
void App::reload_page(std::string_view label) {
  WindowState* window = impl_->find_window(label);
  if (window) webkit_web_view_load_uri(window->view, window->url.c_str());
}

// The view is hidden, not destroyed, because the window's state still points to it and other
// methods go on using it.
void App::replace_page_with_text(std::string_view label, std::string_view text) {
  WindowState* window = impl_->find_window(label);
  if (!window) return;
  gtk_widget_hide(GTK_WIDGET(window->view));
  GtkWidget* sentence = gtk_label_new(std::string(text).c_str());
  gtk_label_set_line_wrap(GTK_LABEL(sentence), TRUE);
  gtk_label_set_justify(GTK_LABEL(sentence), GTK_JUSTIFY_CENTER);
  gtk_label_set_max_width_chars(GTK_LABEL(sentence), 60);
  gtk_box_pack_end(GTK_BOX(window->box), sentence, TRUE, TRUE, 0);
  gtk_widget_show(sentence);
}

namespace {

// GLib hands the callback nothing but the data pointer, so the signal number is baked in as a
// template argument. CONTINUE keeps the source alive for a second signal, which termination_signal
// treats differently.
template <int Signal>
gboolean on_termination_signal(gpointer impl) {
  static_cast<App::Impl*>(impl)->termination_signal(Signal);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int App::run() {
  impl_->loop = g_main_loop_new(nullptr, FALSE);
  // Posted, so that the setup hook runs inside the main loop and can count on it.
  impl_->post([](Impl& impl) { impl.start(); });
  // GLib delivers these from the main loop and not from inside a signal handler, so the callback
  // may run hooks and destroy windows.
  impl_->signal_sources = {g_unix_signal_add(SIGTERM, on_termination_signal<SIGTERM>, impl_.get()),
                           g_unix_signal_add(SIGHUP, on_termination_signal<SIGHUP>, impl_.get()),
                           g_unix_signal_add(SIGINT, on_termination_signal<SIGINT>, impl_.get())};
  impl_->take_display_input();
  g_main_loop_run(impl_->loop);
  impl_->leave_display_input();
  // The sources hold a plain pointer to the Impl and must not outlive this call.
  for (const guint source : impl_->signal_sources) g_source_remove(source);
  impl_->signal_sources.clear();

  // Fired after the loop has ended, for a plain exit and for a restart alike, before anything is
  // replaced.
  RunEvent exit(RunEvent::Kind::exit, std::nullopt);
  impl_->fire_run_event(exit);
  if (!impl_->restarting) return impl_->exit_status;

  // Restart: nothing of ours may run or stay open in the new program, which must be able to
  // take the profile locks again.
  impl_->runtime->shutdown();
  // The kernel gives the arguments as one text with a NUL after each, so the new program gets the
  // same ones as this process.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string cmdline{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<std::string> args;
  // For "app" NUL "-x" NUL, seven bytes, the first pass finds the NUL at 3 and stores "app", the
  // second starts at 4 and stores "-x", and start becomes 7, which ends the loop. An empty
  // argument is kept as an empty string, and a last piece without a NUL runs to the end.
  for (std::size_t start = 0; start < cmdline.size();) {
    const std::size_t end = cmdline.find('\0', start);
    args.push_back(cmdline.substr(start, end - start));
    start = end == std::string::npos ? cmdline.size() : end + 1;
  }
  // These point into the strings of args, which must not change or grow from here on. execv needs
  // the null pointer at the end.
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // A successful exec discards whatever is still in the stdio buffers.
  std::fflush(nullptr);
  // Marks descriptors from 3 upwards to close on exec instead of closing them now, so they stay
  // usable if execv fails. Standard input, output and error are passed on.
  syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
  // The path, not this process's own image: after an update that image is the old, replaced file.
  execv(impl_->restart_executable.c_str(), argv.data());
  // Reached only when execv has failed, since success never returns.
  std::fprintf(stderr, "Penwise yeniden başlatılamadı: %s\n", std::strerror(errno));
  return 1;
}

// Without a setup hook the default-made result stands and the ready event follows at once. A
// returned error and an exception end the same way: a line on stderr and exit status 101, with no
// ready event.
void App::Impl::start() {
  Result<void> ready;
  if (setup) {
    try {
      ready = setup(*app);
    } catch (const std::exception& error) {
      ready = fail(error.what());
    } catch (...) {
      ready = fail("beklenmeyen hata");
    }
  }
  if (!ready) {
    std::fprintf(stderr, "Failed to setup app: %s\n", ready.error().c_str());
    shut_down(101);
    return;
  }
  RunEvent event(RunEvent::Kind::ready, std::nullopt);
  fire_run_event(event);
}

// The event is passed by reference so that the hook can mark it as prevented; request_exit reads
// that mark afterwards.
void App::Impl::fire_run_event(RunEvent& event) {
  if (!run_hook) return;
  try {
    run_hook(*app, event);
  } catch (...) {
    report_hook_failure("Çalışma olayı işleyicisi");
  }
}

// Returns true when the hook did not prevent the event. A hook that throws counts by whatever it
// had set before the throw.
bool App::Impl::fire_window_event(const std::string& label, WindowEvent::Kind kind) {
  WindowEvent event(label, kind);
  if (window_hook) {
    try {
      window_hook(*app, event);
    } catch (...) {
      report_hook_failure("Pencere olayı işleyicisi");
    }
  }
  return !event.prevented_;
}

void App::Impl::fire_menu_event(const std::string& id) {
  if (!menu_hook) return;
  try {
    menu_hook(*app, id);
  } catch (...) {
    report_hook_failure("Menü olayı işleyicisi");
  }
}

// Only a request: the run hook gets exit_requested with this status and can still prevent it.
void App::exit(int status) {
  impl_->post([status](Impl& impl) { impl.request_exit(status); });
}

// Goes straight to shut_down, so the run hook is not asked and cannot prevent it. run() sees the
// flag after the loop has ended and replaces the process with the given executable.
void App::restart(std::string executable) {
  impl_->post([executable = std::move(executable)](Impl& impl) {
    impl.restarting = true;
    impl.restart_executable = executable;
    impl.shut_down(0);
  });
}

bool App::ending_by_signal() const { return impl_->ending_signal.load() != 0; }

// Does nothing unless a termination signal has arrived. It lets a hook that prevented the exit
// finish its work and then end with the signal's status, 143 for SIGTERM (128 + 15).
void App::end_now() {
  impl_->post([](Impl& impl) {
    if (const int signal = impl.ending_signal.load(); signal != 0) impl.shut_down(128 + signal);
  });
}

// The first signal swaps the zero for its number and asks for an ordinary exit, which the hook may
// prevent; if it does not, the status is 0. Any later signal ends the program without asking, with
// 128 plus the number of the first: SIGTERM followed by SIGINT gives 143.
void App::Impl::termination_signal(int signal) {
  int none = 0;
  if (ending_signal.compare_exchange_strong(none, signal)) {
    request_exit(std::nullopt);
  } else {
    shut_down(128 + ending_signal.load());
  }
}

// An empty code means that nobody called exit(): a signal came or the last window closed. The flag
// is tested again after the hook, because a shutdown may have happened while it ran.
void App::Impl::request_exit(std::optional<int> code) {
  if (exiting) return;
  RunEvent event(RunEvent::Kind::exit_requested, code);
  fire_run_event(event);
  if (event.prevented_ || exiting) return;
  shut_down(code.value_or(0));
}

// The flag is set before the windows go, so that window_destroyed does not ask for an exit again,
// and the first status stands when this runs twice. The loop ends because window_destroyed takes
// each destroyed window out of the map.
void App::Impl::shut_down(int status) {
  if (!exiting) {
    exiting = true;
    exit_status = status;
  }
  while (!windows.empty()) gtk_widget_destroy(windows.begin()->second->window);
  if (loop) g_main_loop_quit(loop);
}

void App::Impl::window_destroyed(const std::string& label) {
  auto found = windows.find(label);
  if (found == windows.end()) return;
  // The state leaves the map before the hook runs, so lookups no longer find the window, but it
  // stays in memory until this function returns.
  std::unique_ptr<WindowState> window = std::move(found->second);
  windows.erase(found);
  // The view and the window are disposed after this handler; nothing of theirs may reach the
  // state freed here.
  for (gpointer object : {gpointer(window->content), gpointer(window->view), gpointer(window->window)}) {
    g_signal_handlers_disconnect_by_data(object, window.get());
  }
  g_object_unref(window->content);
  fire_window_event(label, WindowEvent::Kind::destroyed);
  // Closing the last window asks to exit. During a shutdown the windows also run out, and the flag
  // keeps that from starting a second request.
  if (windows.empty() && !exiting) request_exit(std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// Events

void App::emit_to(std::string_view label, std::string_view event, const boost::json::value& payload) {
  // Names that are not valid events are dropped without an error.
  if (!is_valid_event_name(event)) return;
  // The payload becomes text on the calling thread, so a large one does not hold up the main
  // thread.
  PendingEvent pending{std::string(label), std::string(event), boost::json::serialize(payload)};
  bool schedule = false;
  {
    // The lock covers the queue and the flag together. The first event finds the flag false and
    // posts a flush; those added before it runs find it true and just join the queue, so three
    // quick events cost one post.
    std::lock_guard lock(impl_->events_mutex);
    impl_->pending_events.push_back(std::move(pending));
    schedule = !std::exchange(impl_->flush_scheduled, true);
  }
  if (schedule) impl_->post([](Impl& impl) { impl.flush_events(); });
}

void App::Impl::flush_events() {
  std::vector<PendingEvent> events;
  {
    // Queue and flag are reset under one lock, so an event added right afterwards sees false and
    // schedules its own flush. The lock is free again before WebKit is called.
    std::lock_guard lock(events_mutex);
    events.swap(pending_events);
    flush_scheduled = false;
  }
  // One script per window with all its events in order: the page's shim hands them to its
  // listeners one after another.
  std::map<std::string, std::string, std::less<>> scripts;
  for (auto& event : events) {
    // An event whose window has closed, or to whose name nobody there listens, is dropped and not
    // kept for later.
    WindowState* window = find_window(event.label);
    if (!window) continue;
    auto listening = window->listeners.find(event.event);
    if (listening == window->listeners.end() || listening->second.empty()) continue;
    std::string& script = scripts[event.label];
    // Event "a" with 1 and "b" with null build [["a",1],["b",null] here; the closing bracket is
    // added with the script below.
    script += script.empty() ? "[" : ",";
    script += "[" + boost::json::serialize(boost::json::string(event.event)) + "," + event.payload + "]";
  }
  for (auto& [label, batch] : scripts) {
    // The test before the call makes the script do nothing in a page that has not defined the
    // function.
    const std::string script = "window.__penwiseShellEvents&&window.__penwiseShellEvents(" + batch + "]);";
    // The lookup cannot fail: scripts has entries only for windows found above, and nothing in
    // between closes one.
    webkit_web_view_evaluate_javascript(find_window(label)->view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  }
}

void App::mark_input(std::string_view label, char32_t mark, std::function<void(bool sent)> sent) {
  impl_->post([label = std::string(label), mark, sent = std::move(sent)](Impl& impl) mutable {
    impl.mark_input(label, mark, std::move(sent));
  });
}

// The callback, when given, gets false if the window is missing now or has gone by the time the
// mark is sent.
void App::Impl::mark_input(const std::string& label, char32_t mark, std::function<void(bool)> sent) {
  WindowState* window = find_window(label);
  if (!window) {
    if (sent) sent(false);
    return;
  }
  // The round trip brings in every event the display sent before it; the mark waits until the
  // event source has handed each of them on, so the keys among them reach the view first and
  // then, in the view's own queue, the page.
  gdk_display_sync(gtk_widget_get_display(window->window));
  input_mark_requests.push_back({label, mark, std::move(sent)});
  // In GLib a larger number means a lower priority, so this runs only when no display event is
  // waiting.
  schedule(&Impl::send_input_mark, label, GDK_PRIORITY_EVENTS + 1);
}

void App::Impl::send_input_mark(const std::string&) {
  // Each run takes the oldest request: the runs come in the order they were scheduled.
  if (input_mark_requests.empty()) return;
  // Taken out of the queue before any callback runs, so that the callback may queue another mark.
  InputMarkRequest request = std::move(input_mark_requests.front());
  input_mark_requests.pop_front();
  WindowState* window = find_window(request.label);
  const bool going = window && hand_input_mark(*window, request.mark);
  if (request.sent) request.sent(going);
}

// True means the mark was sent or has joined the held input; false means that the view cannot take
// keys yet.
bool App::Impl::hand_input_mark(WindowState& window, char32_t mark) {
  // Keys the window holds were received before the close as well.
  if (window.hold.holding) {
    // The mark takes its place behind the keys already held, which keeps the order. It looks the
    // window up again by label when its turn comes, as the window may have closed by then.
    window.hold.held.push_back(HeldInput::asking(
        [this, label = window.label, mark] {
          if (WindowState* now = find_window(label)) hand_input_mark(*now, mark);
        },
        true));
    return true;
  }
  GtkWidget* view = GTK_WIDGET(window.view);
  // A widget that is not realised has no display window to deliver a key event to.
  if (!gtk_widget_get_realized(view)) return false;
  send_mark_key(view, gdk_unicode_to_keyval(mark), GDK_CURRENT_TIME);
  return true;
}

namespace {

// Carries a label instead of a window pointer, because the window may be destroyed before the job
// runs.
struct WindowJob {
  std::weak_ptr<App::Impl> impl;
  void (App::Impl::*step)(const std::string&);
  std::string label;
};

gboolean run_window_job(gpointer data) {
  const auto& job = *static_cast<WindowJob*>(data);
  if (auto self = job.impl.lock(); self && self->app) ((*self).*job.step)(job.label);
  return G_SOURCE_REMOVE;
}

// Used as the destroy notification, so the job is freed after it has run and also when its source
// is removed early.
void delete_window_job(gpointer data) { delete static_cast<WindowJob*>(data); }

}  // namespace

// Without a delay the step runs as an idle source at the given priority, with one as a timer in
// milliseconds. The returned source id lets the caller cancel it.
guint App::Impl::schedule(void (Impl::*step)(const std::string&), const std::string& label, gint priority,
                          std::optional<std::chrono::milliseconds> delay) {
  auto* job = new WindowJob{weak_from_this(), step, label};
  if (delay) return g_timeout_add_full(priority, static_cast<guint>(delay->count()), run_window_job, job, delete_window_job);
  return g_idle_add_full(priority, run_window_job, job, delete_window_job);
}

// ---------------------------------------------------------------------------------------------
// Calls from the page

namespace {

// Answers through WebKit's reply object on the main thread, whatever thread answers.
Responder reply_through(std::shared_ptr<GlibMainThread> main, JSCValue* message, WebKitScriptMessageReply* reply) {
  // The references taken here keep the context and the reply alive until the answer. The posted
  // job releases both, so the balance rests on the responder answering once.
  JSCContext* context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
  webkit_script_message_reply_ref(reply);
  return Responder([main = std::move(main), context, reply](Result<boost::json::value> result) {
    // The text is made on the answering thread, so a large reply does not hold the main thread.
    main->post([context, reply, text = reply_text(std::move(result))] {
      JSCValue* value = jsc_value_new_string(context, text.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  });
}

// The page posts a call as its JSON text, or as an array of that text followed by the texts of
// its large arguments, which then are never escaped into the JSON and parsed out again. Such an
// array may also stage texts for the window's next framed call, which then yields no call.
Result<std::optional<Call>> call_from_message(JSCValue* message, WindowState& window) {
  using Text = std::unique_ptr<gchar, decltype(&g_free)>;
  // The text comes from JavaScriptCore as a newly allocated C string; the smart pointer frees it
  // on every return path.
  const auto text_of = [](JSCValue* value) { return Text(jsc_value_to_string(value), g_free); };
  std::vector<Text> texts;
  if (jsc_value_is_array(message)) {
    JSCValue* length_value = jsc_value_object_get_property(message, "length");
    const std::int32_t length = jsc_value_to_int32(length_value);
    g_object_unref(length_value);
    for (std::int32_t i = 0; i < length; ++i) {
      JSCValue* part = jsc_value_object_get_property_at_index(message, static_cast<guint>(i));
      const bool text = jsc_value_is_string(part);
      // The loop stops at the first element that is not a string, and the count then falls short:
      // an array of three whose second element is a number yields one text and is refused as
      // malformed.
      if (text) texts.push_back(text_of(part));
      g_object_unref(part);
      if (!text) break;
    }
    if (texts.size() != static_cast<std::size_t>(length)) {
      // An array that is no framed message still ends the staging.
      window.staged.take();
      return fail(kMalformedCall);
    }
    // These point into texts, which stays alive until the parser has returned.
    std::vector<std::string_view> views;
    for (const Text& text : texts) views.emplace_back(text.get());
    // An empty optional inside a successful result means that the message only staged texts.
    return parse_framed_message(views, window.staged, window.kept);
  }
  // A call posted as JSON text alone takes no staged texts and leaves them for the framed call they
  // were staged for: whatever posts it between the staging messages must not make that call fail.
  if (!jsc_value_is_string(message)) return fail(kMalformedCall);
  auto call = parse_call(text_of(message).get());
  if (!call) return call.failure();
  return std::optional<Call>(std::move(*call));
}

}  // namespace

void App::Impl::handle_call(WindowState& window, JSCValue* message, WebKitScriptMessageReply* reply) {
  // Made before anything can fail, so that each early return below can still answer the page.
  Responder responder = reply_through(main, message, reply);
  Result<std::optional<Call>> message_call = call_from_message(message, window);
  if (!message_call) {
    responder.reject(message_call.error());
    return;
  }
  // A staging message has no result, but it is answered with null so that the page's wait for it
  // ends.
  if (!*message_call) {
    responder.resolve(nullptr);
    return;
  }
  std::optional<Call>& call = *message_call;
  // Read at the time of the call, because the grant depends on whether the page now in the view is
  // a local one.
  const char* uri = webkit_web_view_get_uri(window.view);
  Invocation invocation{std::move(call->command), std::move(call->args), window.label, uri ? uri : "",
                        std::move(responder)};
  // Stands before the built-in commands, so listening for events needs a grant as well.
  if (!is_granted(grants, invocation.command, invocation.window, is_local_page(invocation.url))) {
    invocation.responder.reject(not_allowed_error(invocation.command));
    return;
  }

  if (invocation.command == kListenCommand || invocation.command == kUnlistenCommand) {
    const bool listen = invocation.command == kListenCommand;
    auto event = invocation.arg<std::string>("event");
    // Listening sends its id as "handler" and gets the same number back; the page returns it as
    // "eventId" to stop listening.
    auto id = invocation.arg<std::uint64_t>(listen ? "handler" : "eventId");
    if (!event || !id) {
      invocation.responder.reject(!event ? event.error() : id.error());
    } else if (!is_valid_event_name(*event)) {
      invocation.responder.reject(argument_error("event"));
    } else if (listen) {
      window.listeners[*event].insert(*id);
      invocation.responder.resolve(*id);
    } else {
      // The entry for the event stays even when its last id goes, and flush_events treats an empty
      // one as nobody listening. Removing an unknown id or event still succeeds.
      if (auto found = window.listeners.find(*event); found != window.listeners.end()) found->second.erase(*id);
      invocation.responder.resolve(nullptr);
    }
    return;
  }

  // The handler returns true when it has taken the call, which it may answer later through the
  // responder. When there is no handler, or it returns false or throws, the flag stays false and
  // the call is rejected as not found.
  bool handled = false;
  if (invoke) {
    try {
      handled = invoke(*app, invocation);
    } catch (...) {
      report_hook_failure("Komut işleyicisi");
    }
  }
  if (!handled) invocation.responder.reject(not_found_error(invocation.command));
}

}  // namespace penwise::shell
