// tessik_road: runs the main road of a frame (camera -> GPU -> NV12 in the
// shared frame memory) until Ctrl-C, SIGTERM or --seconds N. The latency line
// appears every 150 frames.
#include <cstdio>
#include <string>

#include "pipeline/main_road.h"
#include "pipeline/road_runner.h"

int main(int argc, char** argv) {
  const std::optional<double> seconds = pipeline::ParseRoadSeconds("tessik_road", argc, argv);
  if (!seconds) return 2;
  pipeline::StopSignals stop;

  auto road = pipeline::MainRoad::Open(pipeline::RoadOptions{});
  if (!road.ok()) {
    std::fprintf(stderr, "tessik_road: %s\n", std::string(road.status().message()).c_str());
    return 1;
  }
  std::fprintf(stderr, "tessik_road: %s at 1920x1080 -> shared frame memory \"%s\"\n",
               (*road)->camera_name().c_str(), vcam::kFrameMappingName);

  const double ran = stop.Wait("tessik_road", *seconds);
  const uint64_t in = (*road)->frames_in(), out = (*road)->frames_out();
  road->reset();
  std::fprintf(stderr, "tessik_road: %llu frames in, %llu published in %.1f s (%.1f fps)\n",
               static_cast<unsigned long long>(in), static_cast<unsigned long long>(out), ran,
               ran > 0 ? out / ran : 0.0);
  return 0;
}
