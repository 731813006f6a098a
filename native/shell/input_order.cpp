#include "shell/input_order.h"

#include "shell/app_impl.h"

#include <algorithm>
#include <utility>

namespace penwise::shell {

namespace {

// What the hold takes: the writer's hand on keys and pointer. Everything else (drawing, focus,
// the window manager's requests) goes on at once.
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

// The page's scripts never see what the shell runs in this world of its own.
constexpr const char* kInputOrderWorld = "penwise-input-order";

bool is_pointer_mark(const GdkEvent* event) {
  return event->type == GDK_KEY_PRESS && event->key.send_event && event->key.keyval == kPointerMarkKey &&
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
  gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(gtk_widget_get_display(view))));
  gtk_widget_event(view, event);
  gdk_event_free(event);
}

void App::Impl::take_display_input() {
  gdk_event_handler_set(on_display_event, this, nullptr);
  key_press_signal = g_signal_lookup("key-press-event", GTK_TYPE_WIDGET);
  key_press_hook = g_signal_add_emission_hook(key_press_signal, 0, watch_key_presses, this, nullptr);
}

void App::Impl::leave_display_input() {
  g_signal_remove_emission_hook(key_press_signal, key_press_hook);
  gdk_event_handler_set([](GdkEvent* event, gpointer) { gtk_main_do_event(event); }, nullptr, nullptr);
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

void App::Impl::route_window_event(WindowState& window, GdkEvent* event) {
  InputHold& hold = window.hold;
  if (hold.holding) {
    hold.held.push_back({EventCopy(gdk_event_copy(event), gdk_event_free)});
    return;
  }
  if (event->type == GDK_KEY_PRESS || event->type == GDK_KEY_RELEASE) {
    ++hold.keys_sent;
  } else if (event->type == GDK_BUTTON_PRESS && hold.keys_sent > hold.keys_taken && begin_hold(window)) {
    hold.held.push_back({EventCopy(gdk_event_copy(event), gdk_event_free)});
    return;
  }
  gtk_main_do_event(event);
}

bool App::Impl::begin_hold(WindowState& window) {
  GtkWidget* view = GTK_WIDGET(window.view);
  // A press an open menu or list has grabbed goes to that, never to the page.
  if (!gtk_widget_get_realized(view) ||
      gtk_window_group_get_current_grab(gtk_window_get_group(GTK_WINDOW(window.window)))) {
    return false;
  }
  InputHold& hold = window.hold;
  const auto now = static_cast<guint32>(g_get_monotonic_time() / 1000);
  hold.last_mark = static_cast<gint32>(now - hold.last_mark) > 0 ? now : hold.last_mark + 1;
  hold.awaited = hold.last_mark;
  hold.awaited_keys = hold.keys_sent;
  hold.holding = true;
  sending_pointer_mark = true;
  send_mark_key(view, kPointerMarkKey, hold.awaited);
  sending_pointer_mark = false;
  hold.limit_source = schedule(&Impl::pointer_mark_overdue, window.label, G_PRIORITY_DEFAULT, pointer_mark_wait);
  return true;
}

void App::Impl::pointer_mark_came(const GdkEventKey& key) {
  if (sending_pointer_mark) return;
  WindowState* window = window_of(key.window);
  if (!window) return;
  InputHold& hold = window->hold;
  // Marks come back in the order they were sent; one the hold gave up on may still come late.
  if (!hold.holding || hold.releasing || static_cast<gint32>(key.time - hold.awaited) < 0) return;
  release_held_input(*window, hold.awaited_keys);
}

void App::Impl::pointer_mark_overdue(const std::string& label) {
  WindowState* window = find_window(label);
  if (!window) return;
  window->hold.limit_source = 0;
  if (window->hold.holding && !window->hold.releasing) release_held_input(*window, window->hold.awaited_keys);
}

void App::Impl::page_input_lost(WindowState& window) {
  InputHold& hold = window.hold;
  // The page's keys and marks went with its process.
  hold.keys_taken = hold.keys_sent;
  if (hold.holding && !hold.releasing) release_held_input(window, hold.keys_sent);
}

void App::Impl::release_held_input(WindowState& window, std::uint64_t keys_taken) {
  InputHold& hold = window.hold;
  hold.keys_taken = std::max(hold.keys_taken, keys_taken);
  if (hold.limit_source != 0) g_source_remove(std::exchange(hold.limit_source, 0));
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
      hand_input_mark(*window, next.input_mark);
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
    if (window && !window->hold.holding && event->type != GDK_KEY_PRESS && event->type != GDK_KEY_RELEASE) {
      await_pointer_taken(*window);
    }
  }
}

namespace {

struct PageRoundTrip {
  std::weak_ptr<App::Impl> impl;
  std::string label;
};

void pointer_taken(GObject* view, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<PageRoundTrip> trip(static_cast<PageRoundTrip*>(data));
  GError* error = nullptr;
  if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error)) {
    g_object_unref(value);
  }
  g_clear_error(&error);
  if (auto self = trip->impl.lock(); self && self->app) self->replay_held_input(trip->label);
}

}  // namespace

void App::Impl::await_pointer_taken(WindowState& window) {
  // WebKit queues the pointer and the keys apart and hands each queue's next event over once the
  // page has handled the one before, so a key delivered now could reach the page before pointer
  // events delivered just before it. A script sent now comes to the page behind the pointer event
  // delivered last; once it has run, that event has been handled and the next one goes on.
  window.hold.holding = true;
  window.hold.releasing = true;
  webkit_web_view_evaluate_javascript(window.view, "0", -1, kInputOrderWorld, nullptr, nullptr, pointer_taken,
                                      new PageRoundTrip{weak_from_this(), window.label});
}

}  // namespace penwise::shell
