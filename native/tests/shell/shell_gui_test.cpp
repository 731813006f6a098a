// The shell in a real WebKitGTK window under Xvfb. One application and its windows serve every
// test: the GTK loop owns the main thread, the tests run on a second thread and reach the windows
// through the main thread.

#include "shell/app.h"
#include "shell/assets.h"
#include "shell/dialogs.h"
#include "shell/updater.h"
#include "tests/support/gui.h"
#include "tests/support/keys.h"
#include "tests/support/test_pages.h"
#include "tests/support/work.h"

#include <boost/json.hpp>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

namespace penwise::shell {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

// csp.html is measured against this policy: script-src names neither 'unsafe-inline' nor
// 'unsafe-eval', so inline script and eval are blocked, worker-src 'self' admits the page's own
// worker, and frame-src 'none' gives the violation the first test waits for.
constexpr const char* kPolicy =
    "default-src 'self'; script-src 'self'; worker-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; connect-src 'none'; font-src 'self' data:; object-src 'none'; frame-src 'none'; "
    "base-uri 'none'; form-action 'none'";

// An input mark of the tests' own: a character of the last private use plane.
constexpr char32_t kMark = U'\U00100007';
// kMark in UTF-8, the form in which page results arrive. U+100007 splits into the bits 100,
// 000000, 000000 and 000111, which gives F4 80 80 87.
constexpr const char* kMarkText = "\xF4\x80\x80\x87";

// What the hooks saw, for the tests to read.
struct Seen {
  // Guards the three lists, which the hooks fill while the test thread reads. It is not recursive:
  // code that holds it must not call copy or add.
  std::mutex mutex;
  std::vector<std::string> navigations;
  std::vector<std::string> new_windows;
  std::vector<std::string> menu_ids;

  // Hands out a snapshot, so a test can look through it while hooks go on adding. The list passed
  // in must be one of this object's own, since the lock taken is this object's.
  template <class T>
  std::vector<T> copy(const std::vector<T>& list) {
    std::lock_guard lock(mutex);
    return list;
  }
  void add(std::vector<std::string>& list, std::string value) {
    std::lock_guard lock(mutex);
    list.push_back(std::move(value));
  }
};

// Lives through all tests and is not cleared between them. A test therefore either counts from
// what was there before, or relies on no earlier test having added to its list.
Seen g_seen;

using testing::js;
using testing::js_value;
using testing::on_main;
using testing::wait_until;

// Starts the load on the main thread, then polls until the view has loaded and the document is
// complete at the new address. Without the address check the previous page, itself complete, could
// pass for the new one. js gives its result as JSON text, so the address is compared with its
// quotes.
void load(const std::string& label, const std::string& page) {
  on_main([&] { webkit_web_view_load_uri(testing::gui_app().native_view(label), app_url(page).c_str()); });
  ASSERT_TRUE(wait_until([&] {
    if (!testing::views_loaded({label})) return false;
    auto ready = js(label, "return document.readyState === 'complete' && location.href;");
    return ready && *ready == json::serialize(json::value(app_url(page)));
  }));
}

// A call through the page's shim: {"value": …} or {"error": …}.
json::value invoke(const std::string& label, const std::string& command, const std::string& args_js = "{}") {
  // The command goes in as a quoted JSON string, but args_js is pasted as JavaScript source, which
  // is why callers may write unquoted keys or single quotes. Catching the rejection turns both
  // outcomes into a plain value that a test can compare.
  return js_value(label, "try { return {value: await shellTest.invoke(" + json::serialize(json::value(command)) + ", " +
                             args_js + ")}; } catch (error) { return {error}; }");
}

std::string error_of(const json::value& reply) {
  const auto* error = reply.as_object().if_contains("error");
  return error && error->is_string() ? std::string(error->as_string()) : "<no error>";
}

// Returns the last visible toplevel of the type, or null when there is none. It touches GTK, so
// callers go through on_main. Freeing the list leaves the windows themselves alone.
GtkWidget* find_toplevel(GType type) {
  GList* all = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* item = all; item; item = item->next) {
    if (G_TYPE_CHECK_INSTANCE_TYPE(item->data, type) && gtk_widget_get_visible(GTK_WIDGET(item->data))) {
      found = GTK_WIDGET(item->data);
    }
  }
  g_list_free(all);
  return found;
}

// Shown windows of the application's own kind; menus and dialogs aside.
int visible_windows() {
  GList* all = gtk_window_list_toplevels();
  int count = 0;
  for (GList* item = all; item; item = item->next) {
    GtkWindow* window = GTK_WINDOW(item->data);
    // Menus are popup windows and drop out by window type; dialogs are toplevels too, so they need
    // the check of their own.
    if (!GTK_IS_DIALOG(window) && gtk_window_get_window_type(window) == GTK_WINDOW_TOPLEVEL &&
        gtk_widget_get_visible(GTK_WIDGET(window))) {
      ++count;
    }
  }
  g_list_free(all);
  return count;
}

// ---------------------------------------------------------------------------------------------

TEST(ShellPage, PolicyHeaderBlocksInlineScriptAndEvalAndLetsTheModuleWorkerLoad) {
  load("main", "csp.html");
  // The worker's outcome arrives after the page has loaded, so the results are read only once it
  // is no longer pending.
  ASSERT_TRUE(wait_until([] { return js_value("main", "return cspResults.worker;") != "pending"; }));
  const auto results = js_value("main", "return {inline: window.inlineRan === true, ...cspResults};").as_object();
  EXPECT_EQ(results.at("inline"), false);
  EXPECT_EQ(results.at("ownScript"), true);
  EXPECT_EQ(results.at("eval"), "blocked");
  EXPECT_EQ(results.at("worker"), "module");
  // The frame violation may be reported later than the worker's result, so it gets a wait of its
  // own; on failure the violations that did arrive are printed.
  ASSERT_TRUE(wait_until([] {
    return js_value("main", "return cspResults.violations.includes('frame-src');") == true;
  })) << json::serialize(js_value("main", "return cspResults.violations;"));
  // The tests after this one call shellTest in the main window, so the page that offers it must be
  // back.
  load("main", "shell-test.html");
}

TEST(ShellNavigation, LeavingTheOwnPagesAndOpeningWindowsAreRefused) {
  // Other tests load pages too, so only an entry beyond this count shows that the hook was asked
  // about the new address.
  const std::size_t asked_before = g_seen.copy(g_seen.navigations).size();
  js_value("main", "location.href = 'http://127.0.0.1:65500/elsewhere'; return null;");
  ASSERT_TRUE(wait_until([&] { return g_seen.copy(g_seen.navigations).size() > asked_before; }));
  EXPECT_EQ(g_seen.copy(g_seen.navigations).back(), "http://127.0.0.1:65500/elsewhere");

  const auto opened = js_value("main", "return window.open('shell-test.html') === null;");
  EXPECT_EQ(opened, true);
  // A link with a _blank target is the second way to ask for a window, next to window.open. Both
  // must reach the same hook, in this order, as the two entries checked below show.
  js_value("main", R"(const a = document.createElement('a'); a.href = 'csp.html'; a.target = '_blank';
                document.body.append(a); a.click(); a.remove(); return null;)");
  ASSERT_TRUE(wait_until([] { return g_seen.copy(g_seen.new_windows).size() >= 2; }));
  const auto asked = g_seen.copy(g_seen.new_windows);
  EXPECT_EQ(asked[0], app_url("shell-test.html"));
  EXPECT_EQ(asked[1], app_url("csp.html"));

  // A refused navigation gives no sign to wait for, so one that had slipped through gets this long
  // to show itself in the address.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(js_value("main", "return location.href;"), app_url("shell-test.html").c_str());
  EXPECT_EQ(on_main([] { return testing::gui_app().window_url("main"); }), app_url("shell-test.html"));
  EXPECT_EQ(on_main([] { return testing::gui_app().window_url("nowhere"); }), std::nullopt);
  // The three windows made in setup: main, other and remote. A window opened by the page would
  // make it four.
  EXPECT_EQ(on_main(visible_windows), 3);
}

