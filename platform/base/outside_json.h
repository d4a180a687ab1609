// JSON that comes from outside the process (the services library's events and
// requests, files on disk), parsed with its nesting limited: copying, comparing
// and writing a value out recurse once per level, so a value nested tens of
// thousands of levels deep would overflow the stack of whoever touches it next.
#pragma once

#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "absl/status/statusor.h"

namespace platform::base {

// Far deeper than any record the program exchanges or stores.
inline constexpr int kMaxJsonDepth = 64;

// The value of `text`, or why it is refused: InvalidArgument "not JSON: ..."
// with the parser's message, or OutOfRange "JSON nested deeper than 64 levels"
// (checked before anything is built).
absl::StatusOr<nlohmann::json> ParseOutsideJson(std::string_view text);

}  // namespace platform::base
