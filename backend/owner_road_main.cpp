// tessik_owner_road: runs the pipeline owner's chain (camera -> auto-framing ->
// blur -> colour correction -> grading -> overlay -> animation -> virtual
// camera -> shared frame memory) under a backend loop, until Ctrl-C, SIGTERM or
// --seconds N. The frame rates in and out are printed once a second once the
// camera streams; the latency line appears every 150 frames.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "backend/owner_road.h"
#include "bus/event.h"
#include "pipeline/vcam/frame_mapping.h"

int main(int argc, char** argv) {
  double seconds = 0;  // 0: until a signal
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: tessik_owner_road [--seconds N]\n");
      return 2;
    }
  }

  // Taken by sigtimedwait below; blocked before any thread starts, so every
  // thread inherits the mask and none is interrupted.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  // The endpoint gets its queue only while the hub has not started.
  auto endpoint = Event::Endpoint::create("backend");
  backend::OwnerRoadOptions options;
  options.print_rates = true;
  auto road = backend::OwnerRoad::Open(endpoint, options);
  if (!road.ok()) {
    std::fprintf(stderr, "tessik_owner_road: %s\n", std::string(road.status().message()).c_str());
    return 1;
  }
  std::fprintf(stderr, "tessik_owner_road: %s at %dx%d -> the pipeline owner's chain -> \"%s\"\n",
               (*road)->camera_name().c_str(), options.width, options.height, vcam::kFrameMappingName);

  const auto begin = std::chrono::steady_clock::now();
  for (;;) {
    timespec tick{0, 200 * 1000 * 1000};
    const int sig = sigtimedwait(&stop_signals, nullptr, &tick);
    if (sig == SIGINT || sig == SIGTERM) {
      std::fprintf(stderr, "tessik_owner_road: %s, stopping\n", sig == SIGINT ? "SIGINT" : "SIGTERM");
      break;
    }
    const std::chrono::duration<double> ran = std::chrono::steady_clock::now() - begin;
    if (seconds > 0 && ran.count() >= seconds) break;
  }
  const std::chrono::duration<double> ran = std::chrono::steady_clock::now() - begin;
  const uint64_t in = (*road)->frames_in();
  road->reset();
  std::fprintf(stderr, "tessik_owner_road: %llu camera frames in %.1f s\n", static_cast<unsigned long long>(in),
               ran.count());
  return 0;
}
