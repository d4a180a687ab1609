/*
 * Parses the run time, then waits in one loop for a stop signal or the time limit, with no signal
 * handler: the constructor blocks the signals and Wait() collects them.
 */
#include "pipeline/road_runner.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace pipeline {

std::optional<double> ParseRoadSeconds(const char* program, int argc, char** argv) {
  double seconds = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: %s [--seconds N]\n", program);
      return std::nullopt;
    }
  }
  return seconds;
}

StopSignals::StopSignals() {
  sigemptyset(&signals_);
  sigaddset(&signals_, SIGINT);
  sigaddset(&signals_, SIGTERM);
  // Blocked signals stay pending until sigtimedwait takes them; unblocked, their default action
  // would end the process before Wait() could return.
  pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
}

double StopSignals::Wait(const char* program, double seconds) {
  const auto begin = std::chrono::steady_clock::now();
  const auto ran = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count(); };
  for (;;) {
    // The wait is cut into 200 ms slices so the limit gets checked: with 0.5 seconds, the loop
    // ends at about 0.6.
    timespec tick{0, 200 * 1000 * 1000};
    const int sig = sigtimedwait(&signals_, nullptr, &tick);
    if (sig == SIGINT || sig == SIGTERM) {
      std::fprintf(stderr, "%s: %s, stopping\n", program, sig == SIGINT ? "SIGINT" : "SIGTERM");
      break;
    }
    if (seconds > 0 && ran() >= seconds) break;
  }
  return ran();
}

}  // namespace pipeline