TEST(ShellIpc, ValuesAndErrorSentencesReachThePromise) {
  EXPECT_EQ(invoke("main", "echo", "{text: 'çalışıyor', n: 7, list: [1, null]}"),
            json::parse(R"({"value": {"text": "çalışıyor", "n": 7, "list": [1, null]}})"));
  EXPECT_EQ(invoke("main", "fail", "{sentence: 'Belge kaydedilemedi.'}"),
            json::parse(R"({"error": "Belge kaydedilemedi."})"));
  // The rejection is the sentence itself, a plain string rather than an Error.
  EXPECT_EQ(js_value("main", "try { await shellTest.invoke('fail', {sentence: 'x'}); } catch (e) { return typeof e; }"),
            "string");
  // dispatch answers this one from a thread of its own after 30 ms, so the reply has to find its
  // way back to the page from off the main thread.
  EXPECT_EQ(invoke("main", "later"), json::parse(R"({"value": "from another thread"})"));
  // dispatch lets the responder go without an answer; the promise must still settle, with the
  // kUnanswered sentence.
  EXPECT_EQ(error_of(invoke("main", "drop")), kUnanswered);
}

TEST(ShellIpc, TheShellRefusesWhatNoGrantAdmitsBeforeTheDispatchSeesIt) {
  EXPECT_EQ(error_of(invoke("main", "not_granted")), not_allowed_error("not_granted"));
  // Command names are matched by case: the grant for "echo" does not cover "Echo".
  EXPECT_EQ(error_of(invoke("main", "Echo")), not_allowed_error("Echo"));
  // This name is granted, so it gets as far as dispatch, which returns false for it. That is what
  // separates "not found" from "not allowed".
  EXPECT_EQ(error_of(invoke("main", "granted_unknown")), not_found_error("granted_unknown"));
  // "echo" is granted to the window "main" alone.
  EXPECT_EQ(error_of(invoke("other", "echo")), not_allowed_error("echo"));
  // The grant names the window as "oth?r", where the question mark matches the one letter "e".
  EXPECT_EQ(invoke("other", "other_echo"), json::parse(R"({"value": {}})"));
  EXPECT_EQ(error_of(invoke("main", "echo_arg", "{}")), argument_error("text"));
}

TEST(ShellIpc, APageNotServedFromTheAssetsGetsOnlyWhatIsGrantedToAnyPage) {
  // The remote page is a bare paragraph without script, so the call posts to the message handler
  // directly and reads the raw reply: a JSON text with a "kind" beside the value or the error.
  const std::string call = R"(
      const reply = await window.webkit.messageHandlers.penwiseIpc.postMessage(
          JSON.stringify({cmd: COMMAND, args: {}}));
      return JSON.parse(reply);)";
  const auto with = [&](const char* command) {
    std::string body = call;
    // Replaces the seven letters of COMMAND with the command as a quoted JSON string.
    body.replace(body.find("COMMAND"), 7, json::serialize(json::value(command)));
    return js_value("remote", body);
  };
  EXPECT_EQ(with("remote_local_only"), json::parse(R"({"kind": "error", "error": ")" +
                                                  not_allowed_error("remote_local_only") + "\"}"));
  EXPECT_EQ(with("remote_any_page"), json::parse(R"({"kind": "value", "value": {}})"));
}

// 32 MiB of UTF-8, the size of the largest workspace text.
TEST(ShellIpc, A32MegabyteArgumentMakesTheRoundTrip) {
  // The letter takes two bytes in UTF-8, so 16 * 1024 * 1024 of them make 32 MiB. The comparison
  // is done in the page so that only a boolean has to come back through js_value.
  const auto reply = js_value("main", R"(
      const text = 'ğ'.repeat(16 * 1024 * 1024);
      const back = await shellTest.invoke('echo', {text});
      return back.text === text;)");
  EXPECT_EQ(reply, true);
}

// Texts staged ahead of a framed call are its own: a plain call posted between the staging
// messages is answered and leaves them, an array that is no framed message ends the staging.
TEST(ShellIpc, ACallPostedWhileTextsAreStagedLeavesThemToTheirCall) {
  // First 'ğa' and 'b' are staged, then 'c', and the call brings 'd': parts 0 to 3 join to
  // "ğabcd". Next x, y and z are staged and [7] drops them, so the second call's own four texts
  // are parts 0 to 3. Had the staging survived, that call would have answered "xyzğa".
  const auto replies = js_value("main", R"(
      const post = async (message) => JSON.parse(await window.webkit.messageHandlers.penwiseIpc.postMessage(message));
      const stage = (...texts) => post([JSON.stringify({stage: texts.length}), ...texts]);
      // A call whose argument joins the first four raw values: those staged for it, then its own.
      const joinFour = (...own) => post([JSON.stringify({cmd: 'echo_arg', args: {}, raw: {text: {parts: [0, 1, 2, 3]}}}), ...own]);
      const replies = [];
      await stage('ğa', 'b');
      replies.push(await post(JSON.stringify({cmd: 'echo', args: {n: 1}})));
      await stage('c');
      replies.push(await joinFour('d'));
      await stage('x', 'y', 'z');
      replies.push(await post([7]));
      replies.push(await joinFour('ğa', 'b', 'c', 'd'));
      return replies;)");
  const std::string malformed(kMalformedCall);
  EXPECT_EQ(replies, json::parse(R"([{"kind": "value", "value": {"n": 1}}, {"kind": "value", "value": "ğabcd"},
                                     {"kind": "error", "error": ")" + malformed + R"("}, {"kind": "value", "value": "ğabcd"}])"));
}

TEST(ShellEvents, ListenersGetEventsInEmissionOrderAlsoFromSeveralThreads) {
  // Two listeners on one event show the order among listeners, and the one on 'other' shows that
  // events are told apart by name. The list is emptied first because the page is shared with other
  // tests.
  js_value("main", R"(
      shellTest.received.length = 0;
      window.stopA = await shellTest.listen('seq', (n) => shellTest.received.push('a' + n));
      window.stopB = await shellTest.listen('seq', (n) => shellTest.received.push('b' + n));
      await shellTest.listen('other', (n) => shellTest.received.push('other' + n));
      return null;)");
  std::mutex order;
  int next = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        // Held over both taking the number and emitting it. Otherwise one thread could take 5 and
        // emit it after another had emitted 6, and the expected order would no longer be known.
        std::lock_guard lock(order);
        testing::gui_app().emit_to("main", "seq", next++);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Neither an event without a listener nor one for an unknown window may add an entry: the count
  // awaited is exactly 4 threads * 50 events * 2 listeners = 400.
  testing::gui_app().emit_to("main", "unheard", 1);
  testing::gui_app().emit_to("nowhere", "seq", 1);
  ASSERT_TRUE(wait_until([] { return js_value("main", "return shellTest.received.length;") == 400; }));
  json::array expected;
  // Each event reaches both listeners before the next one does, in the order they were registered:
  // a0, b0, a1, b1 and so on.
  for (int n = 0; n < 200; ++n) {
    expected.emplace_back("a" + std::to_string(n));
    expected.emplace_back("b" + std::to_string(n));
  }
  EXPECT_EQ(js_value("main", "return shellTest.received;"), expected);

  js_value("main", "stopA(); shellTest.received.length = 0; return null;");
  // The unlisten call travels after the stop; an event emitted now may meet either side of it,
  // but the page no longer hands it to the stopped listener.
  testing::gui_app().emit_to("main", "seq", 1000);
  ASSERT_TRUE(wait_until([] { return js_value("main", "return shellTest.received.length;") == 1; }));
  EXPECT_EQ(js_value("main", "return shellTest.received;"), json::parse(R"(["b1000"])"));
}

