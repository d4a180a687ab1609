// The background blur and person sharpening of the frame chain: per frame a
// person mask from the worker slot's segmenter, smoothed on the GPU, steers a
// masked sharpen of the person and a blend with a blurred copy of the frame.
//
// Threads: process runs on the node's workers, each with its own queue
// and its own segmenter (chosen by the ticket's slot). The setters and the
// colour-correction status handler run on the backend loop thread; settings
// are single atomic values, so a frame may see some values from before and
// some from after a change. The node pauses (passes frames untouched) while a
// named reason is set: "toggle" (the user's switch) or "color_correction"
// (while a colour-correction status declares itself enabled).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "bus/subscription.h"
#include "pipeline/node.h"
#include "pipeline/person_segmenter.h"
#include "platform/base/mutex.h"
#include "platform/base/processors.h"

namespace pubsub {
class Interface;
struct ColorCorrectionClient;
}  // namespace pubsub
namespace schema {
struct ColorCorrectionStatus;
}

class BlurNode : public BufferNode, public BufferNodeOut {
 public:
  using SegmenterFactory = std::function<std::unique_ptr<PersonSegmenter>()>;

  // Above this `iteration` blurs no further: the stored value is kept and
  // reported, but the passes stop here, so a huge value cannot hold a worker
  // for ever. Far above what the settings offer (0 to 8).
  static constexpr int32_t kIterationCeiling = 128;

  // How many frames the pool works on at once, at most `most`. The kernels
  // of one frame on a CPU device already spread over every core the process
  // may use: there more frames than cores only queue inside the device
  // behind each other, each waiting for the rest, so the pool follows the
  // cores. Any other device, or an unknown count (0), gets `most`.
  static int PoolSizeFor(bool cpu_device, int most, int allowed_cpus);
  // The same for the context's device and the cores this process may run on
  // (its affinity mask), unless `allowed_cpus` is given.
  static int PoolSizeFor(const opencl::Context& context, int most,
                         int allowed_cpus = platform::base::AllowedCpus());

  // PoolSizeFor(context, 4) in the program. One segmenter per slot from `make_segmenter`
  // (by default the segmentation model, one PersonSegment per slot). Subscribes to the colour-correction status
  // through a client of its own over `bus`; the bus must deliver no event
  // after the node is gone.
  BlurNode(std::shared_ptr<pubsub::Interface> bus, std::shared_ptr<opencl::Context> context,
           std::shared_ptr<opencl::Allocator> allocator, int pool_size,
           SegmenterFactory make_segmenter = nullptr);
  ~BlurNode() override;

  void process(const Ticket& ticket, opencl::Queue& queue,
               std::shared_ptr<pipeline::Packet> packet) override;

  void on_color_correction_status(const schema::ColorCorrectionStatus& status);

  // None clamps its value.
  void set_enabled(bool enabled);
  void set_iteration(int32_t iteration) { iteration_.store(iteration); }
  void set_edge_strength(int32_t edge_strength) { edge_strength_.store(edge_strength); }
  void set_ratio(float ratio) { ratio_.store(ratio); }
  void set_mask_padding(int32_t padding);
  void set_sharpen_ratio(float ratio) { sharpen_ratio_.store(ratio); }

  int32_t iteration() const { return iteration_.load(); }
  int32_t edge_strength() const { return edge_strength_.load(); }
  float ratio() const { return ratio_.load(); }
  float sharpen_ratio() const { return sharpen_ratio_.load(); }

  // No reason to pause, and something to do (blur or sharpen).
  bool is_active() const;
  // The sharpening strength for frames of this height at the current ratio;
  // 0 for a height without a curve.
  float sharpen_strength(uint32_t frame_height) const;

 private:
  std::shared_ptr<pubsub::ColorCorrectionClient> color_correction_client_;
  std::vector<std::unique_ptr<PersonSegmenter>> segmenters_;

  mutable platform::Mutex reasons_mutex_;
  std::set<std::string> pause_reasons_ ABSL_GUARDED_BY(reasons_mutex_);
  std::atomic<bool> paused_{false};  // !pause_reasons_.empty(), written under reasons_mutex_

  std::atomic<int32_t> iteration_{3};
  std::atomic<int32_t> edge_strength_{5};
  std::atomic<float> ratio_{0.75f};
  std::atomic<float> sharpen_ratio_{0.6f};
  // Frame height -> points (x, y) ascending by x. Read-only after construction.
  const std::map<int32_t, std::vector<std::pair<float, float>>> sharpen_curves_;

  void set_reason(const char* reason, bool present);

  bus::Subscription color_correction_status_;  // last: ends before the rest goes
};
