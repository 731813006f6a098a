/*
 * Turns a page's message text into a command call with typed arguments, and the command's result
 * back into JSON text. A framed call can build string arguments from raw texts beside the JSON,
 * from texts staged by earlier messages, and from spans of the text last kept for the same command
 * and argument. The staged and kept texts live in objects the caller passes in and change as
 * messages are parsed, so the order of messages matters. Malformed input gives a failure, not a
 * partial call. The Responder delivers a call's reply at most once.
 */
#include "shell/ipc.h"

#include "platform/json_record.h"

#include <boost/json/serialize.hpp>

#include <algorithm>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace penwise::shell {

namespace json = boost::json;

std::string not_allowed_error(std::string_view command) {
  return "Bu pencereden bu komuta izin verilmiyor: " + std::string(command);
}

std::string not_found_error(std::string_view command) { return "Komut bulunamadı: " + std::string(command); }

std::string argument_error(std::string_view key) {
  return "Komutun \"" + std::string(key) + "\" bağımsız değişkeni eksik veya türü yanlış.";
}

namespace {

// Wildcard match with "*" (any run, also empty) and "?" (one byte), backtracking to the last star.
bool matches(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      // The last star takes in one more byte and matching starts again behind it. With "a*c" and
      // "abcc" the star first takes "b", then, as the pattern runs out before the text does, "bc",
      // and the final "c" matches.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

bool is_granted(std::span<const Grant> grants, std::string_view command, std::string_view window_label,
                bool local_page) {
  for (const auto& grant : grants) {
    // One fitting grant is enough, so the order of grants has no effect. A grant marked local_only
    // counts for nothing when the page is not local.
    if (grant.command == command && matches(grant.window_pattern, window_label) && (local_page || !grant.local_only)) {
      return true;
    }
  }
  return false;
}

Responder::Responder(Deliver deliver) : state_(std::make_unique<State>()) { state_->deliver = std::move(deliver); }

Responder::Responder(Responder&& other) noexcept = default;

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    // The call this object held so far would otherwise never get a reply once its state is
    // replaced. The self-assignment check above keeps a pending call from being answered by
    // mistake.
    if (state_) respond(fail(kUnanswered));
    state_ = std::move(other.state_);
  }
  return *this;
}

Responder::~Responder() {
  if (state_) respond(fail(kUnanswered));
}

bool Responder::respond(Result<json::value> reply) {
  // The exchange lets a single caller through even if two threads answer at the same moment; the
  // other gets false. A moved-from Responder has no state and also returns false, which is why its
  // destructor sends nothing.
  if (!state_ || state_->answered.exchange(true, std::memory_order_acq_rel)) return false;
  // Moved to a local first: nothing of this object is touched once the callback runs, so the
  // callback may destroy the Responder, and what it captured is released on return.
  auto deliver = std::move(state_->deliver);
  deliver(std::move(reply));
  return true;
}

bool Responder::answered() const { return !state_ || state_->answered.load(std::memory_order_acquire); }

