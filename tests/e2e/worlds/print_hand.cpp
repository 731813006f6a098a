/*
 * When the environment asks for it, polls the GTK top-level windows every 100 ms and answers each
 * visible print dialog with the cancel response.
 */
#include "worlds/print_hand.h"

#include <gtk/gtk.h>
#include <gtk/gtkunixprint.h>

#include <cstdlib>
#include <string_view>

namespace penwise::e2e {

namespace {

gboolean cancel_print_dialogs(gpointer) {
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    if (GTK_IS_PRINT_UNIX_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data))) {
      gtk_dialog_response(GTK_DIALOG(item->data), GTK_RESPONSE_CANCEL);
    }
  }
  g_list_free(toplevels);
  // Keeps the timer running, so dialogs opened later are cancelled too.
  return G_SOURCE_CONTINUE;
}

}  // namespace

void install_print_dialog_hand() {
  const char* hand = std::getenv("PENWISE_E2E_PRINT_DIALOG");
  if (hand == nullptr || std::string_view(hand) != "cancel") return;
  g_timeout_add(100, cancel_print_dialogs, nullptr);
}

}  // namespace penwise::e2e
