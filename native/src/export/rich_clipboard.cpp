/*
 * Puts the HTML and the plain text of a copy on the clipboard in one call on the main thread; an
 * oversized text, an exception on the way and a refused write all end in the same failure
 * sentence.
 */
#include "export/rich_clipboard.h"

#include "shell/clipboard.h"
#include "shell/main_thread.h"

#include <utility>

namespace penwise {

base::Task<Result<boost::json::value>> copy_rich_clipboard(shell::App& app, std::string html, std::string text) {
  if (html.size() > kMaxRichCopyBytes || text.size() > kMaxRichCopyBytes) co_return fail(kRichCopyFailed);
  bool put = false;
  try {
    auto putting = shell::run_on_main(app.main_thread(), [html = std::move(html), text = std::move(text)]() mutable {
      return shell::put_rich_text(std::move(html), std::move(text));
    });
    put = co_await std::move(putting);
  } catch (...) {
    put = false;
  }
  if (!put) co_return fail(kRichCopyFailed);
  co_return boost::json::value(nullptr);
}

}  // namespace penwise
