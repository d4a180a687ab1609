// The synthetic camera "Tessik Camera - Raw": a camera without hardware that
// streams a moving test picture with its frame number drawn in it
// (frame_number.h), in MJPG (or YUY2 when asked) at 1280x720, 1920x1080 and
// 3840x2160, 30 fps. Enabled by TESSIK_CAMERA=synthetic; its path carries the
// real camera's USB ids, so everything that looks for the camera finds it.
//
// Camera control: the control layer puts the simulated controls and camera
// chip into the SourceDevice slots (control_backend(), extension_unit()) of the
// process-wide instance, which lives as long as the process, like hardware.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "platform/base/clock.h"
#include "platform/base/mutex.h"
#include "platform/capture/source.h"

namespace platform::capture::synthetic {

inline constexpr char kCameraName[] = "Tessik Camera - Raw";
inline constexpr uint16_t kVendorId = 0x0c45;
inline constexpr uint16_t kProductId = 0x6366;
inline constexpr int64_t kFrameInterval100ns = 333333;  // 30 fps

enum class Encoding { kMjpg, kYuy2 };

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

  // The process-wide camera; TESSIK_SYNTHETIC_FORMAT=yuy2 makes it offer YUY2.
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

 private:
  void Stream(std::stop_token stop, std::shared_ptr<platform::base::Clock> clock, MediaType format,
              FrameSink sink);

  Options options_;
  platform::Mutex mutex_;
  std::shared_ptr<platform::base::Clock> clock_ ABSL_GUARDED_BY(mutex_) = platform::base::RealClock::Instance();
  std::jthread thread_ ABSL_GUARDED_BY(mutex_);
  std::atomic<uint64_t> frame_count_{0};
};

// Frame `frame_number` of the test picture as a packed BGR matrix: colour bars
// and a square that move with the frame number, and the number's cells.
cv::Mat RenderTestPicture(uint64_t frame_number, int width, int height);

// Packed BGR to YUY2 (BT.601, studio range), the inverse of the decoder's
// conversion. `out` holds width * height * 2 bytes; width must be even.
void BgrToYuy2(const cv::Mat& bgr, uint8_t* out);

}  // namespace platform::capture::synthetic