TEST(ShellEvents, ListeningNeedsAValidNameAndAGrant) {
  EXPECT_EQ(js_value("main", "try { await shellTest.listen('bad name', () => {}); } catch (e) { return e; }"),
            argument_error("event").c_str());
  // The window "other" has no grant for listening, so even a valid event name is refused there.
  EXPECT_EQ(js_value("other", "try { await shellTest.listen('seq', () => {}); } catch (e) { return e; }"),
            not_allowed_error(kListenCommand).c_str());
}

// Waits until the main loop has run everything already queued at default priority (GTK
// refreshes a window's accelerators that way after a menu change).
void settle() {
  // Shared with the idle callback, so the promise is still there if that callback runs after the
  // wait below has given up.
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  testing::gui_app().main_thread().post([done] {
    // The low-priority source runs once everything waiting at default priority is done. GLib
    // carries a heap copy of the shared pointer through the C callback, and the destroy function
    // deletes it when the source goes.
    g_idle_add_full(
        G_PRIORITY_LOW,
        [](gpointer data) {
          (*static_cast<std::shared_ptr<std::promise<void>>*>(data))->set_value();
          return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<std::promise<void>>(done),
        [](gpointer data) { delete static_cast<std::shared_ptr<std::promise<void>>*>(data); });
  });
  // Gives up after ten seconds without failing the test; the checks that follow in the caller have
  // to decide.
  future.wait_for(10s);
}

void press(const std::string& label, guint key, GdkModifierType modifiers) {
  on_main([&] { penwise::testing::press(testing::gui_app().native_window(label), key, modifiers); });
}

// WebKitGTK binds no undo to Ctrl+Z itself; what could undo is a key handler of the page (the
// editor's history). So the key press must stop at the menu and never reach the page.
TEST(ShellMenu, CtrlZReachesTheMenuAndNeverThePage) {
  const auto keys_seen = [] { return js_value("main", "return window.keysSeen;"); };
  // The handler plays the editor's history: a Ctrl+Z that gets through leaves an entry in keysSeen
  // and also empties the field, so a leak shows in two places.
  js_value("main", R"(
      const field = document.getElementById('field');
      field.value = 'abc';
      field.focus();
      window.keysSeen = [];
      document.addEventListener('keydown', (e) => {
        keysSeen.push((e.ctrlKey ? 'Ctrl+' : '') + (e.shiftKey ? 'Shift+' : '') + e.key.toLowerCase());
        if (e.ctrlKey && e.key.toLowerCase() === 'z') field.value = '';
      });
      return null;)");

  // Without the menu the same key press does reach the page.
  ASSERT_TRUE(on_main([] { return testing::gui_app().set_menu({}).ok(); }));
  // This is the control: it proves that the handler would notice the key, so its silence later on
  // means the menu took it.
  press("main", GDK_KEY_z, GDK_CONTROL_MASK);
  ASSERT_TRUE(wait_until([&] { return keys_seen() == json::parse(R"(["Ctrl+z"])"); })) << keys_seen();
  // The control press emptied the field through the handler, so both the text and the list are put
  // back before the real check.
  js_value("main", "document.getElementById('field').value = 'abc'; keysSeen.length = 0; return null;");

  ASSERT_TRUE(on_main([] {
    return testing::gui_app().set_menu({{"Düzen",
                             {MenuItem::custom("edit-undo", "Geri al", "CmdOrCtrl+Z"),
                              MenuItem::custom("edit-redo", "Yinele", "CmdOrCtrl+Shift+Z"), MenuItem::separator(),
                              MenuItem::of(StandardItem::select_all)}}})
        .ok();
  }));
  // The new accelerators take effect from the main loop; a press sent before that could still go
  // to the page.
  settle();
  press("main", GDK_KEY_z, GDK_CONTROL_MASK);
  // With Shift held the key value is the capital Z, and the modifier is given as well, as a real
  // keyboard would do.
  press("main", GDK_KEY_Z, GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK));
  ASSERT_TRUE(wait_until([] { return g_seen.copy(g_seen.menu_ids).size() >= 2; }));
  EXPECT_EQ(g_seen.copy(g_seen.menu_ids), (std::vector<std::string>{"edit-undo", "edit-redo"}));
  // A later key press proves the page's queue has been drained up to here.
  press("main", GDK_KEY_x, GdkModifierType(0));
  ASSERT_TRUE(wait_until([&] { return keys_seen() == json::parse(R"(["x"])"); })) << keys_seen();
  // "abc" is untouched by either accelerator, and the x typed last stands behind it.
  EXPECT_EQ(js_value("main", "return document.getElementById('field').value;"), "abcx");

  // A standard item works on the page and reports nothing.
  press("main", GDK_KEY_a, GDK_CONTROL_MASK);
  // "abcx" is four characters long, so a selection of four is the whole field.
  EXPECT_TRUE(wait_until([] {
    return js_value("main", "const f = document.getElementById('field'); return f.selectionEnd - f.selectionStart;") ==
           4;
  }));
  EXPECT_EQ(g_seen.copy(g_seen.menu_ids).size(), 2u);
}

