/*
 * Shows GTK file choosers and message dialogs from any thread and delivers each result through a
 * one-shot channel. The plug-in makes the channel, keeps the receiver for its caller and passes
 * the sender to the Dialogs object. GtkDialogs packs the request into a job for the main thread,
 * where the dialog is built and the sender is attached to it. The response handler later takes the
 * sender back, answers and lets the dialog go.
 */
#include "shell/dialogs.h"

#include "shell/app.h"

#include <gtk/gtk.h>

namespace penwise::shell {

std::optional<std::filesystem::path> PanelAnswer::local_path() const {
  if (cancelled || location.empty()) return std::nullopt;
  if (location.front() == '/') return std::filesystem::path(location);
  gchar* host = nullptr;
  gchar* path = g_filename_from_uri(location.c_str(), &host, nullptr);
  std::optional<std::filesystem::path> local;
  if (path && (!host || !*host || g_ascii_strcasecmp(host, "localhost") == 0)) local = std::filesystem::path(path);
  g_free(path);
  g_free(host);
  return local;
}

namespace {

// "penw" matches "*.[pP][eE][nN][wW]": GTK's patterns are case-sensitive.
std::string any_case_pattern(const std::string& extension) {
  // Characters without two cases, such as digits, go in unbracketed: "mp3" gives "*.[mM][pP]3".
  std::string pattern = "*.";
  for (char c : extension) {
    const char lower = g_ascii_tolower(c);
    const char upper = g_ascii_toupper(c);
    if (lower == upper) {
      pattern += c;
    } else {
      pattern += {'[', lower, upper, ']'};
    }
  }
  return pattern;
}

template <class T>
void hold_answer(gpointer object, base::OneShotSender<T> answer) {
  // Freed with the dialog: an answer never sent closes the channel empty ("no answer").
  g_object_set_data_full(G_OBJECT(object), "penwise-answer", new base::OneShotSender<T>(std::move(answer)),
                         [](gpointer data) { delete static_cast<base::OneShotSender<T>*>(data); });
}

// The stored pointer carries no type, so T must be the one given to hold_answer, and hold_answer
// must have run on this object first.
template <class T>
base::OneShotSender<T>& held_answer(gpointer object) {
  return *static_cast<base::OneShotSender<T>*>(g_object_get_data(G_OBJECT(object), "penwise-answer"));
}

void on_panel_response(GtkNativeDialog* chooser, gint response, gpointer) {
  auto& answer = held_answer<PanelAnswer>(chooser);
  if (response == GTK_RESPONSE_ACCEPT) {
    // When the chooser accepts but has no URI, nothing is sent here; the unref below then frees
    // the sender and the caller sees "no answer".
    if (gchar* uri = gtk_file_chooser_get_uri(GTK_FILE_CHOOSER(chooser))) {
      answer.send(PanelAnswer{false, uri});
      g_free(uri);
    }
  } else {
    answer.send(PanelAnswer{true, {}});
  }
  // Drops the reference taken at creation. It comes last because the sender lives as long as the
  // chooser does.
  g_object_unref(chooser);
}

// Any response but OK, closing the window included, answers false. A dialog destroyed along with
// its parent gives no response, so its channel closes empty instead.
void on_message_response(GtkDialog* dialog, gint response, gpointer) {
  held_answer<bool>(dialog).send(response == GTK_RESPONSE_OK);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// A move-only job as the copyable function the main thread takes.
template <class F>
std::function<void()> copyable(F job) {
  // std::function needs a copyable target, so its copies share one job through the pointer. The
  // job should run only once, since the dialog jobs move their sender out when they run.
  auto shared = std::make_shared<F>(std::move(job));
  return [shared] { (*shared)(); };
}

class GtkDialogs final : public Dialogs {
 public:
  explicit GtkDialogs(App& app) : app_(app) {}

  void open_panel(const std::string& window, OpenPanel panel, base::OneShotSender<PanelAnswer> answer) override {
    show_panel(window, GTK_FILE_CHOOSER_ACTION_OPEN, std::move(panel.title), std::move(panel.filter), {},
               std::move(answer));
  }

  void save_panel(const std::string& window, SavePanel panel, base::OneShotSender<PanelAnswer> answer) override {
    show_panel(window, GTK_FILE_CHOOSER_ACTION_SAVE, std::move(panel.title), std::move(panel.filter),
               std::move(panel.default_name), std::move(answer));
  }

  void message(const std::string& window, MessageDialog dialog, base::OneShotSender<bool> answer) override {
    // GTK is used only inside the job, on the main thread. The window label is also looked up
    // there, so it is resolved when the job runs, not when message is called.
    auto job = [this, window, dialog = std::move(dialog), answer = std::move(answer)]() mutable {
      // Indexed by MessageKind, so the order must follow its enumerators: warning is 1 and picks
      // GTK_MESSAGE_WARNING.
      static constexpr GtkMessageType kTypes[] = {GTK_MESSAGE_INFO, GTK_MESSAGE_WARNING, GTK_MESSAGE_ERROR};
      // The text goes in as an argument to "%s", so a percent sign in a message is shown and not
      // read as a format.
      GtkWidget* shown = gtk_message_dialog_new(
          app_.native_window(window), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
          kTypes[static_cast<int>(dialog.kind)],
          dialog.buttons == MessageButtons::ok ? GTK_BUTTONS_OK : GTK_BUTTONS_OK_CANCEL, "%s", dialog.message.c_str());
      gtk_window_set_title(GTK_WINDOW(shown), dialog.title.c_str());
      // The sender must be attached before the dialog is shown, because the response handler reads
      // it without a check.
      hold_answer(shown, std::move(answer));
      g_signal_connect(shown, "response", G_CALLBACK(on_message_response), nullptr);
      gtk_widget_show(shown);
    };
    app_.main_thread().post(copyable(std::move(job)));
  }

 private:
  void show_panel(const std::string& window, GtkFileChooserAction action, std::string title, FileFilter filter,
                  std::string default_name, base::OneShotSender<PanelAnswer> answer) {
    auto job = [this, window, action, title = std::move(title), filter = std::move(filter),
                default_name = std::move(default_name), answer = std::move(answer)]() mutable {
      // A native chooser is not a widget and no parent container owns it: this reference keeps it
      // alive until on_panel_response releases it.
      GtkFileChooserNative* chooser =
          gtk_file_chooser_native_new(title.c_str(), app_.native_window(window), action, nullptr, nullptr);
      GtkFileFilter* files = gtk_file_filter_new();
      gtk_file_filter_set_name(files, filter.name.c_str());
      for (const auto& extension : filter.extensions) {
        gtk_file_filter_add_pattern(files, any_case_pattern(extension).c_str());
      }
      // The chooser takes over the filter's floating reference, so it needs no unref here.
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), files);
      gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(chooser), FALSE);
      // Only a save panel uses default_name; open_panel passes it empty.
      if (action == GTK_FILE_CHOOSER_ACTION_SAVE) {
        gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(chooser), TRUE);
        gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), default_name.c_str());
      }
      gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
      hold_answer(chooser, std::move(answer));
      g_signal_connect(chooser, "response", G_CALLBACK(on_panel_response), nullptr);
      gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
    };
    app_.main_thread().post(copyable(std::move(job)));
  }

  App& app_;
};

}  // namespace

