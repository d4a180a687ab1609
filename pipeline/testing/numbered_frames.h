// Test support: a reader of the shared frame memory, for a reader process
// (pipeline/vcam/testing/reader_process.h), that follows the frame numbers the
// synthetic camera draws into its pictures.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "pipeline/vcam/client.h"
#include "pipeline/vcam/testing/reader_process.h"
#include "platform/capture/synthetic/frame_number.h"

namespace pipeline::testing {

// What the reader saw, sent back through the reader process's pipe.
struct NumberedFrames {
  vcam::testing::ReadSpan span;
  int measured = 0;     // frames whose drawn number could be read
  int undecodable = 0;  // NV12 frames of the size without a readable drawn number
  int backwards = 0;    // drawn numbers lower than the one before
  int repeated = 0;     // drawn numbers equal to the one before: a camera frame delivered twice
  // The most a drawn number ran ahead of 30 a second since before the road
  // opened; the camera, paced and never bursting, keeps it at 1 or less.
  double most_ahead = -1e9;
  int not_nv12 = 0;  // frames of another format or size
};

// Reads `frames` frames of the memory `name` (giving up after two minutes
// without one), however long a loaded machine needs for them, each expected
// as NV12 of width x height; `opened_after` is taken before the road opens.
inline NumberedFrames ReadNumberedFrames(const std::string& name, int width, int height, int frames,
                                         std::chrono::steady_clock::time_point opened_after) {
  NumberedFrames r;
  std::optional<uint32_t> last_drawn;
  int seen = 0;
  r.span = vcam::testing::ReadNewFrames(
      name, std::chrono::seconds(120), std::nullopt, [&](const vcam::Frame& f) {
        ++seen;
        if (f.format != vcam::kFormatNV12 || f.width != width || f.height != height) {
          ++r.not_nv12;
          return seen < frames;
        }
        const auto drawn = platform::capture::synthetic::DecodeFrameNumberFromLuma(
            f.pixels.data(), f.width, f.height, f.width);
        if (!drawn) {
          ++r.undecodable;
          return seen < frames;
        }
        ++r.measured;
        if (last_drawn && *drawn < *last_drawn) ++r.backwards;
        if (last_drawn && *drawn == *last_drawn) ++r.repeated;
        const double since =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - opened_after).count();
        r.most_ahead = std::max(r.most_ahead, *drawn - 30 * since);
        last_drawn = drawn;
        return seen < frames;
      });
  return r;
}

}  // namespace pipeline::testing
