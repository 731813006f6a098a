// A test build of the program for the close tests with real processes: the real setup on the
// profile its XDG variables name, the listening test page as the program's page, and one close
// through the trigger its only argument names ("window": the close button, "quit": the menu's
// quit item, "signal": a SIGTERM), answered with `close_ready` for the epoch the page heard; or,
// for "second-signal", a SIGTERM whose close the page does not answer, followed by a second one;
// for "pdf-export", a long PDF export that runs until the process is killed.
// Its exit status is the program's, or 4 when the handshake did not run as it should.

#include "app/app_context.h"
#include "app/close_protocol.h"
#include "app/setup.h"
#include "documents/workspace_store.h"
#include "shell/app.h"
#include "tests/support/gui.h"
#include "tests/support/test_pages.h"

#include <boost/json.hpp>

#include <csignal>
#include <cstdio>
#include <memory>
#include <string>

#include <unistd.h>

int main(int argc, char** argv) {
  using namespace penwise;
  if (argc != 2) return 2;
  const std::string trigger = argv[1];
  if (trigger != "window" && trigger != "quit" && trigger != "signal" && trigger != "second-signal" &&
      trigger != "pdf-export") {
    return 2;
  }

  static const AppContext context = build_app_context();
  auto builder = testing::program_builder(context, testing::test_page_assets_serving("close-listener.html"));
  builder.setup([](shell::App& app) { return setup_app(app, context); })
      .on_window_event(on_window_event)
      .on_run_event(on_run_event);
  auto built = builder.build();
  if (!built) {
    std::fprintf(stderr, "%s\n", built.error().c_str());
    return 3;
  }
  shell::App& app = **built;
  const auto listening = [] {
    if (!testing::views_loaded({"main"})) return false;
    auto page = testing::js("main", "return document.documentElement.dataset.listening ?? null;");
    return page && *page == "\"true\"";
  };
  return testing::run_beside(app, listening, [&] {
    const auto close_allowed = app.state<Backend>()->close_allowed;
    if (trigger == "pdf-export") {
      testing::post_command("main", "output_print_document",
                            {{"html", testing::print_page(20'000)}, {"suggestedName", "Rapor"}});
      for (;;) ::pause();
    }
    if (trigger == "window") {
      testing::close_window("main");
    } else if (trigger == "quit") {
      testing::choose_quit_item("main");
    } else {
      std::raise(SIGTERM);
    }
    boost::json::value epoch;
    const bool heard = testing::wait_until([&] {
      epoch = testing::js_value(
          "main", "return closeTest.heard.find((h) => h.event === 'penwise:before-close')?.payload.epoch ?? null;");
      return epoch.is_number();
    });
    const bool held_back = testing::on_main([&] { return app.has_window("main"); });
    if (trigger == "second-signal") {
      if (!heard || !held_back) return 4;
      std::raise(SIGTERM);
      return 0;
    }
    if (heard && held_back) testing::post_command("main", "close_ready", {{"epoch", epoch}});
    if (heard && held_back && testing::wait_until([&] { return close_allowed->load(); })) return 0;
    std::fprintf(stderr, "before-close heard: %d, window held back: %d, close allowed: %d\n", heard, held_back,
                 close_allowed->load());
    // Lets the exit that follows pass, so that the failure is reported instead of a hang.
    close_allowed->store(true);
    return 4;
  });
}
