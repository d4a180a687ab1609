// The host facts the companion service reports as "system.system_info", read
// from /proc, os-release, uname, the DMI tables and the network interfaces.
// Inside the services-library stand-in only. The network address is personal
// data: it goes into the record and nowhere else (never into a log line).
#pragma once
#include <string>

#include <nlohmann/json.hpp>

#include "platform/vandrel/vandrel.h"

namespace platform::vandrel {

// `root` prefixes every file path ("" for the running system; tests pass a
// prepared tree). Facts that cannot be read are left out of the record.
// Exported for the tests of this folder only.
VANDREL_API nlohmann::json read_system_info(const std::string& root);

}  // namespace platform::vandrel
