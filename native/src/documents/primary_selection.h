#pragma once

// The primary selection, read for the editor's middle-button paste: WebKit hands that paste the
// clipboard instead.

#include "base/result.h"
#include "base/runtime.h"
#include "shell/app.h"

#include <boost/json/value.hpp>

namespace penwise {

// `read_primary_selection` after the window guard: {html, text}, each the owner's markup or text,
// or null where it offers none (or markup that is not UTF-8). It never fails after the guard.
base::Task<Result<boost::json::value>> read_primary_selection(shell::App& app);

}  // namespace penwise
