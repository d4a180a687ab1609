// Whether the program's debug lines go to the console (standard error and
// standard output) as well: only with TESSIK_LOG_DEBUG=1. Read anew on each
// call, so that a test can turn it on for one scope.
#pragma once

#include <cstdlib>
#include <cstring>

namespace platform::base {

inline bool DebugOutputOn() {
  const char* value = std::getenv("TESSIK_LOG_DEBUG");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

}  // namespace platform::base
