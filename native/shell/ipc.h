#pragma once

// A call from the page as the shell sees it: the grants that admit it, the call with its
// arguments, and the responder that answers it exactly once. Nothing here touches GTK or WebKit,
// so command code can be tested without a window.

#include "base/result.h"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace penwise::shell {

// The shell's own event commands; they pass the grants like every other command and never reach
// the dispatch.
inline constexpr std::string_view kListenCommand = "plugin:event|listen";
inline constexpr std::string_view kUnlistenCommand = "plugin:event|unlisten";

// The shell's own answers.
inline constexpr std::string_view kMalformedCall = "Komut çağrısı okunamadı.";
inline constexpr std::string_view kUnanswered = "Komut yanıt vermeden sona erdi.";
// A command's managed state is taken with its arguments, before its body runs; this is the answer
// when the state was never registered.
inline constexpr std::string_view kMissingState = "Komutun durumu hazır değil.";
std::string not_allowed_error(std::string_view command);
std::string not_found_error(std::string_view command);
std::string argument_error(std::string_view key);

// Lets `command` through from windows whose label matches `window_pattern` ("*" and "?" are
// wildcards; any other character matches itself), and with `local_only` only while the window
// shows a page served from the program's own assets.
struct Grant {
  std::string command;
  std::string window_pattern;
  bool local_only = true;
};

bool is_granted(std::span<const Grant> grants, std::string_view command, std::string_view window_label,
                bool local_page);

// Answers one call exactly once, from any thread. A value reaches the page's promise; a failure
// rejects it with the sentence as a plain string. Dropping an unanswered responder rejects the
// call with `kUnanswered`. Move-only; a moved-from responder answers nothing.
class Responder {
 public:
  using Deliver = std::function<void(Result<boost::json::value>)>;

  // `deliver` runs once, on the thread that answers (or drops) the call.
  explicit Responder(Deliver deliver);
  Responder(Responder&& other) noexcept;
  Responder& operator=(Responder&& other) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();

  // False when the call was answered already (or this responder was moved from).
  bool respond(Result<boost::json::value> reply);
  bool resolve(boost::json::value value) { return respond(std::move(value)); }
  bool reject(std::string_view sentence) { return respond(fail(sentence)); }

  bool answered() const;

 private:
  struct State {
    Deliver deliver;
    std::atomic<bool> answered{false};
  };
  std::unique_ptr<State> state_;
};

// One call from the page. Argument readers answer the shell's argument error when a key is
// missing or holds the wrong JSON type; `optional_arg` takes a missing key or null as nothing.
struct Invocation {
  std::string command;
  boost::json::object args;
  std::string window;  // label of the calling window
  std::string url;     // address of the page the window showed when the call arrived
  Responder responder;

  // T is one of: bool, std::string, std::int64_t, std::uint64_t, double, boost::json::value,
  // boost::json::object, boost::json::array, std::vector<std::uint8_t> (an array of integers 0 to 255).
  template <class T>
  Result<T> arg(std::string_view key) const;
  template <class T>
  Result<std::optional<T>> optional_arg(std::string_view key) const;
};

// The wire format: the page posts {"cmd": name, "args": object} as JSON text and gets back
// {"kind":"value","value":…} or {"kind":"error","error":sentence}.
struct Call {
  std::string command;
  boost::json::object args;
};
Result<Call> parse_call(std::string_view text);

// Large text arguments of earlier framed calls, kept per command and argument name so that a later
// call sends only what changed and names the rest as byte spans of what was kept.
class KeptArguments {
 public:
  struct Kept {
    std::string id;
    std::string text;
  };
  const Kept* find(std::string_view command, std::string_view name) const;
  void keep(std::string_view command, std::string_view name, std::string id, std::string text);
  void forget(std::string_view command, std::string_view name);

 private:
  std::map<std::pair<std::string, std::string>, Kept> kept_;
};

// A call whose large text arguments travel beside its JSON instead of escaped inside it. The
// call's "raw" member maps each such argument's name to {"parts": [...], "id"?: text, "base"?:
// text}; the argument is its parts joined: an integer k is `raw_values[k]`, a pair [offset,
// length] is that byte span of the text kept for the same command and name, which `base` must
// name. Every raw value is used exactly once, and the spans of one argument are together no
// longer than the kept text. With an `id` the joined text is kept under it for the next call;
// without one, what was kept for the name is forgotten. A name the arguments already hold, or
// any part that does not fit, makes the call malformed and leaves `kept` as it was.
Result<Call> parse_framed_call(std::string_view text, std::span<const std::string_view> raw_values,
                               KeptArguments& kept);

// Texts a window's page posts ahead of a large call, a few at a time, so that no single message
// holds the page's main thread while WebKit copies it. A staging message is the JSON text
// {"stage": n} followed by exactly n texts; the shell appends them and answers at once with a null
// value. The window's next framed call takes the staged texts as its first raw values, in order,
// before its own, and clears them, whether it uses them, is refused or fails; a call posted as JSON
// text alone leaves them for it. Each text counts its bytes and its bookkeeping; a staging that
// would pass the bound is refused and clears what was staged.
class StagedTexts {
 public:
  // The largest argument, and as much again for the rest of the call.
  static constexpr std::size_t kMaxStagedBytes = 64'000'000;

  explicit StagedTexts(std::size_t bound = kMaxStagedBytes) : bound_(bound) {}
  Result<void> stage(std::span<const std::string_view> texts);
  std::vector<std::string> take();
  bool empty() const { return texts_.empty(); }

 private:
  std::size_t bound_;
  std::vector<std::string> texts_;
  std::size_t charged_ = 0;
};

// A message of texts from a window's page: the first is a staging's or a framed call's JSON, the
// rest its texts. A staging yields no call; a call is read with the staged texts before its own.
Result<std::optional<Call>> parse_framed_message(std::span<const std::string_view> texts, StagedTexts& staged,
                                                 KeptArguments& kept);
std::string reply_text(Result<boost::json::value> reply);

// Event names the page may listen to: letters, digits, "-", "/", ":" and "_".
bool is_valid_event_name(std::string_view name);

}  // namespace penwise::shell
