#include "shell/input_order.h"

#include "shell/app_impl.h"

#include <algorithm>
#include <utility>

namespace penwise::shell {

namespace {

// What the hold takes: the writer's hand on keys and pointer. Everything else (drawing, focus,
// the window manager's requests, its close among them) goes on at once.
bool is_input(GdkEventType type) {
  switch (type) {
    case GDK_MOTION_NOTIFY:
    case GDK_BUTTON_PRESS:
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE:
    case GDK_ENTER_NOTIFY:
    case GDK_LEAVE_NOTIFY:
    case GDK_SCROLL:
    case GDK_PROXIMITY_IN:
    case GDK_PROXIMITY_OUT:
    case GDK_TOUCH_BEGIN:
    case GDK_TOUCH_UPDATE:
    case GDK_TOUCH_END:
    case GDK_TOUCH_CANCEL:
    case GDK_TOUCHPAD_SWIPE:
    case GDK_TOUCHPAD_PINCH:
      return true;
    default:
      return false;
  }
}

bool is_press(const GdkEvent* event) {
  return event->type == GDK_BUTTON_PRESS || event->type == GDK_2BUTTON_PRESS || event->type == GDK_3BUTTON_PRESS;
}

bool is_key(const GdkEvent* event) { return event->type == GDK_KEY_PRESS || event->type == GDK_KEY_RELEASE; }

// The page's scripts never see what the shell runs in this world of its own.
constexpr const char* kInputOrderWorld = "penwise-input-order";

bool is_pointer_mark(const GdkEvent* event) {
  return event->type == GDK_KEY_PRESS && event->key.send_event && event->key.keyval == kPointerMarkKey &&
         event->key.hardware_keycode == kMarkKeycode &&
         (event->key.state & gtk_accelerator_get_default_mod_mask()) == kMarkModifiers;
}

void on_display_event(GdkEvent* event, gpointer impl) { static_cast<App::Impl*>(impl)->route_display_event(event); }

// Sees every key press GTK hands a widget, wherever a grab sends it: a pointer mark WebKit hands
// back is never lost on the way.
gboolean watch_key_presses(GSignalInvocationHint*, guint count, const GValue* values, gpointer impl) {
  if (count < 2) return TRUE;
  const auto* event = static_cast<const GdkEvent*>(g_value_get_boxed(&values[1]));
  if (event && is_pointer_mark(event)) static_cast<App::Impl*>(impl)->pointer_mark_came(event->key);
  return TRUE;
}

}  // namespace

void send_mark_key(GtkWidget* view, guint key, guint32 time) {
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(view)));
  event->key.send_event = TRUE;
  event->key.time = time;
  event->key.keyval = key;
  event->key.state = kMarkModifiers;
  event->key.hardware_keycode = kMarkKeycode;
  gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gtk_widget_get_display(view))));
  gtk_widget_event(view, event);
  gdk_event_free(event);
}

namespace {

void on_page_answering(GObject*, GParamSpec*, gpointer window) {
  auto& state = *static_cast<WindowState*>(window);
  state.impl->page_answering_changed(state);
}

}  // namespace

void App::Impl::take_display_input() {
  gdk_event_handler_set(on_display_event, this, nullptr);
  key_press_signal = g_signal_lookup("key-press-event", GTK_TYPE_WIDGET);
  key_press_hook = g_signal_add_emission_hook(key_press_signal, 0, watch_key_presses, this, nullptr);
}

void App::Impl::leave_display_input() {
  g_signal_remove_emission_hook(key_press_signal, key_press_hook);
  gdk_event_handler_set([](GdkEvent* event, gpointer) { gtk_main_do_event(event); }, nullptr, nullptr);
}

void App::Impl::watch_page_answering(WindowState& window) {
  g_signal_connect(window.view, "notify::is-web-process-responsive", G_CALLBACK(on_page_answering), &window);
}

WindowState* App::Impl::window_of(GdkWindow* surface) const {
  if (!surface) return nullptr;
  GdkWindow* toplevel = gdk_window_get_toplevel(surface);
  for (const auto& [label, window] : windows) {
    if (gtk_widget_get_window(window->window) == toplevel) return window.get();
  }
  return nullptr;
}