// The window hands its page one key at a time, each once the page has handled the one before; the
// input mark comes behind every key the window had received, those the loop had yet to take from
// the display among them, however long the page takes with each key.
TEST(ShellEvents, TheInputMarkComesBehindEveryKeyTheWindowHadReceived) {
  // 0 until the callback has run, then 1 for a mark that was sent and -1 for one that was not.
  std::atomic<int> marked = 0;
  const auto keys_seen = [] { return js_value("main", "return window.markTest.seen;"); };
  // The handler spins for 20 ms per key, which keeps the page busy while further keys pile up
  // behind it. It listens in the capture phase on the window, so it sees a key before handlers
  // further down can stop it.
  js_value("main", R"(
      const seen = [];
      const slow = (e) => {
        seen.push((e.ctrlKey ? 'Ctrl+' : '') + (e.altKey ? 'Alt+' : '') + (e.shiftKey ? 'Shift+' : '') + (e.keyCode || e.key));
        const until = performance.now() + 20;
        while (performance.now() < until);
      };
      window.addEventListener('keydown', slow, true);
      window.markTest = {seen, stop: () => window.removeEventListener('keydown', slow, true)};
      return null;)");
  const std::string typed = "abcdefghij";
  on_main([&] {
    GtkWindow* window = testing::gui_app().native_window("main");
    for (std::size_t n = 0; n < typed.size(); ++n) {
      // The letters a to e go through press and f to j through queue_press, so when the mark is
      // asked for, some keys are already with the window and others still have to be taken from
      // the display.
      if (n < typed.size() / 2) {
        penwise::testing::press(window, static_cast<guint>(typed[n]), GdkModifierType(0));
      } else {
        penwise::testing::queue_press(window, static_cast<guint>(typed[n]), GdkModifierType(0));
      }
    }
    testing::gui_app().mark_input("main", kMark, [&](bool sent) { marked.store(sent ? 1 : -1); });
  });
  // A letter's key code is that of its capital: 'a' gives "65". The mark has no key code, so the
  // recorder falls back to the character itself.
  json::array expected;
  // Letters by their key codes, the mark by its character.
  for (const char key : typed) expected.emplace_back(std::to_string(std::toupper(key)));
  expected.emplace_back(std::string("Ctrl+Alt+Shift+") + kMarkText);
  ASSERT_TRUE(wait_until([&] {
    const auto seen = keys_seen();
    return seen.is_array() && seen.as_array().size() == expected.size();
  })) << keys_seen();
  EXPECT_EQ(keys_seen(), expected);
  // The callback ran by now, since the mark has been seen in the page.
  EXPECT_EQ(marked.load(), 1) << "the mark was said to be sent";
  js_value("main", "markTest.stop(); return null;");
  // The callback writes to a local variable by reference, so the wait below also keeps the test
  // from ending before it has run.
  testing::gui_app().mark_input("nowhere", kMark, [&](bool sent) { marked.store(sent ? 1 : -1); });
  ASSERT_TRUE(wait_until([&] { return marked.load() == -1; })) << "no mark goes to a window that does not exist";
}

// Records in window.inputTest.seen what reaches the page: each keydown by its modifiers and code
// (the page takes `hold_ms` over each), and the buttons and the moves with one held down.
void record_input(int hold_ms) {
  // A pointer entry reads type, button, buttons held, click count, position and Shift, as in
  // "mousedown 0 1 1 20,10 false". Moves without a button are left out because the pointer may
  // drift over the window at any time. Callers end the recording with inputTest.stop(), or its
  // listeners stay on the shared page.
  js_value("main", R"(
      const seen = [];
      const hold = )" + std::to_string(hold_ms) + R"(;
      const key = (e) => {
        seen.push((e.ctrlKey ? 'Ctrl+' : '') + (e.altKey ? 'Alt+' : '') + (e.shiftKey ? 'Shift+' : '') + (e.keyCode || e.key));
        const until = performance.now() + hold;
        while (performance.now() < until);
      };
      const pointer = (e) => {
        if (e.type === 'mousemove' && e.buttons === 0) return;
        seen.push(`${e.type} ${e.button} ${e.buttons} ${e.detail} ${e.clientX},${e.clientY} ${e.shiftKey}`);
      };
      const types = ['mousedown', 'mouseup', 'click', 'dblclick', 'mousemove', 'wheel'];
      window.addEventListener('keydown', key, true);
      for (const type of types) window.addEventListener(type, pointer, true);
      const field = document.getElementById('field');
      field.value = '';
      field.focus();
      window.inputTest = {seen, stop: () => {
        window.removeEventListener('keydown', key, true);
        for (const type of types) window.removeEventListener(type, pointer, true);
      }};
      return null;)");
}

// An empty array stands for an answer that is no list, so callers that poll can simply try again.
json::array input_seen() {
  const auto seen = js_value("main", "return window.inputTest.seen;");
  return seen.is_array() ? seen.as_array() : json::array{};
}

bool has_seen(const std::string& entry) {
  const auto seen = input_seen();
  return std::find(seen.begin(), seen.end(), json::value(entry)) != seen.end();
}

// Where the test page's field begins, and its middle line, in whole points.
std::pair<int, int> field_place() {
  // The page reports fractions, but the positions sent are compared letter by letter with those
  // seen, so both sides start from the same rounded numbers.
  const auto field = js_value("main", R"(const r = document.getElementById('field').getBoundingClientRect();
                                         return [Math.round(r.left), Math.round(r.top + r.height / 2)];)").as_array();
  return {static_cast<int>(field[0].to_number<double>()), static_cast<int>(field[1].to_number<double>())};
}

// A click, a drag, a shifted click and a double click over the test page's field at
// `place`, as the display sends them, from `start` on. The drag begins where nothing is selected,
// so it selects rather than starting a drag and drop. Main thread.
void queue_pointer_input(GtkWidget* view, std::pair<int, int> place, guint32 start) {
  const auto [left, y] = place;
  using penwise::testing::queue_pointer;
  // Builds one event at x points from the field's left edge and `time` milliseconds after `start`,
  // on its middle line.
  const auto at = [&](int x, guint32 time, GdkModifierType state = {}) {
    return penwise::testing::PointerAt{static_cast<double>(left + x), static_cast<double>(y), 1, state, start + time};
  };
  // The state of an event is what held just before it: a press does not yet carry the button mask,
  // while its release does. The page reports the opposite, buttons 1 on mousedown and 0 on
  // mouseup.
  queue_pointer(view, GDK_BUTTON_PRESS, at(10, 0));
  queue_pointer(view, GDK_BUTTON_RELEASE, at(10, 20, GDK_BUTTON1_MASK));
  // About a second lies between the gestures, so that a press does not count as a double click
  // with the one before it.
  queue_pointer(view, GDK_BUTTON_PRESS, at(20, 1000));
  queue_pointer(view, GDK_MOTION_NOTIFY, at(60, 1050, GDK_BUTTON1_MASK));
  queue_pointer(view, GDK_MOTION_NOTIFY, at(90, 1100, GDK_BUTTON1_MASK));
  queue_pointer(view, GDK_BUTTON_RELEASE, at(90, 1150, GDK_BUTTON1_MASK));
  queue_pointer(view, GDK_BUTTON_PRESS, at(30, 2000, GDK_SHIFT_MASK));
  queue_pointer(view, GDK_BUTTON_RELEASE, at(30, 2020, GdkModifierType(GDK_SHIFT_MASK | GDK_BUTTON1_MASK)));
  queue_pointer(view, GDK_BUTTON_PRESS, at(50, 3000));
  queue_pointer(view, GDK_BUTTON_RELEASE, at(50, 3020, GDK_BUTTON1_MASK));
  // Only 80 ms after the last release and at the same place, so this press makes a double click.
  // GDK reports that as an event of its own following the ordinary press, and both are sent here.
  queue_pointer(view, GDK_BUTTON_PRESS, at(50, 3100));
  queue_pointer(view, GDK_2BUTTON_PRESS, at(50, 3100));
  queue_pointer(view, GDK_BUTTON_RELEASE, at(50, 3120, GDK_BUTTON1_MASK));
}

