// Windows: a GTK window holding the application menu bar above one web view.

#include "shell/app.h"
#include "shell/app_impl.h"
#include "shell/assets.h"

#include <glib/gi18n.h>

#include <cmath>

namespace penwise::shell {

// The name under which the page's shim posts its calls.
constexpr const char* kMessageHandler = "penwiseIpc";

WindowBuilder::WindowBuilder(std::string label, std::string url) : label_(std::move(label)), url_(std::move(url)) {}

WindowBuilder& WindowBuilder::title(std::string title) {
  title_ = std::move(title);
  return *this;
}
WindowBuilder& WindowBuilder::inner_size(double width, double height) {
  width_ = width;
  height_ = height;
  return *this;
}
WindowBuilder& WindowBuilder::min_inner_size(double width, double height) {
  min_size_ = {width, height};
  return *this;
}
WindowBuilder& WindowBuilder::on_navigation(NavigationHook hook) {
  on_navigation_ = std::move(hook);
  return *this;
}
WindowBuilder& WindowBuilder::on_new_window(NewWindowHook hook) {
  on_new_window_ = std::move(hook);
  return *this;
}
WindowBuilder& WindowBuilder::controlled_by_automation() {
  automation_ = true;
  return *this;
}

namespace {

int pixels(double size) { return static_cast<int>(std::lround(size)); }

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* window = static_cast<WindowState*>(data);
  window->impl->handle_call(*window, message, reply);
  return TRUE;
}

bool allow_navigation(WindowState& window, const std::string& url) {
  if (!window.on_navigation) return is_local_page(url);
  try {
    return window.on_navigation(url);
  } catch (...) {
    report_hook_failure("Gezinme işleyicisi");
    return false;
  }
}

void tell_new_window(WindowState& window, const std::string& url) {
  if (!window.on_new_window) return;
  try {
    window.on_new_window(url);
  } catch (...) {
    report_hook_failure("Yeni pencere işleyicisi");
  }
}

std::string request_url(WebKitNavigationAction* action) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  return uri ? uri : "";
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto& window = *static_cast<WindowState*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    if (allow_navigation(window, request_url(action))) {
      webkit_policy_decision_use(decision);
    } else {
      webkit_policy_decision_ignore(decision);
    }
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    tell_new_window(window, request_url(action));
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

// What window.open() asks for: refused, no view is created.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  tell_new_window(*static_cast<WindowState*>(data), request_url(action));
  return nullptr;
}

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  static constexpr WebKitContextMenuAction kStripped[] = {
      WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
      WEBKIT_CONTEXT_MENU_ACTION_GO_BACK,
      WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD,
      WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW,
      WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW,
  };
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* item = items; item; item = item->next) {
    auto* entry = WEBKIT_CONTEXT_MENU_ITEM(item->data);
    const auto action = webkit_context_menu_item_get_stock_action(entry);
    for (auto stripped : kStripped) {
      if (action == stripped) {
        webkit_context_menu_remove(menu, entry);
        break;
      }
    }
  }
  g_list_free(items);
  return webkit_context_menu_get_n_items(menu) == 0;
}

// alert, confirm and prompt show nothing: confirm answers false, prompt null.
gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
  if (webkit_script_dialog_get_dialog_type(dialog) == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
    webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
  }
  return TRUE;
}

// A new page starts without listeners, and without texts the page before it staged.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_COMMITTED) return;
  auto* window = static_cast<WindowState*>(data);
  window->listeners.clear();
  window->staged.take();
  window->hold.page_gone = false;
}

// The page's process is gone: its listeners and staged texts with it. What ended it decides
// nothing here; an end the program asked for is not a loss.
void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto& window = *static_cast<WindowState*>(data);
  window.impl->page_input_lost(window);
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || window.impl->exiting) return;
  window.listeners.clear();
  window.staged.take();
  window.impl->fire_window_event(window.label, WindowEvent::Kind::page_lost);
}

// The page asked to close (window.close(), or an automation client): a close request like any other.
void on_view_close(WebKitWebView*, gpointer data) { gtk_window_close(GTK_WINDOW(static_cast<WindowState*>(data)->window)); }

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto& window = *static_cast<WindowState*>(data);
  return !window.impl->fire_window_event(window.label, WindowEvent::Kind::close_requested);
}

void on_destroy(GtkWidget*, gpointer data) {
  auto& window = *static_cast<WindowState*>(data);
  window.impl->window_destroyed(std::string(window.label));
}

