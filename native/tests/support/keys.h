#pragma once

// Key presses as a window gets them from the X server, for GUI tests. Main thread.

#include <gtk/gtk.h>

namespace penwise::testing {

void press(GtkWindow* window, guint key, GdkModifierType modifiers);

}  // namespace penwise::testing
