// The services-library stand-in: in-process queues behind the seven C operations,
// a log sink (standard error and a rotated file in the per-user folder, both
// without personal data; the file also gets one line per event the program
// publishes, and the debug lines) and the test API.
#include "platform/vandrel/vandrel.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <ctime>
#include <deque>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/base/clock.h"
#include "platform/base/debug_output.h"
#include "platform/base/files.h"
#include "platform/base/mutex.h"
#include "platform/base/user_folder.h"
#include "platform/base/personal_data.h"
#include "platform/vandrel/service_list.h"
#include "platform/vandrel/vandrel_testapi.h"

namespace {

using platform::vandrel::Event;
using platform::vandrel::LogLine;
using platform::vandrel::Rpc;

struct State {
  platform::Mutex mutex;
  platform::CondVar recorded;  // signalled when published/sent grow
  bool recording ABSL_GUARDED_BY(mutex) = false;
  int start_calls ABSL_GUARDED_BY(mutex) = 0;
  std::deque<Event> to_program ABSL_GUARDED_BY(mutex);
  std::deque<Rpc> rpc_to_program ABSL_GUARDED_BY(mutex);
  std::vector<Event> published ABSL_GUARDED_BY(mutex);
  std::vector<Rpc> sent ABSL_GUARDED_BY(mutex);
  std::vector<LogLine> logged ABSL_GUARDED_BY(mutex);
  std::unordered_set<char*> outstanding ABSL_GUARDED_BY(mutex);
  int64_t bad_frees ABSL_GUARDED_BY(mutex) = 0;
};

// Never destroyed: the program may log from static destructors after ours ran.
State& state() {
  static State* s = new State;
  return *s;
}

char* hand_out(State& s, const std::string& text) ABSL_EXCLUSIVE_LOCKS_REQUIRED(s.mutex) {
  char* copy = new char[text.size() + 1];
  std::memcpy(copy, text.c_str(), text.size() + 1);
  s.outstanding.insert(copy);
  return copy;
}

std::string lent(const char* text) { return text ? std::string(text) : std::string(); }

// What the built-in services are given: the queues of the state above, the
// ids of their requests, the companion's switch and the clocks (the real
// ones, or those standing for the times a test set).
class LibraryHost final : public platform::vandrel::Host {
 public:
  using Clock = platform::base::Clock;

  void queue_event(const std::string& topic, const std::string& event,
                   const std::string& data) override {
    State& s = state();
    platform::MutexLock lock(s.mutex);
    s.to_program.push_back(Event{"", topic, event, data});
  }

  void queue_rpc(const Rpc& message) override {
    State& s = state();
    platform::MutexLock lock(s.mutex);
    s.rpc_to_program.push_back(message);
  }

  uint64_t next_request_id() override { return next_request_id_.fetch_sub(1); }

  void announce_camera_connected() override;

  bool companion_on() const override { return companion_on_.load(); }
  void set_companion_on(bool on) { companion_on_.store(on); }

  std::shared_ptr<const Clock> clock() const override {
    platform::MutexLock lock(mutex_);
    return clock_;
  }
  std::shared_ptr<const Clock> wall_clock() const override {
    platform::MutexLock lock(mutex_);
    return wall_clock_;
  }
  // A test's time in milliseconds: a clock standing still at it; a negative
  // value puts the real clock back.
  void set_time(int64_t ms) {
    platform::MutexLock lock(mutex_);
    clock_ = ms < 0 ? platform::base::RealClock::Instance() : still_at(ms);
  }
  void set_wall_time(int64_t ms) {
    platform::MutexLock lock(mutex_);
    wall_clock_ = ms < 0 ? platform::vandrel::real_wall_clock() : still_at(ms);
  }

 private:
  static std::shared_ptr<const Clock> still_at(int64_t ms) {
    return std::make_shared<platform::base::SimulatedClock>(
        Clock::TimePoint(std::chrono::milliseconds(ms)));
  }

