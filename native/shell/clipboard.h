#pragma once

// The desktop clipboard: rich text offered as HTML and as plain text at once.

#include <string>

namespace penwise::shell {

// Puts `html` ("text/html") and `text` (the text targets) on the clipboard together; false when
// the clipboard refused them. Main thread.
bool put_rich_text(std::string html, std::string text);

}  // namespace penwise::shell
