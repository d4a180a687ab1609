// Planes made separately, gathered under their own pixel-format codes: the NV12
// output of the GPU conversion (over opencl::Image) and host planes alike.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "image/plain/image.h"

namespace image {

template <typename Plane>
class ImagePlanarMap : public ImagePlanar<Plane> {
 public:
  ImagePlanarMap(uint32_t width, uint32_t height) : width_(width), height_(height) {}
  uint32_t width() const override { return width_; }
  uint32_t height() const override { return height_; }
  std::shared_ptr<Plane> plane(uint32_t format) const override {
    auto it = planes_.find(format);
    return it == planes_.end() ? nullptr : it->second;
  }
  // Stores the plane under its own code, replacing one with the same code; an
  // empty pointer is ignored.
  void add(std::shared_ptr<Plane> plane) {
    if (!plane) return;
    const uint32_t code = plane->format();
    planes_[code] = std::move(plane);
  }

 private:
  std::map<uint32_t, std::shared_ptr<Plane>> planes_;
  uint32_t width_;
  uint32_t height_;
};

}  // namespace image
