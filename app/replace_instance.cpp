/*
 * Turns a pid given as text into a held process descriptor, checks through /proc that it belongs
 * to this user and runs this executable, and then ends it in two stages. Parsing comes first and
 * refuses bad text before any system call on the target. From the open on, waits and signals go
 * through the pidfd, while the /proc reads still go by number. That is why the descriptor is
 * polled once more between those reads and the verdict on them.
 */
#include "app/replace_instance.h"

#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <optional>

#include "platform/log/logger.h"
#include "platform/base/unique_fd.h"

namespace {

constexpr const char* kTag = "main";

std::optional<pid_t> parsePid(const std::string& text) {
  // Ten digits at most: more can only be cut into some other number.
  if (text.empty() || text.size() > 10) return std::nullopt;
  long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // Ten digits reach at most 9999999999, which a long long holds, so the range check can wait
    // until after the loop.
    value = value * 10 + (c - '0');
  }
  if (value <= 1 || value > INT_MAX || value == getpid()) return std::nullopt;
  return static_cast<pid_t>(value);
}

std::string exeOf(const std::string& procDir) {
  char buffer[PATH_MAX];
  // readlink adds no terminating zero, so the string is built from the returned length. A failed
  // read gives an empty string.
  const ssize_t n = readlink((procDir + "/exe").c_str(), buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

// True when the process behind the pidfd has ended, or has ended within `wait`.
bool waitExit(int pidfd, std::chrono::milliseconds wait) {
  pollfd entry{pidfd, POLLIN, 0};
  for (;;) {
    // A pidfd turns readable once its process has ended, even if its parent has not reaped it yet.
    // A wait of 0 just asks for the current state.
    const int ready = poll(&entry, 1, static_cast<int>(wait.count()));
    if (ready < 0 && errno == EINTR) continue;
    return ready > 0;
  }
}

bool sendSignal(int pidfd, int signal) {
  return syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0) == 0;
}

using Fd = platform::base::UniqueFd;

}  // namespace

const char* replaceOutcomeName(ReplaceOutcome outcome) {
  switch (outcome) {
    case ReplaceOutcome::kNotAPid: return "not a pid";
    case ReplaceOutcome::kNoSuchProcess: return "no such process";
    case ReplaceOutcome::kNotOurs: return "not our program";
    case ReplaceOutcome::kEnded: return "ended";
    case ReplaceOutcome::kKilled: return "killed";
    case ReplaceOutcome::kFailed: return "failed";
  }
  return "?";
}

ReplaceOutcome replaceInstance(const std::string& pidText, const ReplaceTimes& times) {
  const std::optional<pid_t> pid = parsePid(pidText);
  if (!pid) {
    log_warn(kTag, "--force-replace: \"%s\" is not another process's id; nothing is ended", pidText.c_str());
    return ReplaceOutcome::kNotAPid;
  }
  Fd pidfd(static_cast<int>(syscall(SYS_pidfd_open, *pid, 0)));
  if (pidfd.get() < 0) {
    log_info(kTag, "--force-replace: no process %d", *pid);
    return ReplaceOutcome::kNoSuchProcess;
  }
  const std::string procDir = "/proc/" + std::to_string(*pid);
  struct stat info {};
  const bool statOk = stat(procDir.c_str(), &info) == 0;
  const std::string theirs = exeOf(procDir);
  const std::string ours = exeOf("/proc/self");
  // The pidfd holds the process we checked unless it ended before the checks
  // (then its pid may name another one, which those checks looked at).
  if (waitExit(pidfd.get(), std::chrono::milliseconds(0))) {
    log_info(kTag, "--force-replace: process %d has ended", *pid);
    return ReplaceOutcome::kNoSuchProcess;
  }
  // Without the empty check, two unreadable exe links would compare equal and pass as the same
  // program.
  if (!statOk || info.st_uid != getuid() || theirs.empty() || theirs != ours) {
    log_warn(kTag, "--force-replace: process %d is not this program of this user; left alone", *pid);
    return ReplaceOutcome::kNotOurs;
  }
  log_info(kTag, "--force-replace: asking process %d to end", *pid);
  if (!sendSignal(pidfd.get(), SIGTERM)) {
    // The process may end by itself between the check above and the signal; that still counts as
    // ended.
    if (waitExit(pidfd.get(), std::chrono::milliseconds(0))) return ReplaceOutcome::kEnded;
    log_error(kTag, "--force-replace: cannot signal process %d: %s", *pid, std::strerror(errno));
    return ReplaceOutcome::kFailed;
  }
  if (waitExit(pidfd.get(), times.grace)) return ReplaceOutcome::kEnded;
  log_warn(kTag, "--force-replace: process %d did not end in time; killing it", *pid);
  // The result is not looked at, since the wait below decides the outcome.
  sendSignal(pidfd.get(), SIGKILL);
  if (waitExit(pidfd.get(), times.afterKill)) return ReplaceOutcome::kKilled;
  log_error(kTag, "--force-replace: process %d outlived SIGKILL", *pid);
  return ReplaceOutcome::kFailed;
}
