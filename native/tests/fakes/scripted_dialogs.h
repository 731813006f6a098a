#pragma once

// The user's hand in a native panel, scripted: each panel shown takes the next answer of the
// script (a chosen location, cancel, or no answer at all), or is held open until the test answers
// it. Every panel shown is recorded.

#include "shell/dialogs.h"

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace penwise::fakes {

class ScriptedDialogs final : public shell::Dialogs {
 public:
  struct Shown {
    std::string window;
    bool save = false;
    std::string title;
    shell::FileFilter filter;
    std::string default_name;
  };

  void choose(std::string location) { push(Hand{Kind::choose, std::move(location)}); }
  void cancel() { push(Hand{Kind::cancel, {}}); }
  void no_answer() { push(Hand{Kind::no_answer, {}}); }
  // The next panel stays open until `answer_held`.
  void hold() { push(Hand{Kind::hold, {}}); }

  bool holding() const {
    std::lock_guard lock(mutex_);
    return held_.has_value();
  }
  void answer_held(shell::PanelAnswer answer) {
    std::optional<base::OneShotSender<shell::PanelAnswer>> sender;
    {
      std::lock_guard lock(mutex_);
      sender = std::exchange(held_, std::nullopt);
    }
    sender->send(std::move(answer));
  }

  std::vector<Shown> shown() const {
    std::lock_guard lock(mutex_);
    return shown_;
  }

  void open_panel(const std::string& window, shell::OpenPanel panel,
                  base::OneShotSender<shell::PanelAnswer> answer) override {
    answer_panel(Shown{window, false, std::move(panel.title), std::move(panel.filter), {}}, std::move(answer));
  }
  void save_panel(const std::string& window, shell::SavePanel panel,
                  base::OneShotSender<shell::PanelAnswer> answer) override {
    answer_panel(Shown{window, true, std::move(panel.title), std::move(panel.filter), std::move(panel.default_name)},
                 std::move(answer));
  }
  void message(const std::string&, shell::MessageDialog, base::OneShotSender<bool> answer) override {
    answer.send(true);
  }

 private:
  enum class Kind { choose, cancel, no_answer, hold };
  struct Hand {
    Kind kind;
    std::string location;
  };

  void push(Hand hand) {
    std::lock_guard lock(mutex_);
    script_.push_back(std::move(hand));
  }

  void answer_panel(Shown shown, base::OneShotSender<shell::PanelAnswer> answer) {
    std::unique_lock lock(mutex_);
    shown_.push_back(std::move(shown));
    // An unscripted panel gets no answer, like a dialog that went away.
    if (script_.empty()) return;
    Hand hand = std::move(script_.front());
    script_.pop_front();
    if (hand.kind == Kind::hold) {
      held_.emplace(std::move(answer));
      return;
    }
    lock.unlock();
    if (hand.kind == Kind::choose) answer.send(shell::PanelAnswer{false, std::move(hand.location)});
    if (hand.kind == Kind::cancel) answer.send(shell::PanelAnswer{true, {}});
  }

  mutable std::mutex mutex_;
  std::deque<Hand> script_;
  std::vector<Shown> shown_;
  std::optional<base::OneShotSender<shell::PanelAnswer>> held_;
};

}  // namespace penwise::fakes
