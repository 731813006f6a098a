#pragma once

// The program's menu bar. Its own items never act by themselves: each tells the page which item
// was chosen, and the page runs the same path as its own buttons. The standard items (quit, close
// window, clipboard editing) are the shell's own and report nothing.

#include "shell/app.h"
#include "shell/menu.h"

#include <optional>
#include <string>
#include <string_view>

namespace penwise {

inline constexpr std::string_view kMenuEvent = "penwise:menu";
inline constexpr std::string_view kEditEvent = "penwise:edit";

shell::Menu app_menu();

struct MenuEvent {
  std::string_view event;
  std::string_view payload;
};

// The event a chosen item sends to the page; none for any id but the program's own items.
std::optional<MenuEvent> menu_event_for(std::string_view id);

// The menu-event handler: sends the item's event to the window "main", when it exists.
void forward_menu_event(shell::App& app, const std::string& id);

}  // namespace penwise
