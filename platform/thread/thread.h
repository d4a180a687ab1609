// Naming threads so that debuggers, ps and crash reports show what each one does.
#pragma once
#include <string>
#include <string_view>

namespace platform::thread {

// The kernel keeps at most this many bytes of a thread name.
inline constexpr size_t kMaxNameBytes = 15;

// Names the calling thread. Longer names are cut to kMaxNameBytes bytes, never
// inside a UTF-8 character. A failing system call leaves the thread unnamed.
void set_current_name(std::string_view name);

// The calling thread's name as the system reports it ("" when unavailable).
std::string current_name();

// The longest prefix of `name` of at most kMaxNameBytes bytes that does not end
// inside a UTF-8 sequence.
std::string cut_name(std::string_view name);

}  // namespace platform::thread
