#include "shell/clipboard.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace penwise::shell {

namespace {

enum Target : guint { kHtml, kText };

struct RichText {
  std::string html;
  std::string text;
};

void provide(GtkClipboard*, GtkSelectionData* data, guint target, gpointer owner) {
  const auto& rich = *static_cast<RichText*>(owner);
  if (target == kHtml) {
    gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                           reinterpret_cast<const guchar*>(rich.html.data()), static_cast<gint>(rich.html.size()));
  } else {
    gtk_selection_data_set_text(data, rich.text.data(), static_cast<gint>(rich.text.size()));
  }
}

void release(GtkClipboard*, gpointer owner) { delete static_cast<RichText*>(owner); }

// A read of the primary selection, from its owner's targets to its text, on a window of its own:
// on a window an earlier read used, GTK took what a long read (INCR) left behind for the answer,
// and later reads came back empty or cut short.
struct PrimaryRead {
  base::OneShotSender<PrimarySelection> answer;
  std::size_t max_html_bytes;
  std::size_t max_text_bytes;
  GtkWidget* requestor = nullptr;
  GdkAtom asked = GDK_NONE;
  GdkAtom text_target = GDK_NONE;
  PrimarySelection selection;
};

// The text targets asked for, the first one offered: UTF-8 (as plain text is written in practice,
// ASCII included), then ICCCM's Latin-1 STRING.
constexpr const char* kUtf8TextTargets[] = {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain"};
constexpr const char* kLatin1TextTarget = "STRING";

GdkAtom atom(const char* name) { return gdk_atom_intern_static_string(name); }

void finish(PrimaryRead* read) {
  std::unique_ptr<PrimaryRead> done(read);
  gtk_widget_destroy(done->requestor);
  done->answer.send(std::move(done->selection));
}

void ask(PrimaryRead* read, GdkAtom target) {
  read->asked = target;
  if (gtk_selection_convert(read->requestor, GDK_SELECTION_PRIMARY, target, GDK_CURRENT_TIME) == FALSE) finish(read);
}

// What `data` holds, none when the owner gave nothing; past `max_bytes` the read is too large.
std::optional<std::string> given(GtkSelectionData* data, std::size_t max_bytes, PrimaryRead& read) {
  const gint length = gtk_selection_data_get_length(data);
  if (length < 0) return std::nullopt;
  if (static_cast<std::size_t>(length) > max_bytes) {
    read.selection.too_large = true;
    return std::nullopt;
  }
  return std::string(reinterpret_cast<const char*>(gtk_selection_data_get_data(data)), static_cast<std::size_t>(length));
}

void ask_text(PrimaryRead* read) {
  if (read->text_target == GDK_NONE) return finish(read);
  ask(read, read->text_target);
}

void received_text(PrimaryRead* read, GtkSelectionData* data) {
  auto text = given(data, read->max_text_bytes, *read);
  if (text && read->text_target == atom(kLatin1TextTarget)) {
    gsize written = 0;
    std::unique_ptr<gchar, decltype(&g_free)> utf8(
        g_convert(text->data(), static_cast<gssize>(text->size()), "UTF-8", "ISO-8859-1", nullptr, &written, nullptr), g_free);
    text = utf8 ? std::optional<std::string>(std::in_place, utf8.get(), written) : std::nullopt;
  }
  read->selection.text = std::move(text);
  finish(read);
}

void received_html(PrimaryRead* read, GtkSelectionData* data) {
  read->selection.html = given(data, read->max_html_bytes, *read);
  if (read->selection.too_large) return finish(read);
  ask_text(read);
}

// An owner may answer a target it never offered with whatever it holds (xclip answers every
// target with its one text), and GTK reads the text of an answer by the type the owner names:
// only what it offers is asked for, and its text is read by the target asked.
void received_targets(PrimaryRead* read, GtkSelectionData* data) {
  GdkAtom* targets = nullptr;
  gint count = 0;
  if (gtk_selection_data_get_targets(data, &targets, &count) == FALSE) return finish(read);
  std::unique_ptr<GdkAtom, decltype(&g_free)> owned(targets, g_free);
  const auto offered = [&](const char* name) { return std::find(targets, targets + count, atom(name)) != targets + count; };
  for (const char* name : kUtf8TextTargets) {
    if (read->text_target == GDK_NONE && offered(name)) read->text_target = atom(name);
  }
  if (read->text_target == GDK_NONE && offered(kLatin1TextTarget)) read->text_target = atom(kLatin1TextTarget);
  if (!offered("text/html")) return ask_text(read);
  ask(read, atom("text/html"));
}

void received(GtkWidget*, GtkSelectionData* data, guint, gpointer pending) {
  auto* read = static_cast<PrimaryRead*>(pending);
  if (read->asked == atom("TARGETS")) return received_targets(read, data);
  if (read->asked == atom("text/html")) return received_html(read, data);
  received_text(read, data);
}

}  // namespace

bool put_rich_text(std::string html, std::string text) {
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add(list, gdk_atom_intern_static_string("text/html"), 0, kHtml);
  gtk_target_list_add_text_targets(list, kText);
  gint count = 0;
  GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
  gtk_target_list_unref(list);
  auto* rich = new RichText{std::move(html), std::move(text)};
  const bool put = gtk_clipboard_set_with_data(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), targets,
                                               static_cast<guint>(count), provide, release, rich) != FALSE;
  if (!put) delete rich;
  gtk_target_table_free(targets, count);
  return put;
}

void request_primary_selection(std::size_t max_html_bytes, std::size_t max_text_bytes,
                               base::OneShotSender<PrimarySelection> answer) {
  auto* read = new PrimaryRead{std::move(answer), max_html_bytes, max_text_bytes, gtk_invisible_new(), GDK_NONE, GDK_NONE, {}};
  gtk_widget_realize(read->requestor);
  g_signal_connect(read->requestor, "selection-received", G_CALLBACK(received), read);
  // GDK knows the owner's window when it is one of this program's own, or one of another's that
  // it once served (a window of its own kind there, whose number a later owner may reuse).
  GdkWindow* owner = gdk_selection_owner_get(GDK_SELECTION_PRIMARY);
  if (owner != nullptr && gdk_window_get_window_type(owner) != GDK_WINDOW_FOREIGN) {
    read->selection.own = true;
    return finish(read);
  }
  ask(read, atom("TARGETS"));
}

}  // namespace penwise::shell
