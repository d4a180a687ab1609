// Host images: one abstract interface (pixel pointer, row stride in bytes,
// pixel-format code, width, height) and holders that differ only in who owns
// the pixels. Images travel as std::shared_ptr<image::Image>.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "image/pixel_format.h"

namespace image {

class Image {
 public:
  virtual ~Image() = default;
  // First byte of the first row; writable through any holder.
  virtual uint8_t* data() const = 0;
  virtual int64_t stride() const = 0;
  virtual uint32_t format() const = 0;
  virtual uint32_t width() const = 0;
  virtual uint32_t height() const = 0;

  // stride x height: the stride counts, not width x bytes per pixel.
  int64_t size() const { return stride() * static_cast<int64_t>(height()); }
  std::pair<uint32_t, uint32_t> dims() const { return {width(), height()}; }
  uint32_t area() const { return width() * height(); }
};

// A view over memory somebody else keeps; the memory must outlive the view.
// A stride of 0 stays 0.
class Unsafe : public Image {
 public:
  Unsafe(uint8_t* data, uint32_t format, uint32_t width, uint32_t height, int64_t stride)
      : data_(data), format_(format), width_(width), height_(height), stride_(stride) {}
  uint8_t* data() const override { return data_; }
  int64_t stride() const override { return stride_; }
  uint32_t format() const override { return format_; }
  uint32_t width() const override { return width_; }
  uint32_t height() const override { return height_; }

 private:
  uint8_t* data_;
  uint32_t format_;
  uint32_t width_;
  uint32_t height_;
  int64_t stride_;
};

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

// A picture made of planes, each found by its pixel-format code.
template <typename Plane>
class ImagePlanar {
 public:
  virtual ~ImagePlanar() = default;
  virtual uint32_t width() const = 0;
  virtual uint32_t height() const = 0;
  // Empty when there is no plane of that code.
  virtual std::shared_ptr<Plane> plane(uint32_t format) const = 0;
};

// Splits one NV12 buffer (at least width*height + width*(height/2) bytes, kept by
// the caller) into a PixelFormat_Y plane and a PixelFormat_UV plane.
class NV12 : public ImagePlanar<Image> {
 public:
  NV12(uint8_t* data, uint32_t width, uint32_t height);
  uint32_t width() const override { return y_->width(); }
  uint32_t height() const override { return y_->height(); }
  std::shared_ptr<Image> plane(uint32_t format) const override;

 private:
  std::shared_ptr<Unsafe> y_;
  std::shared_ptr<Unsafe> uv_;
};

}  // namespace image