  std::atomic<uint64_t> next_request_id_{UINT64_MAX};
  std::atomic<bool> companion_on_{true};
  mutable platform::Mutex mutex_;
  std::shared_ptr<const Clock> clock_ ABSL_GUARDED_BY(mutex_) =
      platform::base::RealClock::Instance();
  std::shared_ptr<const Clock> wall_clock_ ABSL_GUARDED_BY(mutex_) =
      platform::vandrel::real_wall_clock();
};

LibraryHost& host() {
  static LibraryHost* h = new LibraryHost;
  return *h;
}

// The built-in services, built on first use and never destroyed (the
// program may still call in from static destructors).
const platform::vandrel::Services& services() {
  static const platform::vandrel::Services* built =
      new platform::vandrel::Services(platform::vandrel::build_services(host()));
  return *built;
}

const std::vector<std::shared_ptr<platform::vandrel::Router>>& routers() {
  return services().in_order;
}

void LibraryHost::announce_camera_connected() {
  for (const auto& router : routers()) router->on_camera_connected();
}

// One line per call, written with a single write() so lines of different
// threads and processes never interleave. Personal data never reaches a line
// (platform/base/personal_data.h). Debug lines go to the file, and to standard
// error only with TESSIK_LOG_DEBUG=1. The file is opened without blocking and only when it
// is a regular file (a symbolic link in its place is refused, not followed);
// past its size limit it is rotated: vandrel.log.1 to .2,
// .2 to .3, the log to .1 (three kept), and every process writing it follows
// the name to the new file.
class LogSink {
 public:
  static constexpr int64_t kDefaultLimitBytes = int64_t{5} << 20;
  static constexpr int kKeptFiles = 3;

  void write(int32_t level, const char* tag, const char* message) {
    static const char* const kNames[] = {"INFO ", "WARN ", "ERROR", "DEBUG"};
    const bool debug = level < 0 || level > 2;
    const char* name = debug ? kNames[3] : kNames[level];
    std::string line = stamp();
    line.reserve(std::strlen(message) + 64);
    line.append(" ").append(name).append(" [").append(tag).append("] ");
    line.append(platform::base::WithoutPersonalData(message));
    if (line.empty() || line.back() != '\n') line.push_back('\n');

    platform::MutexLock lock(mutex_);
    if (!debug || platform::base::DebugOutputOn()) {
      (void)platform::base::WriteAll(STDERR_FILENO, line, "standard error");
    }
    write_file(line);
  }

  // One event the program published, to the file only (standard error would
  // drown the program's own lines):
  //   <date> <time> EVENT pid=<pid> source=<source or -> topic=<topic> event=<event> data=<data>
  // The data is the rest of the line; line breaks in it become blanks. The pid
  // tells apart the programs of one user writing to the same file.
  void write_event(const char* source, const char* topic, const char* event, const char* data) {
    std::string line = stamp();
    line.append(" EVENT pid=").append(std::to_string(::getpid()));
    line.append(" source=").append(*source ? source : "-");
    line.append(" topic=").append(topic).append(" event=").append(event).append(" data=");
    const size_t at = line.size();
    // The badge carries the user's name and subtitle.
    const bool badge = std::strcmp(topic, "image_pipe") == 0 && std::strcmp(event, "name_overlay") == 0;
    line.append(badge ? platform::base::WithoutPersonalData(data, {"name", "subtitle"})
                      : platform::base::WithoutPersonalData(data));
    for (size_t i = at; i < line.size(); ++i) {
      if (line[i] == '\n' || line[i] == '\r') line[i] = ' ';
    }
    line.push_back('\n');
    platform::MutexLock lock(mutex_);
    write_file(line);
  }

  std::string path() {
    std::string folder = platform::base::UserFolder();
    return folder.empty() ? std::string() : folder + "/vandrel.log";
  }

  void set_limit(int64_t bytes) {
    platform::MutexLock lock(mutex_);
    limit_bytes_ = bytes > 0 ? bytes : kDefaultLimitBytes;
  }

 private:
  static std::string stamp() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    char text[40];
    size_t n = strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    snprintf(text + n, sizeof text - n, ".%03ld", ts.tv_nsec / 1000000L);
    return text;
  }

