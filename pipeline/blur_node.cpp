/*
 * Blends a sharpened copy of the frame with a blurred one through a mask from the slot's
 * segmenter. Setters and the colour-correction status change a set of pause reasons, and process()
 * reads the resulting flag and the other settings without a lock, once before the mask is made and
 * again after it. The mask is smoothed at a fixed size, then scaled to the frame's for sharpening
 * and blending. Unless a step throws, the packet is handed on by emit, changed or not.
 */
#include "pipeline/blur_node.h"


#include <algorithm>

#include "platform/log/logger.h"
#include "bus/pubsub.h"
#include "opencl/blend.h"
#include "opencl/cl.h"
#include "opencl/context.h"
#include "opencl/image.h"
#include "opencl/kawase.h"
#include "opencl/queue.h"
#include "opencl/resize.h"
#include "opencl/sharpen.h"
#include "opencl/sparse_blur.h"

namespace {

constexpr uint32_t kSmoothWidth = 512;   // the mask is smoothed at this size
constexpr uint32_t kSmoothHeight = 288;  // whatever the frame's
constexpr int32_t kMaskBlurWeight = 150;
constexpr int32_t kMaskMorphologyRadius = 3;
constexpr float kKawaseRatio = 0.83f;

// The edge blur radius for (11 - edge_strength) x factor, worked out wide so
// that no edge strength overflows.
float EdgeRadius(int32_t edge_strength, int64_t factor) {
  // Strength 5 gives radii 18 and 12 for factors 3 and 2; strength 11 gives 0.
  return static_cast<float>((int64_t{11} - edge_strength) * factor);
}

// Draws straight lines between the points, which must be sorted by x and not empty; outside them
// the end values hold. With (0, 0) and (10, 20), x = 4 gives 0 + 20 * 4 / 10 = 8.
float CurveValue(const std::vector<std::pair<float, float>>& points, float x) {
  auto above = std::find_if(points.begin(), points.end(),
                            [x](const std::pair<float, float>& p) { return p.first > x; });
  if (above == points.end()) return points.back().second;
  if (above == points.begin()) return above->second;
  // x0 <= x < x1 holds here, so the divisor is above zero.
  const auto& [x1, y1] = *above;
  const auto& [x0, y0] = *(above - 1);
  return y0 + (y1 - y0) * (x - x0) / (x1 - x0);
}

}  // namespace

// A CPU device gets no more slots than allowed CPUs, but at least one: most 4 with 2 CPUs gives 2.
// Other devices, or a CPU count of 0 or less, get `most` as it is.
int BlurNode::PoolSizeFor(bool cpu_device, int most, int allowed_cpus) {
  if (!cpu_device || allowed_cpus <= 0) return most;
  return std::max(1, std::min(most, allowed_cpus));
}

int BlurNode::PoolSizeFor(const opencl::Context& context, int most, int allowed_cpus) {
  cl_device_id device = nullptr;
  cl_device_type type = 0;
  // There is room for one device id, so the query fails for a context with several. A failed query
  // counts as no CPU device and leaves `most` unchanged.
  const bool known =
      clGetContextInfo(context.context()(), CL_CONTEXT_DEVICES, sizeof device, &device, nullptr) == CL_SUCCESS &&
      device != nullptr &&
      clGetDeviceInfo(device, CL_DEVICE_TYPE, sizeof type, &type, nullptr) == CL_SUCCESS;
  return PoolSizeFor(known && (type & CL_DEVICE_TYPE_CPU) != 0, most, allowed_cpus);
}


BlurNode::BlurNode(std::shared_ptr<pubsub::Interface> bus,
                   std::shared_ptr<opencl::Context> context,
                   std::shared_ptr<opencl::Allocator> allocator, int pool_size,
                   SegmenterFactory make_segmenter)
    : BufferNode(std::move(context), std::move(allocator), pool_size, "BlurNode"),
      sharpen_curves_{{720, {{0.0f, 0.0f}, {10.0f, 15.0f}}},
                      {1080, {{0.0f, 0.0f}, {10.0f, 20.0f}}},
                      {2160, {{0.0f, 0.0f}, {10.0f, 40.0f}}}} {
  color_correction_client_ = std::make_shared<pubsub::ColorCorrectionClient>(bus);
  // The callback touches the pause reasons and nothing that the rest of the constructor sets up,
  // so a status may come at once.
  color_correction_status_ = color_correction_client_->status->subscribe(
      [this](const schema::ColorCorrectionStatus& status) { on_color_correction_status(status); });
  segmenters_.reserve(static_cast<size_t>(pool_size));
  for (int k = 0; k < pool_size; ++k) {
    segmenters_.push_back(make_segmenter ? make_segmenter() : std::make_unique<ModelSegmenter>());
  }
}

