// What the road programs (tessik_road, tessik_owner_road) share: their command
// line and running until Ctrl-C, SIGTERM or a given time.
#pragma once

#include <signal.h>

#include <optional>

namespace pipeline {

// "[--seconds N]": the time to run, 0 for until a signal; nothing (after the
// usage line on standard error) for anything else.
std::optional<double> ParseRoadSeconds(const char* program, int argc, char** argv);

class StopSignals {
 public:
  // Blocks SIGINT and SIGTERM; made before any thread starts, so every thread
  // inherits the mask and none is interrupted.
  StopSignals();
  // Until one of them arrives or `seconds` (0: no limit) have passed; returns
  // the seconds run.
  double Wait(const char* program, double seconds);

 private:
  sigset_t signals_;
};

}  // namespace pipeline
