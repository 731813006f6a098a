#pragma once

// The page's process may end while the window stays (a crash, the system's memory limit): the
// window then shows a last frame that no longer answers, and every key typed into it is lost. The
// page is loaded again and opens the workspace as stored; a page lost again and again is given up
// for a sentence of the window's own. Until a page is back, closing needs no page.

#include "base/result.h"
#include "shell/app.h"

#include <boost/json/value.hpp>

#include <chrono>
#include <deque>
#include <mutex>
#include <string_view>

namespace penwise {

inline constexpr std::string_view kPageUnavailable =
    "Sayfa art arda beklenmedik biçimde durduğu için gösterilemiyor; belgeler son kaydedildikleri hâliyle saklı.";

// A page lost this many times within the span is not loaded again.
inline constexpr int kPageLossesToGiveUp = 3;
inline constexpr std::chrono::steady_clock::duration kPageLossSpan = std::chrono::minutes(1);

enum class PageLoss { reload, give_up };

// Shared by the window hook on the main thread and the commands; each member takes the mutex.
class PageWatch {
 public:
  PageLoss lost(std::chrono::steady_clock::time_point now) const;
  // From a loss until the page loaded again asks `take_restored`, and for good once given up.
  bool gone() const;
  // True once for the first page that asks after a loss; false after a normal start.
  bool take_restored() const;

 private:
  mutable std::mutex mutex_;
  mutable std::deque<std::chrono::steady_clock::time_point> losses_;
  mutable bool lost_ = false;
  mutable bool given_up_ = false;
};

// The window hook's part for a lost page of the window "main": loads it again or gives it up; a
// close handshake the lost page can no longer answer goes on without it.
void on_page_lost(shell::App& app);

// True while the window "main" has no page that could answer a close handshake.
bool page_gone(const shell::App& app);

// The command the page asks as it starts.
Result<boost::json::value> take_page_restored(const PageWatch& watch);

}  // namespace penwise
