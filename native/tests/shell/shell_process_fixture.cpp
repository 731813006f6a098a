// A small program on the shell for the tests that need a process of their own: how it ends
// (exit status, held-back close and exit, setup failure) and how it starts again.
//
//   shell_process_fixture close-held | exit-held | setup-fails | restart DIR | restart-into DIR PROGRAM
//                         [ignored arguments]

#include "shell/app.h"
#include "tests/support/keys.h"

#include <gtk/gtk.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

using namespace penwise::shell;
using penwise::Result;
using penwise::fail;

namespace {

// Plays one scenario, picked by the first argument, in which an app on the shell closes, exits,
// fails to start or restarts, and reports the steps as lines on standard output. main hands the
// builder to the scenario's function, which adds handlers, builds the app and returns the status
// of its run. Except where setup fails, the ready event triggers the first close, exit or restart,
// and timers follow up once the loop has had time to handle it. Output is flushed line by line, so
// nothing printed is left in a buffer when the process is replaced.
void say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

// Runs `job` on the main loop after `ms` milliseconds.
template <class F>
void after(unsigned ms, F job) {
  // The source owns a heap copy of `job`. G_SOURCE_REMOVE makes it run once, and the destroy
  // notify then deletes the copy. What `job` captures by reference must live until the loop has
  // run it.
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, ms,
      [](gpointer data) {
        (*static_cast<F*>(data))();
        return G_SOURCE_REMOVE;
      },
      new F(std::move(job)), [](gpointer data) { delete static_cast<F*>(data); });
}

// The handlers find the window by the label "main", so a new label has to be changed there too.
Result<void> open_window(App& app) {
  return WindowBuilder("main", "about:blank").on_navigation([](const std::string&) { return true; }).build(app);
}

int close_held(AppBuilder builder) {
  // Static, so that the handler and the timer share it without capturing a local.
  static bool allowed = false;
  auto app = builder
                 .on_window_event([](App&, WindowEvent& event) {
                   if (event.kind() != WindowEvent::Kind::close_requested) return;
                   if (allowed) return;
                   event.prevent_close();
                   say("close held");
                 })
                 .on_run_event([](App& app, RunEvent& event) {
                   if (event.kind() == RunEvent::Kind::exit_requested) say("exit requested");
                   if (event.kind() == RunEvent::Kind::exit) say("exit");
                   if (event.kind() != RunEvent::Kind::ready) return;
                   gtk_window_close(app.native_window("main"));
                   // The delay lets the loop deliver the first close request before the window is
                   // looked up. `allowed` is set ahead of the second close, or that one would be
                   // held back too.
                   after(300, [&app] {
                     if (app.has_window("main")) say("still open");
                     allowed = true;
                     gtk_window_close(app.native_window("main"));
                   });
                 })
                 .setup(open_window)
                 .build();
  // 99 stands for a failed build and differs from the statuses the tests expect.
  return app ? (*app)->run() : 99;
}

int exit_held(AppBuilder builder) {
  static int held = 0;
  auto app = builder
                 .on_run_event([](App& app, RunEvent& event) {
                   if (event.kind() == RunEvent::Kind::exit_requested) {
                     // The code is empty when the request carries no status, as with the quit
                     // item.
                     const auto code = event.exit_code();
                     std::printf("exit %s requested\n", code ? std::to_string(*code).c_str() : "without status");
                     std::fflush(stdout);
                     // Holds the first two requests: exit(3) sees 0, the quit item sees 1, and
                     // exit(4) sees 2 and goes through, so the run ends with 4.
                     if (held++ < 2) event.prevent_exit();
                   }
                   if (event.kind() != RunEvent::Kind::ready) return;
                   app.exit(3);
                   after(200, [&app] {
                     if (app.has_window("main")) say("still running");
                     // The quit item of the menu, by its accelerator.
                     penwise::testing::press(app.native_window("main"), GDK_KEY_q, GDK_CONTROL_MASK);
                     after(200, [&app] { app.exit(4); });
                   });
                 })
                 .setup([](App& app) -> Result<void> {
                   // The Ctrl+Q press above depends on this quit item.
                   if (auto menu = app.set_menu({{"Dosya", {MenuItem::of(StandardItem::quit)}}}); !menu) return menu;
                   return open_window(app);
                 })
                 .build();
  return app ? (*app)->run() : 99;
}

int setup_fails(AppBuilder builder) {
  auto app = builder
                 .on_run_event([](App&, RunEvent& event) {
                   if (event.kind() == RunEvent::Kind::ready) say("ready");
                 })
                 .setup([](App& app) -> Result<void> {
                   // The window is opened first, so the failure comes when the app already has
                   // one.
                   if (auto window = open_window(app); !window) return window;
                   return fail("Kurulum tamamlanamadı.");
                 })
                 .build();
  return app ? (*app)->run() : 99;
}

// The first run takes a lock on a descriptor opened without O_CLOEXEC and restarts; the second
// must be able to take the same lock.
int restart(AppBuilder builder, const std::filesystem::path& dir) {
  const auto lock_path = dir / "lock";
  // The restarted program gets the same arguments, so this file is what tells the second run from
  // the first.
  if (std::filesystem::exists(dir / "first-run")) {
    // A fresh open has its own flock ownership, so it conflicts with a lock still held through an
    // inherited descriptor, even within one process.
    const int fd = open(lock_path.c_str(), O_RDWR | O_CLOEXEC);
    // LOCK_NB reports a held lock at once; a blocking call could hang the test.
    say(fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? "second run, lock free" : "second run, lock held");
    return 7;
  }
  // Must exist before the restart, or the next run would take the first-run path again.
  std::FILE* marker = std::fopen((dir / "first-run").c_str(), "w");
  std::fclose(marker);
  const int fd = open(lock_path.c_str(), O_RDWR | O_CREAT, 0600);  // inheritable on purpose
  // The descriptor stays open from here on, because closing it would release the lock and leave
  // the second run nothing to detect.
  if (fd < 0 || flock(fd, LOCK_EX) != 0) return 98;
  say("first run");
  auto app = builder
                 .on_run_event([](App& app, RunEvent& event) {
                   if (event.kind() == RunEvent::Kind::ready) {
                     // Resolved to the real path first, since /proc/self/exe means whichever
                     // process reads it.
                     app.restart(std::filesystem::read_symlink("/proc/self/exe").string());
                   }
                 })
                 .build();
  return app ? (*app)->run() : 99;
}

// Holds an inheritable descriptor and restarts into another program, as after an update.
int restart_into(AppBuilder builder, const std::filesystem::path& dir, std::string program) {
  const int fd = open((dir / "lock").c_str(), O_RDWR | O_CREAT, 0600);  // inheritable on purpose
  if (fd < 0) return 98;
  auto app = builder
                 .on_run_event([program](App& app, RunEvent& event) {
                   if (event.kind() == RunEvent::Kind::ready) app.restart(program);
                 })
                 .build();
  return app ? (*app)->run() : 99;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string mode = argv[1];
  AppBuilder builder;
  builder.identifier("penwise-shell-fixture");
  if (mode == "close-held") return close_held(std::move(builder));
  if (mode == "exit-held") return exit_held(std::move(builder));
  if (mode == "setup-fails") return setup_fails(std::move(builder));
  // A mode without its required arguments falls through to status 2, like an unknown one.
  if (mode == "restart" && argc >= 3) return restart(std::move(builder), argv[2]);
  if (mode == "restart-into" && argc >= 4) return restart_into(std::move(builder), argv[2], argv[3]);
  return 2;
}