namespace {

template <class T>
std::optional<T> convert(const json::value& value);

template <>
std::optional<bool> convert(const json::value& value) {
  if (const bool* b = value.if_bool()) return *b;
  return std::nullopt;
}

template <>
std::optional<std::string> convert(const json::value& value) {
  if (const json::string* s = value.if_string()) return std::string(*s);
  return std::nullopt;
}

template <>
std::optional<std::int64_t> convert(const json::value& value) {
  if (const std::int64_t* i = value.if_int64()) return *i;
  // The parser uses the unsigned form for integers too large for the signed one, but a value built
  // in code may hold a small number that way, so both are accepted. 9223372036854775807 passes and
  // 9223372036854775808 does not; 2.0 is a double and is refused.
  if (const std::uint64_t* u = value.if_uint64();
      u && *u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(*u);
  }
  return std::nullopt;
}

template <>
std::optional<std::uint64_t> convert(const json::value& value) {
  if (const std::uint64_t* u = value.if_uint64()) return *u;
  if (const std::int64_t* i = value.if_int64(); i && *i >= 0) return static_cast<std::uint64_t>(*i);
  return std::nullopt;
}

template <>
std::optional<double> convert(const json::value& value) {
  if (!value.is_number()) return std::nullopt;
  // Integers are accepted too, but those beyond 2^53 may be rounded: 9007199254740993 becomes
  // 9007199254740992.
  return value.to_number<double>();
}

template <>
std::optional<json::value> convert(const json::value& value) {
  return value;
}

template <>
std::optional<json::object> convert(const json::value& value) {
  if (const json::object* o = value.if_object()) return *o;
  return std::nullopt;
}

template <>
std::optional<json::array> convert(const json::value& value) {
  if (const json::array* a = value.if_array()) return *a;
  return std::nullopt;
}

template <>
std::optional<std::vector<std::uint8_t>> convert(const json::value& value) {
  const json::array* array = value.if_array();
  if (!array) return std::nullopt;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(array->size());
  for (const auto& entry : *array) {
    const std::int64_t* i = entry.if_int64();
    // One bad entry refuses the whole array: 255 is taken, while 256, -1 and 1.0 are not.
    if (!i || *i < 0 || *i > 255) return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>(*i));
  }
  return bytes;
}

}  // namespace

template <class T>
Result<T> Invocation::arg(std::string_view key) const {
  const json::value* value = args.if_contains(key);
  // A missing member and one of the wrong type give the same error. A JSON null counts as present
  // here, so it converts for json::value and fails for the other types.
  if (!value) return fail(argument_error(key));
  auto converted = convert<T>(*value);
  if (!converted) return fail(argument_error(key));
  return std::move(*converted);
}

template <class T>
Result<std::optional<T>> Invocation::optional_arg(std::string_view key) const {
  const json::value* value = args.if_contains(key);
  // Null and missing both mean "not given", even for json::value, while a value of the wrong type
  // is still an error and not treated as absent.
  if (!value || value->is_null()) return std::optional<T>();
  auto converted = convert<T>(*value);
  if (!converted) return fail(argument_error(key));
  return std::optional<T>(std::move(*converted));
}

// The templates are defined in this source file, so other files can link only against the types
// instantiated here. A new argument type needs a convert specialization above and a line in this
// list.
#define PENWISE_INVOCATION_ARG(T)                                   \
  template Result<T> Invocation::arg<T>(std::string_view) const; \
  template Result<std::optional<T>> Invocation::optional_arg<T>(std::string_view) const;
PENWISE_INVOCATION_ARG(bool)
PENWISE_INVOCATION_ARG(std::string)
PENWISE_INVOCATION_ARG(std::int64_t)
PENWISE_INVOCATION_ARG(std::uint64_t)
PENWISE_INVOCATION_ARG(double)
PENWISE_INVOCATION_ARG(json::value)
PENWISE_INVOCATION_ARG(json::object)
PENWISE_INVOCATION_ARG(json::array)
PENWISE_INVOCATION_ARG(std::vector<std::uint8_t>)
#undef PENWISE_INVOCATION_ARG

namespace {

// Read strictly: a member named twice would otherwise leave only its last value for the command
// to see. Deep enough for any record the page sends; the default of 32 is not.
Result<json::object> call_object(std::string_view text) {
  std::optional<json::value> parsed = penwise::json::parse_strict(text, 256);
  if (!parsed || !parsed->is_object()) return fail(kMalformedCall);
  return std::move(parsed->get_object());
}

Result<Call> call_of(json::object& call) {
  const json::value* command = call.if_contains("cmd");
  if (!command || !command->is_string()) return fail(kMalformedCall);
  Call result{std::string(command->get_string()), {}};
  // Missing args leave the call with an empty object. Present ones are moved out of the parsed
  // message, so they must not be read from it afterwards; other members, such as "raw", stay in
  // place for framed_call.
  if (json::value* args = call.if_contains("args")) {
    if (!args->is_object()) return fail(kMalformedCall);
    result.args = std::move(args->get_object());
  }
  return result;
}

}  // namespace

Result<Call> parse_call(std::string_view text) {
  auto call = call_object(text);
  if (!call) return call.failure();
  return call_of(*call);
}

