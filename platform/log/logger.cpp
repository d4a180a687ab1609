/*
 * Turns printf-style calls into finished messages and sends them one of two ways. The log
 * functions and the BaseLogger methods pass level, tag and text to vandrel_log, while
 * console_debug formats the same way but goes to console_print, which writes a line to standard
 * output. Both ways share format_message, whose null result is replaced by the fixed failure text.
 */
#include "platform/log/logger.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <new>

#include "platform/vandrel/vandrel.h"

EmptyLogger empty_logger;

namespace {

// Sent in place of a message that could not be formatted or allocated; a fixed
// text, so nothing unterminated or half-written ever leaves.
constexpr const char* kFormatFailed = "<log message could not be formatted>";

// Formats the complete message (any length) into an exact-size heap buffer.
std::unique_ptr<char[]> format_message(const char* fmt, va_list args) {
  if (!fmt) return nullptr;
  va_list measure;
  va_copy(measure, args);
  // Measuring uses up a va_list, so it runs on a copy and args stays fresh for the second pass.
  // The length excludes the terminator: "n=%d" with 12 measures 4 and gets 5 bytes.
  int n = std::vsnprintf(nullptr, 0, fmt, measure);
  va_end(measure);
  if (n < 0) return nullptr;
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[static_cast<size_t>(n) + 1]);
  if (!buffer) return nullptr;
  int written = std::vsnprintf(buffer.get(), static_cast<size_t>(n) + 1, fmt, args);
  if (written != n) return nullptr;
  return buffer;
}

void log_v(int level, const std::string& tag, const char* fmt, va_list args) {
  std::unique_ptr<char[]> message = format_message(fmt, args);
  vandrel_log(level, tag.c_str(), message ? message.get() : kFormatFailed);
}

}  // namespace

// A macro because va_start must run in the variadic function itself; it expects that function's
// last named parameter to be called fmt.
#define TESSIK_LOG_BODY(level, tag)  \
  va_list args;                      \
  va_start(args, fmt);               \
  log_v(level, tag, fmt, args);      \
  va_end(args)

void log_info(const std::string& tag, const char* fmt, ...) { TESSIK_LOG_BODY(kLogInfo, tag); }
void log_warn(const std::string& tag, const char* fmt, ...) { TESSIK_LOG_BODY(kLogWarn, tag); }
void log_error(const std::string& tag, const char* fmt, ...) { TESSIK_LOG_BODY(kLogError, tag); }
void log_debug(const std::string& tag, const char* fmt, ...) { TESSIK_LOG_BODY(kLogDebug, tag); }

void BaseLogger::info(const char* fmt, ...) { TESSIK_LOG_BODY(kLogInfo, tag_); }
void BaseLogger::warn(const char* fmt, ...) { TESSIK_LOG_BODY(kLogWarn, tag_); }
void BaseLogger::error(const char* fmt, ...) { TESSIK_LOG_BODY(kLogError, tag_); }
void BaseLogger::debug(const char* fmt, ...) { TESSIK_LOG_BODY(kLogDebug, tag_); }

namespace logger_detail {

std::string console_line(int level, const char* tag, const char* message, bool colour,
                         const char* time_text) {
  // Warnings red, errors yellow: the program's long-standing console colours.
  static const char* const kNames[] = {"INFO ", "WARN ", "ERROR", "DEBUG"};
  static const char* const kColours[] = {"\033[32m", "\033[31m", "\033[33m", "\033[36m"};
  // Levels outside 0 to 2 use the last entry, so both -1 and 7 print as DEBUG.
  const int index = level >= 0 && level <= 2 ? level : 3;
  const char* reset = colour ? "\033[0m" : "";
  std::string line;
  line.append(time_text).append(" [");
  if (colour) line.append(kColours[index]);
  line.append(kNames[index]).append(reset).append("] (");
  line.append(tag ? tag : "").append(") ");
  line.append(message ? message : "").append(reset);
  return line;
}

}  // namespace logger_detail

void console_print(int level, const char* tag, const char* message) {
  static std::mutex* console_mutex = new std::mutex;  // outlives static destructors
  std::time_t now = std::time(nullptr);
  std::tm local{};
  // Fills a local struct, so threads printing at once don't share localtime's static buffer.
  localtime_r(&now, &local);
  char time_text[32];
  std::strftime(time_text, sizeof time_text, "%Y/%m/%d %H:%M:%S", &local);
  // Colour codes go only to a terminal, keeping redirected output plain.
  const bool colour = isatty(STDOUT_FILENO) == 1;
  std::string line = logger_detail::console_line(level, tag, message, colour, time_text);
  // The line is built before locking; the lock spans text, newline and flush, so lines from
  // concurrent console_print calls can't mix.
  std::lock_guard lock(*console_mutex);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void console_debug(const std::string& tag, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::unique_ptr<char[]> message = format_message(fmt, args);
  va_end(args);
  console_print(kLogDebug, tag.c_str(), message ? message.get() : kFormatFailed);
}
