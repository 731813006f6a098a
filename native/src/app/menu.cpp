/*
 * Builds the menu bar and turns a chosen item's id into an event for the page. The ids given to
 * the custom items are the link between the two halves: menu_event_for looks them up, and
 * forward_menu_event sends the result to the main window. An id that the lookup does not know is
 * dropped without a message.
 */
#include "app/menu.h"

#include "app/window_guard.h"

#include <array>

namespace penwise {

using shell::MenuItem;
using shell::StandardItem;

// The platform's about, services, hide, hide-others and show-all items have no counterpart here;
// of the application menu only quitting remains.
shell::Menu app_menu() {
  // A new custom item also needs its id in menu_event_for, or choosing it does nothing.
  return {
      {"Morvane", {MenuItem::of(StandardItem::quit)}},
      {"Dosya",
       {MenuItem::custom("new", "Yeni belge", "CmdOrCtrl+N"), MenuItem::custom("open", "Aç…", "CmdOrCtrl+O"),
        MenuItem::separator(), MenuItem::custom("save", "Kaydet…", "CmdOrCtrl+S"),
        MenuItem::custom("save-as", "Farklı kaydet (.penw)…", "CmdOrCtrl+Shift+S"),
        MenuItem::custom("export-text", "Düz metin olarak dışa aktar…"),
        MenuItem::custom("export-pdf", "PDF olarak dışa aktar…", "CmdOrCtrl+Shift+E"),
        MenuItem::custom("print", "Yazdır…", "CmdOrCtrl+P"), MenuItem::separator(),
        MenuItem::of(StandardItem::close_window)}},
      {"Düzen",
       {MenuItem::custom("edit-undo", "Geri al", "CmdOrCtrl+Z"),
        MenuItem::custom("edit-redo", "Yinele", "CmdOrCtrl+Shift+Z"), MenuItem::separator(),
        MenuItem::of(StandardItem::cut), MenuItem::of(StandardItem::copy), MenuItem::of(StandardItem::paste),
        MenuItem::of(StandardItem::select_all), MenuItem::separator(), MenuItem::custom("find", "Bul…", "CmdOrCtrl+F")}},
      {"Yardım", {MenuItem::custom("updates", "Güncellemeleri denetle…")}},
  };
}

std::optional<MenuEvent> menu_event_for(std::string_view id) {
  static constexpr std::array<std::string_view, 9> kMenuIds = {
      "new", "open", "save", "save-as", "export-text", "export-pdf", "print", "find", "updates"};
  for (const std::string_view own : kMenuIds) {
    // The payload is a view, so it points at the static table and not at the caller's id, which
    // may be gone when the event is used.
    if (id == own) return MenuEvent{kMenuEvent, own};
  }
  // The edit ids lose their prefix and travel under the other event name: "edit-undo" becomes
  // kEditEvent with "undo".
  if (id == "edit-undo") return MenuEvent{kEditEvent, "undo"};
  if (id == "edit-redo") return MenuEvent{kEditEvent, "redo"};
  return std::nullopt;
}

void forward_menu_event(shell::App& app, const std::string& id) {
  const auto event = menu_event_for(id);
  if (!event || !app.has_window(kMainWindowLabel)) return;
  app.emit_to(kMainWindowLabel, event->event, boost::json::value(event->payload));
}

}  // namespace penwise
