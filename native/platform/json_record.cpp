/*
 * Parses one JSON text into a Boost.JSON value under strict rules, and writes strings back in
 * quoted, escaped form. parse_strict hands the whole text to a basic_parser, which calls
 * StrictHandler as it meets each part; the handler pushes scalars and keys onto a value stack, and
 * the end of an array or object folds the topmost entries into one value. A stack of key sets runs
 * alongside, one set per open object, and a repeated key stops the parse. The finished value is
 * released only after the parser is done and has consumed every byte.
 */
#include "platform/json_record.h"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/error.hpp>
#include <boost/json/value_stack.hpp>

#include <string>
#include <unordered_set>
#include <vector>

namespace penwise::json {
namespace {

// Builds the value the way Boost.JSON's own parser does, but refuses a key that the object being
// read already holds.
class StrictHandler {
 public:
  // The limits Boost.JSON's basic_parser asks its handler for, by these names.
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);

  // Valid only once a whole value stands on the stack, which parse_strict makes sure of by
  // checking parser.done() first.
  boost::json::value release() { return stack_.release(); }

  bool on_document_begin(boost::json::error_code&) {
    stack_.reset();
    return true;
  }
  bool on_document_end(boost::json::error_code&) { return true; }
  bool on_array_begin(boost::json::error_code&) { return true; }
  bool on_array_end(std::size_t n, boost::json::error_code&) {
    // Replaces the top n values by one array: after [1,2,3] the stack holds three numbers, n is 3,
    // and one array remains.
    stack_.push_array(n);
    return true;
  }
  bool on_object_begin(boost::json::error_code&) {
    keys_.emplace_back();
    return true;
  }
  bool on_object_end(std::size_t n, boost::json::error_code&) {
    // The enclosing object's set is at the back again after this, so {"a":{"a":1}} passes: the two
    // keys belong to different objects.
    keys_.pop_back();
    stack_.push_object(n);
    return true;
  }
  bool on_string_part(boost::json::string_view s, std::size_t, boost::json::error_code&) {
    stack_.push_chars(s);
    return true;
  }
  bool on_string(boost::json::string_view s, std::size_t, boost::json::error_code&) {
    stack_.push_string(s);
    return true;
  }
  bool on_key_part(boost::json::string_view s, std::size_t, boost::json::error_code&) {
    key_.append(s.data(), s.size());
    stack_.push_chars(s);
    return true;
  }
  bool on_key(boost::json::string_view s, std::size_t, boost::json::error_code& ec) {
    key_.append(s.data(), s.size());
    if (!keys_.back().insert(std::move(key_)).second) {
      ec = boost::json::error::syntax;
      return false;
    }
    // A moved-from string has an unspecified content, so it is cleared before the next key is
    // appended to it.
    key_.clear();
    stack_.push_key(s);
    return true;
  }
  bool on_number_part(boost::json::string_view, boost::json::error_code&) { return true; }
  bool on_int64(std::int64_t i, boost::json::string_view, boost::json::error_code&) {
    stack_.push_int64(i);
    return true;
  }
  bool on_uint64(std::uint64_t u, boost::json::string_view, boost::json::error_code&) {
    stack_.push_uint64(u);
    return true;
  }
  bool on_double(double d, boost::json::string_view, boost::json::error_code&) {
    stack_.push_double(d);
    return true;
  }
  bool on_bool(bool b, boost::json::error_code&) {
    stack_.push_bool(b);
    return true;
  }
  bool on_null(boost::json::error_code&) {
    stack_.push_null();
    return true;
  }
  bool on_comment_part(boost::json::string_view, boost::json::error_code&) { return false; }
  bool on_comment(boost::json::string_view, boost::json::error_code&) { return false; }

 private:
  boost::json::value_stack stack_;
  std::vector<std::unordered_set<std::string>> keys_;
  std::string key_;
};

}  // namespace

std::optional<boost::json::value> parse_strict(std::string_view text, std::size_t max_depth) {
  // Standard JSON only (no comments, no trailing commas), valid UTF-8. A byte-order mark is no
  // JSON token, so it fails as a syntax error.
  boost::json::parse_options options;
  options.max_depth = max_depth;
  boost::json::basic_parser<StrictHandler> parser{options};
  boost::json::error_code ec;
  // The false says that no more input follows, so a text cut short is an error instead of a pause.
  // For "1 x" the parser stops without an error after 2 of 3 bytes, and the size comparison
  // refuses it.
  const std::size_t used = parser.write_some(false, text.data(), text.size(), ec);
  // Trailing JSON white space is consumed with the value; anything else is left over.
  if (ec || !parser.done() || used != text.size()) return std::nullopt;
  return parser.handler().release();
}

void append_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (const char c : text) {
    // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would pass the test for
    // values below 0x20.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += kHex[byte >> 4];
          out += kHex[byte & 15];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

}  // namespace penwise::json
