#pragma once

// The primary selection, read for the editor's middle-button paste: WebKit hands that paste the
// clipboard instead.

#include "base/result.h"
#include "base/runtime.h"
#include "shell/app.h"
#include "shell/clipboard.h"

#include <boost/json/value.hpp>

#include <cstddef>
#include <cstdint>

namespace penwise {

// A document holds at most two million UTF-16 units, and none takes more than three bytes of
// UTF-8: longer text cannot be pasted, and is not handed to the page.
inline constexpr std::size_t kMaxPrimaryTextBytes = 3 * std::size_t{2'000'000};
// Markup states its formats besides its text; past this it is too densely formatted to paste.
inline constexpr std::size_t kMaxPrimaryMarkupBytes = 16'000'000;

// The longest the owner's answers are awaited, whatever the page asks: as long as the page waits
// for them itself.
inline constexpr std::uint64_t kLongestPrimaryReadMs = 5'000;

// What a read takes of the owner's answers, and for how long it awaits them: `within_ms`, or
// `kLongestPrimaryReadMs` when that is longer.
shell::PrimaryReadBounds primary_read_bounds(std::uint64_t within_ms);

// What the page is told of `selection`: {own, tooLarge, late, unreadable, html, text}. The markup
// is taken as UTF-8, or as UTF-16 after its byte-order mark (as browsers offer it) or without one
// when its first character, below U+0100, is written with a NUL beside it; each of html and text is
// null where the owner offers none or none that is valid, markup holding a NUL (other than the
// terminating ones some owners send) being no text, and `unreadable` says a
// program owns the selection and gave, in time and within bounds, nothing that could be read.
boost::json::value primary_selection_reply(const shell::PrimarySelection& selection);

// `read_primary_selection` after the window guard: the owner's answers are awaited for `within_ms`
// at most, the time the page waits for them. It never fails after the guard.
base::Task<Result<boost::json::value>> read_primary_selection(shell::App& app, std::uint64_t within_ms);

}  // namespace penwise
