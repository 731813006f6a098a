#pragma once

// Reading one member of a JSON object that the AI replies and requests hold.

#include <boost/json/object.hpp>

#include <string_view>

namespace penwise {

// The string member `key` of `object`; empty when it is absent or not a string.
inline std::string_view member_text(const boost::json::object& object, std::string_view key) {
  const boost::json::value* member = object.if_contains(key);
  return member != nullptr && member->is_string() ? std::string_view(member->get_string()) : std::string_view();
}

}  // namespace penwise