const KeptArguments::Kept* KeptArguments::find(std::string_view command, std::string_view name) const {
  const auto found = kept_.find({std::string(command), std::string(name)});
  return found == kept_.end() ? nullptr : &found->second;
}

void KeptArguments::keep(std::string_view command, std::string_view name, std::string id, std::string text) {
  // One text is kept for each pair of command and argument name; a new one replaces the old
  // together with its id.
  kept_[{std::string(command), std::string(name)}] = Kept{std::move(id), std::move(text)};
}

void KeptArguments::forget(std::string_view command, std::string_view name) {
  kept_.erase({std::string(command), std::string(name)});
}

namespace {

std::optional<std::uint64_t> count_of(const json::value& value) {
  if (const auto* unsigned_value = value.if_uint64()) return *unsigned_value;
  if (const auto* signed_value = value.if_int64(); signed_value && *signed_value >= 0) {
    return static_cast<std::uint64_t>(*signed_value);
  }
  return std::nullopt;
}

struct Joined {
  std::string name;
  std::string text;
  std::optional<std::string> id;
};

// The parts of one framed argument joined, marking the raw values it uses.
Result<Joined> joined_argument(std::string_view command, std::string_view name, const json::value& framing,
                               std::span<const std::string_view> raw_values, std::vector<bool>& used,
                               const KeptArguments& kept) {
  // A part is either the index of a raw value or an [offset, length] span of the kept text. With
  // raw value 0 being "xy" and "hello" kept under the id "a", {"parts": [0, [2, 3]], "base": "a"}
  // gives "xyllo".
  const json::object* fields = framing.if_object();
  if (fields == nullptr) return fail(kMalformedCall);
  const json::value* parts = fields->if_contains("parts");
  const json::value* id = fields->if_contains("id");
  const json::value* base = fields->if_contains("base");
  // Comparing the member count with the known members refuses unknown ones: "parts", "id" and a
  // stray "x" make three where two are known.
  const std::size_t known = 1 + (id != nullptr) + (base != nullptr);
  if (parts == nullptr || !parts->is_array() || fields->size() != known || (id && !id->is_string()) ||
      (base && !base->is_string())) {
    return fail(kMalformedCall);
  }
  const KeptArguments::Kept* from = nullptr;
  if (base != nullptr) {
    from = kept.find(command, name);
    // The id must be that of the text kept now, or the spans would cut pieces out of a different
    // text than the sender meant.
    if (from == nullptr || from->id != base->get_string()) return fail(kMalformedCall);
  }
  Joined out{std::string(name), {}, id ? std::optional<std::string>(id->get_string()) : std::nullopt};
  std::uint64_t spanned = 0;
  for (const json::value& part : parts->get_array()) {
    if (const auto index = count_of(part)) {
      if (*index >= raw_values.size() || used[*index]) return fail(kMalformedCall);
      used[*index] = true;
      out.text += raw_values[*index];
      continue;
    }
    const json::array* span = part.if_array();
    if (span == nullptr || span->size() != 2 || from == nullptr) return fail(kMalformedCall);
    const auto offset = count_of((*span)[0]);
    const auto length = count_of((*span)[1]);
    const std::uint64_t size = from->text.size();
    // The offset is checked first so that the subtraction cannot wrap, and offset plus length is
    // never computed, as that sum could overflow. With 10 bytes kept, offset 8 allows a length of
    // 2 but not 3.
    if (!offset || !length || *offset > size || *length > size - *offset) return fail(kMalformedCall);
    // Spans may repeat, but never add up to more than the kept text.
    spanned += *length;
    // Two spans [0, 6] of a 10-byte text reach 12 and fail. This caps an argument at its raw
    // values plus one kept text, however many spans it lists.
    if (spanned > size) return fail(kMalformedCall);
    out.text.append(from->text, *offset, *length);
  }
  return out;
}

Result<Call> framed_call(json::object& object, std::span<const std::string_view> raw_values, KeptArguments& kept) {
  auto call = call_of(object);
  if (!call) return call;
  const json::value* raw = object.if_contains("raw");
  if (raw == nullptr || !raw->is_object()) return fail(kMalformedCall);
  std::vector<bool> used(raw_values.size(), false);
  std::vector<Joined> arguments;
  for (const auto& member : raw->get_object()) {
    // An argument comes either in "args" or in "raw"; given in both, it would be unclear which
    // value counts.
    if (call->args.contains(member.key())) return fail(kMalformedCall);
    auto joined = joined_argument(call->command, member.key(), member.value(), raw_values, used, kept);
    if (!joined) return joined.failure();
    arguments.push_back(std::move(*joined));
  }
  // A raw value that no argument used means the JSON and the texts do not belong together.
  if (std::find(used.begin(), used.end(), false) != used.end()) return fail(kMalformedCall);
  // Kept texts change only from here on, after every check has passed, so a refused message leaves
  // them as they were. Joining also had to finish first, since the spans read the texts replaced
  // here.
  for (Joined& argument : arguments) {
    // Copied into the call before the text is moved into the kept entry below.
    call->args[argument.name] = json::string(argument.text);
    if (argument.id) {
      kept.keep(call->command, argument.name, std::move(*argument.id), std::move(argument.text));
    } else {
      // Without an id the earlier text is dropped, so a later "base" naming it fails.
      kept.forget(call->command, argument.name);
    }
  }
  return call;
}

}  // namespace

