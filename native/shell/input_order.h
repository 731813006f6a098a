#pragma once

// A window's input from the display in the order the writer gave it. WebKit hands the page one key
// at a time, the next once the page has handled the last, but pointer events at once: a click made
// while keys are on their way would act before them. So a button press or a turn of the wheel that
// comes while keys are on their way is held, with everything the display sends the window after
// it, until the page has taken the pointer mark, a key of the shell's own sent behind those keys;
// then the held events go on as they came. The hold lasts as long as the page's process does: no
// time ends it. While the page does not answer, the window's own controls (its menu bar and
// accelerators) act at once, and what they ask of the page waits behind the keys. Main thread only.

#include <gtk/gtk.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <utility>

namespace penwise::shell {

// The pointer mark: F23 with Control, Alt and Shift, as a key press the shell makes. The page sees
// a keydown with key code 134 and must leave it unhandled: WebKit hands such a key back to the
// window, which is how the shell learns that the page has handled every key before it. A writer
// can press the same keys; what none of the display's keys has tells the mark apart: key code 0
// (the display's are 8 to 255) and a time stamp `kPointerMarkAhead` after the moment it is sent,
// which the page sees as its keydown's `timeStamp`. A key from the display is dated when it was
// pressed, never later.
inline constexpr guint kPointerMarkKey = GDK_KEY_F23;
inline constexpr guint16 kMarkKeycode = 0;
inline constexpr std::chrono::milliseconds kPointerMarkAhead{1 << 30};
inline constexpr GdkModifierType kMarkModifiers = static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SHIFT_MASK);

using EventCopy = std::unique_ptr<GdkEvent, decltype(&gdk_event_free)>;

// One entry of held input: an event from the display, or, without one, what the window's own
// controls asked of the page meanwhile (the close's input mark among it), which comes behind the
// held input too.
struct HeldInput {
  EventCopy event{nullptr, gdk_event_free};
  std::function<void()> request;
  // The request sends a key of the shell's own, which goes behind the keys before it by itself.
  bool sends_key = false;

  static HeldInput of(const GdkEvent* event) {
    HeldInput entry;
    entry.event.reset(gdk_event_copy(event));
    return entry;
  }
  static HeldInput asking(std::function<void()> request, bool sends_key = false) {
    HeldInput entry;
    entry.request = std::move(request);
    entry.sends_key = sends_key;
    return entry;
  }
};

struct InputHold {
  // Key events handed on to the window, and how many of them the last pointer mark the page took
  // came behind: with more sent than that, keys may be on their way.
  std::uint64_t keys_sent = 0;
  std::uint64_t keys_taken = 0;
  // The page's process has ended and no page has been committed since: no mark would come back.
  bool page_gone = false;
  bool holding = false;
  // The held input is going on: about to, or one pointer event at a time as the page takes each.
  // The hold takes new events until it is through.
  bool releasing = false;
  // The time stamp of the mark the hold waits for, and the key count it came behind.
  guint32 awaited = 0;
  std::uint64_t awaited_keys = 0;
  guint32 last_mark = 0;
  // The round trip the replay waits for, by its number; the one before a lost page counts for none.
  std::uint64_t round_trip = 0;
  bool awaiting_page = false;
  std::deque<HeldInput> held;
};

// A key press of the shell's own with `key`, the mark modifiers and key code 0, straight to `view`,
// past the window's shortcuts and whatever holds the focus.
void send_mark_key(GtkWidget* view, guint key, guint32 time);

}  // namespace penwise::shell
