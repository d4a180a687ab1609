// Test helpers for the effect kernels: random and strided cv::Mat pictures,
// their device copies and the way back, on the shared test queue.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "image/image.h"
#include "image/pixel_format.h"
#include "opencl/image.h"
#include "opencl/queue.h"
#include "opencl/testing/poison.h"
#include "opencl/transfer.h"

namespace opencl::testing {

inline uint32_t FormatOfChannels(int channels) {
  switch (channels) {
    case 1:
      return PixelFormat_Mono;
    case 3:
      return PixelFormat_RGB;
    default:
      return PixelFormat_RGBA;
  }
}

// A width x height picture of random bytes in lo ... hi; with pad > 0 its rows
// lie width * channels + pad bytes apart (a view into a wider matrix).
inline cv::Mat RandomMat(int width, int height, int channels, uint32_t seed, int pad = 0, int lo = 0,
                         int hi = 255) {
  std::mt19937 gen(seed);
  std::uniform_int_distribution<int> dist(lo, hi);
  cv::Mat wide(height, width * channels + pad, CV_8UC1);
  for (int y = 0; y < wide.rows; ++y)
    for (int x = 0; x < wide.cols; ++x) wide.at<uint8_t>(y, x) = static_cast<uint8_t>(dist(gen));
  return wide.colRange(0, width * channels).reshape(channels);  // shares and keeps wide's pixels
}

// A smooth picture (gradients and a few soft shapes), where sharpening acts as
// it does on camera frames.
inline cv::Mat SmoothMat(int width, int height, uint32_t seed) {
  cv::Mat m(height, width, CV_8UC3);
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> f(0.02f, 0.3f);
  const float fx = f(gen), fy = f(gen), fz = f(gen);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      auto* p = m.ptr<uint8_t>(y) + 3 * x;
      p[0] = static_cast<uint8_t>(127.5f + 127.0f * std::sin(fx * x + fy * y));
      p[1] = static_cast<uint8_t>(x * 255 / std::max(width - 1, 1));
      // Below zero the shade wraps round to the top of the byte's range.
      p[2] = static_cast<uint8_t>(static_cast<int>(((x / 4 + y / 4) % 2) ? 200 : 40 + 100.0f * std::cos(fz * y)));
    }
  return m;
}

inline std::shared_ptr<Image> ToDevice(Queue& queue, const cv::Mat& mat, uint32_t format = 0) {
  if (format == 0) format = FormatOfChannels(mat.channels());
  return Upload(queue, image::CVImage(mat, format));
}

// The device image's pixels (width x height, its channel count) after the queue
// has finished.
inline cv::Mat ToHost(Queue& queue, const std::shared_ptr<Image>& device) {
  queue.Finish();
  auto host = Download(queue, device);
  const int channels = static_cast<int>(image::BytesPerPixel(device->format()));
  cv::Mat view(static_cast<int>(host->height()), static_cast<int>(host->width()), CV_8UC(channels),
               host->data(), static_cast<size_t>(host->stride()));
  return view.clone();
}

// Largest difference of any byte; -1 when the sizes or types differ.
inline int MaxDiff(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size() || a.type() != b.type()) return -1;
  return static_cast<int>(cv::norm(a, b, cv::NORM_INF));
}

// First differing pixel as text, for failure messages.
inline std::string FirstDiff(const cv::Mat& a, const cv::Mat& b, int tolerance = 0) {
  if (a.size() != b.size() || a.type() != b.type()) return "size or type differs";
  for (int y = 0; y < a.rows; ++y)
    for (int x = 0; x < a.cols * a.channels(); ++x) {
      const int va = a.ptr<uint8_t>(y)[x], vb = b.ptr<uint8_t>(y)[x];
      if (std::abs(va - vb) > tolerance)
        return "at (" + std::to_string(x / a.channels()) + ", " + std::to_string(y) + ") channel " +
               std::to_string(x % a.channels()) + ": " + std::to_string(va) + " vs " + std::to_string(vb);
    }
  return "equal";
}

// Runs `make` (launches on `queue`, returns the result as a cv::Mat) once in
// each launch shape and expects the two results to be byte for byte the same;
// returns the result of the per-pixel shape. The queue's shape is restored.
template <typename F>
cv::Mat InBothShapes(Queue& queue, F make) {
  PoisonScope poison;  // blocks the runs take are poisoned first (with the fixture's allocator)
  const LaunchShape before = queue.shape();
  queue.set_shape(LaunchShape::kPixels);
  const cv::Mat pixels = make();
  queue.set_shape(LaunchShape::kRows);
  const cv::Mat rows = make();
  queue.set_shape(before);
  EXPECT_EQ(MaxDiff(pixels, rows), 0) << "row shape differs from pixel shape " << FirstDiff(rows, pixels);
  return pixels;
}

}  // namespace opencl::testing