BlurNode::~BlurNode() {
  log_info("pipeline", "BlurNode is destroyed");
  stop_workers();  // no worker may touch a segmenter or emit once they go
}

// Reasons add up: with both "toggle" and "color_correction" present, clearing one leaves the node
// paused. The flag is stored under the lock so that it matches the set; is_active reads the flag
// alone.
void BlurNode::set_reason(const char* reason, bool present) {
  platform::MutexLock lock(reasons_mutex_);
  if (present) {
    pause_reasons_.insert(reason);
  } else {
    pause_reasons_.erase(reason);
  }
  paused_.store(!pause_reasons_.empty());
}

void BlurNode::set_enabled(bool enabled) { set_reason("toggle", !enabled); }

void BlurNode::on_color_correction_status(const schema::ColorCorrectionStatus& status) {
  // A status without the field leaves the reason as it was.
  if (!status.enabled.has_value()) return;
  set_reason("color_correction", *status.enabled);
}

void BlurNode::set_mask_padding(int32_t padding) {
  for (auto& segmenter : segmenters_) segmenter->set_mask_padding(padding);
}

bool BlurNode::is_active() const {
  if (paused_.load()) return false;
  return iteration_.load() > 0 || sharpen_ratio_.load() > 0.0f;
}

float BlurNode::sharpen_strength(uint32_t frame_height) const {
  // The height must match exactly: 720, 1080 and 2160 have curves, while one such as 1440 gets
  // strength 0.
  auto curve = sharpen_curves_.find(static_cast<int32_t>(frame_height));
  if (curve == sharpen_curves_.end()) return 0.0f;
  return CurveValue(curve->second, sharpen_ratio_.load());
}

void BlurNode::process(const Ticket& ticket, opencl::Queue& queue,
                       std::shared_ptr<pipeline::Packet> packet) {
  if (!is_active()) {
    emit(ticket, queue, std::move(packet));
    return;
  }
  const std::shared_ptr<opencl::Image> image = packet->image;
  // Every intermediate stays referenced until the packet has been handed on,
  // so no block returns to the shared allocator while a kernel may read it.
  std::vector<std::shared_ptr<opencl::Image>> held;
  auto keep = [&held](std::shared_ptr<opencl::Image> img) {
    held.push_back(img);
    return img;
  };

  std::shared_ptr<opencl::Image> mask =
      keep(segmenters_.at(static_cast<size_t>(ticket.slot))->segment(queue, image));
  mask = keep(opencl::ScaleDown8(queue, mask, kSmoothWidth, kSmoothHeight));
  // Read once, so both radii come from the same value.
  const int32_t edge_strength = edge_strength_.load();
  // Both edge blurs (the weight has no say without a tap mask) and the
  // closing, in one launch on CPU devices.
  mask = keep(opencl::SmoothMask(queue, mask, EdgeRadius(edge_strength, 3), EdgeRadius(edge_strength, 2),
                                 kMaskMorphologyRadius));
  const int32_t smoothing = std::min(iteration_.load(), kIterationCeiling);
  // Radii fall in steps of 5: a smoothing of 10 blurs with 10 and then 5, one below 4 not at all.
  for (int32_t k = smoothing / 4; k >= 1; --k) {
    mask = keep(opencl::Blur16(queue, mask, static_cast<float>(5 * k), nullptr, kMaskBlurWeight));
  }

  // A setting may have changed on the backend thread meanwhile.
  if (!is_active()) {
    // Unlike the first exit, this one stamps the packet, with its unchanged image.
    packet->stamp("blur", image);
    emit(ticket, queue, std::move(packet));
    return;
  }

  mask = keep(opencl::ScaleDown8(queue, mask, image->width(), image->height()));
  const float strength = sharpen_strength(image->height());
  std::shared_ptr<opencl::Image> sharp =
      keep(opencl::AdaptiveSharpenWithMask(queue, image, mask, strength));
  std::shared_ptr<opencl::Image> background = image;
  const int32_t passes = std::min(iteration_.load(), kIterationCeiling);
  // Each pass blurs the output of the one before: 5 passes run i = 1 to 4. At 0 or 1 the
  // background stays the frame itself, as when sharpening alone is on.
  for (int32_t i = 1; i < passes; ++i) {
    background = keep(opencl::KawaseBlur(queue, background, i, kKawaseRatio));
  }
  std::shared_ptr<opencl::Image> result =
      keep(opencl::AlphaBlending(queue, sharp, background, mask));
  // Waits for the queued kernels before `held` lets their images go. On failure this throws and
  // the packet is not emitted here.
  const cl_int finished = clFinish(queue.handle());
  if (finished != CL_SUCCESS) throw cl::Error(finished, "clFinish");

  packet->stamp("blur", result);
  emit(ticket, queue, std::move(packet));
}
