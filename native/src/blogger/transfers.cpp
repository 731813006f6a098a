/*
 * Turns a JSON value into one fixed text and hashes it, for use as a map key or to detect changes,
 * and loads and stores the transfer map as a single file of bounded size. Failures of reading and
 * writing share one message, so callers cannot tell a damaged file from a failed write.
 */
#include "blogger/transfers.h"

#include "platform/crypto.h"
#include "storage/file_store.h"

#include <boost/json/serialize.hpp>

#include <algorithm>
#include <charconv>
#include <vector>

namespace penwise {

namespace {

void append_canonical(std::string& out, const boost::json::value& value) {
  switch (value.kind()) {
    case boost::json::kind::string:
      json::append_string(out, value.get_string());
      break;
    case boost::json::kind::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value.get_array()) {
        if (!first) out += ',';
        first = false;
        append_canonical(out, element);
      }
      out += ']';
      break;
    }
    case boost::json::kind::object: {
      // Sorting pointers leaves the value untouched: {"b":1,"a":2} is written as {"a":2,"b":1}.
      std::vector<const boost::json::key_value_pair*> members;
      for (const auto& member : value.get_object()) members.push_back(&member);
      std::sort(members.begin(), members.end(), [](const auto* a, const auto* b) {
        return std::string_view(a->key()) < std::string_view(b->key());
      });
      out += '{';
      bool first = true;
      for (const auto* member : members) {
        if (!first) out += ',';
        first = false;
        json::append_string(out, member->key());
        out += ':';
        append_canonical(out, member->value());
      }
      out += '}';
      break;
    }
    case boost::json::kind::double_: {
      // The shortest text that reads back as the same number, written as JSON writers commonly
      // do: "2.0" rather than "2", "1e21" rather than "1e+21".
      char digits[32];
      // The shortest form of a double needs at most 24 characters, so the buffer suffices and the
      // error code is not read.
      const auto end = std::to_chars(digits, digits + sizeof digits, value.get_double()).ptr;
      std::string number(digits, end);
      std::erase(number, '+');
      if (number.find_first_of(".e") == std::string::npos) number += ".0";
      out += number;
      break;
    }
    // Only null, booleans and integers arrive here.
    default:
      out += boost::json::serialize(value);
  }
}

}  // namespace

std::string json_digest(const boost::json::value& value) {
  std::string text;
  append_canonical(text, value);
  return platform::sha256_hex(text);
}

Result<TransferMap> read_transfers(const std::string& path) {
  auto bytes = read_optional(path, kMaxTransferBytes);
  if (!bytes) return fail(kTransferUnsafe);
  // Only an absent file counts as empty. Treating a damaged one so would forget the recorded posts
  // and create them again.
  if (!*bytes) return TransferMap{};
  auto transfers = json::read_record<TransferMap>(**bytes);
  if (!transfers) return fail(kTransferUnsafe);
  return std::move(*transfers);
}

Result<void> write_transfers(const std::string& path, const TransferMap& transfers) {
  const std::string text = json::write_record(transfers);
  // Checked before writing, so a map that is too large leaves the previous file in place.
  if (text.size() > kMaxTransferBytes) return fail(kTransferUnsafe);
  if (!write_atomically(path, text)) return fail(kTransferUnsafe);
  return {};
}

}  // namespace penwise
