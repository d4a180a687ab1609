#include "platform/crashreport/sentry.h"

#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <variant>
#include <vector>

#include "platform/base/files.h"
#include "platform/base/mutex.h"
#include "platform/mapping/mapping.h"

struct sentry_options_s {
  std::string dsn;
  bool debug = false;
  std::string release;
  std::string handler_path;
  std::string database_path;
  std::string environment;
};

namespace platform::crashreport {

struct Node {
  std::variant<std::monostate, bool, double, std::string, std::vector<sentry_value_t>,
               std::map<std::string, sentry_value_t>>
      v;
};

namespace {

nlohmann::json to_json(const sentry_value_t& value) {
  if (!value.node) return nullptr;
  const auto& v = value.node->v;
  if (auto* b = std::get_if<bool>(&v)) return *b;
  if (auto* d = std::get_if<double>(&v)) return *d;
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  if (auto* l = std::get_if<std::vector<sentry_value_t>>(&v)) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& e : *l) out.push_back(to_json(e));
    return out;
  }
  if (auto* o = std::get_if<std::map<std::string, sentry_value_t>>(&v)) {
    nlohmann::json out = nlohmann::json::object();
    for (const auto& [k, e] : *o) out[k] = to_json(e);
    return out;
  }
  return nullptr;
}

std::string dump(const nlohmann::json& j) {
  // Reports must never fail on text that is not UTF-8: replace such bytes.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string new_uuid() {
  struct Source {
    platform::Mutex mutex;
    std::mt19937_64 rng ABSL_GUARDED_BY(mutex) = std::mt19937_64(std::random_device{}());
  };
  static Source source;
  platform::MutexLock lock(source.mutex);
  uint64_t a = source.rng(), b = source.rng();
  char out[40];
  std::snprintf(out, sizeof out, "%08x-%04x-4%03x-%04x-%012llx", unsigned(a >> 32),
                unsigned((a >> 16) & 0xffff), unsigned(a & 0xfff),
                unsigned(0x8000 | ((b >> 48) & 0x3fff)),
                static_cast<unsigned long long>(b & 0xffffffffffffULL));
  return out;
}

