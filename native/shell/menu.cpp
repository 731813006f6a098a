/*
 * Builds menu items as plain data and checks a menu before widgets are made from it. The check
 * runs each custom item's accelerator through the same translation that later supplies the text
 * for GTK, so an unreadable shortcut is caught there.
 */
#include "shell/menu.h"

#include <gtk/gtk.h>

#include <cctype>

namespace penwise::shell {

MenuItem MenuItem::custom(std::string id, std::string label, std::string accelerator) {
  MenuItem item;
  item.kind = Kind::custom;
  item.id = std::move(id);
  item.label = std::move(label);
  item.accelerator = std::move(accelerator);
  return item;
}

MenuItem MenuItem::separator() { return MenuItem{}; }

MenuItem MenuItem::of(StandardItem standard) {
  MenuItem item;
  item.kind = Kind::standard;
  item.standard = standard;
  return item;
}

Result<std::string> gtk_accelerator(std::string_view accelerator) {
  const auto refuse = [&] { return fail("Menü kısayolu okunamadı: " + std::string(accelerator)); };
  std::string out;
  std::string_view rest = accelerator;
  while (true) {
    // The search starts at index 1, so a "+" in first place is left as the key instead of ending
    // an empty modifier. "Ctrl+" leaves nothing behind and is refused below.
    const std::size_t plus = rest.find('+', 1);
    if (plus == std::string_view::npos) break;
    const std::string_view modifier = rest.substr(0, plus);
    rest.remove_prefix(plus + 1);
    if (modifier == "CmdOrCtrl" || modifier == "CommandOrControl" || modifier == "Ctrl" || modifier == "Control") {
      out += "<Control>";
    } else if (modifier == "Shift") {
      out += "<Shift>";
    } else if (modifier == "Alt") {
      out += "<Alt>";
    } else {
      return refuse();
    }
  }
  if (rest.empty()) return refuse();
  // A one-character key is lowered: "CmdOrCtrl+Shift+S" gives "<Control><Shift>s". Longer key
  // names keep their case.
  if (rest.size() == 1) {
    out += static_cast<char>(std::tolower(static_cast<unsigned char>(rest.front())));
  } else {
    out += rest;
  }
  guint key = 0;
  GdkModifierType modifiers{};
  // Parsed only as a check: GTK sets the key to 0 for text it cannot read.
  gtk_accelerator_parse(out.c_str(), &key, &modifiers);
  if (key == 0) return refuse();
  return out;
}

Result<void> check_menu(const Menu& menu) {
  for (const auto& submenu : menu) {
    for (const auto& item : submenu.items) {
      if (item.kind != MenuItem::Kind::custom) continue;
      if (item.id.empty()) return fail("Menü ögesinin kimliği boş: " + item.label);
      if (!item.accelerator.empty()) {
        if (auto parsed = gtk_accelerator(item.accelerator); !parsed) return parsed.failure();
      }
    }
  }
  return {};
}

}  // namespace penwise::shell
