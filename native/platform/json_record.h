#pragma once

// Reading and writing the small JSON records the program keeps in its own files.
//
// A stored record is read strictly: one JSON value surrounded by nothing but JSON white space, no
// byte-order mark, valid UTF-8, no key given twice in any object (Boost.JSON on its own keeps the
// last one silently), and an object must hold exactly the record's keys with values of the declared
// types. A record type lists its fields once, and the same list drives reading and writing:
//
//   struct Account {
//     std::string email;
//     std::int64_t expires_at = 0;
//     std::string credential_ref;
//     static constexpr auto json_fields() {
//       return json::fields(json::field("email", &Account::email),
//                           json::field("expires_at", &Account::expires_at),
//                           json::field("credential_ref", &Account::credential_ref));
//     }
//   };
//   std::optional<Account> account = json::read_record<Account>(bytes);
//   std::string text = json::write_record(*account);
//
// Member types: bool; integers (a JSON number written without fraction or exponent, inside the
// member type's range); std::string; std::optional<T> (JSON null or T); std::vector<T> (an array);
// std::map<std::string, T> (an object with any keys, written in ascending byte order); and other
// record types. `json::optional_field` admits an absent key for a std::optional member, and
// `json::fields_skipping_unknown` a record that ignores keys it does not declare; both exist for files
// whose format asks for them. Records are written compactly in field order; in strings only the
// quotation mark, the reverse solidus and control characters are escaped, everything else ("/" and
// non-ASCII included) is written as itself.

#include <boost/json/value.hpp>

#include <charconv>
#include <cstddef>
#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace penwise::json {

// One JSON text by the strict rules above (nesting up to `max_depth` levels), or nothing.
std::optional<boost::json::value> parse_strict(std::string_view text, std::size_t max_depth = 32);

// Appends `text` as a quoted JSON string.
void append_string(std::string& out, std::string_view text);

template <class Record, class Member>
struct Field {
  std::string_view name;
  Member Record::*member;
  bool may_be_absent;
};

template <class Record, class Member>
constexpr Field<Record, Member> field(std::string_view name, Member Record::*member) {
  return {name, member, false};
}

// A key that may be missing; it reads as an empty optional and is written as null.
template <class Record, class Member>
constexpr Field<Record, std::optional<Member>> optional_field(std::string_view name,
                                                              std::optional<Member> Record::*member) {
  return {name, member, true};
}

template <bool SkipUnknown, class... Fs>
struct FieldList {
  std::tuple<Fs...> fields;
};

template <class... Fs>
constexpr FieldList<false, Fs...> fields(Fs... list) {
  return {std::tuple<Fs...>(list...)};
}

template <class... Fs>
constexpr FieldList<true, Fs...> fields_skipping_unknown(Fs... list) {
  return {std::tuple<Fs...>(list...)};
}

template <class T>
concept RecordType = requires { T::json_fields(); };

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsStringMap : std::false_type {};
template <class T>
struct IsStringMap<std::map<std::string, T>> : std::true_type {};

template <class T>
concept Integer = std::integral<T> && !std::same_as<T, bool>;

template <class T>
bool read(const boost::json::value& value, T& out);

template <class T>
void write(std::string& out, const T& value);

template <Integer T>
bool read_integer(const boost::json::value& value, T& out) {
  if (value.is_int64()) {
    const std::int64_t number = value.get_int64();
    if (!std::in_range<T>(number)) return false;
    out = static_cast<T>(number);
    return true;
  }
  if (value.is_uint64()) {
    const std::uint64_t number = value.get_uint64();
    if (!std::in_range<T>(number)) return false;
    out = static_cast<T>(number);
    return true;
  }
  return false;  // a double: written with a fraction or an exponent, or beyond 64 bits
}

template <bool SkipUnknown, class... Fs>
constexpr bool skips_unknown(const FieldList<SkipUnknown, Fs...>&) {
  return SkipUnknown;
}

