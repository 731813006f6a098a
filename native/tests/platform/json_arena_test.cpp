#include "platform/json_arena.h"

#include <boost/json/parse.hpp>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace penwise::platform {
namespace {

std::string quoted(std::size_t length, char fill) { return '"' + std::string(length, fill) + '"'; }

// Small values between strings around a quarter of a chunk (where a request gets a block of its
// own) and past a whole chunk, so that large blocks and chunks interleave.
std::string mixed_text() {
  std::string text = "[";
  for (int i = 0; i < 20'000; ++i) {
    text += "{\"a\":" + std::to_string(i) + ",\"b\":[true,null,\"short\"]},";
    if (i % 5'000 == 0) text += quoted((1u << 18) - 1 + (i / 5'000), 'x') + ',' + quoted((1u << 20) + 7, 'y') + ',';
  }
  text += "0]";
  return text;
}

TEST(JsonArena, HoldsTheSameTreeAsTheDefaultStorage) {
  for (const std::string& text : std::vector<std::string>{"{}", mixed_text(), quoted(3u << 20, 'z')}) {
    JsonArena arena;
    const boost::json::value in_arena = boost::json::parse(text, &arena);
    EXPECT_EQ(in_arena, boost::json::parse(text));
  }
}

}  // namespace
}  // namespace penwise::platform
