#pragma once

// The item of a window's menu bar with the given label, as a user's click would find it. Main
// thread only.

#include <gtk/gtk.h>

#include <string_view>

namespace penwise::testing {

inline GtkMenuItem* find_menu_item(GtkWidget* widget, std::string_view label) {
  if (GTK_IS_MENU_ITEM(widget)) {
    GtkMenuItem* item = GTK_MENU_ITEM(widget);
    const char* text = gtk_menu_item_get_label(item);
    if (text != nullptr && label == text) return item;
    if (GtkWidget* submenu = gtk_menu_item_get_submenu(item)) {
      if (GtkMenuItem* found = find_menu_item(submenu, label)) return found;
    }
  }
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  GtkMenuItem* found = nullptr;
  for (GList* child = children; child != nullptr && found == nullptr; child = child->next) {
    found = find_menu_item(GTK_WIDGET(child->data), label);
  }
  g_list_free(children);
  return found;
}

}  // namespace penwise::testing
