#pragma once

// The desktop clipboard: rich text offered as HTML and as plain text at once, and the primary
// selection read back the same way.

#include "base/signal.h"

#include <optional>
#include <string>

namespace penwise::shell {

// Puts `html` ("text/html") and `text` (the text targets) on the clipboard together; false when
// the clipboard refused them. Main thread.
bool put_rich_text(std::string html, std::string text);

// What the primary selection's owner offers: its markup ("text/html", as it wrote it) and its text,
// each absent when it offers none.
struct PrimarySelection {
  std::optional<std::string> html;
  std::optional<std::string> text;
};

// Asks the primary selection's owner for its markup, then its text, and sends what it gave on
// `answer`. Main thread; it returns at once, and the main loop serves the selection meanwhile when
// the program owns it itself.
void request_primary_selection(base::OneShotSender<PrimarySelection> answer);

}  // namespace penwise::shell
