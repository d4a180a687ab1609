// One camera frame on its way through the frame pipeline: the current GPU image,
// the tick at which it entered the pipeline and one stamp per stage that handled
// it. Handled by one thread at a time; hand-over through the node queues orders
// the accesses. Ticks are 100 ns units of the wall clock since 1970.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace opencl {
class Image;
}

namespace pipeline {

struct Stamp {
  int64_t tick;
  // A view of a string literal: stage labels have static lifetime.
  std::string_view label;
};

struct Packet {
  int64_t start = 0;
  std::vector<Stamp> stamps;
  std::shared_ptr<opencl::Image> image;

  // Wall clock now, in 100 ns ticks since 1970-01-01 UTC: vcam::now_ticks().
  static int64_t now_ticks();
  static std::shared_ptr<Packet> create(std::shared_ptr<opencl::Image> image);

  // Appends (now, label) and makes image the packet's image.
  void stamp(std::string_view label, std::shared_ptr<opencl::Image> image);
  // " label:Nµs" per stamp, each measured from the previous stamp (or the start).
  std::string latency_text() const;
  // DEBUG "frame latency:%s" on the tag "pipeline".
  void report_latency() const;
};

}  // namespace pipeline
