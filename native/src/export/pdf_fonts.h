#pragma once

#include <string>

namespace penwise {

// WebKit's PDF writer embeds each TrueType font whole (its Skia is built without a font
// subsetter), so a page of text carries several hundred kilobytes of glyphs it never draws. This
// cuts every embedded TrueType font down to the glyphs the pages, their forms and appearance
// streams draw, keeping glyph numbers so that nothing else in the file changes, and writes the
// file again with its small objects in compressed object streams. A file that cannot be read or
// rewritten this way comes back as it was.
std::string subset_pdf_fonts(std::string pdf);

}  // namespace penwise
