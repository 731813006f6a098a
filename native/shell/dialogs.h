#pragma once

// Native dialogs: open and save panels and message dialogs. Every dialog answers once through a
// one-shot channel; a channel that closes without a value is "no answer". The plug-in "dialog"
// shows GTK's dialogs; tests hand it a scripted `Dialogs` instead.

#include "base/signal.h"
#include "shell/plugin.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace penwise::shell {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot; matched in any letter case
};

struct OpenPanel {
  std::string title;
  FileFilter filter;
};

struct SavePanel {
  std::string title;
  FileFilter filter;
  std::string default_name;
};

// What a panel answered: cancelled, or a chosen location (a file path or a URL).
struct PanelAnswer {
  bool cancelled = false;
  std::string location;

  // The chosen location as a local path: a path as it is, or a file URL whose host is empty or
  // "localhost". Nothing for any other location and for a cancelled panel.
  std::optional<std::filesystem::path> local_path() const;
};

enum class MessageKind { info, warning, error };
enum class MessageButtons { ok, ok_cancel };

struct MessageDialog {
  std::string title;
  std::string message;
  MessageKind kind = MessageKind::info;
  MessageButtons buttons = MessageButtons::ok;
};

// Each call shows its dialog over the window labelled `window` (without a parent when there is
// no such window), from any thread, and answers through `answer` once.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual void open_panel(const std::string& window, OpenPanel panel, base::OneShotSender<PanelAnswer> answer) = 0;
  virtual void save_panel(const std::string& window, SavePanel panel, base::OneShotSender<PanelAnswer> answer) = 0;
  // Answers true for "OK".
  virtual void message(const std::string& window, MessageDialog dialog, base::OneShotSender<bool> answer) = 0;
};

class App;

// GTK's file chooser (the desktop's portal where there is one) and message dialog.
std::shared_ptr<Dialogs> make_gtk_dialogs(App& app);

class DialogPlugin final : public Plugin {
 public:
  // GTK's dialogs.
  DialogPlugin() = default;
  explicit DialogPlugin(std::shared_ptr<Dialogs> dialogs) : dialogs_(std::move(dialogs)) {}

  std::string_view name() const override { return "dialog"; }
  Result<void> initialize(App& app, const boost::json::value* config) override;

  base::OneShotReceiver<PanelAnswer> open_panel(const std::string& window, OpenPanel panel);
  base::OneShotReceiver<PanelAnswer> save_panel(const std::string& window, SavePanel panel);
  base::OneShotReceiver<bool> message(const std::string& window, MessageDialog dialog);

 private:
  std::shared_ptr<Dialogs> dialogs_;
};

}  // namespace penwise::shell