  static bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
  }

  void write_file(const std::string& line) ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
    if (file() < 0) return;
    struct stat status {};
    if (::fstat(fd_.get(), &status) == 0 && status.st_size > 0 &&
        status.st_size + static_cast<int64_t>(line.size()) > limit_bytes_) {
      rotate();
      if (file() < 0) return;
    }
    (void)platform::base::WriteAll(fd_.get(), line, open_path_);
  }

  // The log of the moment's HOME, reopened when HOME changes (each test's
  // temporary folder gets its own log) or when the name no longer leads to
  // the file held (another process rotated it).
  int file() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
    const std::string wanted = path();
    if (wanted != open_path_) {
      fd_ = platform::base::UniqueFd();
      open_path_ = wanted;
      warned_ = false;
    }
    if (wanted.empty()) return -1;
    if (fd_.get() >= 0) {
      struct stat by_name {}, held {};
      if (::stat(wanted.c_str(), &by_name) == 0 && ::fstat(fd_.get(), &held) == 0 && same_file(by_name, held)) {
        return fd_.get();
      }
      fd_ = platform::base::UniqueFd();
    }
    absl::Status status = platform::base::MakeFolders(platform::base::UserFolder());
    if (status.ok()) {
      absl::StatusOr<platform::base::UniqueFd> opened =
          platform::base::OpenOwnFile(wanted, O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (opened.ok()) {
        fd_ = std::move(*opened);
        return fd_.get();
      }
      status = opened.status();
    }
    if (!warned_) {
      warned_ = true;
      const std::string line = stamp() + " WARN  [vandrel] no log file: " + std::string(status.message()) +
                               "; lines go to standard error only\n";
      (void)platform::base::WriteAll(STDERR_FILENO, line, "standard error");
    }
    return -1;
  }

  // Under the file's own flock, so that of several processes past the limit
  // one rotates and the others follow the name.
  void rotate() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex_) {
    if (::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0) {
      struct stat by_name {}, held {};
      if (::stat(open_path_.c_str(), &by_name) == 0 && ::fstat(fd_.get(), &held) == 0 && same_file(by_name, held)) {
        for (int k = kKeptFiles; k > 1; --k) {
          ::rename((open_path_ + "." + std::to_string(k - 1)).c_str(), (open_path_ + "." + std::to_string(k)).c_str());
        }
        ::rename(open_path_.c_str(), (open_path_ + ".1").c_str());
      }
      ::flock(fd_.get(), LOCK_UN);
    }
    fd_ = platform::base::UniqueFd();
  }

  platform::Mutex mutex_;
  std::string open_path_ ABSL_GUARDED_BY(mutex_);
  platform::base::UniqueFd fd_ ABSL_GUARDED_BY(mutex_);
  bool warned_ ABSL_GUARDED_BY(mutex_) = false;
  int64_t limit_bytes_ ABSL_GUARDED_BY(mutex_) = kDefaultLimitBytes;
};

LogSink& log_sink() {
  static LogSink* sink = new LogSink;
  return *sink;
}

enum class Record { kPublished, kSent };

bool wait_for(Record record, size_t count, int64_t timeout_ms) {
  State& s = state();
  platform::MutexLock lock(s.mutex);
  auto reached = [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(s.mutex) {
    return (record == Record::kPublished ? s.published.size() : s.sent.size()) >= count;
  };
  return s.recorded.wait_for(lock, std::chrono::milliseconds(timeout_ms), reached);
}

}  // namespace

// ---- the seven operations -------------------------------------------------

extern "C" {

int vandrel_start(void) {
  {
    State& s = state();
    platform::MutexLock lock(s.mutex);
    ++s.start_calls;
  }
  for (const auto& router : routers()) router->on_start();
  return 0;
}

int vandrel_publish(const char* source, const char* topic, const char* event, const char* data) {
  Event e{lent(source), lent(topic), lent(event), lent(data)};
  // The bridge's idle tick, every 30 ms, is no event anyone sent.
  if (!(e.source.empty() && e.topic == "master" && e.event == "run")) {
    log_sink().write_event(e.source.c_str(), e.topic.c_str(), e.event.c_str(), e.data.c_str());
  }
  for (const auto& router : routers()) router->on_publish(e);
  State& s = state();
  platform::MutexLock lock(s.mutex);
  if (s.recording) {
    s.published.push_back(std::move(e));
    s.recorded.notify_all();
  }
  return 0;
}

int32_t vandrel_poll_event(char** topic, char** event, char** data) {
  State& s = state();
  platform::MutexLock lock(s.mutex);
  if (s.to_program.empty()) return 0;
  if (!topic || !event || !data) return 0;
  Event e = std::move(s.to_program.front());
  s.to_program.pop_front();
  *topic = hand_out(s, e.topic);
  *event = hand_out(s, e.event);
  *data = hand_out(s, e.data);
  return 1;
}

int32_t vandrel_poll_rpc(uint64_t* id, char** method, char** params, char** result,
                         char** error) {
  for (const auto& router : routers()) router->on_poll();
  State& s = state();
  platform::MutexLock lock(s.mutex);
  if (s.rpc_to_program.empty()) return 0;
  if (!id || !method || !params || !result || !error) return 0;
  Rpc m = std::move(s.rpc_to_program.front());
  s.rpc_to_program.pop_front();
  *id = m.id;
  *method = hand_out(s, m.method);
  if (!m.method.empty()) {
    *params = hand_out(s, m.params);
    *result = nullptr;
    *error = nullptr;
  } else {
    *params = nullptr;
    *result = hand_out(s, m.result);
    *error = hand_out(s, m.error);
  }
  return 1;
}

int vandrel_send_rpc(uint64_t id, const char* method, const char* params, const char* result,
                     const char* error) {
  Rpc m{id, lent(method), lent(params), lent(result), lent(error)};
  for (const auto& router : routers()) {
    if (router->on_send_rpc(m)) return 0;
  }
  State& s = state();
  platform::MutexLock lock(s.mutex);
  if (s.recording) {
    s.sent.push_back(std::move(m));
    s.recorded.notify_all();
  }
  return 0;
}

void vandrel_free(char* text) {
  if (!text) return;
  State& s = state();
  platform::MutexLock lock(s.mutex);
  if (s.outstanding.erase(text) == 0) {
    ++s.bad_frees;
    return;
  }
  delete[] text;
}

int vandrel_log(int32_t level, const char* tag, const char* message) {
  if (!tag) tag = "";
  if (!message) message = "";
  log_sink().write(level, tag, message);
  State& s = state();
  platform::MutexLock lock(s.mutex);
  if (s.recording) s.logged.push_back(LogLine{level, tag, message});
  return 0;
}

}  // extern "C"

