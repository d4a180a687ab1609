// Crash reporting with the sentry-native call shapes the program uses, backed
// by local JSON report files: every captured event and every fatal signal
// becomes one file in the database folder. Nothing is uploaded; the DSN is
// only remembered. The folder is kept within a number of files and of bytes
// (100 files, 10 MiB), the oldest reports removed first, at start and after
// each captured event. Thread-safe: calls may come from any thread.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

namespace platform::crashreport {
struct Node;
}

// A reference-counted value tree (object, list, string, bool, double or null).
// Copies share the same node, so a child added to an object can still be
// filled in afterwards, as with the real library's handles.
struct sentry_value_t {
  std::shared_ptr<platform::crashreport::Node> node;
};

struct sentry_options_s;
typedef struct sentry_options_s sentry_options_t;

sentry_options_t* sentry_options_new();
void sentry_options_free(sentry_options_t* options);
void sentry_options_set_dsn(sentry_options_t* options, const char* dsn);
void sentry_options_set_debug(sentry_options_t* options, int debug);
void sentry_options_set_release(sentry_options_t* options, const char* release);
void sentry_options_set_handler_path(sentry_options_t* options, const char* path);
void sentry_options_set_database_path(sentry_options_t* options, const char* path);
void sentry_options_set_environment(sentry_options_t* options, const char* environment);

// Takes ownership of the options. Creates the database folder and installs the
// fatal-signal handlers (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) over those
// in place, which get each signal after the report is written; a SIGBUS on a
// frame-memory view cut short by another process is no crash and writes none.
// Returns 0 on success.
int sentry_init(sentry_options_t* options);
// Forgets the options and gives the signals back to the actions found at the
// start; a handler another library put on top since stays, and ours under it
// then only passes signals on. Returns 0.
int sentry_close();

void sentry_set_user(sentry_value_t user);
void sentry_remove_user();
void sentry_set_tag(const char* key, const char* value);

sentry_value_t sentry_value_new_object();
sentry_value_t sentry_value_new_list();
sentry_value_t sentry_value_new_string(const char* text);
sentry_value_t sentry_value_new_bool(int value);
sentry_value_t sentry_value_new_double(double value);
sentry_value_t sentry_value_new_null();
// Both return 0 on success, 1 when the target has the wrong kind.
int sentry_value_set_by_key(sentry_value_t object, const char* key, sentry_value_t value);
int sentry_value_append(sentry_value_t list, sentry_value_t value);
// A new event object: {"event_id", "timestamp", "level": "error"}.
sentry_value_t sentry_value_new_event();

// Writes the event, with the current release, environment, user and tags, as
// one report file. Returns the event id, or an empty text when the reporter
// is not running or the file could not be written.
std::string sentry_capture_event(sentry_value_t event);

namespace platform::crashreport {
// The compact JSON text of a value (for tests and the report writer).
std::string to_json_text(const sentry_value_t& value);
// The database folder in use, empty when the reporter is not running.
std::string database_path();
// The database's bounds from now on; 0 for either gives back its default.
void set_database_limits(size_t max_reports, uint64_t max_bytes);
// Puts the fatal-signal handlers back in force over those a library installed
// since the start (a compiler loaded for the first kernel build, a media
// plugin scan), which then get the signals after the report is written. Does
// nothing while the reporter is not running. Call it after such a library has
// had its turn.
void reinstall_signal_handlers();
}  // namespace platform::crashreport
