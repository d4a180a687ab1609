/*
 * Tunes the camera's exposure and colour from live frames while passing each processed frame on.
 * Bus requests and the run methods start or stop a run; the worker looks for a colour card in each
 * frame while a run or a card scan is on and feeds the result to one tuning step. A run first
 * settles the face luma, or the exposure by the card when no face luma is known, and then works
 * through the configured card tuners. Status, options, card and saved camera settings are shared
 * between the bus handlers and the worker under one guard, which the methods ending in _locked
 * expect to be held.
 */
#include "pipeline/color_correction_node.h"

#include <algorithm>
#include <string>
#include <utility>

#include <opencv2/imgproc.hpp>

#include "image/image.h"
#include "image/pixel_format.h"
#include "opencl/image.h"
#include "opencl/queue.h"
#include "opencl/transfer.h"
#include "pipeline/packet.h"

namespace pipeline::color_correction {
namespace {

using pubsub::Json;

// Wraps a bus so that handlers installed through it run under the guard, and only while it is
// open; publish and call pass straight through. The node publishes while it holds the guard, so a
// bus that delivered to these handlers inside publish would take the guard a second time on the
// same thread.
class GuardedInterface final : public pubsub::Interface {
 public:
  GuardedInterface(std::shared_ptr<pubsub::Interface> bus, std::shared_ptr<Guard> guard)
      : bus_(std::move(bus)), guard_(std::move(guard)) {}

  bus::Subscription subscribe(const std::string& topic, const std::string& event, EventHandler handler) override {
    if (!handler) return {};
    // The lambda owns a share of the guard and not of the node. A delivery that arrives after the
    // node is gone can therefore still lock the mutex, find open false and drop the record.
    return bus_->subscribe(topic, event, [guard = guard_, handler = std::move(handler)](const Json& data) {
      platform::MutexLock lock(guard->mutex);
      if (guard->open) handler(data);
    });
  }

  void publish(const std::string& topic, const std::string& event, const Json& data) override {
    bus_->publish(topic, event, data);
  }

  void assign(const std::string& method, RequestHandler handler) override {
    if (!handler) return;
    bus_->assign(method, [guard = guard_, handler = std::move(handler)](const std::shared_ptr<pubsub::JsonPromise>& p,
                                                                         const Json& params) {
      {
        // The inner scope releases the guard before the rejection below, so whatever the promise
        // triggers does not run under it. Unlike a dropped event, a request needs an answer, or
        // its caller would keep waiting.
        platform::MutexLock lock(guard->mutex);
        if (guard->open) {
          handler(p, params);
          return;
        }
      }
      p->reject(Json("color correction is not available"));
    });
  }

  void call(const std::string& method, const std::shared_ptr<pubsub::JsonPromise>& promise,
            const Json& params) override {
    bus_->call(method, promise, params);
  }

 private:
  std::shared_ptr<pubsub::Interface> bus_;
  std::shared_ptr<Guard> guard_;
};

}  // namespace

// As the node's first base it is constructed before the bases and members that take the guarded
// bus. The guard has to exist before the wrapper that copies its pointer.
GuardedBus::GuardedBus(std::shared_ptr<pubsub::Interface> bus)
    : guard(std::make_shared<Guard>()), guarded(std::make_shared<GuardedInterface>(std::move(bus), guard)) {}

}  // namespace pipeline::color_correction

namespace {

using ai::colorcorrection::ColorCardDetection;
using pubsub::Json;

// Builds a partial record. The node relies on its cached status keeping a field that a record
// leaves unset: progress records carry no started flag, yet the flag is read on the next frame.
schema::ColorCorrectionStatus status_record(std::optional<bool> started, std::optional<double> progress) {
  schema::ColorCorrectionStatus s;
  s.started = started;
  s.progress = progress;
  return s;
}

}  // namespace

// Empty parts select the real clock and the node's own card detector.
ColorCorrectionNode::ColorCorrectionNode(std::shared_ptr<pubsub::Interface> bus,
                                         std::shared_ptr<opencl::Context> context,
                                         std::shared_ptr<opencl::Allocator> allocator, int pool_size)
    : ColorCorrectionNode(std::move(bus), std::move(context), std::move(allocator), pool_size, Parts{}) {}

