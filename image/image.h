// Host images: the owning holders over the plain interface and views
// (image/plain/image.h), which differ only in who owns the pixels, and the
// OpenCV bridge. Images travel as std::shared_ptr<image::Image>.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "image/plain/image.h"

namespace image {

// Owns a zero-filled buffer of stride x height bytes (stride 0 = default stride).
// Asking an empty one for its pixels throws std::out_of_range.
class Heap : public Image, private std::vector<uint8_t> {
 public:
  Heap(uint32_t format, uint32_t width, uint32_t height, int64_t stride);
  using Image::size;
  uint8_t* data() const override;
  int64_t stride() const override { return stride_; }
  uint32_t format() const override { return format_; }
  uint32_t width() const override { return width_; }
  uint32_t height() const override { return height_; }

 private:
  uint32_t format_;
  uint32_t width_;
  uint32_t height_;
  int64_t stride_;
};

// A view over a block decoded by stb_image, which it frees. Made by Load only.
class STBImage : public Unsafe {
 public:
  STBImage(uint8_t* stb_pixels, uint32_t format, uint32_t width, uint32_t height,
           int64_t stride)
      : Unsafe(stb_pixels, format, width, height, stride) {}
  ~STBImage() override;
  STBImage(const STBImage&) = delete;
  STBImage& operator=(const STBImage&) = delete;

  // Three 8-bit channels (PixelFormat_RGB) whatever the file holds; empty on failure.
  static std::shared_ptr<STBImage> Load(const std::string& path);
};

// Shares an OpenCV matrix. The stride is cv::Mat::step1(0) (bytes for the 8-bit
// matrices the program wraps).
class CVImage : public Image {
 public:
  // Shares the matrix; the code is not checked against the matrix type.
  CVImage(cv::Mat mat, uint32_t format);
  // A header over other's pixels: copies nothing and does not keep other alive.
  explicit CVImage(const Image& other);
  // A converting copy between 8-bit interleaved codes of 3 or 4 bytes per pixel.
  CVImage(const Image& source, uint32_t target_format);

  uint8_t* data() const override { return mat_.data; }
  int64_t stride() const override { return static_cast<int64_t>(mat_.step1(0)); }
  uint32_t format() const override { return format_; }
  uint32_t width() const override { return static_cast<uint32_t>(mat_.cols); }
  uint32_t height() const override { return static_cast<uint32_t>(mat_.rows); }
  const cv::Mat& mat() const { return mat_; }

 private:
  cv::Mat mat_;
  uint32_t format_;
};

std::shared_ptr<CVImage> MakeCVImage(cv::Mat mat, uint32_t format);

// The cv::Mat type that shows pixels of this code (CV_8UC1..4, CV_32FC1..4).
int MatTypeOf(uint32_t format);

// A matrix header over the image's pixels; the caller keeps the image alive.
cv::Mat ToMat(const std::shared_ptr<Image>& image);

}  // namespace image
