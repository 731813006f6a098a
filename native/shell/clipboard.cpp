#include "shell/clipboard.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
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

// The text targets asked for, the first one offered: UTF-8 (as plain text is written in practice,
// ASCII included), then ICCCM's Latin-1 STRING.
constexpr const char* kUtf8TextTargets[] = {"UTF8_STRING", "text/plain;charset=utf-8", "text/plain"};
constexpr const char* kLatin1TextTarget = "STRING";
constexpr const char* kMarkupTarget = "text/html";

GdkWindow* new_requestor(GdkDisplay* display) {
  GdkWindowAttr attributes{};
  attributes.x = -100;
  attributes.y = -100;
  attributes.width = 1;
  attributes.height = 1;
  attributes.wclass = GDK_INPUT_ONLY;
  attributes.window_type = GDK_WINDOW_TEMP;
  attributes.override_redirect = TRUE;
  attributes.event_mask = GDK_PROPERTY_CHANGE_MASK;
  return gdk_window_new(gdk_screen_get_root_window(gdk_display_get_default_screen(display)), &attributes,
                        GDK_WA_X | GDK_WA_Y | GDK_WA_NOREDIR);
}

// A read of the primary selection through Xlib, from its owner's targets to its text. GTK reads an
// answer whole before its length can be looked at, however long it is or however long it takes to
// come: here each answer is measured before it is read, an answer in pieces (INCR) by the size it
// announces and then piece by piece, and the read is left as soon as one runs past its bound or
// the read's time is up. The read has a window of its own, destroyed with it, so that nothing an
// owner sends afterwards is taken, by it or by a later read.
struct PrimaryRead {
  PrimaryRead(base::OneShotSender<PrimarySelection> answer, PrimaryReadBounds bounds, GdkDisplay* display,
              PrimarySelection selection)
      : answer(std::move(answer)),
        bounds(bounds),
        display(display),
        x(GDK_DISPLAY_XDISPLAY(display)),
        requestor(new_requestor(display)),
        window(GDK_WINDOW_XID(requestor)),
        property(gdk_x11_get_xatom_by_name_for_display(display, "PENWISE_PRIMARY")),
        selection(std::move(selection)) {}

  base::OneShotSender<PrimarySelection> answer;
  PrimaryReadBounds bounds;
  GdkDisplay* display;
  Display* x;
  GdkWindow* requestor;
  Window window;
  // Where owners put their answers.
  Atom property;
  guint deadline = 0;
  Atom asked = None;
  Atom text_target = None;
  // The answer under way: whether it comes in pieces, its type and format, and what came of it so far.
  bool in_pieces = false;
  Atom type = None;
  int format = 0;
  std::string received;
  PrimarySelection selection;
};

Atom atom(const PrimaryRead& read, const char* name) { return gdk_x11_get_xatom_by_name_for_display(read.display, name); }

GdkFilterReturn on_event(GdkXEvent* native, GdkEvent*, gpointer pending);

// A read mostly ends inside its window's filter, which GDK is still running: the window, whose
// destruction frees its filters, goes once the filter has returned.
gboolean destroy_requestor(gpointer requestor) {
  gdk_window_destroy(static_cast<GdkWindow*>(requestor));
  return G_SOURCE_REMOVE;
}

void finish(PrimaryRead* read) {
  std::unique_ptr<PrimaryRead> done(read);
  if (done->deadline != 0) g_source_remove(done->deadline);
  gdk_window_remove_filter(done->requestor, on_event, done.get());
  g_idle_add(destroy_requestor, done->requestor);
  done->answer.send(std::move(done->selection));
}

std::size_t bound_of(const PrimaryRead& read) {
  return read.asked == atom(read, kMarkupTarget) ? read.bounds.max_html_bytes : read.bounds.max_text_bytes;
}

void ask(PrimaryRead* read, Atom target) {
  read->asked = target;
  read->in_pieces = false;
  read->received.clear();
  XConvertSelection(read->x, XA_PRIMARY, target, read->property, read->window, CurrentTime);
  XFlush(read->x);
}

void ask_text(PrimaryRead* read) {
  if (read->text_target == None) return finish(read);
  ask(read, read->text_target);
}

// The type of the answer's property and its length in bytes as the server counts them, its
// contents unread; none when there is no such property.
struct Shape {
  Atom type = None;
  unsigned long length = 0;
};

std::optional<Shape> shape_of(const PrimaryRead& read) {
  Shape shape;
  int format = 0;
  unsigned long items = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(read.x, read.window, read.property, 0, 0, False, AnyPropertyType, &shape.type, &format, &items,
                         &shape.length, &data) != Success) {
    return std::nullopt;
  }
  if (data != nullptr) XFree(data);
  if (shape.type == None) return std::nullopt;
  return shape;
}

// Appends the first `length` bytes of the property to what was received, as Xlib gives them (a
// format-32 item in a long); with `remove`, deletes it, which asks an owner answering in pieces for
// the next one.
void take(PrimaryRead& read, unsigned long length, bool remove) {
  unsigned long items = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(read.x, read.window, read.property, 0, static_cast<long>((length + 3) / 4), remove ? True : False,
                         AnyPropertyType, &read.type, &read.format, &items, &after, &data) != Success) {
    return;
  }
  std::unique_ptr<unsigned char, decltype(&XFree)> owned(data, XFree);
  const std::size_t unit = read.format == 32 ? sizeof(long) : read.format == 16 ? sizeof(short) : 1;
  if (data != nullptr) read.received.append(reinterpret_cast<const char*>(data), items * unit);
}

void too_large(PrimaryRead* read) {
  read->selection.too_large = true;
  finish(read);
}

