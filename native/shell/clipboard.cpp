#include "shell/clipboard.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string_view>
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

// A read of the primary selection, from its owner's targets to its text.
struct PrimaryRead {
  base::OneShotSender<PrimarySelection> answer;
  std::size_t max_html_bytes;
  std::size_t max_text_bytes;
  bool wants_text = false;
  PrimarySelection selection;
};

void finish(std::unique_ptr<PrimaryRead> read) { read->answer.send(std::move(read->selection)); }

void received_text(GtkClipboard*, const gchar* text, gpointer pending) {
  std::unique_ptr<PrimaryRead> read(static_cast<PrimaryRead*>(pending));
  if (text != nullptr) {
    const std::string_view given(text);
    if (given.size() > read->max_text_bytes) {
      read->selection.too_large = true;
    } else {
      read->selection.text.emplace(given);
    }
  }
  finish(std::move(read));
}

void request_text(GtkClipboard* clipboard, std::unique_ptr<PrimaryRead> read) {
  if (!read->wants_text) return finish(std::move(read));
  gtk_clipboard_request_text(clipboard, received_text, read.release());
}

void received_html(GtkClipboard* clipboard, GtkSelectionData* data, gpointer pending) {
  std::unique_ptr<PrimaryRead> read(static_cast<PrimaryRead*>(pending));
  const gint length = gtk_selection_data_get_length(data);
  if (length > 0 && static_cast<std::size_t>(length) > read->max_html_bytes) {
    read->selection.too_large = true;
    return finish(std::move(read));
  }
  if (length >= 0) {
    read->selection.html.emplace(reinterpret_cast<const char*>(gtk_selection_data_get_data(data)),
                                 static_cast<std::size_t>(length));
  }
  request_text(clipboard, std::move(read));
}

// An owner may answer a target it never offered with whatever it holds (xclip answers every
// target with its one text): only what it offers is asked for.
void received_targets(GtkClipboard* clipboard, GdkAtom* targets, gint count, gpointer pending) {
  std::unique_ptr<PrimaryRead> read(static_cast<PrimaryRead*>(pending));
  if (targets == nullptr) return finish(std::move(read));
  const GdkAtom html = gdk_atom_intern_static_string("text/html");
  read->wants_text = gtk_targets_include_text(targets, count) != FALSE;
  if (std::find(targets, targets + count, html) == targets + count) return request_text(clipboard, std::move(read));
  gtk_clipboard_request_contents(clipboard, html, received_html, read.release());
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
  auto read = std::make_unique<PrimaryRead>(PrimaryRead{std::move(answer), max_html_bytes, max_text_bytes, false, {}});
  // GDK knows a selection window only when it is one of this program's own.
  if (gdk_selection_owner_get(GDK_SELECTION_PRIMARY) != nullptr) {
    read->selection.own = true;
    return finish(std::move(read));
  }
  gtk_clipboard_request_targets(gtk_clipboard_get(GDK_SELECTION_PRIMARY), received_targets, read.release());
}

}  // namespace penwise::shell
