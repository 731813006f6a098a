#include "shell/clipboard.h"

#include <gtk/gtk.h>

#include <cstddef>
#include <memory>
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

// A read of the primary selection between its two requests.
struct PrimaryRead {
  base::OneShotSender<PrimarySelection> answer;
  PrimarySelection selection;
};

void received_text(GtkClipboard*, const gchar* text, gpointer pending) {
  std::unique_ptr<PrimaryRead> read(static_cast<PrimaryRead*>(pending));
  if (text != nullptr) read->selection.text.emplace(text);
  read->answer.send(std::move(read->selection));
}

void received_html(GtkClipboard* clipboard, GtkSelectionData* data, gpointer pending) {
  auto& read = *static_cast<PrimaryRead*>(pending);
  const gint length = gtk_selection_data_get_length(data);
  if (length >= 0) {
    read.selection.html.emplace(reinterpret_cast<const char*>(gtk_selection_data_get_data(data)),
                                static_cast<std::size_t>(length));
  }
  gtk_clipboard_request_text(clipboard, received_text, pending);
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

void request_primary_selection(base::OneShotSender<PrimarySelection> answer) {
  auto* read = new PrimaryRead{std::move(answer), {}};
  gtk_clipboard_request_contents(gtk_clipboard_get(GDK_SELECTION_PRIMARY), gdk_atom_intern_static_string("text/html"),
                                 received_html, read);
}

}  // namespace penwise::shell
