#include "platform/capture/synthetic/synthetic_camera.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "platform/base/start_folder.h"
#include "platform/log/logger.h"
#include "platform/capture/synthetic/frame_number.h"
#include "platform/thread/thread.h"

namespace platform::capture::synthetic {
namespace {

struct Size {
  int width, height;
};
constexpr Size kSizes[] = {{1280, 720}, {1920, 1080}, {3840, 2160}};

const cv::Vec3b kSquareColour(0, 128, 255);

// The smallest rectangle outside which two pictures of one size and type are
// the same; empty when they are the same everywhere.
cv::Rect Difference(const cv::Mat& a, const cv::Mat& b) {
  const size_t row_bytes = static_cast<size_t>(a.cols) * a.elemSize();
  const size_t pixel = a.elemSize();
  size_t left = row_bytes, right = 0;
  int top = a.rows, bottom = 0;
  for (int y = 0; y < a.rows; ++y) {
    const uint8_t* p = a.ptr(y);
    const uint8_t* q = b.ptr(y);
    if (std::memcmp(p, q, row_bytes) == 0) continue;
    top = std::min(top, y), bottom = y + 1;
    // Rows of a scene tend to differ between the same columns: the bounds
    // found so far are checked at once, and only crossed ones looked into.
    if (std::memcmp(p, q, left) != 0) {
      size_t l = 0;
      while (p[l] == q[l]) ++l;
      left = l;
    }
    const size_t from = std::max(right, left);
    if (std::memcmp(p + from, q + from, row_bytes - from) != 0) {
      size_t r = row_bytes;
      while (p[r - 1] == q[r - 1]) --r;
      right = r;
    }
  }
  if (top >= bottom) return {};
  const int x0 = static_cast<int>(left / pixel), x1 = static_cast<int>((right + pixel - 1) / pixel);
  return cv::Rect(x0, top, x1 - x0, bottom - top);
}

// The test picture of one size: the picture (the sensor's view) above the
// frame number's band. Its still part (colour bars over the upper two thirds,
// a grey ramp below) is drawn once, and processed once for each set of
// control values; over it each frame draws the square, the scene and the
// number.
class TestPicture {
 public:
  TestPicture(int width, int height)
      : width_(width), height_(height), background_(FrameNumberBandTop(height), width, CV_8UC3) {
    static const cv::Vec3b kBars[] = {{255, 255, 255}, {0, 255, 255}, {255, 255, 0}, {0, 255, 0},
                                      {255, 0, 255},   {0, 0, 255},   {255, 0, 0},   {40, 40, 40}};
    const int bar_width = std::max(1, width / 8);
    std::vector<cv::Vec3b> row(static_cast<size_t>(width)), ramp(static_cast<size_t>(width));
    for (int x = 0; x < width; ++x) {
      row[static_cast<size_t>(x)] = kBars[x / bar_width % 8];
      const uint8_t g = static_cast<uint8_t>(x * 255 / std::max(1, width - 1));
      ramp[static_cast<size_t>(x)] = {g, g, g};
    }
    const int split = background_.rows * 2 / 3;
    for (int y = 0; y < background_.rows; ++y)
      std::memcpy(background_.ptr(y), (y < split ? row : ramp).data(), static_cast<size_t>(width) * 3);
    processed_ = background_;
  }

