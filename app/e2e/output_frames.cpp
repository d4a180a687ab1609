/*
 * Pulls NV12 frames from a virtual camera client, converts them to BGR, looks for a face in each
 * and measures how sharp the face and the background are. next() polls for an unseen frame and
 * passes it through search(), while nextWithFace() repeats next() until a face box turns up or
 * time runs out. The client, detector, OpenCL queue and last frame number persist in State between
 * calls, so successive calls move forward through the stream.
 */
#include "app/e2e/output_frames.h"

#include <filesystem>
#include <thread>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "ai/facedetector/default_detector.h"
#include "ai/facedetector/person_crop_filter.h"
#include "image/image.h"
#include "image/pixel_format.h"
#include "opencl/allocator.h"
#include "opencl/context.h"
#include "opencl/queue.h"
#include "opencl/transfer.h"
#include "pipeline/vcam/client.h"
#include "platform/base/testing/tree_path.h"

namespace desktop_e2e {

namespace fs = std::filesystem;

namespace {

// Mean squared Laplacian: flat or blurred areas score near 0, crisp edges score high. Clipping
// comes first, so a box partly outside the picture is measured on its visible part.
double laplacianEnergy(const cv::Mat& bgr, cv::Rect r) {
  r &= cv::Rect(0, 0, bgr.cols, bgr.rows);
  if (r.area() == 0) return 0;
  cv::Mat grey, lap;
  cv::cvtColor(bgr(r), grey, cv::COLOR_BGR2GRAY);
  // Float output keeps the negative responses, which an 8-bit result would clip to 0.
  cv::Laplacian(grey, lap, CV_32F);
  return cv::mean(lap.mul(lap))[0];
}

}  // namespace

double FramedFace::faceDetail() const {
  // The middle half of the box: eyes, nose and mouth, no hair or background.
  const cv::Rect2d inner(face.x + face.width / 4, face.y + face.height / 4, face.width / 2, face.height / 2);
  return laplacianEnergy(bgr, cv::Rect(inner));
}

// Averages the two top corners, where a centred person is least likely to reach; at 1280x720 each
// is 256x240.
double FramedFace::backgroundDetail() const {
  const int w = bgr.cols / 5, h = bgr.rows / 3;
  return (laplacianEnergy(bgr, cv::Rect(0, 0, w, h)) + laplacianEnergy(bgr, cv::Rect(bgr.cols - w, 0, w, h))) / 2;
}

// The QImage constructor only wraps the Mat's memory, so copy() is what lets the picture outlive
// this object.
QImage FramedFace::picture() const {
  return QImage(bgr.data, bgr.cols, bgr.rows, int(bgr.step), QImage::Format_BGR888).copy();
}

struct OutputFrames::State {
  std::shared_ptr<opencl::Context> context = std::make_shared<opencl::Context>();
  // Built from context, so it must stay declared after it.
  opencl::Queue queue{context, std::make_shared<opencl::BasicAllocator>(context)};
  std::shared_ptr<ai::facedetector::Detector> detector;
  std::shared_ptr<vcam::Client> client;
  int32_t seen = -1;
};

OutputFrames::OutputFrames(std::string mapping) : mapping_(std::move(mapping)), state_(std::make_unique<State>()) {
  // The models are found as the program finds them, from the tree's root;
  // the person crop first, as auto-framing has it.
  const fs::path before = fs::current_path();
  // The working directory is process-wide, hence the restore below.
  fs::current_path(tessik::testing::treeRoot());
  state_->detector = ai::facedetector::create_default_detector();
  ai::facedetector::append_person_crop_chain(*state_->detector);
  fs::current_path(before);
}

OutputFrames::~OutputFrames() = default;

bool OutputFrames::ready() const { return state_->detector && state_->detector->runnable(); }

std::optional<FramedFace> OutputFrames::next(std::chrono::milliseconds limit) {
  if (!state_->client) state_->client = vcam::CreateClient(mapping_);
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    auto got = state_->client->GetFrame();
    if (!got.ok() || !got.value || got.value->number == state_->seen || got.value->format != vcam::kFormatNV12) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    const vcam::Frame& f = *got.value;
    state_->seen = f.number;
    // NV12 takes 1.5 bytes per pixel: 1280x720 needs 1,382,400.
    if (f.pixels.size() < size_t(f.width) * f.height * 3 / 2) continue;
    cv::Mat bgr;
    cv::cvtColor(cv::Mat(f.height * 3 / 2, f.width, CV_8UC1, const_cast<uint8_t*>(f.pixels.data())), bgr,
                 cv::COLOR_YUV2BGR_NV12);
    return last_ = search(std::move(bgr));
  }
  return std::nullopt;
}

FramedFace OutputFrames::search(cv::Mat bgr) {
  FramedFace out;
  out.bgr = std::move(bgr);
  cv::Mat rgb;
  cv::cvtColor(out.bgr, rgb, cv::COLOR_BGR2RGB);
  std::shared_ptr<opencl::Image> device = opencl::Upload(state_->queue, image::CVImage(rgb, PixelFormat_RGB));
  std::vector<FaceDetection> faces;
  if (ready() && state_->detector->detect(faces, state_->queue, device) && !faces.empty()) {
    const FaceBox& b = faces.front().box;
    // Box corners are fractions of the frame: x1 0.25 and x2 0.5 at width 1280 give x 320, width
    // 320. Without a detection the box stays empty.
    out.face = cv::Rect2d(b.x1 * out.bgr.cols, b.y1 * out.bgr.rows, (b.x2 - b.x1) * out.bgr.cols,
                          (b.y2 - b.y1) * out.bgr.rows);
  }
  return out;
}

std::optional<FramedFace> OutputFrames::nextWithFace(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    // Passes on only the time left, clamped because the deadline may pass after the loop's check.
    std::optional<FramedFace> f = next(std::chrono::duration_cast<std::chrono::milliseconds>(
        std::max(end - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration(0))));
    if (!f) return std::nullopt;
    if (!f->face.empty()) return f;
  }
  return std::nullopt;
}

}  // namespace desktop_e2e
