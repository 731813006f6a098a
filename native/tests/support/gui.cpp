/*
 * Runs GoogleTest beside a live GTK program: the program's main loop keeps the calling thread, and
 * the tests run on a second one. Helpers reach windows and pages by handing work to the main
 * thread, and a script's answer comes back through a promise that the test thread waits on. They
 * share one pointer to the running app, which run_beside sets before it starts the thread, so they
 * work only from then on. A whole run goes from private XDG directories through the app context
 * and the builder to a readiness poll, the tests and an exit status.
 */
#include "tests/support/gui.h"
#include "tests/support/menu_items.h"

#include "app/command_table.h"

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <system_error>

namespace penwise::testing {

namespace {

shell::App* g_app = nullptr;

using Answer = std::shared_ptr<std::promise<Result<std::string>>>;

// Runs on the main loop and takes back the heap copy of the pointer that js() passed as user data,
// so it is freed on both paths. The promise is shared, so an answer that comes after js() has
// given up still has somewhere to go.
void script_done(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Answer> done(static_cast<Answer*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!value) {
    (*done)->set_value(fail(error->message));
    g_error_free(error);
    return;
  }
  // A script that returns nothing yields undefined, which has no JSON form, so it is answered as
  // "null".
  gchar* text = jsc_value_is_undefined(value) ? g_strdup("null") : jsc_value_to_json(value, 0);
  (*done)->set_value(std::string(text ? text : "null"));
  g_free(text);
  g_object_unref(value);
}

}  // namespace

shell::App& gui_app() { return *g_app; }

// Must not be called on the main thread: it blocks until the main loop has run the script and its
// callback.
Result<std::string> js(const std::string& label, const std::string& body) {
  auto done = std::make_shared<std::promise<Result<std::string>>>();
  auto future = done->get_future();
  // Captured by value, because the work may run after js() has timed out and returned.
  g_app->main_thread().post([done, label, body] {
    WebKitWebView* view = g_app->native_view(label);
    if (!view) {
      done->set_value(fail("no window " + label));
      return;
    }
    webkit_web_view_call_async_javascript_function(view, body.c_str(), static_cast<gssize>(body.size()), nullptr,
                                                   nullptr, nullptr, nullptr, script_done, new Answer(done));
  });
  // WebKit may drop an evaluation sent while the page is being replaced by a navigation; a poll
  // that waits for the page then simply asks again.
  if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return fail("script did not answer");
  return future.get();
}

// Turns a failed script into an exception, so use js() where failure is an expected answer, as in
// a poll.
boost::json::value js_value(const std::string& label, const std::string& body) {
  auto text = js(label, body);
  if (!text) throw std::runtime_error("script failed: " + text.error());
  return boost::json::parse(*text);
}

boost::json::value call_command(const std::string& label, const std::string& command,
                                const boost::json::object& args) {
  // The body runs as an async function, so it can await the reply. A reply that is a string is
  // parsed as JSON, and any other is passed on as it is.
  return js_value(label, "const reply = await window.webkit.messageHandlers.penwiseIpc.postMessage(JSON.stringify("
                         "{cmd: " + boost::json::serialize(boost::json::value(command)) +
                             ", args: " + boost::json::serialize(args) + "}));"
                             "return typeof reply === 'string' ? JSON.parse(reply) : reply;");
}

// Sends the command without waiting for its reply, and a failure in the page goes unreported.
void post_command(const std::string& label, const std::string& command, const boost::json::object& args) {
  const std::string script = "window.webkit.messageHandlers.penwiseIpc.postMessage(JSON.stringify({cmd: " +
                             boost::json::serialize(boost::json::value(command)) +
                             ", args: " + boost::json::serialize(args) + "}));";
  on_main([&] {
    webkit_web_view_evaluate_javascript(g_app->native_view(label), script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  });
}

void close_window(const std::string& label) {
  // Asks the window to close as its title bar button would, so the program's own close handling
  // runs.
  on_main([&] { gtk_window_close(g_app->native_window(label)); });
}

void choose_quit_item(const std::string& label) {
  // The shell labels its standard items with GTK's own translations.
  const std::string quit = g_dpgettext2("gtk30", "Stock label", "_Quit");
  // Only the outcome leaves the main thread; the exception is then thrown on the test's thread.
  const bool chosen = on_main([&] {
    GtkMenuItem* found = find_menu_item(GTK_WIDGET(g_app->native_window(label)), quit);
    if (found) gtk_menu_item_activate(found);
    return found != nullptr;
  });
  if (!chosen) throw std::runtime_error("no quit item in the menu of " + label);
}

bool has_loaded(const std::string& label, const std::string& address) {
  return on_main([&] {
    WebKitWebView* view = g_app->native_view(label);
    const char* shown = view != nullptr ? webkit_web_view_get_uri(view) : nullptr;
    // The view can show the new address while the page is still loading, so both are checked.
    return shown != nullptr && address == shown && !webkit_web_view_is_loading(view);
  });
}

bool views_loaded(const std::vector<std::string>& labels) {
  return on_main([&labels] {
    for (const auto& label : labels) {
      WebKitWebView* view = g_app->native_view(label);
      // A window that does not exist yet counts as not loaded, so a poll keeps waiting for it.
      if (!view || webkit_web_view_is_loading(view)) return false;
    }
    return true;
  });
}

int run_beside(shell::App& app, std::function<bool()> ready, std::function<int()> body) {
  g_app = &app;
  std::atomic<int> status{1};
  std::thread runner([&] {
    // Status 2 means the program never became ready within 30 seconds and no test ran.
    status = wait_until(ready, std::chrono::seconds(30)) ? body() : 2;
    app.exit(0);
  });
  const int exit_status = app.run();
  runner.join();
  // A failure of the body wins; the program's own exit status counts only when the body returned
  // 0.
  return status != 0 ? status.load() : exit_status;
}

int run_tests_beside(shell::App& app, std::function<bool()> ready) {
  return run_beside(app, std::move(ready), [] { return RUN_ALL_TESTS(); });
}

PrivateXdgDirs::PrivateXdgDirs(std::string_view name) {
  std::string pattern = (std::filesystem::temp_directory_path() / ("penwise-" + std::string(name) + ".XXXXXX")).string();
  // mkdtemp writes the final name over the X's, so it needs the string's own buffer.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
  root_ = pattern;
  for (const char* variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
    const auto dir = root_ / variable;
    std::filesystem::create_directory(dir);
    ::setenv(variable, dir.c_str(), 1);
  }
}

PrivateXdgDirs::~PrivateXdgDirs() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

shell::AppBuilder program_builder(const AppContext& context, std::span<const shell::EmbeddedAsset> pages) {
  shell::AppBuilder builder;
  builder.identifier(context.identifier)
      .assets(pages)
      .content_security_policy(csp_text(context.csp))
      .grants(shell_grants(context))
      .invoke_handler(invoke_handler);
  return builder;
}

int build_and_run_tests(shell::AppBuilder builder, std::function<bool()> ready) {
  auto built = builder.build();
  if (!built) {
    std::fprintf(stderr, "%s\n", built.error().c_str());
    return 1;
  }
  return run_tests_beside(**built, std::move(ready));
}

bool pages_complete(const std::vector<std::string>& labels) {
  if (!views_loaded(labels)) return false;
  for (const auto& label : labels) {
    // A failed script, for instance during a navigation, means "not yet" and not an error.
    auto page = js(label, "return document.readyState === 'complete';");
    if (!page || *page != "true") return false;
  }
  return true;
}

int run_program_gui_tests(int argc, char** argv, const ProgramGuiTests& program) {
  ::testing::InitGoogleTest(&argc, argv);
  // Listing the tests needs no window, so it ends before anything is built.
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  // Comes before the context so that everything built later sees the private directories, and as
  // the first local it is destroyed last.
  const PrivateXdgDirs dirs(program.name);
  const AppContext context = build_app_context();
  auto builder = program_builder(context, program.pages);
  program.configure(builder, context);
  return build_and_run_tests(std::move(builder), program.ready);
}

}  // namespace penwise::testing
