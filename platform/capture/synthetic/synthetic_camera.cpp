#include "platform/capture/synthetic/synthetic_camera.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "platform/log/logger.h"
#include "platform/capture/synthetic/frame_number.h"
#include "platform/thread/thread.h"

namespace platform::capture::synthetic {
namespace {

struct Size {
  int width, height;
};
constexpr Size kSizes[] = {{1280, 720}, {1920, 1080}, {3840, 2160}};

// The test picture of one size. Its still part (colour bars over the upper
// two thirds, a grey ramp below) is drawn once; over it each frame draws the
// square, the scene and the number.
class TestPicture {
 public:
  TestPicture(int width, int height) : background_(height, width, CV_8UC3) {
    static const cv::Vec3b kBars[] = {{255, 255, 255}, {0, 255, 255}, {255, 255, 0}, {0, 255, 0},
                                      {255, 0, 255},   {0, 0, 255},   {255, 0, 0},   {40, 40, 40}};
    const int bar_width = std::max(1, width / 8);
    std::vector<cv::Vec3b> row(static_cast<size_t>(width)), ramp(static_cast<size_t>(width));
    for (int x = 0; x < width; ++x) {
      row[static_cast<size_t>(x)] = kBars[x / bar_width % 8];
      const uint8_t g = static_cast<uint8_t>(x * 255 / std::max(1, width - 1));
      ramp[static_cast<size_t>(x)] = {g, g, g};
    }
    const int split = height * 2 / 3;
    for (int y = 0; y < height; ++y)
      std::memcpy(background_.ptr(y), (y < split ? row : ramp).data(), static_cast<size_t>(width) * 3);
  }

  // Frame `frame_number` into `bgr`. When `bgr` holds the frame this picture
  // drew last, and neither frame has a scene, only the square is moved and
  // the number drawn again; otherwise the whole picture is drawn. Returns the
  // rows that changed, none for all of them.
  std::vector<cv::Range> Render(uint64_t frame_number, const Scene& scene, cv::Mat& bgr) {
    const cv::Rect square = Square(frame_number);
    const bool whole = !drawn_ || scene || bgr.data != drawn_into_ || bgr.size() != background_.size();
    if (whole) {
      background_.copyTo(bgr);
    } else {
      background_(last_square_).copyTo(bgr(last_square_));
    }
    cv::rectangle(bgr, square, cv::Scalar(0, 128, 255), cv::FILLED);
    if (scene) scene(frame_number, bgr);
    DrawFrameNumber(bgr.data, bgr.cols, bgr.rows, static_cast<int>(bgr.step[0]), 3,
                    static_cast<uint32_t>(frame_number % kFrameNumberModulus));
    const cv::Rect before = last_square_;
    drawn_ = !scene;
    drawn_into_ = bgr.data;
    last_square_ = square;
    if (whole) return {};
    const CellRect cells = FrameNumberCell(0, bgr.cols, bgr.rows);
    return {cv::Range(before.y, before.y + before.height), cv::Range(square.y, square.y + square.height),
            cv::Range(cells.y0, cells.y1)};
  }

 private:
  // A square bouncing around the picture.
  cv::Rect Square(uint64_t frame_number) const {
    const int width = background_.cols, height = background_.rows;
    const int side = std::max(2, height / 8);
    const int range_x = std::max(1, width - side), range_y = std::max(1, height - side);
    const int px = static_cast<int>((frame_number * 7) % static_cast<uint64_t>(2 * range_x));
    const int py = static_cast<int>((frame_number * 5) % static_cast<uint64_t>(2 * range_y));
    const int sx = px < range_x ? px : 2 * range_x - px, sy = py < range_y ? py : 2 * range_y - py;
    return cv::Rect(sx, sy, side, side) & cv::Rect(0, 0, width, height);
  }

  cv::Mat background_;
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
      cv::Mat bgr = cv::imread(picture, cv::IMREAD_COLOR);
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
      const std::vector<cv::Range> changed = picture.Render(n, scene ? *scene : Scene(), bgr);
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
  return [picture = std::move(picture), where = std::move(where)](uint64_t n, cv::Mat& bgr) {
    if (picture.empty()) return;
    const cv::Rect to = where(n, bgr.size());
    const cv::Rect visible = to & cv::Rect(0, 0, bgr.cols, bgr.rows);
    if (visible.empty()) return;
    cv::Mat scaled;
    cv::resize(picture, scaled, to.size(), 0, 0, cv::INTER_AREA);
    scaled(visible - to.tl()).copyTo(bgr(visible));
  };
}

Scene DriftingPictureScene(cv::Mat picture) {
  const double aspect = picture.empty() ? 1.0 : static_cast<double>(picture.cols) / picture.rows;
  return PictureScene(std::move(picture), [aspect](uint64_t n, cv::Size frame) {
    const int height = std::max(1, frame.height * 3 / 5);
    const int width = std::max(1, static_cast<int>(height * aspect));
    constexpr uint64_t kSweepFrames = 600;
    const double phase = static_cast<double>(n % kSweepFrames) / kSweepFrames;
    const double swing = frame.width / 8.0 * std::sin(2.0 * 3.14159265358979 * phase);
    const int x = (frame.width - width) / 2 + static_cast<int>(swing);
    return cv::Rect(x, frame.height - height, width, height);
  });
}

cv::Mat RenderTestPicture(uint64_t frame_number, int width, int height, const Scene& scene) {
  cv::Mat bgr;
  TestPicture(width, height).Render(frame_number, scene, bgr);
  return bgr;
}

}  // namespace platform::capture::synthetic