// The bus clients are built on the guarded bus, so their handlers follow the same locking as the
// node's own. The handlers are installed in the body, when the members they touch exist.
ColorCorrectionNode::ColorCorrectionNode(std::shared_ptr<pubsub::Interface> bus,
                                         std::shared_ptr<opencl::Context> context,
                                         std::shared_ptr<opencl::Allocator> allocator, int pool_size, Parts parts)
    : GuardedBus(std::move(bus)),
      BufferNode(std::move(context), std::move(allocator), pool_size, "ColorCorrectionNode"),
      pubsub::ColorCorrectionService(guarded),
      clock_(parts.clock ? std::move(parts.clock) : platform::base::RealClock::Instance()),
      detect_(std::move(parts.detect)),
      awb_gain_(std::make_shared<pubsub::AwbGainPubsub>(guarded)),
      uvc_(std::make_shared<pubsub::UvcPubsub>(guarded)),
      lighting_(std::make_shared<pubsub::LightingClient>(guarded, clock_)),
      detector_(clock_),
      luma_tuner_(uvc_, clock_),
      white_balance_(std::make_shared<ai::colorcorrection::WhiteBalanceTuner>(uvc_)),
      green_(std::make_shared<ai::colorcorrection::GreenTuner>(awb_gain_)),
      warmth_(std::make_shared<ai::colorcorrection::WarmthTuner>(awb_gain_)),
      exposure_(std::make_shared<ai::colorcorrection::ExposureTuner>(uvc_, clock_)),
      skin_tone_(std::make_shared<ai::colorcorrection::SkinToneTuner>(uvc_)) {
  install_handlers();
}

ColorCorrectionNode::~ColorCorrectionNode() {
  log_info("pipeline", "ColorCorrectionNode is destroyed");
  // The worker uses the tuners, the detector and the clients: it goes first.
  stop_workers();
  // Taken after stop_workers because a worker step may itself be waiting for the guard. Locking
  // also waits for a handler that is still running; from then on events are dropped and requests
  // rejected.
  platform::MutexLock lock(guard->mutex);
  guard->open = false;
}

int64_t ColorCorrectionNode::now_ns() const {
  return platform::base::NowNanoseconds(*clock_);
}

void ColorCorrectionNode::install_handlers() {
  // The guarded bus holds the guard around each of these handlers; their
  // annotations say so, as the analysis cannot follow the call through the bus.
  set_options->assign(
      [this](const std::shared_ptr<pubsub::Rpc<schema::ColorCorrectionOptions, bool>::Promise>& promise,
             const schema::ColorCorrectionOptions& options) {
        publish_options(options);
        promise->resolve(true);
      });
  pubsub::ColorCorrectionClient::start->assign([this](const std::shared_ptr<pubsub::Rpc<bool, bool>::Promise>& promise, const bool&)
                    ABSL_EXCLUSIVE_LOCKS_REQUIRED(guard->mutex) {
                      // The bus wrapper already holds the guard here, so the handler calls the
                      // _locked form; start_run would lock it again.
                      absl::Status status = start_locked();
                      if (status.ok()) {
                        logger_.info("color correction started!");
                        promise->resolve(true);
                        return;
                      }
                      logger_.error("failed to start color correction! %s.", status.ToString().c_str());
                      // The caller gets the bare message, while the log line above also carries
                      // the status code.
                      promise->reject(Json(std::string(status.message())));
                    });
  pubsub::ColorCorrectionClient::stop->assign([this](const std::shared_ptr<pubsub::Rpc<bool, bool>::Promise>& promise, const bool&)
                   ABSL_EXCLUSIVE_LOCKS_REQUIRED(guard->mutex) {
                     absl::Status status = stop_locked();
                     if (status.ok()) {
                       promise->resolve(true);
                       return;
                     }
                     logger_.error("failed to stop color correction! %s.", status.ToString().c_str());
                     promise->reject(Json(std::string(status.message())));
                   });

  {
    // The handlers above are already installed and may run on another thread, so publishing the
    // defaults needs the guard too.
    platform::MutexLock lock(guard->mutex);
    schema::ColorCorrectionOptions options;
    options.debug = false;
    options.tuner_type = schema::ColorCorrectionTuner::all;
    publish_options(options);
    publish_status(status_record(false, std::nullopt));
  }

  // Remembers the latest gains seen on the bus for a later start to save. It stays empty until the
  // first record, and then there are no gains to put back.
  gains_seen_ = awb_gain_->subscribe_gain(
      [this](const schema::AwbGain& gains) ABSL_EXCLUSIVE_LOCKS_REQUIRED(guard->mutex) { last_gains_ = gains; });
  // The colours themselves are ignored here; the flag just tells the luma step that a new
  // measurement has arrived.
  face_color_seen_ = lighting_->face_color->subscribe(
      [this](const std::vector<math::Color<unsigned char>>&) ABSL_EXCLUSIVE_LOCKS_REQUIRED(guard->mutex) {
        face_color_fresh_ = true;
      });
}

