#pragma once

// Key presses as a window gets them from the X server, for GUI tests. Main thread.

#include <gtk/gtk.h>

namespace penwise::testing {

// Handled at once, as the loop handles a key it takes from the display.
void press(GtkWindow* window, guint key, GdkModifierType modifiers);
// Put behind the events the display has delivered and the loop has not yet handled.
void queue_press(GtkWindow* window, guint key, GdkModifierType modifiers);

}  // namespace penwise::testing
