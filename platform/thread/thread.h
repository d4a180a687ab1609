// Naming threads so that debuggers, ps and crash reports show what each one
// does, and giving each thread we start a signal stack of its own.
#pragma once
#include <string>
#include <string_view>

namespace platform::thread {

// The kernel keeps at most this many bytes of a thread name.
inline constexpr size_t kMaxNameBytes = 15;

// Names the calling thread. Longer names are cut to kMaxNameBytes bytes, never
// inside a UTF-8 character. A failing system call leaves the thread unnamed.
// Every long-lived thread of ours names itself first thing, so this also gives
// it its signal stack (ensure_signal_stack).
void set_current_name(std::string_view name);

// Gives the calling thread an alternate signal stack unless it has one (the
// crash reporter's, a sanitizer's): a thread that overflows its own stack
// then still runs the crash handler. The stack is given back when the thread
// ends. False when none could be set up.
bool ensure_signal_stack();

// The calling thread's name as the system reports it ("" when unavailable).
std::string current_name();

// The longest prefix of `name` of at most kMaxNameBytes bytes that does not end
// inside a UTF-8 sequence.
std::string cut_name(std::string_view name);

}  // namespace platform::thread
