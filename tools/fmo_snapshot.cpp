// Writes the newest frame that TessikStudio published to the virtual camera as
// a PNG, so that a person can look at what other programs receive.
//
//   fmo_snapshot [output.png] [mapping name]
#include <cstdio>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "pipeline/vcam/client.h"

// Fetches one frame through a vcam client, wraps its pixels in a cv::Mat without copying, converts
// them to the BGR order imwrite expects and saves the result. A failed fetch and a successful one
// that yields no frame get separate messages, but both exit with 1, as do an unsupported format
// and a failed write; 2 is kept for usage.
int main(int argc, char** argv) {
  const std::string out = argc > 1 ? argv[1] : "fmo_snapshot.png";
  const std::string name = argc > 2 ? argv[2] : vcam::kFrameMappingName;
  if (argc > 3 || (argc > 1 && (out == "-h" || out == "--help"))) {
    std::fprintf(stderr, "usage: fmo_snapshot [output.png] [mapping name]\n");
    return 2;
  }
  auto result = vcam::CreateClient(name)->GetFrame();
  if (!result.ok()) {
    std::fprintf(stderr, "fmo_snapshot: %s (is TessikStudio running?)\n", result.error.c_str());
    return 1;
  }
  const auto& frame = result.value;
  if (frame == nullptr) {
    std::fprintf(stderr, "fmo_snapshot: no complete frame in the shared memory yet\n");
    return 1;
  }
  cv::Mat bgr;
  auto* pixels = const_cast<uint8_t*>(frame->pixels.data());
  if (frame->format == vcam::kFormatNV12) {
    // NV12 is a full-height luma plane followed by a half-height plane of interleaved chroma, so a
    // 720-row frame becomes one single-channel Mat of 720 * 3 / 2 = 1080 rows.
    cv::Mat nv12(frame->height * 3 / 2, frame->width, CV_8UC1, pixels);
    cv::cvtColor(nv12, bgr, cv::COLOR_YUV2BGR_NV12);
  } else if (frame->format == 0x01010318) {  // RGB
    cv::cvtColor(cv::Mat(frame->height, frame->width, CV_8UC3, pixels), bgr, cv::COLOR_RGB2BGR);
  } else {
    std::fprintf(stderr, "fmo_snapshot: frame format 0x%08X is not shown\n", frame->format);
    return 1;
  }
  if (!cv::imwrite(out, bgr)) {
    std::fprintf(stderr, "fmo_snapshot: cannot write %s\n", out.c_str());
    return 1;
  }
  std::printf("frame %d, %dx%d -> %s\n", frame->number, frame->width, frame->height, out.c_str());
  return 0;
}