std::shared_ptr<Dialogs> make_gtk_dialogs(App& app) { return std::make_shared<GtkDialogs>(app); }

Result<void> DialogPlugin::initialize(App& app, const boost::json::value*) {
  // Dialogs given to the constructor are kept. A default-constructed plug-in has none until this
  // runs, so it must come before the calls below.
  if (!dialogs_) dialogs_ = make_gtk_dialogs(app);
  return {};
}

base::OneShotReceiver<PanelAnswer> DialogPlugin::open_panel(const std::string& window, OpenPanel panel) {
  auto [sender, receiver] = base::make_one_shot<PanelAnswer>();
  dialogs_->open_panel(window, std::move(panel), std::move(sender));
  // Returns without waiting for the user. A structured binding is not moved implicitly on return,
  // hence the std::move.
  return std::move(receiver);
}

base::OneShotReceiver<PanelAnswer> DialogPlugin::save_panel(const std::string& window, SavePanel panel) {
  auto [sender, receiver] = base::make_one_shot<PanelAnswer>();
  dialogs_->save_panel(window, std::move(panel), std::move(sender));
  return std::move(receiver);
}

base::OneShotReceiver<bool> DialogPlugin::message(const std::string& window, MessageDialog dialog) {
  auto [sender, receiver] = base::make_one_shot<bool>();
  dialogs_->message(window, std::move(dialog), std::move(sender));
  return std::move(receiver);
}

}  // namespace penwise::shell
