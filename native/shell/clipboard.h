#pragma once

// The desktop clipboard: rich text offered as HTML and as plain text at once, and the primary
// selection read back the same way.

#include "base/signal.h"

#include <cstddef>
#include <optional>
#include <string>

namespace penwise::shell {

// Puts `html` ("text/html") and `text` (the text targets) on the clipboard together; false when
// the clipboard refused them. Main thread.
bool put_rich_text(std::string html, std::string text);

// What the primary selection's owner offers: its markup ("text/html", the bytes as it sent them)
// and its text, each absent when it offers none. `own` when this program owns the selection,
// whose contents are then not read; `too_large` when either came longer than the read's bound.
struct PrimarySelection {
  bool own = false;
  bool too_large = false;
  std::optional<std::string> html;
  std::optional<std::string> text;
};

// Asks the primary selection's owner which targets it offers, then for the markup and the text
// among them, and sends what it gave on `answer`. Markup past `max_html_bytes` or text past
// `max_text_bytes` is not kept.
// Main thread; it returns at once.
void request_primary_selection(std::size_t max_html_bytes, std::size_t max_text_bytes,
                               base::OneShotSender<PrimarySelection> answer);

}  // namespace penwise::shell