std::string utc_timestamp() {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

constexpr size_t kDefaultMaxReports = 100;
constexpr uint64_t kDefaultMaxReportBytes = uint64_t{10} << 20;

// Everything the reporter keeps between calls.
struct State {
  platform::Mutex mutex;
  std::unique_ptr<sentry_options_s> options ABSL_GUARDED_BY(mutex);
  nlohmann::json user ABSL_GUARDED_BY(mutex);  // null: no user
  std::map<std::string, std::string> tags ABSL_GUARDED_BY(mutex);
  size_t max_reports ABSL_GUARDED_BY(mutex) = kDefaultMaxReports;
  uint64_t max_report_bytes ABSL_GUARDED_BY(mutex) = kDefaultMaxReportBytes;
  int64_t last_stamp ABSL_GUARDED_BY(mutex) = 0;
};

State& state() {
  static State* s = new State;  // lives to process exit, also for late signals
  return *s;
}

// What the signal handler writes: a prepared text and a prepared folder, swapped
// in whole by the normal path so that the handler only reads finished buffers.
// Old buffers are kept (never freed) because a handler may be reading them;
// each links the one before, so all of them stay reachable from g_contexts
// (a leak checker at exit counts them as held, not lost).
struct SignalContext {
  std::string folder;   // database folder, with a trailing '/'
  std::string context;  // ,"release":...,"user":...,"tags":{...}
  const SignalContext* earlier = nullptr;
};
std::atomic<const SignalContext*> g_signal_context{nullptr};
// The newest context ever made; written under the state's mutex.
const SignalContext* g_contexts = nullptr;
std::atomic<bool> g_handlers_installed{false};
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr size_t kSignalCount = sizeof kFatalSignals / sizeof kFatalSignals[0];
// What each signal's action was when ours went on top of it (at the start, or
// when it was put back over another library's). Written under the state's
// mutex while our action for that signal is not in force.
struct sigaction g_previous[kSignalCount];
// The thread writing the one report of this process (0: none yet), and
// whether it is written: a fatal signal on a second thread waits for it, one
// that comes back to us through a handler we passed it to does not.
std::atomic<long> g_reporting_thread{0};
std::atomic<bool> g_report_done{false};
// The installing thread's signal stack while our handlers are in: allocated
// once and never freed (a signal may come during the static destructors at
// exit), and the stack that was there before is put back on removal.
constexpr size_t kAltStackBytes = 64 * 1024;
char* g_alt_stack = nullptr;
stack_t g_previous_stack{};
bool g_replaced_stack = false;
pthread_t g_installing_thread{};

nlohmann::json context_json_locked(State& s) ABSL_EXCLUSIVE_LOCKS_REQUIRED(s.mutex) {
  nlohmann::json j = nlohmann::json::object();
  j["release"] = s.options ? s.options->release : "";
  j["environment"] = s.options ? s.options->environment : "";
  j["user"] = s.user;
  j["tags"] = s.tags;
  return j;
}

void refresh_signal_context_locked(State& s) ABSL_EXCLUSIVE_LOCKS_REQUIRED(s.mutex) {
  if (!s.options) return;
  auto* ctx = new SignalContext;
  ctx->earlier = g_contexts;
  g_contexts = ctx;
  ctx->folder = s.options->database_path + "/";
  std::string body = dump(context_json_locked(s));
  // body is {...}; keep the members without the braces, led by a comma.
  ctx->context = body.size() > 2 ? "," + body.substr(1, body.size() - 2) : "";
  g_signal_context.store(ctx, std::memory_order_release);
}

// --- async-signal-safe helpers -------------------------------------------------
void put(int fd, const char* text, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, text, n);
    if (w <= 0) return;
    text += w;
    n -= static_cast<size_t>(w);
  }
}
void put(int fd, const char* text) { put(fd, text, std::strlen(text)); }
// Writes value in hex (with 0x) or decimal into buf; returns its length.
size_t format_unsigned(char* buf, uint64_t value, bool hex) {
  char tmp[24];
  size_t n = 0;
  const unsigned base = hex ? 16 : 10;
  do {
    tmp[n++] = "0123456789abcdef"[value % base];
    value /= base;
  } while (value != 0);
  size_t o = 0;
  if (hex) {
    buf[o++] = '0';
    buf[o++] = 'x';
  }
  while (n > 0) buf[o++] = tmp[--n];
  buf[o] = 0;
  return o;
}

const char* signal_name(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGABRT: return "SIGABRT";
    default: return "signal";
  }
}

void write_report(int sig, const SignalContext* ctx) {
  char path[4096];
  char num[24];
  size_t len = ctx->folder.size();
  if (len + 64 >= sizeof path) return;
  std::memcpy(path, ctx->folder.data(), len);
  const char* prefix = "crash-";
  std::memcpy(path + len, prefix, 6);
  len += 6;
  len += format_unsigned(path + len, static_cast<uint64_t>(getpid()), false);
  path[len++] = '-';
  struct timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  len += format_unsigned(path + len, static_cast<uint64_t>(ts.tv_sec), false);
  std::memcpy(path + len, ".json", 6);
  int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return;
  put(fd, "{\"level\":\"fatal\",\"message\":\"fatal signal ");
  put(fd, signal_name(sig));
  put(fd, "\",\"signal\":");
  format_unsigned(num, static_cast<uint64_t>(sig), false);
  put(fd, num);
  put(fd, ctx->context.data(), ctx->context.size());
  put(fd, ",\"backtrace\":[");
  void* frames[64];
  int count = backtrace(frames, 64);
  for (int i = 0; i < count; ++i) {
    if (i) put(fd, ",");
    put(fd, "\"");
    format_unsigned(num, reinterpret_cast<uintptr_t>(frames[i]), true);
    put(fd, num);
    put(fd, "\"");
  }
  put(fd, "]}\n");
  ::close(fd);
}

void on_fatal_signal(int sig, siginfo_t* info, void* context);

bool is_ours(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) != 0 && action.sa_sigaction == on_fatal_signal;
}

