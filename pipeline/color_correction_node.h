// The colour-correction node: a buffered node with one worker, fed by the blur
// node's ordered hand-over, that owns one colour-correction run at a time.
// While a run is on or card scanning is switched on it looks for the colour
// card in every frame and publishes what it finds; during a run it steps the
// camera's controls (backlight, exposure, white balance, hue, the chip's AWB
// gains) through bus records, first on the presenter's face luma (or the card
// when no face is reported), then with the run mode's card tuners one after
// the other, and reports the run's progress. Frames leave untouched except in
// debug mode, where a host-drawn debug picture replaces them. Colour grading
// and the overlay run on its worker, inside its emit.
//
// Threads: process on the worker; the three RPC handlers, start_run/stop_run
// and every bus delivery (the client caches, the tuners' camera records, the
// face-colour reports) on the backend loop. Every bus client of the node is
// built over a wrapper of the bus that holds the node's guard around each
// delivery and each served request, and process takes the same guard for its
// bookkeeping and tuning (not for the card detection itself, which touches
// worker-only state), so a record never changes a tuner while it steps and a
// start never interleaves with a frame's tuning. Lock order: the guard, then a
// tuner's or the lighting client's own lock. The bus must not deliver inside
// publish (the backend's queues never do).
//
// Lifetime: the destructor stops and joins the worker before anything the
// worker uses goes, and closes the guard, so that a request that still
// reaches the wrapper afterwards (an RPC assignment cannot be removed) touches
// nothing of the node; its event subscriptions end with its clients.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "absl/base/thread_annotations.h"
#include "absl/status/status.h"
#include "ai/colorcorrection/card_tuners.h"
#include "ai/colorcorrection/color_card_detector.h"
#include "ai/colorcorrection/luma_exposure_tuner.h"
#include "ai/colorcorrection/tuner.h"
#include "bus/lighting_client.h"
#include "bus/pubsub.h"
#include "pipeline/node.h"
#include "platform/base/clock.h"
#include "platform/base/mutex.h"
#include "platform/log/logger.h"

namespace pipeline::color_correction {

// The node's one guard, shared with the bus wrapper; closed when the node goes.
struct Guard {
  platform::Mutex mutex;
  bool open ABSL_GUARDED_BY(mutex) = true;
};

// The bus as the node's clients see it: every handler they register runs with
// the guard held, and not at all once the guard is closed (a request is then
// rejected "color correction is not available"). Built before the node's
// other bases so that the client base can be built over it.
struct GuardedBus {
  explicit GuardedBus(std::shared_ptr<pubsub::Interface> bus);
  std::shared_ptr<Guard> guard;
  std::shared_ptr<pubsub::Interface> guarded;
};

}  // namespace pipeline::color_correction