// Entry for callers that do not hold the guard; calling it from a handler on the guarded bus would
// lock twice.
absl::Status ColorCorrectionNode::start_run() {
  platform::MutexLock lock(guard->mutex);
  return start_locked();
}

absl::Status ColorCorrectionNode::stop_run() {
  platform::MutexLock lock(guard->mutex);
  return stop_locked();
}

// Stops whatever is running, saves and resets the camera when the mode is all, chooses the card
// tuners, then starts the luma and exposure tuners. Started is published last, so a failure on the
// way returns with the status still stopped.
absl::Status ColorCorrectionNode::start_locked() {
  // The framing saved by an earlier reset is the user's; the stop below puts
  // it back, but its record has not come back through the bus yet, so the
  // cache still holds the earlier reset's values.
  const std::optional<int32_t> kept_zoom = saved_zoom_, kept_pan = saved_pan_, kept_tilt = saved_tilt_;
  const bool kept = kept_zoom || kept_pan || kept_tilt;
  // Likewise the rest, which the stop puts back only while a run is on.
  const bool running = cached_status.started.value_or(false);
  // These copies must be made before stop_locked, which clears the saved fields and publishes
  // started as false.
  const std::optional<schema::Uvc> kept_picture = saved_picture_;
  const std::optional<schema::AwbGain> kept_gains = saved_gains_;
  absl::Status status = stop_locked();
  if (!status.ok()) return status;

  const std::optional<schema::ColorCorrectionTuner> mode = cached_options.tuner_type;
  const schema::ColorCorrectionTuner tuner = mode.value_or(schema::ColorCorrectionTuner::all);
  // Only this mode resets the camera. The others tune from the present settings and save nothing
  // to restore.
  if (tuner == schema::ColorCorrectionTuner::all) {
    // When a run is restarted, the cache holds that run's values and not the user's. If the user
    // had saturation 50 and the run set 64, saving from the cache would later restore 64, so the
    // earlier copy is kept.
    if (running && (kept_picture || kept_gains)) {
      saved_picture_ = kept_picture;
      saved_gains_ = kept_gains;
    } else {
      const schema::Uvc& now = uvc_->cached_uvc;
      // Zoom, pan and tilt are left out because they are saved separately: a stop restores them
      // even after a finished run, but the picture only after an unfinished one.
      schema::Uvc picture;
      picture.exposure = now.exposure;
      picture.whitebalance = now.whitebalance;
      picture.saturation = now.saturation;
      picture.hue = now.hue;
      picture.backlight = now.backlight;
      picture.brightness = now.brightness;
      saved_picture_ = picture;
      saved_gains_ = last_gains_;
    }
    awb_gain_->publish_gain(schema::AwbGain{128, 128, 128});
    // This does not depend on a run being on, since a finished run leaves the framing at the reset
    // values until a stop. With a user zoom of 3, the cache would still say 7 here.
    if (kept) {
      saved_zoom_ = kept_zoom;
      saved_pan_ = kept_pan;
      saved_tilt_ = kept_tilt;
    } else {
      saved_zoom_ = uvc_->cached_uvc.zoom;
      saved_pan_ = uvc_->cached_uvc.pan;
      saved_tilt_ = uvc_->cached_uvc.tilt;
    }
    int32_t backlight = 9;
    const std::optional<schema::UvcInfoParameter>& range = uvc_->cached_info.backlight;
    if (range && range->min && range->max) {
      // The middle of the camera's range, rounded towards zero: 1 to 4 gives 5 / 2 = 2. The sum is
      // widened to 64 bits so that two large limits cannot overflow. Without both limits the 9
      // above stays.
      backlight = static_cast<int32_t>((static_cast<int64_t>(*range->min) + *range->max) / 2);
    }
    // Gives the tuners the same starting point on each full run. These nine fields are the ones
    // stop_locked can put back, so a field added here also needs saving and restoring.
    schema::Uvc reset;
    reset.exposure = schema::UvcHasAutoInt{true, 0};
    reset.whitebalance = schema::UvcHasAutoInt{false, 4600};
    reset.saturation = 64;
    reset.hue = 0;
    reset.zoom = 7;
    reset.backlight = backlight;
    reset.brightness = 0;
    reset.pan = 0;
    reset.tilt = 0;
    uvc_->publish_set(reset);
    // A face colour measured before the reset says nothing about the new settings, so the luma
    // tuner must wait for the next one.
    face_color_fresh_ = false;
  }

  using T = schema::ColorCorrectionTuner;
  // This only selects the card tuners; they start once the luma phase is done. Both all modes
  // share the same pair and differ in the reset above.
  switch (tuner) {
    case T::all:
    case T::all_no_reset:
      sequence_.configure({white_balance_, green_});
      break;
    case T::white_balance:
      sequence_.configure({white_balance_});
      break;
    case T::green:
      sequence_.configure({green_});
      break;
    case T::warmth:
      sequence_.configure({warmth_});
      break;
    case T::exposure:
      sequence_.configure({exposure_});
      break;
    case T::skin_tone:
      sequence_.configure({skin_tone_});
      break;
  }

  status = luma_tuner_.start();
  if (!status.ok()) return status;
  // Started beside the luma tuner because it takes over the first phase when no face luma is
  // known.
  status = exposure_->start();
  if (!status.ok()) return status;
  publish_status(status_record(true, 0.0));
  // Counting from the start makes the first card step wait a full interval, leaving the camera
  // time to apply the settings.
  last_step_ = now_ns();
  return absl::OkStatus();
}

