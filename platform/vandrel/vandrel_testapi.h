// Test-only exports of the services-library stand-in: inject what the services
// library would hand to the program and read back what the program handed to it.
// Lives in libvandrel.so beside the seven operations; production code never calls it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/vandrel/vandrel.h"
#include "platform/vandrel/wire.h"

namespace platform::vandrel::testing {

// The records as the tests name them (wire.h).
using Event = vandrel::Event;
using Rpc = vandrel::Rpc;
using LogLine = vandrel::LogLine;

// Empties every queue and record, forgets the start call and turns recording on.
// Recording is off until the first reset, so a real run keeps nothing in memory.
VANDREL_API void reset();

// Queued for vandrel_poll_event / vandrel_poll_rpc, handed out in injection order.
VANDREL_API void inject_event(const std::string& topic, const std::string& event,
                              const std::string& data);
VANDREL_API void inject_rpc(const Rpc& message);

// Copies of what the program passed to vandrel_publish, vandrel_send_rpc and
// vandrel_log since the last reset, oldest first.
VANDREL_API std::vector<Event> published();
VANDREL_API std::vector<Rpc> sent();
VANDREL_API std::vector<LogLine> logged();

// Block until at least `count` records exist or the time runs out; true when reached.
// For tests whose program side runs on its own thread.
VANDREL_API bool wait_published(size_t count, int64_t timeout_ms);
VANDREL_API bool wait_sent(size_t count, int64_t timeout_ms);

// How often vandrel_start was called since the last reset.
VANDREL_API int start_calls();
// Injected messages not yet polled by the program.
VANDREL_API size_t pending_events();
VANDREL_API size_t pending_rpc();

// Texts handed out by the poll operations and not yet given back to vandrel_free.
VANDREL_API int64_t outstanding_texts();
// vandrel_free calls with a pointer that is not an outstanding text (a double
// free or a foreign pointer); such a pointer is left alone, never freed.
VANDREL_API int64_t bad_frees();

// The face-colour poller: while the program's last ("color_correction",
// "status") record that carried "started" had it true, or while a test turns
// it on here, it asks "cameraman.get_face_color" about every 500 ms, one call
// at a time, and hands each answer back as ("rpc_result",
// "cameraman.get_face_color"). reset() turns it off and forgets the status.
VANDREL_API void set_face_color_polling(bool on);
// The poller's time in milliseconds; a negative value goes back to the real
// steady clock (the default).
VANDREL_API void set_face_color_poller_time(int64_t ms);
// Tells the program, as the services library would, whether another program
// uses the virtual camera: the event "image_pipe.vcam_used" with true or false.
VANDREL_API void send_vcam_used(bool used);

// The companion service's own work, on the program's polls: the camera
// start-up ("raw.scan", "raw.set" of "Tessik Camera - Raw", "uvc.connect",
// "raw.capture" true, reported as "raw.raw_permission" and
// "raw.raw_available"), the chip's in-use status every 2 s, the virtual
// camera's last fetch every second and the host report at start. On in a real
// run; reset() turns it off and forgets how far it got.
VANDREL_API void set_companion_service(bool on);
// The companion's time in milliseconds since 1970-01-01 UTC; a negative value
// goes back to the wall clock (the default, also after reset()).
VANDREL_API void set_companion_time(int64_t ms);
// The programs the companion reports as reading the virtual camera
// ("image_pipe.vcam_user_info" {"names": [...]}); reset() empties the list.
VANDREL_API void set_vcam_user_names(const std::vector<std::string>& names);

// The program path the desktop entries start; empty (the default, and after
// reset()) means this process's own executable.
VANDREL_API void set_program_path(const std::string& path);

// Where log lines are appended: $HOME/.config/Tessik/vandrel.log. Besides the
// program's log lines it holds one line per event the program publishes
// (vandrel_publish; not the bridge's idle tick "master.run" of source ""):
//   <date> <time> EVENT pid=<pid> source=<source or -> topic=<t> event=<e> data=<data>
// with the data text as the rest of the line, its line breaks turned to blanks.
// Neither the file nor standard error gets personal data (names, e-mail and
// MAC addresses show as present, not as what they are); debug lines go to the
// file, and to standard error only with TESSIK_LOG_DEBUG=1. Past 5 MiB the
// file moves to vandrel.log.1 (.1 to .2, .2 to .3; three are kept) and a new
// one starts.
VANDREL_API std::string log_file_path();
// The size past which the file is rotated, until changed again (reset() keeps
// it); a value that is not positive goes back to the 5 MiB.
VANDREL_API void set_log_file_limit(int64_t max_bytes);

}  // namespace platform::vandrel::testing

// The former spelling, kept until its last callers (the Qt bus and crash-guard
// tests, the OpenCL context's test) move to platform::vandrel::testing.
namespace vandrel_test = platform::vandrel::testing;
