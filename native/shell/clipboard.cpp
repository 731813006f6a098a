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

// A read of the primary selection, from its owner's targets to its text.
struct PrimaryRead {
  base::OneShotSender<PrimarySelection> answer;
  std::size_t max_html_bytes;
  std::size_t max_text_bytes;
  GdkAtom text_target = GDK_NONE;
  PrimarySelection selection;
};

// The text targets asked for, the first one offered: UTF-8 (as plain text is written in practice,
// ASCII included), then ICCCM's Latin-1 STRING.
constexpr const char* kUtf8TextTargets[] = {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain"};
constexpr const char* kLatin1TextTarget = "STRING";

void finish(std::unique_ptr<PrimaryRead> read) { read->answer.send(std::move(read->selection)); }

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

void received_text(GtkClipboard*, GtkSelectionData* data, gpointer pending) {
  std::unique_ptr<PrimaryRead> read(static_cast<PrimaryRead*>(pending));
  auto text = given(data, read->max_text_bytes, *read);
  if (text && read->text_target == gdk_atom_intern_static_string(kLatin1TextTarget)) {
    gsize written = 0;
    std::unique_ptr<gchar, decltype(&g_free)> utf8(
        g_convert(text->data(), static_cast<gssize>(text->size()), "UTF-8", "ISO-8859-1", nullptr, &written, nullptr), g_free);
    text = utf8 ? std::optional<std::string>(std::in_place, utf8.get(), written) : std::nullopt;
  }
  read->selection.text = std::move(text);
  finish(std::move(read));
}

void request_text(GtkClipboard* clipboard, std::unique_ptr<PrimaryRead> read) {
  if (read->text_target == GDK_NONE) return finish(std::move(read));
  const GdkAtom target = read->text_target;
  gtk_clipboard_request_contents(clipboard, target, received_text, read.release());
}

void received_html(GtkClipboard* clipboard, GtkSelectionData* data, gpointer pending) {
  std::unique_ptr<PrimaryRead> read(static_cast<PrimaryRead*>(pending));
  read->selection.html = given(data, read->max_html_bytes, *read);
  if (read->selection.too_large) return finish(std::move(read));
  request_text(clipboard, std::move(read));
}

// An owner may answer a target it never offered with whatever it holds (xclip answers every
// target with its one text), and GTK reads the text of an answer by the type the owner names:
// only what it offers is asked for, and its text is read by the target asked.
void received_targets(GtkClipboard* clipboard, GdkAtom* targets, gint count, gpointer pending) {
  std::unique_ptr<PrimaryRead> read(static_cast<PrimaryRead*>(pending));
  if (targets == nullptr) return finish(std::move(read));
  const auto offered = [&](const char* name) {
    return std::find(targets, targets + count, gdk_atom_intern_static_string(name)) != targets + count;
  };
  for (const char* name : kUtf8TextTargets) {
    if (read->text_target == GDK_NONE && offered(name)) read->text_target = gdk_atom_intern_static_string(name);
  }
  if (read->text_target == GDK_NONE && offered(kLatin1TextTarget)) read->text_target = gdk_atom_intern_static_string(kLatin1TextTarget);
  if (!offered("text/html")) return request_text(clipboard, std::move(read));
  gtk_clipboard_request_contents(clipboard, gdk_atom_intern_static_string("text/html"), received_html, read.release());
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
  auto read = std::make_unique<PrimaryRead>(PrimaryRead{std::move(answer), max_html_bytes, max_text_bytes, GDK_NONE, {}});
  // GDK knows the owner's window when it is one of this program's own, or one of another's that
  // it once served (a window of its own kind there, whose number a later owner may reuse).
  GdkWindow* owner = gdk_selection_owner_get(GDK_SELECTION_PRIMARY);
  if (owner != nullptr && gdk_window_get_window_type(owner) != GDK_WINDOW_FOREIGN) {
    read->selection.own = true;
    return finish(std::move(read));
  }
  gtk_clipboard_request_targets(gtk_clipboard_get(GDK_SELECTION_PRIMARY), received_targets, read.release());
}

}  // namespace penwise::shell
