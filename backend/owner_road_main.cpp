// tessik_owner_road: runs the pipeline owner's chain (camera -> auto-framing ->
// blur -> colour correction -> grading -> overlay -> animation -> virtual
// camera -> shared frame memory) under a backend loop, until Ctrl-C, SIGTERM or
// --seconds N. The frame rates in and out are printed once a second once the
// camera streams; the latency line appears every 150 frames.
#include <cstdio>
#include <string>

#include "backend/owner_road.h"
#include "bus/event.h"
#include "pipeline/road_runner.h"
#include "pipeline/vcam/frame_mapping.h"

int main(int argc, char** argv) {
  const std::optional<double> seconds = pipeline::ParseRoadSeconds("tessik_owner_road", argc, argv);
  if (!seconds) return 2;
  pipeline::StopSignals stop;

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

  const double ran = stop.Wait("tessik_owner_road", *seconds);
  const uint64_t in = (*road)->frames_in();
  road->reset();
  std::fprintf(stderr, "tessik_owner_road: %llu camera frames in %.1f s\n", static_cast<unsigned long long>(in), ran);
  return 0;
}