void App::Impl::route_display_event(GdkEvent* event) {
  WindowState* window = is_input(event->type) ? window_of(event->any.window) : nullptr;
  if (window) {
    route_window_event(*window, event);
  } else {
    gtk_main_do_event(event);
  }
}

namespace {

bool page_answers(const WindowState& window) { return webkit_web_view_get_is_web_process_responsive(window.view); }

// Hands `event` to the window's own controls where it is theirs: a menu or list that holds the
// input, the menu bar, or an accelerator, which this activates.
bool pass_to_own_controls(WindowState& window, GdkEvent* event) {
  GtkWidget* view = GTK_WIDGET(window.view);
  GtkWidget* widget = gtk_get_event_widget(event);
  if (gtk_window_group_get_current_grab(gtk_window_get_group(GTK_WINDOW(window.window))) ||
      (!is_key(event) && widget && widget != view && !gtk_widget_is_ancestor(widget, view))) {
    gtk_main_do_event(event);
    return true;
  }
  return event->type == GDK_KEY_PRESS && gtk_window_activate_key(GTK_WINDOW(window.window), &event->key);
}

}  // namespace

void App::Impl::route_window_event(WindowState& window, GdkEvent* event) {
  InputHold& hold = window.hold;
  // While the page does not answer, the window's own controls are held behind nothing.
  if (hold.holding) {
    if (page_answers(window) || !pass_to_own_controls(window, event)) {
      hold.held.push_back(HeldInput::of(event));
    }
    return;
  }
  if (is_key(event)) {
    ++hold.keys_sent;
  } else if ((event->type == GDK_BUTTON_PRESS || event->type == GDK_SCROLL) && hold.keys_sent > hold.keys_taken) {
    if (!page_answers(window) && pass_to_own_controls(window, event)) return;
    if (begin_hold(window)) {
      hold.held.push_back(HeldInput::of(event));
      return;
    }
  }
  gtk_main_do_event(event);
}

bool App::Impl::begin_hold(WindowState& window) {
  GtkWidget* view = GTK_WIDGET(window.view);
  InputHold& hold = window.hold;
  // A press an open menu or list has grabbed goes to that, never to the page; a page whose process
  // has gone takes no key until the next one starts.
  if (hold.page_gone || !gtk_widget_get_realized(view) ||
      gtk_window_group_get_current_grab(gtk_window_get_group(GTK_WINDOW(window.window)))) {
    return false;
  }
  const auto dated = static_cast<guint32>(g_get_monotonic_time() / 1000 + kPointerMarkAhead.count());
  hold.last_mark = static_cast<gint32>(dated - hold.last_mark) > 0 ? dated : hold.last_mark + 1;
  hold.awaited = hold.last_mark;
  hold.awaited_keys = hold.keys_sent;
  hold.holding = true;
  sending_pointer_mark = true;
  send_mark_key(view, kPointerMarkKey, hold.awaited);
  sending_pointer_mark = false;
  return true;
}

void App::Impl::pointer_mark_came(const GdkEventKey& key) {
  if (sending_pointer_mark) return;
  WindowState* window = window_of(key.window);
  if (!window) return;
  InputHold& hold = window->hold;
  // Only the mark awaited: none of the display's keys has its time stamp.
  if (!hold.holding || hold.releasing || key.time != hold.awaited) return;
  release_held_input(*window, hold.awaited_keys);
}

void App::Impl::after_held_input(WindowState& window, std::function<void()> request) {
  if (window.hold.holding) {
    window.hold.held.push_back(HeldInput::asking(std::move(request)));
  } else {
    request();
  }
}

void App::Impl::page_answering_changed(WindowState& window) {
  if (!window.hold.holding || page_answers(window)) return;
  // Whatever the window's own controls got meanwhile goes to them now.
  const std::string label = window.label;
  std::deque<HeldInput> held = std::exchange(window.hold.held, {});
  for (auto& next : held) {
    WindowState* now = find_window(label);
    if (!now) return;
    if (next.event && pass_to_own_controls(*now, next.event.get())) continue;
    now->hold.held.push_back(std::move(next));
  }
}

