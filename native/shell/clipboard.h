#pragma once

// The desktop clipboard: rich text offered as HTML and as plain text at once, and the primary
// selection read back the same way.

#include "base/signal.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace penwise::shell {

// Puts `html` ("text/html") and `text` (the text targets) on the clipboard together; false when
// the clipboard refused them. Main thread.
bool put_rich_text(std::string html, std::string text);

// What the primary selection's owner gave: its markup ("text/html", the bytes as it sent them) and
// its text, each absent when it gave none. `owned` when a program owns the selection, `own` when
// that is this one; `too_large` when an answer came, or was announced, longer than the read's
// bound; `late` when the owner had not answered in full when the read's time was up.
struct PrimarySelection {
  bool owned = false;
  bool own = false;
  bool too_large = false;
  bool late = false;
  std::optional<std::string> html;
  std::optional<std::string> text;
};

// How much a read of the primary selection takes of each answer, and how long it waits for all.
struct PrimaryReadBounds {
  std::size_t max_html_bytes;
  std::size_t max_text_bytes;
  std::chrono::milliseconds within;
};

// Asks the primary selection's owner which targets it offers, then for the markup and the text
// among them, and sends what it gave on `answer`. Each answer is measured before it is read, and
// one that comes in pieces is left as soon as it is announced or has run past its bound.
// Main thread; it returns at once.
void request_primary_selection(PrimaryReadBounds bounds, base::OneShotSender<PrimarySelection> answer);

}  // namespace penwise::shell