void on_fatal_signal(int sig, siginfo_t* info, void* context) {
  // A view of the frame memory cut short by another process is no crash.
  if (platform::mapping::AbsorbFault(sig, info)) return;
  const long self = syscall(SYS_gettid);
  long writer = 0;
  if (g_reporting_thread.compare_exchange_strong(writer, self)) {
    if (const SignalContext* ctx = g_signal_context.load(std::memory_order_acquire)) write_report(sig, ctx);
    g_report_done.store(true);
  } else if (writer != self) {
    // Another thread is writing the report: the process must not end under it.
    struct timespec pause {0, 1000000};
    for (int i = 0; i < 2000 && !g_report_done.load(); ++i) nanosleep(&pause, nullptr);
  }
  // Whoever handled the signal before us (a sanitizer, a compiler's clean-up,
  // a handler of the program's own) handles it now, once: a signal that comes
  // back to us through it goes to the default action without passing on again.
  size_t i = 0;
  while (i < kSignalCount && kFatalSignals[i] != sig) ++i;
  if (writer == 0 && i < kSignalCount && !is_ours(g_previous[i])) {
    const struct sigaction& previous = g_previous[i];
    if ((previous.sa_flags & SA_SIGINFO) != 0) {
      if (previous.sa_sigaction != nullptr) previous.sa_sigaction(sig, info, context);
    } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
      previous.sa_handler(sig);
    }
  }
  // Then the default action ends the process: a fault comes again when the
  // instruction is retried, a sent signal (kill, abort) is raised again and
  // delivered once this handler returns.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  if (info == nullptr || info->si_code <= 0) raise(sig);
}

// Puts our action on top of each fatal signal whose action is not ours now,
// keeping the one found there to pass the signal on to.
void take_signals() {
  struct sigaction sa {};
  sa.sa_sigaction = on_fatal_signal;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  // A fatal signal inside the handler ends the process at once.
  sigemptyset(&sa.sa_mask);
  for (int sig : kFatalSignals) sigaddset(&sa.sa_mask, sig);
  for (size_t i = 0; i < kSignalCount; ++i) {
    struct sigaction current {};
    if (sigaction(kFatalSignals[i], nullptr, &current) != 0 || is_ours(current)) continue;
    g_previous[i] = current;
    sigaction(kFatalSignals[i], &sa, nullptr);
  }
}

void install_signal_handlers() {
  if (g_handlers_installed.exchange(true)) return;
  // backtrace() loads its unwinder on first use, which is not safe inside a
  // handler: do it now.
  void* warm[4];
  backtrace(warm, 4);
  if (g_alt_stack == nullptr) g_alt_stack = new char[kAltStackBytes];
  stack_t ss{};
  ss.ss_sp = g_alt_stack;
  ss.ss_size = kAltStackBytes;
  g_replaced_stack = sigaltstack(&ss, &g_previous_stack) == 0;
  g_installing_thread = pthread_self();
  take_signals();
}

void remove_signal_handlers() {
  if (!g_handlers_installed.exchange(false)) return;
  // An action put on top of ours since passes signals on to ours, which then
  // only passes them on in turn: it stays, and so does ours under it.
  for (size_t i = 0; i < kSignalCount; ++i) {
    struct sigaction current {};
    if (sigaction(kFatalSignals[i], nullptr, &current) == 0 && is_ours(current))
      sigaction(kFatalSignals[i], &g_previous[i], nullptr);
  }
  // The signal stack is the installing thread's own; another thread's is left alone.
  if (g_replaced_stack && pthread_equal(g_installing_thread, pthread_self())) {
    if ((g_previous_stack.ss_flags & SS_DISABLE) != 0) {
      stack_t off{};
      off.ss_flags = SS_DISABLE;
      sigaltstack(&off, nullptr);
    } else {
      sigaltstack(&g_previous_stack, nullptr);
    }
    g_replaced_stack = false;
  }
}

void debug_line(State& s, const char* what, const std::string& detail) ABSL_EXCLUSIVE_LOCKS_REQUIRED(s.mutex) {
  // Debug output names what the reporter does, never payloads or user data.
  if (s.options && s.options->debug) std::fprintf(stderr, "[crashreport] %s %s\n", what, detail.c_str());
}

// The file name of a new report: a time stamp that grows with every report of
// this process, so that the names sort as the reports were written.
std::string report_name_locked(State& s, const std::string& id) ABSL_EXCLUSIVE_LOCKS_REQUIRED(s.mutex) {
  const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  s.last_stamp = std::max(now, s.last_stamp + 1);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%020lld", static_cast<long long>(s.last_stamp));
  return std::string("report-") + stamp + "-" + id + ".json";
}

