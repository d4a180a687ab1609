// tessik_road: runs the main road of a frame (camera -> GPU -> NV12 in the
// shared frame memory) until Ctrl-C, SIGTERM or --seconds N. The latency line
// appears every 150 frames.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "pipeline/main_road.h"

int main(int argc, char** argv) {
  double seconds = 0;  // 0: until a signal
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      seconds = std::atof(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: tessik_road [--seconds N]\n");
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

  auto road = pipeline::MainRoad::Open(pipeline::RoadOptions{});
  if (!road.ok()) {
    std::fprintf(stderr, "tessik_road: %s\n", std::string(road.status().message()).c_str());
    return 1;
  }
  std::fprintf(stderr, "tessik_road: %s at 1920x1080 -> shared frame memory \"%s\"\n",
               (*road)->camera_name().c_str(), vcam::kFrameMappingName);

  const auto begin = std::chrono::steady_clock::now();
  for (;;) {
    timespec tick{0, 200 * 1000 * 1000};
    const int sig = sigtimedwait(&stop_signals, nullptr, &tick);
    if (sig == SIGINT || sig == SIGTERM) {
      std::fprintf(stderr, "tessik_road: %s, stopping\n", sig == SIGINT ? "SIGINT" : "SIGTERM");
      break;
    }
    const std::chrono::duration<double> ran = std::chrono::steady_clock::now() - begin;
    if (seconds > 0 && ran.count() >= seconds) break;
  }
  const std::chrono::duration<double> ran = std::chrono::steady_clock::now() - begin;
  const uint64_t in = (*road)->frames_in(), out = (*road)->frames_out();
  road->reset();
  std::fprintf(stderr, "tessik_road: %llu frames in, %llu published in %.1f s (%.1f fps)\n",
               static_cast<unsigned long long>(in), static_cast<unsigned long long>(out),
               ran.count(), ran.count() > 0 ? out / ran.count() : 0.0);
  return 0;
}
