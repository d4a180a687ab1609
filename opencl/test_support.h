// Test helpers shared by every opencl/*_test.cpp: one Context per test binary
// (building the program once), a lookup allocator over a basic one, a queue, and
// CPU-side helpers to fill and read small images.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "image/image.h"
#include "opencl/allocator.h"
#include "opencl/context.h"
#include "opencl/image.h"
#include "opencl/queue.h"
#include "opencl/testing/poison.h"
#include "opencl/transfer.h"
#include "platform/testing/test_home.h"

namespace opencl::testing {

inline std::shared_ptr<Context> SharedContext() {
  static TempHome home;  // the device choice reads the per-user store; removed at exit
  (void)home;
  static std::shared_ptr<Context> context = std::make_shared<Context>();
  return context;
}

class ClTest : public ::testing::Test {
 protected:
  ClTest()
      : context_(SharedContext()),
        basic_(std::make_shared<BasicAllocator>(context_)),
        allocator_(std::make_shared<LookupAllocator>(basic_)),
        poisoning_(std::make_shared<PoisoningAllocator>(*context_, allocator_)),
        queue_(context_, poisoning_) {}

  // A host image of the given layout filled from bytes (row by row, width*bpp each).
  static std::shared_ptr<image::Heap> HostImage(uint32_t format, uint32_t width, uint32_t height,
                                                const std::vector<uint8_t>& pixels,
                                                int64_t stride = 0) {
    auto img = std::make_shared<image::Heap>(format, width, height, stride);
    const size_t row = static_cast<size_t>(width) * image::BytesPerGroup(format);
    for (uint32_t y = 0; y < height && (y + 1) * row <= pixels.size(); ++y) {
      std::copy_n(pixels.begin() + y * row, row, img->data() + y * img->stride());
    }
    return img;
  }

  std::shared_ptr<Image> DeviceImage(uint32_t format, uint32_t width, uint32_t height,
                                     const std::vector<uint8_t>& pixels) {
    return Upload(queue_, HostImage(format, width, height, pixels));
  }

  // The packed pixels (width*bpp bytes per row) of a device image.
  std::vector<uint8_t> Pixels(const std::shared_ptr<Image>& device, uint32_t row_bytes = 0) {
    queue_.Finish();
    auto host = Download(queue_, device);
    if (row_bytes == 0) row_bytes = device->width() * image::BytesPerGroup(device->format());
    std::vector<uint8_t> out;
    for (uint32_t y = 0; y < host->height(); ++y) {
      const uint8_t* r = host->data() + y * host->stride();
      out.insert(out.end(), r, r + row_bytes);
    }
    return out;
  }

  // Runs `make` (launches on queue_, returns the result on the host) once in
  // each launch shape and expects equal results; returns the per-pixel one.
  // Blocks taken from the allocator meanwhile are poisoned (PoisonScope).
  template <typename F>
  auto BothShapes(F make) {
    PoisonScope poison;
    const LaunchShape before = queue_.shape();
    queue_.set_shape(LaunchShape::kPixels);
    const auto pixels = make();
    queue_.set_shape(LaunchShape::kRows);
    const auto rows = make();
    queue_.set_shape(before);
    EXPECT_TRUE(pixels == rows) << "row shape differs from pixel shape";
    return pixels;
  }

  std::shared_ptr<Context> context_;
  std::shared_ptr<BasicAllocator> basic_;
  std::shared_ptr<LookupAllocator> allocator_;
  std::shared_ptr<PoisoningAllocator> poisoning_;
  Queue queue_;
};

}  // namespace opencl::testing