// That input as the page meets it when the writer's hand gives it.
json::array pointer_input_seen(std::pair<int, int> place) {
  const auto [left, y] = place;
  const auto entry = [&](const char* type, int button, int buttons, int detail, int x, bool shift = false) {
    return json::value(std::string(type) + " " + std::to_string(button) + " " + std::to_string(buttons) + " " +
                       std::to_string(detail) + " " + std::to_string(left + x) + "," + std::to_string(y) +
                       (shift ? " true" : " false"));
  };
  // The extra GDK double-press event gets no entry of its own: it shows as the click count 2 on
  // the second press, release and click, and in the closing dblclick. A drag that ends inside the
  // field still gives a click, at its end point.
  return {entry("mousedown", 0, 1, 1, 10),   entry("mouseup", 0, 0, 1, 10),    entry("click", 0, 0, 1, 10),
          entry("mousedown", 0, 1, 1, 20),   entry("mousemove", 0, 1, 0, 60),  entry("mousemove", 0, 1, 0, 90),
          entry("mouseup", 0, 0, 1, 90),     entry("click", 0, 0, 1, 90),      entry("mousedown", 0, 1, 1, 30, true),
          entry("mouseup", 0, 0, 1, 30, true), entry("click", 0, 0, 1, 30, true), entry("mousedown", 0, 1, 1, 50),
          entry("mouseup", 0, 0, 1, 50),     entry("click", 0, 0, 1, 50),      entry("mousedown", 0, 1, 2, 50),
          entry("mouseup", 0, 0, 2, 50),     entry("click", 0, 0, 2, 50),      entry("dblclick", 0, 0, 2, 50)};
}

// Clicks at 20,10 in the main view, the position written into kClickSeen; the two must change
// together. Call it on the main thread.
void queue_click(guint32 time) {
  GtkWidget* view = GTK_WIDGET(testing::gui_app().native_view("main"));
  penwise::testing::queue_pointer(view, GDK_BUTTON_PRESS, {20, 10, 1, {}, time});
  penwise::testing::queue_pointer(view, GDK_BUTTON_RELEASE, {20, 10, 1, GDK_BUTTON1_MASK, time + 20});
}

const json::array kClickSeen = json::parse(R"(["mousedown 0 1 1 20,10 false", "mouseup 0 0 1 20,10 false",
                                               "click 0 0 1 20,10 false"])").as_array();

// WebKit hands the page one key at a time but the pointer at once: a press the display sends while
// keys are still on their way waits, with all input after it, until the page has taken the pointer
// mark sent behind them, and then reaches the page as it came. With no key on its way a click goes
// on at once, no mark sent.
TEST(ShellEvents, APressWaitsBehindTheKeysOnTheirWayAndGoesOnAsItCame) {
  record_input(20);
  const std::string typed = "abcdef";
  const auto place = field_place();
  // Event times are 32-bit milliseconds, while the monotonic clock counts microseconds. The later
  // tests add offsets of tens of seconds to theirs, which keeps their clicks apart from those sent
  // here.
  const auto start = static_cast<guint32>(g_get_monotonic_time() / 1000);
  on_main([&] {
    GtkWindow* window = testing::gui_app().native_window("main");
    // For these letters the key value equals the character code, so the cast is enough.
    for (const char key : typed) penwise::testing::queue_press(window, static_cast<guint>(key), GdkModifierType(0));
    queue_pointer_input(GTK_WIDGET(testing::gui_app().native_view("main")), place, start);
  });
  json::array expected;
  for (const char key : typed) expected.emplace_back(std::to_string(std::toupper(key)));
  // The pointer mark's entry. It stands once between the last key and the first press: everything
  // held goes on behind this one mark.
  expected.emplace_back("Ctrl+Alt+Shift+134");
  for (auto& entry : pointer_input_seen(place)) expected.push_back(entry);
  ASSERT_TRUE(wait_until([&] { return input_seen().size() >= expected.size(); })) << input_seen();
  EXPECT_EQ(input_seen(), expected);

  // Second half: the page has taken all keys, so the click must arrive with no mark entry before
  // it.
  js_value("main", "inputTest.seen.length = 0; return null;");
  on_main([&] { queue_click(start + 10'000); });
  ASSERT_TRUE(wait_until([&] { return input_seen().size() >= kClickSeen.size(); })) << input_seen();
  EXPECT_EQ(input_seen(), kClickSeen);
  js_value("main", "inputTest.stop(); return null;");
}

// Keys typed after a held press were received before a close that begins meanwhile: the close's
// input mark comes behind them.
TEST(ShellEvents, TheInputMarkComesBehindTheKeysHeldWithAPress) {
  // Long enough with each key for the close to begin while the press is held.
  record_input(1500);
  const auto start = static_cast<guint32>(g_get_monotonic_time() / 1000) + 40'000;
  on_main([&] {
    GtkWindow* window = testing::gui_app().native_window("main");
    penwise::testing::queue_press(window, GDK_KEY_k, GdkModifierType(0));
    queue_click(start);
    penwise::testing::queue_press(window, GDK_KEY_m, GdkModifierType(0));
  });
  // Lets the loop take the queued keys and click first, so the press is already being held when
  // the mark is asked for.
  settle();
  testing::gui_app().mark_input("main", kMark);
  const std::string mark_seen = std::string("Ctrl+Alt+Shift+") + kMarkText;
  // The page spends 1.5 s on each of four keydowns, k, the pointer mark, m and the input mark,
  // about 6 s in all, hence the long limit.
  ASSERT_TRUE(wait_until([&] { return has_seen(mark_seen); }, 60s)) << input_seen();
  // 75 and 77 are the key codes of K and M. The m was sent after the click and stays behind it,
  // and the input mark comes last.
  EXPECT_EQ(input_seen(), (json::array{"75", "Ctrl+Alt+Shift+134", "mousedown 0 1 1 20,10 false", "mouseup 0 0 1 20,10 false",
                                       "click 0 0 1 20,10 false", "77", json::string(mark_seen)}));
  settle();
  // A mark the page leaves unclaimed writes nothing into the field that has the keys (the click
  // may have put the caret before the first).
  EXPECT_EQ(js_value("main", "return [...document.getElementById('field').value].sort().join('');"), "km");
  // Takes the slow key handler off again; left in place it would cost the following tests 1.5 s
  // per key.
  js_value("main", "inputTest.stop(); return null;");
}

// A turn of the wheel right after keys moves nothing before they have reached the page.
TEST(ShellEvents, TheWheelRightAfterKeysWaitsForThem) {
  record_input(60);
  const std::string typed = "abcdef";
  const auto place = field_place();
  const auto start = static_cast<guint32>(g_get_monotonic_time() / 1000) + 60'000;
  on_main([&] {
    GtkWindow* window = testing::gui_app().native_window("main");
    GtkWidget* view = GTK_WIDGET(testing::gui_app().native_view("main"));
    for (const char key : typed) penwise::testing::queue_press(window, static_cast<guint>(key), GdkModifierType(0));
    // Five notches, 50 ms apart, over the field.
    for (guint32 notch = 0; notch < 5; ++notch) {
      penwise::testing::queue_pointer(view, GDK_SCROLL, {static_cast<double>(place.first + 10),
                                                          static_cast<double>(place.second), 0, {}, start + notch * 50});
    }
  });
  // Where the first wheel event is among what the page has seen.
  const auto first_wheel = [](const json::array& seen) {
    return std::find_if(seen.begin(), seen.end(), [](const json::value& entry) {
      return std::string(entry.as_string()).rfind("wheel", 0) == 0;
    });
  };
  // One wheel entry is enough to go on: the test is about what came before it, not about how many
  // turns the page reports.
  ASSERT_TRUE(wait_until([&] {
    const auto seen = input_seen();
    return first_wheel(seen) != seen.end();
  })) << input_seen();
  json::array expected;
  for (const char key : typed) expected.emplace_back(std::to_string(std::toupper(key)));
  expected.emplace_back("Ctrl+Alt+Shift+134");
  const auto seen = input_seen();
  // Compares just the part ahead of the first wheel entry. It must hold all six keys and the mark,
  // so a wheel event that overtook a key would cut it short.
  EXPECT_EQ(json::array(seen.begin(), first_wheel(seen)), expected) << seen;
  js_value("main", "inputTest.stop(); return null;");
}

// The process of the main window's page: of this program's page processes, the one that works
// while only that page does.
pid_t main_page_process() {
  // Gathers the page processes that descend from this program, then tells them apart by the
  // processor time each uses while the main page alone spins. Returns 0 when there is none. The
  // main page must be answering, as the script runs in it.
  std::vector<pid_t> pages;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return std::isdigit(c); })) continue;
    // A process may end while /proc is being read, or its link may not be readable; with the error
    // code it is passed over rather than throwing.
    std::error_code failed;
    const auto executable = std::filesystem::read_symlink(entry.path() / "exe", failed);
    if (failed || executable.filename() != "WebKitWebProcess") continue;
    const pid_t pid = std::stoi(name);
    // Climbs from parent to parent until it meets this program or reaches the top, so page
    // processes of another running program are left out, and one started through a helper in
    // between still counts.
    for (pid_t up = pid; up > 1;) {
      std::ifstream stat(entry.path().parent_path() / std::to_string(up) / "stat");
      std::string line;
      std::getline(stat, line);
      if (line.empty()) break;
      // The name in parentheses may itself hold spaces or brackets, so reading starts behind the
      // last one: from "42 (a b) S 7 1" this leaves "S 7 1", state S and parent 7.
      std::istringstream fields(line.substr(line.rfind(')') + 2));
      std::string state;
      fields >> state >> up;
      if (up == getpid()) {
        pages.push_back(pid);
        break;
      }
    }
  }
  std::vector<std::chrono::milliseconds> before;
  for (const pid_t page : pages) before.push_back(penwise::testing::processor_time(page));
  // Keeps the main page working for 1.5 s and returns when it is done, so the difference taken
  // below covers the whole stretch.
  js_value("main", "const until = performance.now() + 1500; while (performance.now() < until); return null;");
  pid_t busiest = 0;
  // Starts below zero, so that a page with no measurable use is still chosen over none.
  std::chrono::milliseconds most{-1};
  for (std::size_t n = 0; n < pages.size(); ++n) {
    const auto used = penwise::testing::processor_time(pages[n]) - before[n];
    if (used > most) {
      most = used;
      busiest = pages[n];
    }
  }
  return busiest;
}