  // Frame `frame_number` into `bgr`. When `bgr` holds the frame this picture
  // drew last, with the same control values, and neither frame has a scene,
  // only the square is moved and the number drawn again; otherwise the whole
  // frame is drawn. Returns the rows that changed, none for all of them.
  std::vector<cv::Range> Render(uint64_t frame_number, const Scene& scene, const PictureControls& controls,
                                cv::Mat& bgr) {
    if (controls != controls_) {
      controls_ = controls;
      processor_ = PictureProcessor(controls);
      if (processor_.identity()) {
        processed_ = background_;
      } else {
        processed_ = cv::Mat();  // it may share the background's pixels
        processor_.Process(background_, processed_);
      }
      square_colour_ = processor_.Colour(kSquareColour);
      drawn_ = false;
    }
    const bool whole = !drawn_ || scene || bgr.data != drawn_into_ || bgr.size() != cv::Size(width_, height_);
    bgr.create(height_, width_, CV_8UC3);
    cv::Mat picture = bgr.rowRange(0, background_.rows);
    const cv::Rect sensor_square = Square(frame_number);
    cv::Rect square;  // where it is in the frame
    if (scene && processor_.identity()) {
      background_.copyTo(picture);
      picture(sensor_square).setTo(cv::Scalar(kSquareColour));
      scene(frame_number, picture);
    } else if (scene) {
      // The scene is part of what the sensor sees, so the processing follows
      // it, but only where the scene and the square change the still part;
      // the square goes under the scene's pixels.
      background_.copyTo(sensor_);
      scene(frame_number, sensor_);
      const cv::Rect drawn = Difference(sensor_, background_);
      for (int y = sensor_square.y; y < sensor_square.br().y; ++y) {
        const cv::Vec3b* still = background_.ptr<cv::Vec3b>(y);
        cv::Vec3b* seen = sensor_.ptr<cv::Vec3b>(y);
        for (int x = sensor_square.x; x < sensor_square.br().x; ++x)
          if (seen[x] == still[x]) seen[x] = kSquareColour;
      }
      processed_.copyTo(picture);
      processor_.ProcessChange(sensor_, drawn, picture);
      processor_.ProcessChange(sensor_, sensor_square, picture);
    } else {
      if (whole) {
        processed_.copyTo(picture);
      } else if (!last_square_.empty()) {
        processed_(last_square_).copyTo(picture(last_square_));
      }
      square = InView(sensor_square);  // empty when out of view
      if (!square.empty()) picture(square).setTo(cv::Scalar(square_colour_));
    }
    if (whole) bgr.rowRange(background_.rows, height_).setTo(cv::Scalar::all(0));
    DrawFrameNumber(bgr.data, bgr.cols, bgr.rows, static_cast<int>(bgr.step[0]), 3,
                    static_cast<uint32_t>(frame_number % kFrameNumberModulus));
    const cv::Rect before = last_square_;
    drawn_ = !scene;
    drawn_into_ = bgr.data;
    last_square_ = square;
    if (whole) return {};
    return {cv::Range(before.y, before.y + before.height), cv::Range(square.y, square.y + square.height),
            cv::Range(background_.rows, height_)};
  }

 private:
  // A square bouncing around the sensor picture.
  cv::Rect Square(uint64_t frame_number) const {
    const int width = background_.cols, height = background_.rows;
    const int side = std::max(2, height / 8);
    const int range_x = std::max(1, width - side), range_y = std::max(1, height - side);
    const int px = static_cast<int>((frame_number * 7) % static_cast<uint64_t>(2 * range_x));
    const int py = static_cast<int>((frame_number * 5) % static_cast<uint64_t>(2 * range_y));
    const int sx = px < range_x ? px : 2 * range_x - px, sy = py < range_y ? py : 2 * range_y - py;
    return cv::Rect(sx, sy, side, side) & cv::Rect(0, 0, width, height);
  }

  // A rectangle of the sensor picture where the processor's view puts it.
  cv::Rect InView(const cv::Rect& r) const {
    const cv::Rect view = processor_.View(background_.size());
    const double sx = static_cast<double>(background_.cols) / view.width;
    const double sy = static_cast<double>(background_.rows) / view.height;
    const int x0 = static_cast<int>(std::floor((r.x - view.x) * sx)), y0 = static_cast<int>(std::floor((r.y - view.y) * sy));
    const int x1 = static_cast<int>(std::ceil((r.br().x - view.x) * sx)), y1 = static_cast<int>(std::ceil((r.br().y - view.y) * sy));
    const cv::Rect viewed = cv::Rect(x0, y0, x1 - x0, y1 - y0) & cv::Rect(0, 0, background_.cols, background_.rows);
    return processor_.Rolled(viewed, background_.size());
  }

