/*
 * Works through two chained WebKit signals: when the driver starts a session, the first handler
 * names the application to it and connects the second, which answers the session's request for a
 * view with the window "main".
 */
#include "automation.h"

#include <webkit2/webkit2.h>

namespace penwise::e2e {

namespace {

struct Handover {
  shell::App* app;
  const char* name;
};

// The view is looked up only when the session asks, so "main" need not exist yet when the signals
// are connected.
WebKitWebView* hand_over_main(WebKitAutomationSession*, gpointer data) {
  return static_cast<Handover*>(data)->app->native_view("main");
}

void automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, static_cast<Handover*>(data)->name);
  webkit_application_info_set_version(info, 0, 6, 9);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(hand_over_main), data);
}

}  // namespace

void hand_main_window_to_automation(shell::App& app, const char* name) {
  // One application per process, and the signal may come at any time: the handover lives as long.
  static Handover handover;
  handover = {&app, name};
  g_signal_connect(app.web_context(), "automation-started", G_CALLBACK(automation_started), &handover);
}

}  // namespace penwise::e2e
