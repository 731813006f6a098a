/*
 * Records each loss of the main window's page and chooses between loading it again and giving it
 * up. on_page_lost registers the loss first, then lets a pending close finish, then changes the
 * page; without a PageWatch state it does nothing. A restored page clears the loss through
 * take_restored.
 */
#include "app/page_loss.h"

#include "app/close_protocol.h"
#include "app/window_guard.h"

namespace penwise {

PageLoss PageWatch::lost(std::chrono::steady_clock::time_point now) const {
  std::lock_guard lock(mutex_);
  while (!losses_.empty() && now - losses_.front() >= kPageLossSpan) losses_.pop_front();
  losses_.push_back(now);
  lost_ = true;
  // Losses at 0, 20 and 50 s reach the limit. At 0, 30 and 60 s the first has just left the span,
  // so the page is reloaded.
  if (static_cast<int>(losses_.size()) >= kPageLossesToGiveUp) given_up_ = true;
  return given_up_ ? PageLoss::give_up : PageLoss::reload;
}

bool PageWatch::gone() const {
  std::lock_guard lock(mutex_);
  return lost_ || given_up_;
}

bool PageWatch::take_restored() const {
  std::lock_guard lock(mutex_);
  if (given_up_) return false;
  return std::exchange(lost_, false);
}

void on_page_lost(shell::App& app) {
  const auto watch = app.state<PageWatch>();
  if (!watch) return;
  const PageLoss loss = watch->lost(std::chrono::steady_clock::now());
  if (const auto backend = app.state<Backend>()) app.runtime().spawn(finish_unanswered_close(app, *backend));
  if (loss == PageLoss::reload) {
    app.reload_page(kMainWindowLabel);
  } else {
    app.replace_page_with_text(kMainWindowLabel, kPageUnavailable);
  }
}

bool page_gone(const shell::App& app) {
  const auto watch = app.state<PageWatch>();
  return watch && watch->gone();
}

Result<boost::json::value> take_page_restored(const PageWatch& watch) { return boost::json::value(watch.take_restored()); }

}  // namespace penwise