// Resets the tuners, publishes the stopped status and puts back what start_locked saved. With
// nothing saved it publishes the status alone, so calling it while no run is on does no harm to
// the camera settings.
absl::Status ColorCorrectionNode::stop_locked() {
  (void)luma_tuner_.reset();
  absl::Status status = sequence_.reset();
  // Returning here leaves the status and the saved values untouched, so a later stop can still
  // restore them.
  if (!status.ok()) return status;
  // Has to be read before the next line publishes started as false.
  const bool unfinished = cached_status.started.value_or(false);
  publish_status(status_record(false, std::nullopt));
  schema::Uvc restore;
  // A finished run keeps its tuned picture; a run stopped midway gets the user's picture back.
  if (unfinished && saved_picture_) restore = *saved_picture_;
  restore.zoom = saved_zoom_;
  restore.pan = saved_pan_;
  restore.tilt = saved_tilt_;
  const bool any = restore.zoom || restore.pan || restore.tilt || restore.exposure || restore.whitebalance ||
                   restore.saturation || restore.hue || restore.backlight || restore.brightness;
  // A record without a single field set would ask the camera for nothing, so it is not published.
  if (any) uvc_->publish_set(restore);
  if (unfinished && saved_gains_) awb_gain_->publish_gain(*saved_gains_);
  // Cleared so that a second stop cannot overwrite changes the user has made since.
  saved_zoom_.reset();
  saved_pan_.reset();
  saved_tilt_.reset();
  saved_picture_.reset();
  saved_gains_.reset();
  return absl::OkStatus();
}

// Ends a run after success or failure without touching the camera. The saved framing stays, so a
// later stop still restores it. On success the status is ok and the text is not used.
void ColorCorrectionNode::end_run_locked(const char* what, const absl::Status& status) {
  if (!status.ok()) logger_.error("%s %s.", what, status.ToString().c_str());
  publish_status(status_record(false, std::nullopt));
}

// Called when the first phase reaches 1.0. If the card tuners cannot start, the run ends here.
void ColorCorrectionNode::start_sequence_locked() {
  absl::Status status = sequence_.start();
  if (!status.ok()) end_run_locked("failed to start the card tuners!", status);
}

// Looks for the card if wanted, makes one tuning step, then stamps the packet and hands it on.
// Frames go through even when there is nothing to look for.
void ColorCorrectionNode::process(const Ticket&, opencl::Queue& queue, std::shared_ptr<pipeline::Packet> packet) {
  std::shared_ptr<opencl::Image> image = packet->image;
  bool looking = false, debug = false;
  {
    platform::MutexLock lock(guard->mutex);
    // Both flags are copied under the guard, which is then released so that bus handlers need not
    // wait for the detection. A card scan looks for the card without a run.
    looking = cached_status.started.value_or(false) || cached_options.card_scan.value_or(false);
    debug = cached_options.debug.value_or(false);
  }
  if (looking) {
    std::optional<cv::Mat> canvas;
    if (debug) {
      std::shared_ptr<image::Image> host = opencl::Download(queue, image);
      canvas = image::CVImage(*host, PixelFormat_RGB).mat();
    }
    // Null unless debug is on; the detector and the step draw only when they get a canvas.
    cv::Mat* drawing = canvas ? &*canvas : nullptr;
    // The detector is the worker's own: no guard while it looks.
    std::optional<ColorCardDetection> found;
    if (detect_) {
      detect_(queue, image, found, drawing);
    } else {
      detector_.detect(queue, image, found, drawing);
    }
    {
      // A stop may have come in while the detector was looking, so step_locked reads the started
      // flag again under the guard.
      platform::MutexLock lock(guard->mutex);
      step_locked(found, drawing);
    }
    // In debug mode the next node gets the drawn copy; otherwise the packet keeps its own image.
    if (canvas) image = opencl::Upload(queue, image::MakeCVImage(*canvas, PixelFormat_RGB));
  }
  packet->stamp("color_correction", image);
  emit(queue, std::move(packet));
}

