#pragma once

// The safe standalone HTML export: the shape every tag of its body must have.

#include "platform/regex.h"

namespace penwise {

// The text of a body tag without its angle brackets must match this pattern as a whole: closing
// tags of the listed elements, the source popover and its two buttons exactly as the export writes
// them, and opening tags of the listed elements with only the listed attributes and value shapes.
// Compiled once, on first use.
const platform::Regex& html_token_pattern();

}  // namespace penwise
