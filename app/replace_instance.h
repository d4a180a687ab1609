// Ends the instance that a "--force-replace <pid>" start replaces. Only a
// process that is plainly the running program is touched: a bounded pid above
// 1 that is not ours, run by our user from our own executable. It is held by
// a pidfd from the first check on, so a pid reused meanwhile is never hit. It
// is asked to end (SIGTERM, which the program takes like Ctrl-C and so ends in
// order); only when it has not ended within `grace` is it killed.
#pragma once

#include <chrono>
#include <string>

enum class ReplaceOutcome {
  kNotAPid,       // empty, non-digit, too long, 0 or 1, or our own pid: nothing done
  kNoSuchProcess, // nothing runs under that pid (or it ended before the checks)
  kNotOurs,       // another program or another user: left alone
  kEnded,         // it ended after SIGTERM
  kKilled,        // it ended only after SIGKILL
  kFailed,        // it could not be signalled, or outlived SIGKILL's wait
};

const char* replaceOutcomeName(ReplaceOutcome outcome);

struct ReplaceTimes {
  std::chrono::milliseconds grace{10000};
  std::chrono::milliseconds afterKill{3000};
};

// Logs what it does and why it leaves a process alone.
ReplaceOutcome replaceInstance(const std::string& pidText, const ReplaceTimes& times = {});
