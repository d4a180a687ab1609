// Small per-user settings of the program: named texts and unsigned 32-bit numbers
// under the current user's key "SOFTWARE\Tessik" (the chosen GPU's "OpenCL_HASH").
// Every call opens the key, works and closes it; failures are a false result.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/registry/registry.h"

namespace configstore {

inline constexpr char kKeyPath[] = "SOFTWARE\\Tessik";

// Opens the key; when it is absent and `create` is set, creates it.
bool open_key(std::optional<platform::registry::Key>& key, bool create);

// A read never creates the key. A value of another type is a failure, and the
// output is left untouched on every failure.
bool get_string(std::string_view name, std::string& out);
// Whether the value is simply not stored (no key, or no value of that name):
// what a read finds on a first start, which is no failure of the store.
bool is_absent(std::string_view name);
bool set_string(std::string_view name, std::string_view text);
bool get_dword(std::string_view name, uint32_t& out);
bool set_dword(std::string_view name, uint32_t value);

}  // namespace configstore