std::optional<std::string> text_of(const PrimaryRead& read) {
  if (read.format != 8) return std::nullopt;
  return read.received;
}

void received_targets(PrimaryRead* read) {
  if (read->type != XA_ATOM || read->format != 32) return finish(read);
  const auto* targets = reinterpret_cast<const Atom*>(read->received.data());
  const auto* end = targets + read->received.size() / sizeof(Atom);
  const auto offered = [&](const char* name) { return std::find(targets, end, atom(*read, name)) != end; };
  for (const char* name : kUtf8TextTargets) {
    if (read->text_target == None && offered(name)) read->text_target = atom(*read, name);
  }
  if (read->text_target == None && offered(kLatin1TextTarget)) read->text_target = atom(*read, kLatin1TextTarget);
  if (!offered(kMarkupTarget)) return ask_text(read);
  ask(read, atom(*read, kMarkupTarget));
}

void received_text(PrimaryRead* read) {
  auto text = text_of(*read);
  if (text && read->asked == atom(*read, kLatin1TextTarget)) {
    gsize written = 0;
    std::unique_ptr<gchar, decltype(&g_free)> utf8(
        g_convert(text->data(), static_cast<gssize>(text->size()), "UTF-8", "ISO-8859-1", nullptr, &written, nullptr), g_free);
    text = utf8 ? std::optional<std::string>(std::in_place, utf8.get(), written) : std::nullopt;
  }
  read->selection.text = std::move(text);
  finish(read);
}

// An owner may answer a target it never offered with whatever it holds (xclip answers every
// target with its one text): only what it offers is asked for, and its text is read by the target
// asked, not by the type the owner names.
void received(PrimaryRead* read) {
  if (read->asked == atom(*read, "TARGETS")) return received_targets(read);
  if (read->asked == atom(*read, kMarkupTarget)) {
    read->selection.html = text_of(*read);
    return ask_text(read);
  }
  received_text(read);
}

void refused(PrimaryRead* read) {
  if (read->asked == atom(*read, kMarkupTarget)) return ask_text(read);
  finish(read);
}

// An answer in pieces announces its size first; no piece is asked for when that is past the bound.
void answered_in_pieces(PrimaryRead* read) {
  take(*read, 4, false);
  unsigned long announced = 0;
  if (read->received.size() >= sizeof announced) std::memcpy(&announced, read->received.data(), sizeof announced);
  if (announced > bound_of(*read)) return too_large(read);
  read->received.clear();
  read->in_pieces = true;
  XDeleteProperty(read->x, read->window, read->property);
  XFlush(read->x);
}

void answered(PrimaryRead* read, Atom property) {
  const auto shape = property == None ? std::nullopt : shape_of(*read);
  if (!shape) return refused(read);
  if (shape->type == atom(*read, "INCR")) return answered_in_pieces(read);
  if (shape->length > bound_of(*read)) return too_large(read);
  take(*read, shape->length, true);
  received(read);
}

// The next piece of an answer in pieces; an empty one ends it.
void piece_arrived(PrimaryRead* read) {
  const auto shape = shape_of(*read);
  if (!shape) return;
  if (read->received.size() + shape->length > bound_of(*read)) return too_large(read);
  take(*read, shape->length, true);
  XFlush(read->x);
  if (shape->length == 0) received(read);
}

GdkFilterReturn on_event(GdkXEvent* native, GdkEvent*, gpointer pending) {
  auto* read = static_cast<PrimaryRead*>(pending);
  const auto& event = *static_cast<const XEvent*>(native);
  if (event.type == SelectionNotify && event.xselection.requestor == read->window &&
      event.xselection.selection == XA_PRIMARY && event.xselection.target == read->asked) {
    answered(read, event.xselection.property);
    return GDK_FILTER_REMOVE;
  }
  if (event.type == PropertyNotify && read->in_pieces && event.xproperty.window == read->window &&
      event.xproperty.atom == read->property && event.xproperty.state == PropertyNewValue) {
    piece_arrived(read);
    return GDK_FILTER_REMOVE;
  }
  return GDK_FILTER_CONTINUE;
}

gboolean on_deadline(gpointer pending) {
  auto* read = static_cast<PrimaryRead*>(pending);
  read->deadline = 0;
  read->selection.late = true;
  finish(read);
  return G_SOURCE_REMOVE;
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

void request_primary_selection(PrimaryReadBounds bounds, base::OneShotSender<PrimarySelection> answer) {
  GdkDisplay* display = gdk_display_get_default();
  PrimarySelection selection;
  // A display without X selections is not read: what it holds is told unreadable.
  if (!GDK_IS_X11_DISPLAY(display)) {
    selection.owned = true;
    answer.send(std::move(selection));
    return;
  }
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  const Window owner = XGetSelectionOwner(x, XA_PRIMARY);
  if (owner == None) {
    answer.send(std::move(selection));
    return;
  }
  selection.owned = true;
  // GDK knows the owner's window when it is one of this program's own, or one of another's that
  // it once served (a window of its own kind there, whose number a later owner may reuse).
  GdkWindow* known = gdk_x11_window_lookup_for_display(display, owner);
  selection.own = known != nullptr && gdk_window_get_window_type(known) != GDK_WINDOW_FOREIGN;
  auto* read = new PrimaryRead(std::move(answer), bounds, display, std::move(selection));
  gdk_window_add_filter(read->requestor, on_event, read);
  // GLib counts the time in 32 bits: a longer one is cut to the longest it can count, not wrapped.
  const auto within = std::clamp<std::chrono::milliseconds::rep>(bounds.within.count(), 0, G_MAXUINT);
  read->deadline = g_timeout_add(static_cast<guint>(within), on_deadline, read);
  ask(read, atom(*read, "TARGETS"));
}

}  // namespace penwise::shell