// The page's process stopped, as a starved or hung page is, until this ends.
struct StoppedPage {
  // Set to 0 once the process has been resumed.
  pid_t pid;
  explicit StoppedPage(pid_t page) : pid(page) { kill(pid, SIGSTOP); }
  // Resumes the page on each way out of the scope, a failed ASSERT included; otherwise the tests
  // after it would face a page that never answers.
  ~StoppedPage() { resume(); }
  void resume() {
    // Clears the pid as it is used, so a second call does nothing. The test for 0 matters: kill
    // with pid 0 would signal this program's whole process group.
    if (pid != 0) kill(std::exchange(pid, 0), SIGCONT);
  }
};

// The menu bar item titled `title` of the main window, and the item labelled `label` in its menu.
std::pair<GtkWidget*, GtkWidget*> menu_items(const char* title, const char* label) {
  // Either half stays null when nothing matches, which the caller checks. It walks GTK widgets, so
  // it belongs on the main thread. GTK hands out each list of children as a fresh copy, and just
  // the list is freed.
  std::pair<GtkWidget*, GtkWidget*> found{nullptr, nullptr};
  GtkWidget* box = gtk_bin_get_child(GTK_BIN(testing::gui_app().native_window("main")));
  GList* parts = gtk_container_get_children(GTK_CONTAINER(box));
  for (GList* part = parts; part; part = part->next) {
    if (!GTK_IS_MENU_BAR(part->data)) continue;
    GList* titles = gtk_container_get_children(GTK_CONTAINER(part->data));
    for (GList* item = titles; item; item = item->next) {
      if (g_strcmp0(gtk_menu_item_get_label(GTK_MENU_ITEM(item->data)), title) != 0) continue;
      found.first = GTK_WIDGET(item->data);
      GList* entries = gtk_container_get_children(GTK_CONTAINER(gtk_menu_item_get_submenu(GTK_MENU_ITEM(item->data))));
      for (GList* entry = entries; entry; entry = entry->next) {
        if (!GTK_IS_MENU_ITEM(entry->data)) continue;
        // The labels must match exactly; g_strcmp0 also copes with an entry that has no label.
        if (g_strcmp0(gtk_menu_item_get_label(GTK_MENU_ITEM(entry->data)), label) == 0) found.second = GTK_WIDGET(entry->data);
      }
      g_list_free(entries);
    }
    g_list_free(titles);
  }
  g_list_free(parts);
  return found;
}

// Runs xdotool with `args`, as the writer's hand on the display.
void hand(std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  std::vector<char*> argv;
  // The pointers lead into the strings of `args`, so they are taken after the program name has
  // been inserted, which moves the strings. g_spawn_sync wants the list closed by a null.
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  gint status = 0;
  GError* error = nullptr;
  // Blocks the calling thread until xdotool is done. That has to be the test thread, since the GTK
  // loop must stay free to take the input meanwhile.
  const bool ran = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr,
                                &status, &error);
  ASSERT_TRUE(ran && g_spawn_check_wait_status(status, nullptr)) << (error ? error->message : "xdotool failed");
  g_clear_error(&error);
}

bool page_answers() {
  // Asks WebKit's own view of the process, which turns to "not responsive" only after a request
  // has gone unanswered for some time.
  return on_main([] { return webkit_web_view_get_is_web_process_responsive(testing::gui_app().native_view("main")); });
}

