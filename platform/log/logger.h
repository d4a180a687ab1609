// The program's logging: four printf-style level operations that format the whole
// message and hand it to the services library's log operation, tagged loggers on
// top of them, and a coloured console printer.
#pragma once
#include <memory>
#include <string>
#include <typeinfo>
#include <unordered_map>

#include "platform/base/mutex.h"

// Levels as the services library numbers them.
enum LogLevel : int { kLogInfo = 0, kLogWarn = 1, kLogError = 2, kLogDebug = 3 };

// The message goes out whole, exactly as formatted; no newline is added.
// Outside text is never a format: pass it as an argument of "%s".
void log_info(const std::string& tag, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void log_warn(const std::string& tag, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void log_error(const std::string& tag, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void log_debug(const std::string& tag, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// A logger bound to one component's tag.
class BaseLogger {
 public:
  explicit BaseLogger(std::string tag) : tag_(std::move(tag)) {}
  virtual ~BaseLogger() = default;

  virtual void info(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  virtual void warn(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  virtual void error(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  virtual void debug(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

  const std::string& tag() const { return tag_; }

 private:
  std::string tag_;
};

// Swallows everything; `changed` hands it out when nothing changed.
class EmptyLogger : public BaseLogger {
 public:
  EmptyLogger() : BaseLogger("") {}
  void info(const char*, ...) override {}
  void warn(const char*, ...) override {}
  void error(const char*, ...) override {}
  void debug(const char*, ...) override {}
};

extern EmptyLogger empty_logger;

// A BaseLogger that can report a keyed state only when it flips:
//   logger.changed("zoomout", active).debug(active ? "zoomout is active" : ...);
class Logger : public BaseLogger {
 public:
  explicit Logger(std::string tag) : BaseLogger(std::move(tag)) {}

  // This logger when `value` differs from the last one seen under (T, key) or
  // none was seen; empty_logger otherwise. The lock is not held by the caller's
  // following log call.
  template <typename T>
  BaseLogger& changed(const std::string& key, const T& value) {
    std::string slot = std::string(typeid(T).name()) + key;
    platform::MutexLock lock(mutex_);
    auto it = last_.find(slot);
    if (it == last_.end()) {
      last_.emplace(std::move(slot), std::make_shared<T>(value));
      return *this;
    }
    // The slot name carries the type, so the stored object is a T.
    T& stored = *static_cast<T*>(it->second.get());
    if (stored == value) return empty_logger;
    stored = value;
    return *this;
  }

 private:
  platform::Mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<void>> last_ ABSL_GUARDED_BY(mutex_);
};

// One time-stamped line on standard output, coloured by level when standard
// output is a terminal. Levels other than 0, 1 and 2 print as DEBUG.
void console_print(int level, const char* tag, const char* message);
void console_debug(const std::string& tag, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));

namespace logger_detail {
// The console line without its end of line, for a given local time text.
std::string console_line(int level, const char* tag, const char* message, bool colour,
                         const char* time_text);
}  // namespace logger_detail
