// The test build for end-to-end tests: the real embedded page (plus the test pages) on the shell,
// with automation allowed so that WebKitWebDriver can drive it. The driver starts this program;
// its window is created when the driver asks for one, as a view controlled by automation. Never
// part of the shipped program.

#include "shell/app.h"
#include "shell/assets.h"
#include "shell/embedded_assets.h"
#include "tests/support/test_pages.h"

#include <webkit2/webkit2.h>

#include <cstdio>

using namespace penwise::shell;
using penwise::Result;

namespace {

constexpr const char* kPolicy =
    "default-src 'self'; script-src 'self'; worker-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; connect-src 'none'; font-src 'self' data:; object-src 'none'; frame-src 'none'; "
    "base-uri 'none'; form-action 'none'";

// "e2e_echo" answers its arguments and sends them back as the event "e2e:echoed".
bool dispatch(App& app, Invocation& call) {
  if (call.command != "e2e_echo") return false;
  app.emit_to(call.window, "e2e:echoed", call.args);
  call.responder.resolve(call.args);
  return true;
}

WebKitWebView* create_view(WebKitAutomationSession*, gpointer data) {
  App& app = *static_cast<App*>(data);
  if (!app.has_window("main")) {
    auto made = WindowBuilder("main", app_url("index.html"))
                    .title("Penwise e2e")
                    .inner_size(1200, 800)
                    .controlled_by_automation()
                    .on_navigation([](const std::string& url) { return is_local_page(url) || url == "about:blank"; })
                    .build(app);
    if (!made) {
      std::fprintf(stderr, "e2e: %s\n", made.error().c_str());
      return nullptr;
    }
  }
  return app.native_view("main");
}

void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "penwise-e2e");
  webkit_application_info_set_version(info, 0, 6, 9);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(create_view), data);
}

}  // namespace

int main() {
  auto app = AppBuilder()
                 .identifier("penwise-e2e")
                 .assets(penwise::testing::test_page_assets(embedded_assets()))
                 .content_security_policy(kPolicy)
                 .grants({{"e2e_echo", "main", true},
                          {std::string(kListenCommand), "main", true},
                          {std::string(kUnlistenCommand), "main", true}})
                 .invoke_handler(dispatch)
                 .setup([](App& app) -> Result<void> {
                   webkit_web_context_set_automation_allowed(app.web_context(), TRUE);
                   g_signal_connect(app.web_context(), "automation-started", G_CALLBACK(automation_started), &app);
                   return {};
                 })
                 .build();
  if (!app) {
    std::fprintf(stderr, "e2e: %s\n", app.error().c_str());
    return 101;
  }
  return (*app)->run();
}