Result<Call> parse_framed_call(std::string_view text, std::span<const std::string_view> raw_values,
                               KeptArguments& kept) {
  auto object = call_object(text);
  if (!object) return object.failure();
  return framed_call(*object, raw_values, kept);
}

Result<void> StagedTexts::stage(std::span<const std::string_view> texts) {
  std::size_t charged = charged_;
  // Each text is also charged for its string object, so even a flood of empty texts reaches the
  // bound.
  for (std::string_view text : texts) charged += text.size() + sizeof(std::string);
  if (charged > bound_) {
    // Going over the bound drops what was staged before as well, and the charge starts again from
    // zero.
    take();
    return fail(kMalformedCall);
  }
  texts_.insert(texts_.end(), texts.begin(), texts.end());
  charged_ = charged;
  return {};
}

std::vector<std::string> StagedTexts::take() {
  charged_ = 0;
  return std::exchange(texts_, {});
}

Result<std::optional<Call>> parse_framed_message(std::span<const std::string_view> texts, StagedTexts& staged,
                                                 KeptArguments& kept) {
  auto object = texts.empty() ? Result<json::object>(fail(kMalformedCall)) : call_object(texts.front());
  if (object) {
    if (const json::value* stage = object->if_contains("stage")) {
      const auto count = count_of(*stage);
      // A staging message holds nothing but the count of the texts behind it, as in {"stage": 2}
      // with two more texts. The subtraction cannot wrap: an object was parsed, so there is at
      // least one text.
      if (object->size() == 1 && count && *count == texts.size() - 1) {
        auto appended = staged.stage(texts.subspan(1));
        if (!appended) return appended.failure();
        // An empty optional is success without a call: the texts wait for a later message.
        return std::optional<Call>();
      }
      object = fail(kMalformedCall);
    }
  }
  // Whatever this message was, the staging ends with it.
  const std::vector<std::string> earlier = staged.take();
  if (!object) return object.failure();
  // Staged texts come first in the numbering: after three staged ones, index 3 is the first raw
  // value of this message. These are views into `earlier`, which must outlive the framed_call
  // below.
  std::vector<std::string_view> raw_values(earlier.begin(), earlier.end());
  raw_values.insert(raw_values.end(), texts.begin() + 1, texts.end());
  auto call = framed_call(*object, raw_values, kept);
  if (!call) return call.failure();
  return std::optional<Call>(std::move(*call));
}

std::string reply_text(Result<json::value> reply) {
  json::object out;
  if (reply.ok()) {
    out["kind"] = "value";
    out["value"] = std::move(reply).value();
  } else {
    out["kind"] = "error";
    out["error"] = reply.error();
  }
  return json::serialize(out);
}

bool is_valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    // Plain ASCII ranges, independent of the locale; a letter such as "ı" is refused because its
    // UTF-8 bytes lie outside them.
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '/' || c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

}  // namespace penwise::shell