// A click held behind keys a stopped page has yet to take: the page gets it only behind them, however
// long it is stopped; meanwhile the window's own menu bar and accelerators act at once, and what the
// accelerator asks of the page comes behind the keys typed before it.
TEST(ShellEvents, WhileThePageDoesNotAnswerTheMenuActsAtOnceAndTheClickStillWaitsForTheKeys) {
  ASSERT_TRUE(on_main([] {
    return testing::gui_app().set_menu({{"Dosya", {MenuItem::custom("held-item", "Bekleyen", "CmdOrCtrl+J")}}}).ok();
  }));
  settle();
  record_input(0);
  // The menu hook from setup emits 'menu-item', so the menu's effect on the page lands in the same
  // list as keys and clicks and can be ordered against them.
  js_value("main", R"(
      window.stopMenuItems = await shellTest.listen('menu-item', (id) => inputTest.seen.push('menu ' + id));
      return null;)");
  const auto items = on_main([] { return menu_items("Dosya", "Bekleyen"); });
  GtkWidget* title = items.first;
  GtkWidget* entry = items.second;
  ASSERT_TRUE(title && entry);
  // Static because the signal handler must be a plain C function and so cannot capture. The reset
  // covers a repeated run of the test.
  static std::atomic<int> activated = 0;
  activated = 0;
  const gulong watch = on_main([&] {
    // Counts on the GTK item itself, so the test sees the menu act even while the application's
    // own report of it is still waiting.
    return g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer) { ++activated; }), nullptr);
  });
  // Must come before the page is stopped, as finding the process runs a script in it.
  const pid_t page = main_page_process();
  ASSERT_NE(page, 0);
  const auto start = static_cast<guint32>(g_get_monotonic_time() / 1000) + 80'000;
  {
    StoppedPage stopped(page);
    on_main([&] {
      GtkWindow* window = testing::gui_app().native_window("main");
      // Three keys, a click and one more key: the click is held behind a, b and c, and d behind
      // the click.
      for (const guint key : {GDK_KEY_a, GDK_KEY_b, GDK_KEY_c}) {
        penwise::testing::queue_press(window, key, GdkModifierType(0));
      }
      queue_click(start);
      penwise::testing::queue_press(window, GDK_KEY_d, GdkModifierType(0));
    });
    // From here on the page counts as hung, which is the state in which the held click must still
    // not be let go.
    ASSERT_TRUE(wait_until([] { return !page_answers(); }, 30s));

    // The hand on the display: a click on the menu's title, then Escape, which the open menu takes.
    const auto [x, y] = on_main([&] {
      // Above the test's other windows, where they overlap.
      gdk_window_raise(gtk_widget_get_window(GTK_WIDGET(testing::gui_app().native_window("main"))));
      // Waits until the display has carried out the raise. xdotool is a client of its own, and its
      // click could otherwise land on a window still lying on top.
      gdk_display_sync(gtk_widget_get_display(title));
      GtkAllocation box;
      gtk_widget_get_allocation(title, &box);
      gint left = 0;
      gint top = 0;
      // The allocation is relative to the widget's GDK window; adding that window's origin gives
      // the place on the screen, here the middle of the title.
      gdk_window_get_origin(gtk_widget_get_window(title), &left, &top);
      return std::pair{left + box.x + box.width / 2, top + box.y + box.height / 2};
    });
    hand({"mousemove", std::to_string(x), std::to_string(y), "click", "1"});
    const auto menu_shown = [&] {
      return on_main([&] { return gtk_widget_get_mapped(gtk_menu_item_get_submenu(GTK_MENU_ITEM(title))) == TRUE; });
    };
    EXPECT_TRUE(wait_until(menu_shown));
    hand({"key", "Escape"});
    EXPECT_TRUE(wait_until([&] { return !menu_shown(); }));

    on_main([] {
      penwise::testing::queue_press(testing::gui_app().native_window("main"), GDK_KEY_j, GDK_CONTROL_MASK);
    });
    EXPECT_TRUE(wait_until([] { return activated == 1; }));
    // The item has been activated, but its report to the application is still held back, since the
    // page has yet to take the keys typed before it.
    EXPECT_TRUE(g_seen.copy(g_seen.menu_ids).empty() || g_seen.copy(g_seen.menu_ids).back() != "held-item");
  }
  // The scope's end has set the page going again; now it works through all that was held.
  ASSERT_TRUE(wait_until([&] { return has_seen("menu held-item"); }, 60s)) << input_seen();
  // Keys 65 to 67, the mark, the click, then d as 68. A second mark behind d lets the menu event
  // follow, so what the accelerator asks of the page comes after the last key typed before it.
  EXPECT_EQ(input_seen(), json::parse(R"(["65", "66", "67", "Ctrl+Alt+Shift+134", "mousedown 0 1 1 20,10 false",
                                          "mouseup 0 0 1 20,10 false", "click 0 0 1 20,10 false", "68",
                                          "Ctrl+Alt+Shift+134", "menu held-item"])"));
  on_main([&] { g_signal_handler_disconnect(entry, watch); });
  js_value("main", "stopMenuItems(); inputTest.stop(); return null;");
  // Takes the lock itself because erase works on the list directly. Removing the entry keeps the
  // list as the other tests expect it.
  std::lock_guard lock(g_seen.mutex);
  std::erase(g_seen.menu_ids, "held-item");
}

TEST(ShellMenu, AnUnreadableAcceleratorIsRefused) {
  // "Hyper" is not accepted as a modifier. The call must fail with a sentence that repeats the
  // accelerator as it was written.
  const auto result = on_main([] { return testing::gui_app().set_menu({{"Dosya", {MenuItem::custom("x", "X", "Hyper+Q")}}}); });
  EXPECT_EQ(result.error(), "Menü kısayolu okunamadı: Hyper+Q");
}

TEST(ShellDialogs, AlertAndConfirmShowNothing) {
  // Neither call may wait for a person: the script runs straight through, and confirm answers
  // false as if declined.
  EXPECT_EQ(js_value("main", "alert('merhaba'); return confirm('emin misin?');"), false);
  EXPECT_EQ(on_main(visible_windows), 3);
}

template <class T>
std::optional<T> receive(base::OneShotReceiver<T>& receiver) {
  // Polls up to 500 times with 10 ms between, about five seconds, while the GTK loop goes on in
  // its own thread. Empty means that no answer came in time.
  for (int i = 0; i < 500; ++i) {
    if (auto value = receiver.try_receive()) return value;
    std::this_thread::sleep_for(10ms);
  }
  return std::nullopt;
}

TEST(ShellDialogs, GtkPanelsAnswerWithTheChosenLocationOrCancelled) {
  auto dialogs = testing::gui_app().plugin<DialogPlugin>();
  ASSERT_TRUE(dialogs);
  const auto folder = std::filesystem::temp_directory_path() / "penwise-dialog-test";
  std::filesystem::create_directories(folder);
  // A space, a letter outside ASCII and an ending in capitals check that the path comes back
  // exactly as it is on disk.
  const auto chosen = folder / "Notlar ğ.PENW";
  std::ofstream(chosen) << "{}";

  auto opened = dialogs->open_panel("main", {"Belge aç", {"Penwise belgeleri", {"penw", "txt"}}});
  GtkWidget* dialog = nullptr;
  // The panel is built on the main loop after open_panel has returned, so the test looks for the
  // window until it appears.
  ASSERT_TRUE(wait_until([&] { return (dialog = on_main([] { return find_toplevel(GTK_TYPE_FILE_CHOOSER_DIALOG); })); }));
  on_main([&] {
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Belge aç");
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), testing::gui_app().native_window("main"));
    GtkFileFilter* filter = gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(dialog));
    EXPECT_STREQ(filter ? gtk_file_filter_get_name(filter) : "", "Penwise belgeleri");
    gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(dialog), chosen.c_str());
  });
  // The chooser takes up a selection asynchronously; accepting before it reports this file could
  // answer with nothing chosen. The name it returns is a copy that has to be freed.
  ASSERT_TRUE(wait_until([&] {
    return on_main([&] {
      gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
      const bool selected = name && chosen == name;
      g_free(name);
      return selected;
    });
  }));
  on_main([&] { gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT); });
  auto answer = receive(opened);
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->cancelled);
  EXPECT_EQ(answer->local_path(), chosen);

  // The third value is the suggested file name, read back from the panel below. Cancelling must
  // give an answer as well, marked as cancelled and without a path.
  auto saved = dialogs->save_panel("main", {"Farklı kaydet", {"Penwise belgesi", {"penw"}}, "İsimsiz belge.penw"});
  ASSERT_TRUE(wait_until([&] { return (dialog = on_main([] { return find_toplevel(GTK_TYPE_FILE_CHOOSER_DIALOG); })); }));
  on_main([&] {
    gchar* name = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(dialog));
    EXPECT_STREQ(name, "İsimsiz belge.penw");
    g_free(name);
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_CANCEL);
  });
  answer = receive(saved);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->cancelled);
  EXPECT_EQ(answer->local_path(), std::nullopt);

  auto asked = dialogs->message("main", {"Penwise", "Kaydedilsin mi?", MessageKind::warning, MessageButtons::ok_cancel});
  ASSERT_TRUE(wait_until([&] { return (dialog = on_main([] { return find_toplevel(GTK_TYPE_MESSAGE_DIALOG); })); }));
  on_main([&] { gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK); });
  EXPECT_EQ(receive(asked), true);
  std::filesystem::remove_all(folder);
}

