// A model tensor's buffer seen as an image: NHWC dimensions as height (1) and
// width (2), under a pixel-format code fixed at construction.
#pragma once

#include <cstdint>

#include "ai/runtime/types.h"
#include "image/image.h"

namespace image {

// Keeps a reference to the tensor, valid only while its interpreter lives.
class Tensor : public Image {
 public:
  Tensor(const ai::runtime::Tensor& tensor, uint32_t format) : tensor_(tensor), format_(format) {}
  uint8_t* data() const override { return static_cast<uint8_t*>(tensor_.data); }
  int64_t stride() const override { return static_cast<int64_t>(width()) * BytesPerPixel(format_); }
  uint32_t format() const override { return format_; }
  uint32_t width() const override { return Dim(2); }
  uint32_t height() const override { return Dim(1); }

 private:
  uint32_t Dim(int i) const {
    return tensor_.dims.size > i && tensor_.dims.data[i] > 0 ? static_cast<uint32_t>(tensor_.dims.data[i]) : 0;
  }
  const ai::runtime::Tensor& tensor_;
  uint32_t format_;
};

}  // namespace image