class ColorCorrectionNode : private pipeline::color_correction::GuardedBus,
                            public BufferNode,
                            public pipeline::NodeOut,
                            public pubsub::ColorCorrectionService {
 public:
  using Detect = std::function<void(opencl::Queue& queue, const std::shared_ptr<opencl::Image>& frame,
                                    std::optional<ai::colorcorrection::ColorCardDetection>& result,
                                    cv::Mat* debug)>;

  static constexpr int64_t kSequenceStepNs = 100'000'000;
  static constexpr int64_t kCardExposureStepNs = 1'500'000'000;

  // What tests replace: one steady clock for the node, its tuners, the
  // lighting client and the detector; the card detection (the node's own
  // ColorCardDetector when empty).
  struct Parts {
    std::shared_ptr<platform::base::Clock> clock = platform::base::RealClock::Instance();
    Detect detect;
  };

  // The bus must outlive the node's deliveries; the pipeline passes pool size 1.
  ColorCorrectionNode(std::shared_ptr<pubsub::Interface> bus, std::shared_ptr<opencl::Context> context,
                      std::shared_ptr<opencl::Allocator> allocator, int pool_size = 1);
  ColorCorrectionNode(std::shared_ptr<pubsub::Interface> bus, std::shared_ptr<opencl::Context> context,
                      std::shared_ptr<opencl::Allocator> allocator, int pool_size, Parts parts);
  ~ColorCorrectionNode() override;
  ColorCorrectionNode(const ColorCorrectionNode&) = delete;
  ColorCorrectionNode& operator=(const ColorCorrectionNode&) = delete;

  void process(const Ticket& ticket, opencl::Queue& queue, std::shared_ptr<pipeline::Packet> packet) override;

  // What "color_correction.start" and ".stop" do (on the backend loop; the
  // guard is taken here). start_run stops any run, resets the camera for the
  // modes "all" and absent, chooses the card tuners and starts the brightness
  // phase; the user's framing saved by the first reset is kept until the
  // stop_run that puts it back.
  absl::Status start_run();
  absl::Status stop_run();

 private:
  absl::Status start_locked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(guard->mutex);
  absl::Status stop_locked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(guard->mutex);
  // Card records, tuning and progress for one frame (process steps 6 to 8).
  void step_locked(const std::optional<ai::colorcorrection::ColorCardDetection>& found, cv::Mat* canvas)
      ABSL_EXCLUSIVE_LOCKS_REQUIRED(guard->mutex);
  void end_run_locked(const char* what, const absl::Status& status) ABSL_EXCLUSIVE_LOCKS_REQUIRED(guard->mutex);
  void start_sequence_locked() ABSL_EXCLUSIVE_LOCKS_REQUIRED(guard->mutex);
  void install_handlers();
  int64_t now_ns() const;

  std::shared_ptr<platform::base::Clock> clock_;
  Detect detect_;
  Logger logger_{"ColorCorrection"};
  std::shared_ptr<pubsub::AwbGainPubsub> awb_gain_;
  std::shared_ptr<pubsub::UvcPubsub> uvc_;
  std::shared_ptr<pubsub::LightingClient> lighting_;
  // Worker only.
  ai::colorcorrection::ColorCardDetector detector_;
  ai::colorcorrection::LumaExposureTuner luma_tuner_;
  ai::colorcorrection::SequentialTuner sequence_;
  std::shared_ptr<ai::colorcorrection::WhiteBalanceTuner> white_balance_;
  std::shared_ptr<ai::colorcorrection::GreenTuner> green_;
  std::shared_ptr<ai::colorcorrection::WarmthTuner> warmth_;
  std::shared_ptr<ai::colorcorrection::ExposureTuner> exposure_;
  std::shared_ptr<ai::colorcorrection::SkinToneTuner> skin_tone_;
  int64_t last_step_ ABSL_GUARDED_BY(guard->mutex) = 0;
  bool face_color_fresh_ ABSL_GUARDED_BY(guard->mutex) = false;
  std::optional<int32_t> saved_zoom_ ABSL_GUARDED_BY(guard->mutex);
  std::optional<int32_t> saved_pan_ ABSL_GUARDED_BY(guard->mutex);
  std::optional<int32_t> saved_tilt_ ABSL_GUARDED_BY(guard->mutex);
  // The rest of what the reset replaced (exposure, white balance, saturation,
  // hue, backlight, brightness, and the chip's gains): put back by a stop that
  // comes while the run is still on, so a run left without a result leaves the
  // camera as the user had it; a finished run's result stays.
  std::optional<schema::Uvc> saved_picture_ ABSL_GUARDED_BY(guard->mutex);
  std::optional<schema::AwbGain> saved_gains_ ABSL_GUARDED_BY(guard->mutex);
  std::optional<schema::AwbGain> last_gains_ ABSL_GUARDED_BY(guard->mutex);  // as the bus last reported them
  bus::Subscription gains_seen_;
  bus::Subscription face_color_seen_;  // last: ends before the rest goes
};