// Publishes changes in the card first, then advances the run by at most one tuner step. The first
// phase covers progress 0 to 0.3, the card tuners the rest.
void ColorCorrectionNode::step_locked(const std::optional<ColorCardDetection>& found, cv::Mat* canvas) {
  if (found) {
    schema::ColorCorrectionCard card;
    card.colors = found->card.colors;
    card.plane = found->card_corners;
    // The flag is sent only when the card appears, while its colours and corners go out for each
    // frame that shows it.
    if (!cached_card.detected.value_or(false)) card.detected = true;
    publish_card(card);
  } else if (cached_card.detected.value_or(false)) {
    // Sent once when the card disappears, as the cached flag is false from then on.
    schema::ColorCorrectionCard gone;
    gone.detected = false;
    publish_card(gone);
  }

  // Without a run, a card scan ends here, after the card has been published.
  if (!cached_status.started.value_or(false)) return;

  const int64_t now = now_ns();
  double progress = 0.0;
  if (luma_tuner_.progress() >= 1.0) {
    // Between steps the camera needs time to show the last change, so frames that come too early
    // or lack the card tune nothing.
    if (found && now - last_step_ >= kSequenceStepNs) {
      last_step_ = now;
      absl::StatusOr<double> p = sequence_.tune(found->card);
      if (!p.ok()) {
        end_run_locked("failed to tune color correction!", p.status());
      } else if (*p >= 1.0) {
        end_run_locked("", absl::OkStatus());
      }
    }
    // Half of the card tuning gives 0.3 + 0.7 x 0.5 = 0.65.
    progress = 0.3 + 0.7 * sequence_.progress();
  } else {
    const std::optional<double> luma = lighting_->face_luma();
    // Each measurement is used once; tuning twice on the same one would correct for a change the
    // camera has already been told to make. If a luma is known but not new, neither branch runs
    // and the step waits.
    if (luma && face_color_fresh_) {
      face_color_fresh_ = false;
      logger_.info("Luma is %f", *luma);
      // The cast truncates, so a luma of 117.9 is tuned as 117.
      absl::StatusOr<double> p = luma_tuner_.tune(static_cast<int32_t>(*luma));
      if (!p.ok()) {
        end_run_locked("failed to tune the face luma!", p.status());
      } else if (*p >= 1.0) {
        start_sequence_locked();
      }
    } else if (!luma && found && now - last_step_ >= kCardExposureStepNs) {
      last_step_ = now;
      logger_.warn("face couldn't be detected, using card instead to tune exposure");
      absl::StatusOr<double> p = exposure_->tune(found->card);
      if (!p.ok()) {
        // Unlike the other tuner failures this one does not end the run; the next attempt follows
        // after another interval.
        logger_.error("couldn't tune exposure: %s.", p.status().ToString().c_str());
      } else if (*p >= 1.0) {
        (void)luma_tuner_.reset();
        start_sequence_locked();
      }
    }
    // Either way of setting the exposure may lead, so the further one counts: 0.5 by card and 0.2
    // by face give 0.3 x 0.5 = 0.15.
    progress = 0.3 * std::max(exposure_->progress(), luma_tuner_.progress());
  }
  // Unchanged progress is not sent again. Started is left unset, so a run that ended just above
  // stays ended.
  if (progress != cached_status.progress.value_or(0.0)) publish_status(status_record(std::nullopt, progress));

  if (canvas) {
    // Shown as a whole percentage, truncated: 0.335 is drawn as 33.
    const std::string text = std::to_string(static_cast<int>(progress * 100));
    cv::putText(*canvas, text, cv::Point(canvas->cols / 2, canvas->rows / 2), cv::FONT_HERSHEY_SIMPLEX, 3.0,
                cv::Scalar(255, 255, 255), 8, cv::LINE_8);
  }
}
