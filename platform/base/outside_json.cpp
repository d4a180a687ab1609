#include "platform/base/outside_json.h"

#include <string>

#include <nlohmann/json.hpp>

#include "absl/status/status.h"

namespace platform::base {
namespace {

// Whether the text opens more than kMaxJsonDepth arrays or objects at once.
// Exact for JSON: outside strings every bracket is structural, and inside one
// a backslash always starts an escape of which no later character is a quote.
bool NestsTooDeep(std::string_view text) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\')
        ++i;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

}  // namespace

absl::StatusOr<nlohmann::json> ParseOutsideJson(std::string_view text) {
  if (NestsTooDeep(text))
    return absl::OutOfRangeError("JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  try {
    return nlohmann::json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    // parse_error, and out_of_range for a number beyond a double's range.
    return absl::InvalidArgumentError(std::string("not JSON: ") + e.what());
  }
}

}  // namespace platform::base