  int width_, height_;
  cv::Mat background_;  // the still part as the sensor sees it
  PictureControls controls_;
  PictureProcessor processor_;
  cv::Mat processed_;   // the still part processed for controls_
  cv::Vec3b square_colour_ = kSquareColour;
  cv::Mat sensor_;      // a frame with a scene, before processing
  bool drawn_ = false;                // the last frame was drawn without a scene
  const uint8_t* drawn_into_ = nullptr;  // where it was drawn
  cv::Rect last_square_;
};

}  // namespace

SyntheticCamera::SyntheticCamera(Options options) : options_(options) {}

SyntheticCamera::~SyntheticCamera() { Stop(); }

std::shared_ptr<SyntheticCamera> SyntheticCamera::Instance() {
  static const std::shared_ptr<SyntheticCamera> instance = [] {
    Options options;
    const char* format = std::getenv("TESSIK_SYNTHETIC_FORMAT");
    if (format && std::strcmp(format, "yuy2") == 0) options.encoding = Encoding::kYuy2;
    auto camera = std::make_shared<SyntheticCamera>(options);
    if (const char* picture = std::getenv("TESSIK_SYNTHETIC_PICTURE"); picture && *picture) {
      cv::Mat bgr = cv::imread((platform::base::StartFolder() / picture).string(), cv::IMREAD_COLOR);
      if (bgr.empty()) {
        log_error("capture", "synthetic camera: cannot read the picture %s", picture);
      } else {
        camera->SetScene(DriftingPictureScene(std::move(bgr)));
      }
    }
    return camera;
  }();
  return instance;
}

std::string SyntheticCamera::path() const {
  char buf[160];
  std::snprintf(buf, sizeof buf, "\\\\?\\usb#vid_%04x&pid_%04x&mi_00#synthetic-0#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global",
                kVendorId, kProductId);
  return buf;
}

std::vector<MediaType> SyntheticCamera::capabilities() const {
  const Guid subtype = options_.encoding == Encoding::kMjpg ? MEDIASUBTYPE_MJPG : MEDIASUBTYPE_YUY2;
  std::vector<MediaType> caps;
  for (const Size& s : kSizes) caps.push_back(MakeVideoMediaType(subtype, s.width, s.height, kFrameInterval100ns));
  return caps;
}

HRESULT SyntheticCamera::Start(const MediaType& format, FrameSink sink, StreamLost /*lost*/) {
  const VideoInfoHeader* vih = format.video_info();
  if (!vih || !sink) return E_INVALIDARG;
  bool offered = false;
  for (const MediaType& cap : capabilities()) offered = offered || SameVideoFormat(cap, format);
  if (!offered) return VFW_E_INVALIDMEDIATYPE;
  platform::MutexLock lock(mutex_);
  if (thread_.joinable()) return VFW_E_WRONG_STATE;
  thread_ = std::jthread([this, clock = clock_, format, sink = std::move(sink)](std::stop_token stop) mutable {
    Stream(std::move(stop), std::move(clock), std::move(format), std::move(sink));
  });
  return S_OK;
}

void SyntheticCamera::Stop() {
  std::jthread thread;
  {
    platform::MutexLock lock(mutex_);
    thread = std::move(thread_);
  }
  if (thread.joinable()) {
    thread.request_stop();
    thread.join();
  }
}

void SyntheticCamera::SetClock(std::shared_ptr<platform::base::Clock> clock) {
  platform::MutexLock lock(mutex_);
  clock_ = clock ? std::move(clock) : platform::base::RealClock::Instance();
}

void SyntheticCamera::SetScene(Scene scene) {
  auto shared = scene ? std::make_shared<const Scene>(std::move(scene)) : nullptr;
  platform::MutexLock lock(mutex_);
  scene_ = std::move(shared);
}

std::shared_ptr<const Scene> SyntheticCamera::scene() {
  platform::MutexLock lock(mutex_);
  return scene_;
}

void SyntheticCamera::SetPictureControls(const PictureControls& controls) {
  platform::MutexLock lock(mutex_);
  controls_ = controls;
}

PictureControls SyntheticCamera::picture_controls() {
  platform::MutexLock lock(mutex_);
  return controls_;
}

void SyntheticCamera::Stream(std::stop_token stop, std::shared_ptr<platform::base::Clock> clock,
                             MediaType format, FrameSink sink) {
  platform::thread::set_current_name("synthetic_camera");
  const VideoInfoHeader* vih = format.video_info();
  const int width = vih->bmiHeader.biWidth, height = vih->bmiHeader.biHeight;
  const auto interval = std::chrono::nanoseconds(vih->AvgTimePerFrame * 100);
  const bool mjpg = format.subtype == MEDIASUBTYPE_MJPG;
  TestPicture picture(width, height);
  FrameEncoder encoder(mjpg ? Encoding::kMjpg : Encoding::kYuy2, width, height, options_.jpeg_quality);
  cv::Mat bgr;
  auto next = clock->Now();
  for (;;) {
    if (options_.paced) clock->SleepUntil(next, stop);
    if (stop.stop_requested()) return;
    // No exception may leave the streaming thread: a frame that cannot be made
    // is skipped and the stream goes on.
    try {
      const uint64_t n = frame_count_.fetch_add(1);
      const std::shared_ptr<const Scene> scene = this->scene();
      const std::vector<cv::Range> changed =
          picture.Render(n, scene ? *scene : Scene(), picture_controls(), bgr);
      const std::vector<uint8_t>& bytes = encoder.Encode(bgr, changed);
      if (bytes.empty()) {
        log_error("capture", "synthetic camera: frame %llu could not be encoded", static_cast<unsigned long long>(n));
      } else {
        sink(bytes.data(), bytes.size());
      }
    } catch (const std::exception& e) {
      log_error("capture", "synthetic camera: frame failed: %s", e.what());
    } catch (...) {
      log_error("capture", "synthetic camera: frame failed");
    }
    const auto now = clock->Now();
    next += interval;
    if (next < now) next = now;  // fell behind: carry on at the rate, no burst
  }
}

Scene PictureScene(cv::Mat picture, std::function<cv::Rect(uint64_t frame_number, cv::Size frame)> where) {
  // The picture scaled to the size it was drawn at last: a drifting picture
  // keeps its size, so it is scaled once, not for every frame.
  struct Scaled {
    std::mutex mutex;
    cv::Mat picture;
  };
  return [picture = std::move(picture), where = std::move(where), scaled = std::make_shared<Scaled>()](
             uint64_t n, cv::Mat& bgr) {
    if (picture.empty()) return;
    const cv::Rect to = where(n, bgr.size());
    const cv::Rect visible = to & cv::Rect(0, 0, bgr.cols, bgr.rows);
    if (visible.empty()) return;
    std::lock_guard<std::mutex> lock(scaled->mutex);
    if (scaled->picture.size() != to.size()) cv::resize(picture, scaled->picture, to.size(), 0, 0, cv::INTER_AREA);
    scaled->picture(visible - to.tl()).copyTo(bgr(visible));
  };
}

Scene DriftingPictureScene(cv::Mat picture) {
  const double aspect = picture.empty() ? 1.0 : static_cast<double>(picture.cols) / picture.rows;
  return PictureScene(std::move(picture), [aspect](uint64_t n, cv::Size frame) {
    const int height = std::max(1, frame.height * 3 / 4);
    const int width = std::max(1, static_cast<int>(height * aspect));
    constexpr uint64_t kSweepFrames = 600;
    const double phase = static_cast<double>(n % kSweepFrames) / kSweepFrames;
    const double swing = frame.width / 8.0 * std::sin(2.0 * 3.14159265358979 * phase);
    const int x = (frame.width - width) / 2 + static_cast<int>(swing);
    return cv::Rect(x, frame.height - height, width, height);
  });
}

cv::Mat RenderTestPicture(uint64_t frame_number, int width, int height, const Scene& scene,
                          const PictureControls& controls) {
  cv::Mat bgr;
  TestPicture(width, height).Render(frame_number, scene, controls, bgr);
  return bgr;
}

}  // namespace platform::capture::synthetic
