/*
 * Checks both refusals of the parser: too much nesting, reported as out of range, and text that
 * doesn't parse, reported as an invalid argument. Helpers build text of an exact depth, so the
 * limit is tested on both sides, and accepted text must give the same value as a direct parse.
 */
#include "platform/base/outside_json.h"

#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

namespace platform::base {
namespace {

std::string Arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The innermost value is a number and adds no level: depth 2 gives {"a":{"a":1}}.
std::string Objects(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += R"({"a":)";
  text += "1";
  return text + std::string(depth, '}');
}

TEST(ParseOutsideJson, RefusesOnlyWhatNestsDeeperThanTheLimit) {
  struct Case {
    const char* what;
    std::string text;
    bool accepted;
  };
  // The outer array is level 1 and each sibling adds 63, reaching 64. A count that didn't fall at
  // closing brackets would refuse the second sibling.
  const std::string at_limit_inside = "[" + Arrays(kMaxJsonDepth - 1) + "," + Objects(kMaxJsonDepth - 1) + "]";
  // In the escaped-backslash case the string really ends, so its 64 arrays sit inside the outer
  // one at level 65.
  const Case cases[] = {
      {"arrays at the limit", Arrays(kMaxJsonDepth), true},
      {"arrays one level deeper", Arrays(kMaxJsonDepth + 1), false},
      {"objects at the limit", Objects(kMaxJsonDepth), true},
      {"objects one level deeper", Objects(kMaxJsonDepth + 1), false},
      {"siblings each at the limit", at_limit_inside, true},
      {"brackets inside a string", "[\"" + std::string(200, '[') + std::string(200, '{') + "\"]", true},
      {"brackets after an escaped quote", "[\"\\\"" + std::string(200, '[') + "\\\\\", 1]", true},
      {"brackets after an escaped backslash", "[\"\\\\\"," + Arrays(kMaxJsonDepth) + "]", false},
      {"the depth that overflowed the stack", Arrays(60000), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const absl::StatusOr<nlohmann::json> parsed = ParseOutsideJson(c.text);
    EXPECT_EQ(parsed.ok(), c.accepted) << parsed.status();
    if (c.accepted) {
      EXPECT_EQ(*parsed, nlohmann::json::parse(c.text));
    } else {
      EXPECT_EQ(parsed.status().code(), absl::StatusCode::kOutOfRange);
      EXPECT_EQ(parsed.status().message(), "JSON nested deeper than 64 levels");
    }
  }
}

TEST(ParseOutsideJson, TextThatIsNotJsonSaysWhy) {
  // The lone trailing backslash makes the depth scan skip past the end and stop; the parser then
  // refuses the text. 1e400 is well formed but exceeds a double.
  for (const char* text : {"", "{nope", "[1,]", "1 2", "[\"\\", "{\"d\":1e400}"}) {
    SCOPED_TRACE(text);
    const absl::StatusOr<nlohmann::json> parsed = ParseOutsideJson(text);
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.status().code(), absl::StatusCode::kInvalidArgument);
    EXPECT_EQ(parsed.status().message().substr(0, 10), "not JSON: ") << parsed.status();
  }
}

}  // namespace
}  // namespace platform::base
