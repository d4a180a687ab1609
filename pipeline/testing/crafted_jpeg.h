// Test pictures made to cost a decoder more than their size says.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

namespace pipeline::testing {

// A 64 x 64 progressive JPEG of noise whose last scan comes `extra` more
// times, each copy behind `junk` (bytes no decoder takes for a marker, which
// the decoders skip): every copy is one more pass over the whole picture.
inline std::vector<uint8_t> ProgressiveJpeg(int extra, const std::string& junk = "") {
  cv::Mat picture(64, 64, CV_8UC3);
  cv::randu(picture, 0, 255);
  std::vector<uint8_t> jpeg;
  if (!cv::imencode(".jpg", picture, jpeg, {cv::IMWRITE_JPEG_PROGRESSIVE, 1}) || jpeg.size() < 4) return {};
  size_t last_scan = 0;
  for (size_t i = 0; i + 1 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) last_scan = i;
  const auto scan = jpeg.begin() + static_cast<std::ptrdiff_t>(last_scan);
  const auto end = jpeg.end() - 2;  // the end-of-image marker
  std::vector<uint8_t> out(jpeg.begin(), end);
  for (int i = 0; i < extra; ++i) {
    out.insert(out.end(), junk.begin(), junk.end());
    out.insert(out.end(), scan, end);
  }
  out.insert(out.end(), {0xFF, 0xD9});
  return out;
}

}  // namespace pipeline::testing