TEST(ShellApp, StatesAndPluginsAreFoundByType) {
  // A type local to this test, so no other code can have stored a state under it and the first
  // lookup must be null.
  struct Store {
    int value;
  };
  EXPECT_EQ(testing::gui_app().state<Store>(), nullptr);
  EXPECT_TRUE(testing::gui_app().manage(std::make_shared<Store>(Store{1})));
  // The first state of a type stays: a second is refused, and the value read below, from another
  // thread, is still 1.
  EXPECT_FALSE(testing::gui_app().manage(std::make_shared<Store>(Store{2})));
  std::thread([] { EXPECT_EQ(testing::gui_app().state<Store>()->value, 1); }).join();

  auto updater = testing::gui_app().plugin<UpdaterPlugin>();
  ASSERT_TRUE(updater);
  // The same values main hands to plugin_config, so the plugin's section has arrived unchanged.
  EXPECT_EQ(updater->config(), json::parse(R"({"endpoints": [], "pubkey": "", "requireSignedVersion": true})"));
  // Here the updater's section is an array instead of an object, and building the application must
  // fail rather than go on without a configuration.
  auto unconfigured = on_main([] {
    return AppBuilder()
        .identifier("penwise-shell-test-2")
        .plugin(std::make_shared<UpdaterPlugin>())
        .plugin_config({{"updater", json::array{}}})
        .build()
        .ok();
  });
  EXPECT_FALSE(unconfigured);
}

// ---------------------------------------------------------------------------------------------

bool dispatch(App&, Invocation& call) {
  // Answers the commands the tests send. Returning false says the name is unknown, which the page
  // gets as the "not found" error; after true the responder has been used or handed on.
  if (call.command == "echo" || call.command == "other_echo" || call.command == "remote_local_only" ||
      call.command == "remote_any_page") {
    call.responder.resolve(call.args);
  } else if (call.command == "echo_arg") {
    auto text = call.arg<std::string>("text");
    // A missing or unsuitable "text" is passed on as the failure that arg reports, and reaches the
    // page as the argument error.
    call.responder.respond(text ? Result<json::value>(json::value(*text)) : text.failure());
  } else if (call.command == "fail") {
    call.responder.reject(call.arg<std::string>("sentence").value());
  } else if (call.command == "later") {
    // The responder moves into the thread, so the answer can come after this function has
    // returned.
    std::thread([responder = std::move(call.responder)]() mutable {
      std::this_thread::sleep_for(30ms);
      responder.resolve("from another thread");
    }).detach();
  } else if (call.command == "drop") {
    // The thread does nothing but own the responder, which is destroyed with it, unanswered and
    // off the main thread.
    std::thread([responder = std::move(call.responder)] {}).detach();
  } else {
    return false;
  }
  return true;
}

std::vector<Grant> grants() {
  // Each entry holds a command, a pattern for the window's label, and whether only pages served
  // from the assets may call it. "granted_unknown" is listed although dispatch does not know it,
  // and "not_granted" is left out; the refusal tests need both.
  std::vector<Grant> list;
  for (const char* command : {"echo", "echo_arg", "fail", "later", "drop", "granted_unknown", "plugin:event|listen",
                              "plugin:event|unlisten"}) {
    list.push_back({command, "main", true});
  }
  list.push_back({"other_echo", "oth?r", true});
  list.push_back({"remote_local_only", "re*", true});
  // The false opens this command to any page in a window matching "re*", which the remote window's
  // foreign address needs.
  list.push_back({"remote_any_page", "re*", false});
  return list;
}

Result<void> setup(App& app) {
  // Records the id before telling the page, so once the page has the event the entry in menu_ids
  // is there too.
  app.on_menu_event([](App& app, const std::string& id) {
    g_seen.add(g_seen.menu_ids, id);
    app.emit_to("main", "menu-item", json::value(id));
  });
  // Notes each address asked for, allowed or not, and admits just the two test pages by exact
  // comparison.
  const auto own_pages = [](const std::string& url) {
    g_seen.add(g_seen.navigations, url);
    return url == app_url("shell-test.html") || url == app_url("csp.html");
  };
  auto made = WindowBuilder("main", app_url("shell-test.html"))
                  .title("Sınama")
                  .inner_size(900, 700)
                  .min_inner_size(400, 300)
                  .on_navigation(own_pages)
                  .on_new_window([](const std::string& url) { g_seen.add(g_seen.new_windows, url); })
                  .build(app);
  if (!made) return made;
  if (auto other = WindowBuilder("other", app_url("shell-test.html")).build(app); !other) return other;
  // Admits any address, as the page loaded below stands under one that is not the application's
  // own.
  if (auto remote = WindowBuilder("remote", "about:blank").on_navigation([](auto&) { return true; }).build(app);
      !remote) {
    return remote;
  }
  // The content comes from the string and the address is only its base, so nothing has to be
  // listening there. This gives a page that was not served from the assets.
  webkit_web_view_load_html(app.native_view("remote"), "<p>remote</p>", "http://127.0.0.1:9/");
  return {};
}

}  // namespace
}  // namespace penwise::shell

int main(int argc, char** argv) {
  using namespace penwise::shell;
  namespace json = boost::json;
  // Takes the GoogleTest options out of the arguments, so the flag read next is already set.
  testing::InitGoogleTest(&argc, argv);
  // Listing the tests needs neither a window nor a display, so it is done before the application
  // is built.
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();

  auto built = AppBuilder()
                   .identifier("penwise-shell-test")
                   .assets(penwise::testing::test_page_assets())
                   .content_security_policy(kPolicy)
                   .grants(grants())
                   .plugin(std::make_shared<DialogPlugin>())
                   .plugin(std::make_shared<UpdaterPlugin>())
                   .plugin_config({{"updater", {{"endpoints", json::array{}}, {"pubkey", ""}, {"requireSignedVersion", true}}}})
                   .invoke_handler(dispatch)
                   .setup(setup)
                   .build();
  if (!built) {
    std::fprintf(stderr, "%s\n", built.error().c_str());
    return 1;
  }
  // The function passed in says when testing may begin: all three windows loaded and both
  // shell-test pages marked ready by their own script. Starting earlier could meet a page without
  // shellTest.
  return penwise::testing::run_tests_beside(**built, [] {
    using penwise::testing::js;
    if (!penwise::testing::views_loaded({"main", "other", "remote"})) return false;
    for (const char* label : {"main", "other"}) {
      // js returns JSON text, so the boolean is compared with the word "true".
      auto page = js(label, "return document.documentElement.dataset.ready === 'true';");
      if (!page || *page != "true") return false;
    }
    // The remote page has no script to set a ready mark, so having loaded its address has to do.
    return penwise::testing::has_loaded("remote", "http://127.0.0.1:9/");
  });
}