// ---- test API -------------------------------------------------------------

namespace platform::vandrel::testing {

void reset() {
  // The companion rests, the clocks are the real ones again and the program
  // path is this process's own.
  host().set_companion_on(false);
  host().set_time(-1);
  host().set_wall_time(-1);
  set_program_path("");
  for (const auto& router : routers()) router->on_reset();
  State& s = state();
  platform::MutexLock lock(s.mutex);
  s.recording = true;
  s.start_calls = 0;
  s.to_program.clear();
  s.rpc_to_program.clear();
  s.published.clear();
  s.sent.clear();
  s.logged.clear();
  s.bad_frees = 0;
  // Outstanding texts stay tracked: the program may still hold and free them.
}

void inject_event(const std::string& topic, const std::string& event, const std::string& data) {
  host().queue_event(topic, event, data);
}

void inject_rpc(const Rpc& message) { host().queue_rpc(message); }

std::vector<Event> published() {
  State& s = state();
  platform::MutexLock lock(s.mutex);
  return s.published;
}

std::vector<Rpc> sent() {
  State& s = state();
  platform::MutexLock lock(s.mutex);
  return s.sent;
}

std::vector<LogLine> logged() {
  State& s = state();
  platform::MutexLock lock(s.mutex);
  return s.logged;
}

bool wait_published(size_t count, int64_t timeout_ms) {
  return wait_for(Record::kPublished, count, timeout_ms);
}

bool wait_sent(size_t count, int64_t timeout_ms) {
  return wait_for(Record::kSent, count, timeout_ms);
}

int start_calls() {
  State& s = state();
  platform::MutexLock lock(s.mutex);
  return s.start_calls;
}

size_t pending_events() {
  State& s = state();
  platform::MutexLock lock(s.mutex);
  return s.to_program.size();
}

size_t pending_rpc() {
  State& s = state();
  platform::MutexLock lock(s.mutex);
  return s.rpc_to_program.size();
}

int64_t outstanding_texts() {
  State& s = state();
  platform::MutexLock lock(s.mutex);
  return static_cast<int64_t>(s.outstanding.size());
}

int64_t bad_frees() {
  State& s = state();
  platform::MutexLock lock(s.mutex);
  return s.bad_frees;
}

void set_face_color_polling(bool on) { services().face_color_poller->set_forced(on); }

void set_face_color_poller_time(int64_t ms) { host().set_time(ms); }

void send_vcam_used(bool used) {
  host().queue_event("image_pipe", "vcam_used", used ? "true" : "false");
}

void set_companion_service(bool on) { host().set_companion_on(on); }

void set_companion_time(int64_t ms) { host().set_wall_time(ms); }

void set_vcam_user_names(const std::vector<std::string>& names) {
  services().vcam_poller->set_user_names(names);
}

std::string log_file_path() { return log_sink().path(); }

void set_log_file_limit(int64_t max_bytes) { log_sink().set_limit(max_bytes); }

}  // namespace platform::vandrel::testing