// What a report writer killed before its rename left: "<name>.json.tmp" of
// earlier versions and "<name>.json.XXXXXX".
bool is_leftover(const std::string& name) {
  const size_t at = name.rfind(".json.");
  return at != std::string::npos && at + 6 < name.size();
}

// Keeps the database within its bounds: the oldest reports (by modification
// time, then name) go first, until at most max_reports files of at most
// max_report_bytes in all are left. The newest report always stays.
void prune_locked(State& s) ABSL_EXCLUSIVE_LOCKS_REQUIRED(s.mutex) {
  struct Report {
    std::filesystem::file_time_type time;
    std::string name;
    uintmax_t bytes;
  };
  const std::filesystem::path folder = s.options->database_path;
  std::vector<Report> reports;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    std::error_code entry_error;
    if (!entry.is_regular_file(entry_error) || entry.path().extension() != ".json") continue;
    const auto time = entry.last_write_time(entry_error);
    const auto bytes = entry.file_size(entry_error);
    if (!entry_error) reports.push_back({time, name, bytes});
  }
  std::sort(reports.begin(), reports.end(),
            [](const Report& a, const Report& b) { return a.time != b.time ? a.time < b.time : a.name < b.name; });
  uintmax_t total = 0;
  for (const Report& r : reports) total += r.bytes;
  size_t left = reports.size();
  for (const Report& r : reports) {
    if (left <= 1 || (left <= s.max_reports && total <= s.max_report_bytes)) break;
    std::filesystem::remove(folder / r.name, ec);
    total -= r.bytes;
    --left;
  }
}

sentry_value_t make(decltype(Node::v) v) {
  auto n = std::make_shared<Node>();
  n->v = std::move(v);
  return sentry_value_t{n};
}

}  // namespace

std::string to_json_text(const sentry_value_t& value) { return dump(to_json(value)); }

std::string database_path() {
  State& s = state();
  platform::MutexLock lock(s.mutex);
  return s.options ? s.options->database_path : std::string();
}

void reinstall_signal_handlers() {
  State& s = state();
  platform::MutexLock lock(s.mutex);
  if (!g_handlers_installed.load()) return;
  take_signals();
}

void set_database_limits(size_t max_reports, uint64_t max_bytes) {
  State& s = state();
  platform::MutexLock lock(s.mutex);
  s.max_reports = max_reports > 0 ? max_reports : kDefaultMaxReports;
  s.max_report_bytes = max_bytes > 0 ? max_bytes : kDefaultMaxReportBytes;
}

}  // namespace platform::crashreport

using platform::crashreport::Node;

sentry_options_t* sentry_options_new() { return new sentry_options_s; }
void sentry_options_free(sentry_options_t* options) { delete options; }
void sentry_options_set_dsn(sentry_options_t* o, const char* v) { o->dsn = v ? v : ""; }
void sentry_options_set_debug(sentry_options_t* o, int v) { o->debug = v != 0; }
void sentry_options_set_release(sentry_options_t* o, const char* v) { o->release = v ? v : ""; }
void sentry_options_set_handler_path(sentry_options_t* o, const char* v) { o->handler_path = v ? v : ""; }
void sentry_options_set_database_path(sentry_options_t* o, const char* v) { o->database_path = v ? v : ""; }
void sentry_options_set_environment(sentry_options_t* o, const char* v) { o->environment = v ? v : ""; }

int sentry_init(sentry_options_t* options) {
  if (options == nullptr) return 1;
  auto& s = platform::crashreport::state();
  platform::MutexLock lock(s.mutex);
  s.options.reset(options);
  std::error_code ec;
  std::filesystem::create_directories(s.options->database_path, ec);
  if (ec) {
    platform::crashreport::debug_line(s, "cannot create the database folder:", ec.message());
    s.options.reset();
    return 1;
  }
  ::chmod(s.options->database_path.c_str(), 0700);
  for (const auto& entry : std::filesystem::directory_iterator(s.options->database_path, ec)) {
    if (platform::crashreport::is_leftover(entry.path().filename().string())) std::filesystem::remove(entry.path(), ec);
  }
  platform::crashreport::prune_locked(s);
  platform::crashreport::refresh_signal_context_locked(s);
  platform::crashreport::install_signal_handlers();
  platform::crashreport::debug_line(s, "started, reports in", s.options->database_path);
  return 0;
}

