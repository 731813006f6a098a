#pragma once

// Key presses and pointer events as a window gets them from the X server, for GUI tests. Main thread.

#include <gtk/gtk.h>

namespace penwise::testing {

// Handled at once, as the loop handles a key it takes from the display.
void press(GtkWindow* window, guint key, GdkModifierType modifiers);
// Put behind the events the display has delivered and the loop has not yet handled.
void queue_press(GtkWindow* window, guint key, GdkModifierType modifiers);

// Where and when a pointer event happens: a point in `widget`'s own window, the button a press or
// release is of, the buttons and modifiers held, and the display's time stamp in milliseconds.
struct PointerAt {
  double x = 0;
  double y = 0;
  guint button = 1;
  GdkModifierType state{};
  guint32 time = 0;
};

// A button press (of any count), button release, motion or a turn of the wheel down over `widget`,
// put behind the events the display has delivered and the loop has not yet handled.
void queue_pointer(GtkWidget* widget, GdkEventType type, const PointerAt& at);

}  // namespace penwise::testing
