// The synthetic camera "Tessik Camera - Raw": a camera without hardware that
// streams a test picture (still colour bars over a grey ramp, a square moving
// across them) with its frame number drawn in a band of its own under the
// picture (frame_number.h), in MJPG (or YUY2 when asked) at 1280x720,
// 1920x1080 and 3840x2160, 30 fps. A real camera costs the program nothing
// to make its pictures, so this one keeps its own cost small: the still part
// is drawn once per stream (and again when a control changes), and only the
// rows that changed since the frame before are encoded again
// (frame_encoder.h). Enabled by TESSIK_CAMERA=synthetic; its path carries the
// real camera's USB ids, so everything that looks for the camera finds it.
// A scene (SetScene) draws over the test picture, for example a portrait
// where a test puts it; TESSIK_SYNTHETIC_PICTURE=<png> gives the process-wide
// camera one that drifts slowly.
//
// Camera control: the control layer puts the simulated controls and camera
// chip into the SourceDevice slots (control_provider(), extension_unit()) of the
// process-wide instance, which lives as long as the process, like hardware,
// and hands the control values on (SetPictureControls): they act on the
// picture as a webcam's processing would (picture_controls.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "platform/base/clock.h"
#include "platform/base/mutex.h"
#include "platform/capture/source.h"
#include "platform/capture/synthetic/frame_encoder.h"
#include "platform/capture/synthetic/picture_controls.h"

namespace platform::capture::synthetic {

inline constexpr char kCameraName[] = "Tessik Camera - Raw";
inline constexpr uint16_t kVendorId = 0x0c45;
inline constexpr uint16_t kProductId = 0x6366;
inline constexpr int64_t kFrameInterval100ns = 333333;  // 30 fps

// Draws over the test picture of each frame: called with the frame's number
// and its packed BGR picture (the frame above the number's band, as the
// sensor sees it, before the controls act on it), on the streaming thread. It
// should depend on nothing but its arguments, so that a test can render the
// same frame again.
using Scene = std::function<void(uint64_t frame_number, cv::Mat& bgr)>;

// `picture` (packed BGR) scaled into the rectangle `where` gives for each
// frame; what falls outside the frame is cut off.
Scene PictureScene(cv::Mat picture, std::function<cv::Rect(uint64_t frame_number, cv::Size frame)> where);

// `picture` at 75% of the height it is drawn into (keeping its aspect),
// standing on the lower edge and drifting left and right about the centre,
// one sweep in 20 s at 30 fps: a portrait's face stays whole in the picture.
Scene DriftingPictureScene(cv::Mat picture);

struct Options {
  Encoding encoding = Encoding::kMjpg;
  int jpeg_quality = 85;
  // Off: frames follow one another as fast as they are made (for tests that
  // only count frames).
  bool paced = true;
};

class SyntheticCamera : public SourceDevice {
 public:
  explicit SyntheticCamera(Options options = {});
  ~SyntheticCamera() override;

  // The process-wide camera; TESSIK_SYNTHETIC_FORMAT=yuy2 makes it offer YUY2,
  // TESSIK_SYNTHETIC_PICTURE=<image file> sets DriftingPictureScene of that
  // picture (a relative path counts from the folder the process started in;
  // a file that cannot be read is logged and left out).
  static std::shared_ptr<SyntheticCamera> Instance();

  std::string name() const override { return kCameraName; }
  std::string path() const override;
  std::vector<MediaType> capabilities() const override;
  // The picture is made here, so the stream never ends on its own and `lost`
  // is never called.
  HRESULT Start(const MediaType& format, FrameSink sink, StreamLost lost) override;
  void Stop() override;

  // Frames made since the camera was created; also the next frame's number.
  uint64_t frame_count() const { return frame_count_.load(); }

  // The clock paced streams follow: frame k of a stream is due at its start
  // plus k intervals on it, or at once when the stream has fallen behind.
  // Taken by the next Start; null restores the real clock.
  void SetClock(std::shared_ptr<platform::base::Clock> clock);

  // The scene of the frames from the next one on, streaming or not; null
  // draws the test picture alone.
  void SetScene(Scene scene);

  // The control values the frames from the next one on are processed with,
  // streaming or not. The still part is processed anew once per change; with
  // a scene, what the scene changes is processed in every frame.
  void SetPictureControls(const PictureControls& controls);
  PictureControls picture_controls();

 private:
  void Stream(std::stop_token stop, std::shared_ptr<platform::base::Clock> clock, MediaType format,
              FrameSink sink);
  std::shared_ptr<const Scene> scene();

  Options options_;
  platform::Mutex mutex_;
  std::shared_ptr<platform::base::Clock> clock_ ABSL_GUARDED_BY(mutex_) = platform::base::RealClock::Instance();
  std::jthread thread_ ABSL_GUARDED_BY(mutex_);
  std::shared_ptr<const Scene> scene_ ABSL_GUARDED_BY(mutex_);
  PictureControls controls_ ABSL_GUARDED_BY(mutex_);
  std::atomic<uint64_t> frame_count_{0};
};

// Frame `frame_number` of the test picture as a packed BGR matrix: the colour
// bars, a square that moves with the frame number, the scene (if any) over
// them, all processed for `controls`, and under them the number's band. The
// frames the camera streams are these.
cv::Mat RenderTestPicture(uint64_t frame_number, int width, int height, const Scene& scene = nullptr,
                          const PictureControls& controls = {});

}  // namespace platform::capture::synthetic