void App::Impl::page_input_lost(WindowState& window) {
  InputHold& hold = window.hold;
  // The page's keys and marks went with its process, and so did a round trip on its way.
  hold.keys_taken = hold.keys_sent;
  hold.page_gone = true;
  if (!hold.holding || (hold.releasing && !hold.awaiting_page)) return;
  hold.awaiting_page = false;
  ++hold.round_trip;
  release_held_input(window, hold.keys_sent);
}

void App::Impl::release_held_input(WindowState& window, std::uint64_t keys_taken) {
  InputHold& hold = window.hold;
  hold.keys_taken = std::max(hold.keys_taken, keys_taken);
  hold.releasing = true;
  // Not from inside WebKit's handing back of the mark: the held input goes on from the loop.
  schedule(&Impl::replay_held_input, window.label, G_PRIORITY_HIGH);
}

void App::Impl::replay_held_input(const std::string& label) {
  WindowState* window = find_window(label);
  if (!window) return;
  std::deque<HeldInput> held = std::exchange(window->hold.held, {});
  window->hold.holding = false;
  window->hold.releasing = false;
  window->hold.awaiting_page = false;
  while (!held.empty()) {
    HeldInput next = std::move(held.front());
    held.pop_front();
    // What the events before it did may have closed the window.
    window = find_window(label);
    if (!window) return;
    // A press among them began a hold of its own, or the page is taking the last pointer event:
    // the rest waits with what comes after it.
    if (window->hold.holding) {
      window->hold.held.push_back(std::move(next));
      continue;
    }
    if (!next.event) {
      // A script reaches the page at once, ahead of the keys just handed on: it waits for a mark
      // behind them. A key of the shell's own queues behind them by itself.
      if (!next.sends_key && window->hold.keys_sent > window->hold.keys_taken && begin_hold(*window)) {
        window->hold.held.push_back(std::move(next));
      } else {
        next.request();
      }
      continue;
    }
    GdkEvent* event = next.event.get();
    // WebKit takes the press that a double or triple click's press follows as part of that one: it
    // looks for that press among the display's events, where held ones no longer are.
    if (is_press(event) && !held.empty() && held.front().event &&
        (held.front().event->type == GDK_2BUTTON_PRESS || held.front().event->type == GDK_3BUTTON_PRESS) &&
        gtk_get_event_widget(event) == GTK_WIDGET(window->view)) {
      continue;
    }
    route_window_event(*window, event);
    window = find_window(label);
    if (window && !window->hold.holding && !is_key(event)) await_pointer_taken(*window);
  }
}

namespace {

struct PageRoundTrip {
  std::weak_ptr<App::Impl> impl;
  std::string label;
  std::uint64_t number;
};

void pointer_taken(GObject* view, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<PageRoundTrip> trip(static_cast<PageRoundTrip*>(data));
  GError* error = nullptr;
  if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error)) {
    g_object_unref(value);
  }
  g_clear_error(&error);
  auto self = trip->impl.lock();
  if (!self || !self->app) return;
  WindowState* window = self->find_window(trip->label);
  if (window && window->hold.awaiting_page && window->hold.round_trip == trip->number) {
    self->replay_held_input(trip->label);
  }
}

}  // namespace

void App::Impl::await_pointer_taken(WindowState& window) {
  // WebKit queues the pointer and the keys apart and hands each queue's next event over once the
  // page has handled the one before, so a key delivered now could reach the page before pointer
  // events delivered just before it. A script sent now comes to the page behind the pointer event
  // delivered last; once it has run, that event has been handled and the next one goes on.
  InputHold& hold = window.hold;
  hold.holding = true;
  hold.releasing = true;
  hold.awaiting_page = true;
  webkit_web_view_evaluate_javascript(window.view, "0", -1, kInputOrderWorld, nullptr, nullptr, pointer_taken,
                                      new PageRoundTrip{weak_from_this(), window.label, ++hold.round_trip});
}

}  // namespace penwise::shell
