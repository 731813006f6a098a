#pragma once

// A window's input from the display in the order the writer gave it. WebKit hands the page one key
// at a time, the next once the page has handled the last, but pointer events at once: a click made
// while keys are on their way would act before them. So a button press that comes while keys are on
// their way is held, with everything the display sends the window after it, until the page has
// taken the pointer mark, a key of the shell's own sent behind those keys; then the held events go
// on as they came. Main thread only.

#include <gtk/gtk.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>

namespace penwise::shell {

// How long held input waits for its pointer mark at most: a mark WebKit lost must not take the
// pointer from the writer for good.
inline constexpr std::chrono::milliseconds kPointerMarkWait{20'000};

// The pointer mark: F23 with Control, Alt and Shift, which no keyboard sends, as a key press the
// shell makes. Its time stamp tells one mark from another. The page sees a keydown with key code 134
// and must leave it unhandled: WebKit hands such a key back to the window, which is how the shell
// learns that the page has handled every key before it.
inline constexpr guint kPointerMarkKey = GDK_KEY_F23;
inline constexpr GdkModifierType kMarkModifiers = static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SHIFT_MASK);

using EventCopy = std::unique_ptr<GdkEvent, decltype(&gdk_event_free)>;

// One entry of held input: an event from the display, or, without one, the close's input mark,
// asked for while input was held, which must come behind the held keys too.
struct HeldInput {
  EventCopy event{nullptr, gdk_event_free};
  char32_t input_mark = 0;
};

struct InputHold {
  // Key events handed on to the window, and how many of them the last pointer mark the page took
  // (or the last one given up on) came behind: with more sent than that, keys may be on their way.
  std::uint64_t keys_sent = 0;
  std::uint64_t keys_taken = 0;
  bool holding = false;
  // The held input is going on: about to, or one pointer event at a time as the page takes each.
  // The hold takes new events until it is through.
  bool releasing = false;
  // The time stamp of the mark the hold waits for, and the key count it came behind.
  guint32 awaited = 0;
  std::uint64_t awaited_keys = 0;
  guint32 last_mark = 0;
  guint limit_source = 0;
  std::deque<HeldInput> held;
};

// A key press of the shell's own with `key` and the mark modifiers, straight to `view`, past the
// window's shortcuts and whatever holds the focus.
void send_mark_key(GtkWidget* view, guint key, guint32 time);

}  // namespace penwise::shell