int sentry_close() {
  auto& s = platform::crashreport::state();
  platform::MutexLock lock(s.mutex);
  platform::crashreport::remove_signal_handlers();
  platform::crashreport::debug_line(s, "closed", "");
  platform::crashreport::g_signal_context.store(nullptr, std::memory_order_release);
  s.options.reset();
  s.user = nullptr;
  s.tags.clear();
  return 0;
}

void sentry_set_user(sentry_value_t user) {
  auto& s = platform::crashreport::state();
  platform::MutexLock lock(s.mutex);
  s.user = platform::crashreport::to_json(user);
  platform::crashreport::refresh_signal_context_locked(s);
}

void sentry_remove_user() {
  auto& s = platform::crashreport::state();
  platform::MutexLock lock(s.mutex);
  s.user = nullptr;
  platform::crashreport::refresh_signal_context_locked(s);
}

void sentry_set_tag(const char* key, const char* value) {
  if (key == nullptr || value == nullptr) return;
  auto& s = platform::crashreport::state();
  platform::MutexLock lock(s.mutex);
  s.tags[key] = value;
  platform::crashreport::refresh_signal_context_locked(s);
}

sentry_value_t sentry_value_new_object() {
  return platform::crashreport::make(std::map<std::string, sentry_value_t>{});
}
sentry_value_t sentry_value_new_list() { return platform::crashreport::make(std::vector<sentry_value_t>{}); }
sentry_value_t sentry_value_new_string(const char* t) { return platform::crashreport::make(std::string(t ? t : "")); }
sentry_value_t sentry_value_new_bool(int v) { return platform::crashreport::make(v != 0); }
sentry_value_t sentry_value_new_double(double v) { return platform::crashreport::make(v); }
sentry_value_t sentry_value_new_null() { return platform::crashreport::make(std::monostate{}); }

int sentry_value_set_by_key(sentry_value_t object, const char* key, sentry_value_t value) {
  if (!object.node || key == nullptr) return 1;
  auto* o = std::get_if<std::map<std::string, sentry_value_t>>(&object.node->v);
  if (o == nullptr) return 1;
  (*o)[key] = value.node ? value : sentry_value_new_null();
  return 0;
}

int sentry_value_append(sentry_value_t list, sentry_value_t value) {
  if (!list.node) return 1;
  auto* l = std::get_if<std::vector<sentry_value_t>>(&list.node->v);
  if (l == nullptr) return 1;
  l->push_back(value.node ? value : sentry_value_new_null());
  return 0;
}

sentry_value_t sentry_value_new_event() {
  sentry_value_t e = sentry_value_new_object();
  sentry_value_set_by_key(e, "event_id", sentry_value_new_string(platform::crashreport::new_uuid().c_str()));
  sentry_value_set_by_key(e, "timestamp", sentry_value_new_string(platform::crashreport::utc_timestamp().c_str()));
  sentry_value_set_by_key(e, "level", sentry_value_new_string("error"));
  return e;
}

std::string sentry_capture_event(sentry_value_t event) {
  auto& s = platform::crashreport::state();
  platform::MutexLock lock(s.mutex);
  if (!s.options) return {};
  nlohmann::json j = platform::crashreport::to_json(event);
  if (!j.is_object()) return {};
  if (!j.contains("event_id") || !j["event_id"].is_string()) j["event_id"] = platform::crashreport::new_uuid();
  const nlohmann::json context = platform::crashreport::context_json_locked(s);
  for (const auto& [k, v] : context.items()) {
    if (!j.contains(k)) j[k] = v;
  }
  const std::string id = j["event_id"].get<std::string>();
  const std::string file = s.options->database_path + "/" + platform::crashreport::report_name_locked(s, id);
  const absl::Status written = platform::base::ReplaceFile(file, platform::crashreport::dump(j) + "\n");
  if (!written.ok()) {
    platform::crashreport::debug_line(s, "cannot write report", std::string(written.message()));
    return {};
  }
  platform::crashreport::debug_line(s, "report written:", id);
  platform::crashreport::prune_locked(s);
  return id;
}
