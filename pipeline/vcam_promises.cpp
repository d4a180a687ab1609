/*
 * Turns the frame memory's result-returning calls into promise settlements. Each function makes
 * its call on the caller's thread and calls resolve or reject before it returns, an error string
 * going to reject and a value to resolve. A fetched frame is wrapped in an image that shares
 * ownership of the copied pixels, so wrapping makes no second copy.
 */
#include "pipeline/vcam_promises.h"

#include "image/image.h"
#include "pipeline/vcam/client.h"
#include "pipeline/vcam/server.h"

namespace vcam {

namespace {

// An image over a frame copied out of the shared memory; keeps the copy alive.
class FrameImage : public image::Image {
 public:
  explicit FrameImage(std::shared_ptr<const Frame> frame) : frame_(std::move(frame)) {}
  uint8_t* data() const override { return const_cast<uint8_t*>(frame_->pixels.data()); }
  int64_t stride() const override { return frame_->stride; }
  uint32_t format() const override { return frame_->format; }
  uint32_t width() const override { return static_cast<uint32_t>(frame_->width); }
  uint32_t height() const override { return static_cast<uint32_t>(frame_->height); }

 private:
  std::shared_ptr<const Frame> frame_;
};

}  // namespace

void GetFrame(Client& client, const std::shared_ptr<FramePromise>& promise) {
  // Zero stands for holding no frame yet; the number written back is dropped with this local.
  int32_t none = 0;
  GetNewFrame(client, promise, &none);
}

void GetNewFrame(Client& client, const std::shared_ptr<FramePromise>& promise, int32_t* shown) {
  auto result = client.GetNewFrame(*shown);
  if (!result.ok()) {
    promise->reject(result.error);
    return;
  }
  std::shared_ptr<image::Image> image;
  if (result.value != nullptr) {
    *shown = result.value->number;
    // The number is read out before this line because the move empties result.value.
    image = std::make_shared<FrameImage>(std::move(result.value));
  }
  promise->resolve(image);
}

void LastUpdate(Client& client, const std::shared_ptr<TimePromise>& promise) {
  auto result = client.LastUpdate();
  if (result.ok()) {
    promise->resolve(result.value);
  } else {
    promise->reject(result.error);
  }
}

void LastUpdate(Server& server, const std::shared_ptr<TimePromise>& promise) {
  promise->resolve(server.LastUpdate());
}

}  // namespace vcam
