// Test tool: publishes numbered NV12 frames into "TessikFMO" through the
// program's own writer, then keeps the mapping open without publishing.
//   vcam_frame_writer <width> <height> <publish_ms> <linger_ms>
// Prints "ready" once the first frame is out and "stopped" when it stops
// publishing.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "components/TessikCamera/hosts/test_pattern.h"
#include "pipeline/vcam/frame_mapping.h"
#include "pipeline/vcam/server.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s width height publish_ms linger_ms\n", argv[0]);
    return 2;
  }
  const int32_t width = std::atoi(argv[1]), height = std::atoi(argv[2]);
  const auto publish = std::chrono::milliseconds(std::atoi(argv[3]));
  const auto linger = std::chrono::milliseconds(std::atoi(argv[4]));
  dshow::Server server;
  if (!server.has_view()) {
    std::fprintf(stderr, "frame writer: %s\n", server.error().c_str());
    return 1;
  }
  const auto start = std::chrono::steady_clock::now();
  auto next = start;
  for (int32_t number = 1; std::chrono::steady_clock::now() - start < publish; ++number) {
    vcam::BufferView buffer = server.GetBuffer(vcam::kFormatNV12, width, height);
    if (!buffer) {
      std::fprintf(stderr, "frame writer: no buffer for %dx%d\n", width, height);
      return 1;
    }
    WritePattern(buffer.data, width, height, number);
    server.Commit();
    if (number == 1) {
      std::printf("ready\n");
      std::fflush(stdout);
    }
    next += std::chrono::milliseconds(10);
    std::this_thread::sleep_until(next);
  }
  std::printf("stopped\n");
  std::fflush(stdout);
  std::this_thread::sleep_for(linger);
  return 0;
}