// AsyncOverflowScrolling: scrolled on its own layer, the page's scroller is one layer as tall as
// the document, and each of its repaints (every caret blink, every keystroke) held the page for
// about two seconds on the largest document. Scrolled with the page, the same repaint takes
// milliseconds.
// CustomPasteboardData: with it, a paste reads WebKit's rewrite of the clipboard's markup, which
// writes the styles the text inherited on every element, cuts nesting at about 510 levels and drops
// what a word processor writes to mark its lists. Without it, the page reads the markup as its
// source wrote it; the page parses that only into an inert document of its own. Writing to a copy
// event's data then ends the program, so the page copies through the back end's clipboard command.
// A WebKit without one of these switches is left as it is.
void switch_off_features(WebKitSettings* settings) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    const char* name = webkit_feature_get_identifier(feature);
    if (g_strcmp0(name, "AsyncOverflowScrolling") == 0 || g_strcmp0(name, "CustomPasteboardData") == 0) {
      webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
  }
  webkit_feature_list_unref(features);
}

}  // namespace

Result<void> WindowBuilder::build(App& app) const {
  App::Impl& impl = *app.impl_;
  if (impl.exiting) return fail("Uygulama kapanırken pencere açılamaz.");
  if (label_.empty()) return fail("Pencere etiketi boş.");
  if (impl.find_window(label_)) return fail("Bu etiketle bir pencere zaten var: " + label_);

  auto state = std::make_unique<WindowState>();
  WindowState& window = *state;
  window.impl = &impl;
  window.label = label_;
  window.url = url_;
  window.on_navigation = on_navigation_;
  window.on_new_window = on_new_window_;

  window.content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(window.content, kMessageHandler, nullptr);
  g_signal_connect(window.content, (std::string("script-message-with-reply-received::") + kMessageHandler).c_str(),
                   G_CALLBACK(on_script_message), &window);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  switch_off_features(settings);
  window.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl.context, "user-content-manager",
                                             window.content, "settings", settings, "is-controlled-by-automation",
                                             automation_ || impl.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_signal_connect(window.view, "decide-policy", G_CALLBACK(on_decide_policy), &window);
  g_signal_connect(window.view, "create", G_CALLBACK(on_create), &window);
  g_signal_connect(window.view, "context-menu", G_CALLBACK(on_context_menu), &window);
  g_signal_connect(window.view, "script-dialog", G_CALLBACK(on_script_dialog), &window);
  g_signal_connect(window.view, "load-changed", G_CALLBACK(on_load_changed), &window);
  g_signal_connect(window.view, "close", G_CALLBACK(on_view_close), &window);
  g_signal_connect(window.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &window);
  impl.watch_page_answering(window);

  window.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window.window), title_.c_str());
  window.box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window.window), window.box);
  gtk_box_pack_end(GTK_BOX(window.box), GTK_WIDGET(window.view), TRUE, TRUE, 0);
  if (min_size_) gtk_widget_set_size_request(GTK_WIDGET(window.view), pixels(min_size_->first), pixels(min_size_->second));

  impl.install_menubar(window);
  int menubar_height = 0;
  if (window.menubar) gtk_widget_get_preferred_height(window.menubar, nullptr, &menubar_height);
  gtk_window_set_default_size(GTK_WINDOW(window.window), pixels(width_), pixels(height_) + menubar_height);

  g_signal_connect(window.window, "delete-event", G_CALLBACK(on_delete_event), &window);
  g_signal_connect(window.window, "destroy", G_CALLBACK(on_destroy), &window);
  impl.windows.emplace(label_, std::move(state));
  gtk_widget_show_all(window.window);
  gtk_widget_grab_focus(GTK_WIDGET(window.view));
  webkit_web_view_load_uri(window.view, url_.c_str());
  return {};
}

// ---------------------------------------------------------------------------------------------
// Menu

