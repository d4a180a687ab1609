// Small shared helpers: UTF-8 <-> UTF-16 text, file checks and reads on wide
// paths, and naming the calling thread.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"

// Wide text is UTF-16, the form file paths and thread names take on Windows;
// characters beyond U+FFFF are surrogate pairs.
using wide_string = std::u16string;

// Invalid input (bytes that are no UTF-8, an unpaired surrogate) throws
// std::range_error("bad conversion"); nothing is converted partially.
wide_string to_wide(const std::string& utf8);
wide_string to_wide(const char* utf8);
wide_string to_wide(const wide_string& wide);
wide_string to_wide(const char16_t* wide);
std::string to_utf8(const wide_string& wide);

// OK when the path exists (file or folder, links followed); otherwise not-found
// with the system's description of the failure. Never throws.
absl::Status check_file_exists(const wide_string& path);

// Whether the file opens for reading; it is closed again at once.
bool can_open_file(const wide_string& path);

// The whole file; not-found "could not open file" when it cannot be opened.
absl::StatusOr<std::shared_ptr<std::vector<uint8_t>>> read_file(const wide_string& path);

// Names the calling thread (cut to what the system keeps). Throws
// std::range_error("bad conversion") for a name that is not UTF-8.
void set_thread_name(const char* name);
