#pragma once

// The application menu as data: submenus of items. Custom items only report their id to the
// menu-event callback; standard items do their own work on the window whose menu bar holds them
// (editing commands on its web view, closing it through the close hook, asking the application
// to exit through the run hook) and report nothing.

#include "base/result.h"

#include <string>
#include <string_view>
#include <vector>

namespace penwise::shell {

enum class StandardItem { cut, copy, paste, select_all, close_window, quit };

struct MenuItem {
  enum class Kind { custom, separator, standard };

  Kind kind = Kind::separator;
  std::string id;
  std::string label;
  std::string accelerator;  // "CmdOrCtrl+Shift+S"; empty for none
  StandardItem standard = StandardItem::quit;

  static MenuItem custom(std::string id, std::string label, std::string accelerator = {});
  static MenuItem separator();
  static MenuItem of(StandardItem item);
};

struct Submenu {
  std::string title;
  std::vector<MenuItem> items;
};

using Menu = std::vector<Submenu>;

// An accelerator written "Modifier+…+Key" ("CmdOrCtrl" and "CommandOrControl" mean Control here;
// also "Ctrl", "Control", "Shift", "Alt") in GTK's notation, "<Control><Shift>s".
Result<std::string> gtk_accelerator(std::string_view accelerator);

// Every custom item has an id and a readable accelerator.
Result<void> check_menu(const Menu& menu);

}  // namespace penwise::shell