template <RecordType T>
bool read_record_object(const boost::json::value& value, T& out) {
  const boost::json::object* object = value.if_object();
  if (object == nullptr) return false;
  constexpr auto kList = T::json_fields();
  std::size_t matched = 0;
  const bool ok = std::apply(
      [&](const auto&... each) {
        const auto one = [&](const auto& f) {
          const boost::json::value* member = object->if_contains(f.name);
          if (member == nullptr) return f.may_be_absent;
          ++matched;
          return read(*member, out.*(f.member));
        };
        return (one(each) && ...);
      },
      kList.fields);
  // Keys are unique (the parser refuses repeats), so any key beyond the matched ones is unknown.
  return ok && (skips_unknown(kList) || matched == object->size());
}

template <class T>
bool read(const boost::json::value& value, T& out) {
  if constexpr (std::same_as<T, bool>) {
    if (!value.is_bool()) return false;
    out = value.get_bool();
    return true;
  } else if constexpr (Integer<T>) {
    return read_integer(value, out);
  } else if constexpr (std::same_as<T, std::string>) {
    const boost::json::string* text = value.if_string();
    if (text == nullptr) return false;
    out.assign(text->data(), text->size());
    return true;
  } else if constexpr (IsOptional<T>::value) {
    if (value.is_null()) {
      out.reset();
      return true;
    }
    typename T::value_type inner{};
    if (!read(value, inner)) return false;
    out = std::move(inner);
    return true;
  } else if constexpr (IsVector<T>::value) {
    const boost::json::array* array = value.if_array();
    if (array == nullptr) return false;
    out.clear();
    out.reserve(array->size());
    for (const boost::json::value& element : *array) {
      typename T::value_type item{};
      if (!read(element, item)) return false;
      out.push_back(std::move(item));
    }
    return true;
  } else if constexpr (IsStringMap<T>::value) {
    const boost::json::object* object = value.if_object();
    if (object == nullptr) return false;
    out.clear();
    for (const auto& member : *object) {
      typename T::mapped_type item{};
      if (!read(member.value(), item)) return false;
      out.emplace(std::string(member.key()), std::move(item));
    }
    return true;
  } else {
    static_assert(RecordType<T>, "not a type a JSON record can hold");
    return read_record_object(value, out);
  }
}

template <class T>
void write(std::string& out, const T& value) {
  if constexpr (std::same_as<T, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (Integer<T>) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
  } else if constexpr (std::same_as<T, std::string>) {
    append_string(out, value);
  } else if constexpr (IsOptional<T>::value) {
    if (value) {
      write(out, *value);
    } else {
      out += "null";
    }
  } else if constexpr (IsVector<T>::value) {
    out += '[';
    bool first = true;
    for (const auto& item : value) {
      if (!first) out += ',';
      first = false;
      write(out, item);
    }
    out += ']';
  } else if constexpr (IsStringMap<T>::value) {
    out += '{';
    bool first = true;
    for (const auto& [key, item] : value) {
      if (!first) out += ',';
      first = false;
      append_string(out, key);
      out += ':';
      write(out, item);
    }
    out += '}';
  } else {
    static_assert(RecordType<T>, "not a type a JSON record can hold");
    out += '{';
    bool first = true;
    std::apply(
        [&](const auto&... each) {
          const auto one = [&](const auto& f) {
            if (!first) out += ',';
            first = false;
            append_string(out, f.name);
            out += ':';
            write(out, value.*(f.member));
          };
          (one(each), ...);
        },
        T::json_fields().fields);
    out += '}';
  }
}

}  // namespace detail

// The record held by an already parsed value, or nothing when a key or a type does not fit.
template <class T>
std::optional<T> from_value(const boost::json::value& value) {
  T out{};
  if (!detail::read(value, out)) return std::nullopt;
  return out;
}

// The record of one strictly parsed JSON text, or nothing.
template <class T>
std::optional<T> read_record(std::string_view text) {
  const std::optional<boost::json::value> value = parse_strict(text);
  if (!value) return std::nullopt;
  return from_value<T>(*value);
}

// The compact JSON text of a record (or of any value type listed above).
template <class T>
std::string write_record(const T& value) {
  std::string out;
  detail::write(out, value);
  return out;
}

}  // namespace penwise::json