namespace {

struct MenuTarget {
  WindowState* window;
  MenuItem item;
};

// GTK's own labels for the standard items, translated in its own message domain.
std::string standard_label(StandardItem item) {
  switch (item) {
    case StandardItem::cut: return g_dgettext("gtk30", "Cu_t");
    case StandardItem::copy: return g_dgettext("gtk30", "_Copy");
    case StandardItem::paste: return g_dgettext("gtk30", "_Paste");
    case StandardItem::select_all: return g_dgettext("gtk30", "Select _All");
    case StandardItem::close_window: return g_dpgettext2("gtk30", "Stock label", "_Close");
    case StandardItem::quit: return g_dpgettext2("gtk30", "Stock label", "_Quit");
  }
  return {};
}

const char* standard_accelerator(StandardItem item) {
  switch (item) {
    case StandardItem::cut: return "<Control>x";
    case StandardItem::copy: return "<Control>c";
    case StandardItem::paste: return "<Control>v";
    case StandardItem::select_all: return "<Control>a";
    case StandardItem::close_window: return "<Control>w";
    case StandardItem::quit: return "<Control>q";
  }
  return nullptr;
}

// What a menu item asks of the page itself.
void ask_page(App::Impl& impl, const std::string& label, const MenuItem& item) {
  if (item.kind == MenuItem::Kind::custom) {
    impl.fire_menu_event(item.id);
    return;
  }
  WindowState* window = impl.find_window(label);
  if (!window) return;
  switch (item.standard) {
    case StandardItem::cut: webkit_web_view_execute_editing_command(window->view, WEBKIT_EDITING_COMMAND_CUT); break;
    case StandardItem::copy: webkit_web_view_execute_editing_command(window->view, WEBKIT_EDITING_COMMAND_COPY); break;
    case StandardItem::paste: webkit_web_view_execute_editing_command(window->view, WEBKIT_EDITING_COMMAND_PASTE); break;
    case StandardItem::select_all:
      webkit_web_view_execute_editing_command(window->view, WEBKIT_EDITING_COMMAND_SELECT_ALL);
      break;
    case StandardItem::close_window:
    case StandardItem::quit: break;
  }
}

// The window's close and quitting act at once; what the other items ask of the page comes behind
// the input the window holds, which was given before them.
void on_menu_activate(GtkMenuItem*, gpointer data) {
  auto& target = *static_cast<MenuTarget*>(data);
  WindowState& window = *target.window;
  App::Impl& impl = *window.impl;
  if (target.item.kind == MenuItem::Kind::standard && target.item.standard == StandardItem::close_window) {
    gtk_window_close(GTK_WINDOW(window.window));
  } else if (target.item.kind == MenuItem::Kind::standard && target.item.standard == StandardItem::quit) {
    impl.request_exit(std::nullopt);
  } else {
    impl.after_held_input(window, [&impl, label = window.label, item = target.item] { ask_page(impl, label, item); });
  }
}

}  // namespace

GtkWidget* App::Impl::build_menubar(WindowState& window) {
  GtkWidget* bar = gtk_menu_bar_new();
  GtkAccelGroup* accelerators = gtk_accel_group_new();
  for (const auto& submenu : *menu) {
    GtkWidget* title = gtk_menu_item_new_with_label(submenu.title.c_str());
    GtkWidget* items = gtk_menu_new();
    gtk_menu_set_accel_group(GTK_MENU(items), accelerators);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(title), items);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), title);
    for (const auto& item : submenu.items) {
      if (item.kind == MenuItem::Kind::separator) {
        gtk_menu_shell_append(GTK_MENU_SHELL(items), gtk_separator_menu_item_new());
        continue;
      }
      std::string accelerator;
      GtkWidget* entry = nullptr;
      if (item.kind == MenuItem::Kind::custom) {
        // The menu was checked when it was set.
        if (!item.accelerator.empty()) accelerator = gtk_accelerator(item.accelerator).value();
        entry = gtk_menu_item_new_with_label(item.label.c_str());
      } else {
        accelerator = standard_accelerator(item.standard);
        entry = gtk_menu_item_new_with_mnemonic(standard_label(item.standard).c_str());
      }
      if (!accelerator.empty()) {
        guint key = 0;
        GdkModifierType modifiers{};
        gtk_accelerator_parse(accelerator.c_str(), &key, &modifiers);
        gtk_widget_add_accelerator(entry, "activate", accelerators, key, modifiers, GTK_ACCEL_VISIBLE);
      }
      g_signal_connect_data(entry, "activate", G_CALLBACK(on_menu_activate), new MenuTarget{&window, item},
                            [](gpointer data, GClosure*) { delete static_cast<MenuTarget*>(data); },
                            GConnectFlags{});
      gtk_menu_shell_append(GTK_MENU_SHELL(items), entry);
    }
  }
  g_object_set_data_full(G_OBJECT(bar), "penwise-accelerators", accelerators, g_object_unref);
  return bar;
}

void App::Impl::install_menubar(WindowState& window) {
  if (window.menubar) {
    auto* old = static_cast<GtkAccelGroup*>(g_object_get_data(G_OBJECT(window.menubar), "penwise-accelerators"));
    gtk_window_remove_accel_group(GTK_WINDOW(window.window), old);
    gtk_widget_destroy(window.menubar);
    window.menubar = nullptr;
  }
  if (!menu) return;
  window.menubar = build_menubar(window);
  gtk_window_add_accel_group(GTK_WINDOW(window.window), static_cast<GtkAccelGroup*>(g_object_get_data(
                                                             G_OBJECT(window.menubar), "penwise-accelerators")));
  gtk_box_pack_start(GTK_BOX(window.box), window.menubar, FALSE, FALSE, 0);
  gtk_widget_show_all(window.menubar);
}

Result<void> App::set_menu(Menu menu) {
  if (auto checked = check_menu(menu); !checked) return checked;
  impl_->menu = std::move(menu);
  for (auto& [label, window] : impl_->windows) impl_->install_menubar(*window);
  return {};
}

void App::on_menu_event(MenuEventHook hook) { impl_->menu_hook = std::move(hook); }

}  // namespace penwise::shell
