/*
 * Builds GDK key and pointer events by hand and gives them to GTK. Both key functions share one
 * builder and differ only in the delivery function they pass: gtk_main_do_event runs the handlers
 * before it returns, while gdk_event_put leaves the event for the main loop. The target must be
 * realized, since each event names its GdkWindow.
 */
#include "tests/support/keys.h"

#include <initializer_list>

namespace penwise::testing {

namespace {

// Delivers a press, then a release, with the same modifiers on both. `deliver` must not keep the
// pointer, as the event is freed right after it.
template <class Deliver>
void key_events(GtkWindow* window, guint key, GdkModifierType modifiers, Deliver deliver) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), key, &keys, &count);
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    // gdk_event_free drops a reference on the event's window, so each event takes its own.
    event->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(window))));
    event->key.send_event = TRUE;
    event->key.time = GDK_CURRENT_TIME;
    event->key.keyval = key;
    event->key.state = modifiers;
    // The first key that yields the keyval is used; one the keymap lacks gets keycode 0.
    event->key.hardware_keycode = count > 0 ? static_cast<guint16>(keys[0].keycode) : 0;
    gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
    deliver(event);
    gdk_event_free(event);
  }
  g_free(keys);
}

}  // namespace

void press(GtkWindow* window, guint key, GdkModifierType modifiers) { key_events(window, key, modifiers, gtk_main_do_event); }

void queue_press(GtkWindow* window, guint key, GdkModifierType modifiers) { key_events(window, key, modifiers, gdk_event_put); }

void queue_pointer(GtkWidget* widget, GdkEventType type, const PointerAt& at) {
  GdkWindow* surface = gtk_widget_get_window(widget);
  gint root_x = 0;
  gint root_y = 0;
  // The casts drop fractions: x = 10.7 takes its root position from 10, while the event keeps
  // 10.7.
  gdk_window_get_root_coords(surface, static_cast<gint>(at.x), static_cast<gint>(at.y), &root_x, &root_y);
  GdkEvent* event = gdk_event_new(type);
  event->any.window = GDK_WINDOW(g_object_ref(surface));
  switch (type) {
    case GDK_MOTION_NOTIFY:
      event->motion.time = at.time;
      event->motion.x = at.x;
      event->motion.y = at.y;
      event->motion.x_root = root_x;
      event->motion.y_root = root_y;
      event->motion.state = at.state;
      break;
    case GDK_SCROLL:
      event->scroll.time = at.time;
      event->scroll.x = at.x;
      event->scroll.y = at.y;
      event->scroll.x_root = root_x;
      event->scroll.y_root = root_y;
      event->scroll.state = at.state;
      event->scroll.direction = GDK_SCROLL_DOWN;
      break;
    default:
      event->button.time = at.time;
      event->button.x = at.x;
      event->button.y = at.y;
      event->button.x_root = root_x;
      event->button.y_root = root_y;
      event->button.state = at.state;
      event->button.button = at.button;
      break;
  }
  gdk_event_set_device(event, gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(widget))));
  // The queue gets a copy, so this event is still ours to free.
  gdk_event_put(event);
  gdk_event_free(event);
}

}  // namespace penwise::testing
