#include "controllers/preview_feed.h"

#include <QCameraDevice>
#include <QMediaDevices>
#include <QVideoFrameFormat>
#include <algorithm>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "controllers/property_write.h"
#include "image/plain/image.h"
#include "pipeline/vcam/client.h"
#include "platform/log/logger.h"

namespace Tessik::Preview {

namespace {

constexpr int kPollMs = 5;

// Answers with each committed frame once: while the newest frame is the one
// it answered with last, it copies nothing and answers with an empty pointer.
class SharedMemoryReader : public FrameReader {
 public:
  SharedMemoryReader() : client_(vcam::CreateClient()) {}
  explicit SharedMemoryReader(const std::string& mappingName) : client_(vcam::CreateClient(mappingName)) {}
  void getFrame(const std::shared_ptr<vcam::FramePromise>& promise) override {
    vcam::GetNewFrame(*client_, promise, &shown_);
  }

 private:
  std::shared_ptr<vcam::Client> client_;
  int32_t shown_ = 0;  // no frame yet
};

// One plane of the source, `rows` rows of `cols` pixels of `channels` bytes,
// `stride` apart, and the size it gets in the frame.
struct SourcePlane {
  const uint8_t* data;
  int64_t stride;
  int64_t cols;
  int64_t rows;
  int channels;
  int64_t outCols;
  int64_t outRows;
  int64_t rowBytes() const { return cols * channels; }
  int64_t outRowBytes() const { return outCols * channels; }
};

// Scales a plane down: by the whole factor it allows with area averaging
// (each pixel the mean of a block, cheap and without aliasing), then the rest
// of the way bilinearly. `dst` is written in place.
void scalePlane(const cv::Mat& src, cv::Mat& dst) {
  const int factor = std::min(src.cols / dst.cols, src.rows / dst.rows);
  if (factor < 2) {
    cv::resize(src, dst, dst.size(), 0, 0, cv::INTER_LINEAR);
    return;
  }
  cv::Mat reduced;
  cv::resize(src, reduced, cv::Size(src.cols / factor, src.rows / factor), 0, 0, cv::INTER_AREA);
  if (reduced.size() == dst.size()) {
    reduced.copyTo(dst);
  } else {
    cv::resize(reduced, dst, dst.size(), 0, 0, cv::INTER_LINEAR);
  }
}

}  // namespace

FrameReaderFactory sharedMemoryReaders() {
  return [] { return std::make_shared<SharedMemoryReader>(); };
}

FrameReaderFactory sharedMemoryReaders(std::string mappingName) {
  return [name = std::move(mappingName)] { return std::make_shared<SharedMemoryReader>(name); };
}

VideoInputDescriptions systemVideoInputs() {
  return [] {
    QStringList out;
    for (const QCameraDevice& device : QMediaDevices::videoInputs()) out << device.description();
    return out;
  };
}

bool copyToVideoFrame(const image::Image& image, QVideoFrame& frame, QSize shown) {
  const uint32_t code = image.format();
  if (code != kFrameCodeARGB && code != kFrameCodeNV12) return false;
  // Sizes come from memory any local process can write: read them as the
  // signed values they are meant to be and do all arithmetic in 64 bits.
  const int w = static_cast<int>(image.width());
  const int h = static_cast<int>(image.height());
  if (w <= 0 || h <= 0 || image.data() == nullptr) return false;
  const int64_t w64 = w;
  const int64_t h64 = h;
  const int64_t stride = image.stride();
  if (stride <= 0) return false;
  const int64_t held = stride * h64;  // what the image holds by its own account

  // The frame's size: the image's, or smaller where the preview draws less.
  int outW = shown.width() > 0 ? std::min(w, shown.width()) : w;
  int outH = shown.height() > 0 ? std::min(h, shown.height()) : h;

  SourcePlane planes[2];
  int planeCount = 0;
  QVideoFrameFormat::PixelFormat pixelFormat;
  if (code == kFrameCodeARGB) {
    if (stride < w64 * 4) return false;
    planes[planeCount++] = {image.data(), stride, w64, h64, 4, outW, outH};
    pixelFormat = QVideoFrameFormat::Format_ARGB8888;
  } else {
    // Chroma comes in 2x2 blocks: an odd width leaves the last pair of a row
    // half there, and Qt sizes the chroma plane of an odd height sometimes one
    // row up, sometimes down, so no copy fills it. The frame memory never
    // holds such a frame.
    if ((w | h) & 1) return false;
    const int64_t luma = w64 * h64;
    const int64_t chromaRows = h64 / 2;
    if (luma + w64 * chromaRows > held) return false;
    outW = std::max(2, outW & ~1);
    outH = std::max(2, outH & ~1);
    planes[planeCount++] = {image.data(), w64, w64, h64, 1, outW, outH};
    planes[planeCount++] = {image.data() + luma, w64, w64 / 2, chromaRows, 2, outW / 2, outH / 2};
    pixelFormat = QVideoFrameFormat::Format_NV12;
  }
  const bool scaled = outW != w || outH != h;

  QVideoFrame out(QVideoFrameFormat(QSize(outW, outH), pixelFormat));
  if (!out.isValid() || !out.map(QVideoFrame::WriteOnly)) return false;
  bool fits = out.planeCount() == planeCount;
  for (int p = 0; fits && p < planeCount; ++p) {
    const SourcePlane& src = planes[p];
    const int64_t line = out.bytesPerLine(p);
    const int64_t mapped = out.mappedBytes(p);
    fits = out.bits(p) != nullptr && line >= src.outRowBytes() &&
           (src.outRows == 0 || (src.outRows - 1) * line + src.outRowBytes() <= mapped);
  }
  if (fits) {
    for (int p = 0; p < planeCount; ++p) {
      const SourcePlane& src = planes[p];
      const int64_t line = out.bytesPerLine(p);
      uint8_t* dst = out.bits(p);
      if (!scaled) {
        for (int64_t r = 0; r < src.rows; ++r)
          std::memcpy(dst + r * line, src.data + r * src.stride, static_cast<size_t>(src.rowBytes()));
        continue;
      }
      const int type = CV_8UC(src.channels);
      const cv::Mat from(int(src.rows), int(src.cols), type, const_cast<uint8_t*>(src.data), size_t(src.stride));
      cv::Mat to(int(src.outRows), int(src.outCols), type, dst, size_t(line));
      scalePlane(from, to);
    }
  }
  out.unmap();
  if (!fits) return false;
  frame = out;
  return true;
}

VcamHandler::VcamHandler(QObject* parent, FrameReaderFactory readers, VideoInputDescriptions inputs)
    : QObject(parent), readers_(std::move(readers)), inputs_(std::move(inputs)), timer_(new QTimer(this)) {
  connect(timer_, &QTimer::timeout, this, &VcamHandler::onTimerTimeout);
  connect(this, &VcamHandler::enabledChanged, this, &VcamHandler::onEnabledChanged);
}

VcamHandler::~VcamHandler() { timer_->stop(); }

void VcamHandler::initPubsub(QPointer<Tessik::Pubsub::Service> service) {
  subscriptions_.reset();
  service_ = std::move(service);
  if (service_.isNull()) return;
  subscriptions_ += service_->subscribe("image_pipe.vcam_used", [this](const Event::EventPtr& event) {
    if (event == nullptr || !event->data.is_boolean()) return;
    storeIfChanged(inUse_, event->data.get<bool>());
  });
}

void VcamHandler::setEnabled(bool value) {
  writeFromQml(enabled_, value, this, &VcamHandler::enabledChangedFromQml);
}

void VcamHandler::assignEnabled(bool value) { storeIfChanged(enabled_, value); }

void VcamHandler::setViewSize(QSize size) {
  if (size == viewSize_) return;
  viewSize_ = size;
  Q_EMIT viewSizeChanged();
}

void VcamHandler::setVideoSink(QVideoSink* sink) {
  const bool changed = sink_.isNull() ? sink != nullptr : sink != sink_.data();
  if (!changed) return;
  sink_ = sink;
  Q_EMIT videoSinkChanged();
}

bool VcamHandler::isVcamFound() const {
  static const QStringList kNames = {QStringLiteral("Tessik Camera - Plus"),
                                     QStringLiteral("Tessik Camera - Plus (Backup)")};
  if (!inputs_) return false;
  const QStringList descriptions = inputs_();
  for (const QString& name : kNames)
    for (const QString& description : descriptions)
      if (description.compare(name, Qt::CaseSensitive) == 0) return true;
  return false;
}

void VcamHandler::onEnabledChanged() {
  if (!enabled()) {
    timer_->stop();
    return;
  }
  reader_ = readers_ ? readers_() : nullptr;
  timer_->setInterval(kPollMs);
  timer_->start();
}

void VcamHandler::onTimerTimeout() {
  if (sink_.isNull() || reader_ == nullptr || pending_) return;
  auto promise = std::make_shared<vcam::FramePromise>();
  // A reader may answer after this object is gone.
  QPointer<VcamHandler> self(this);
  promise->resolve_callback = [self](const std::shared_ptr<image::Image>& image) {
    if (!self.isNull()) self->onFrame(image);
  };
  promise->reject_callback = [self](const std::string& error) {
    if (!self.isNull()) self->onReadFailed(error);
  };
  promise->completion_callback = [self] {
    if (!self.isNull()) self->pending_ = false;
  };
  pending_ = true;
  // Keep the reader alive through a call that replaces it (a nested enable).
  std::shared_ptr<FrameReader> reader = reader_;
  reader->getFrame(promise);
}

void VcamHandler::onFrame(const std::shared_ptr<image::Image>& image) {
  if (failures_ > 0) {
    log_info("qt", "vcam frames read again after %lld failed reads", static_cast<long long>(failures_));
    failures_ = 0;
    failure_.clear();
  }
  if (image == nullptr) return;
  QVideoFrame frame;
  if (!copyToVideoFrame(*image, frame, viewSize_)) return;
  frame_ = frame;
  if (!sink_.isNull()) sink_->setVideoFrame(frame_);
}

void VcamHandler::onReadFailed(const std::string& error) {
  // At 200 reads a second a lasting failure would flood the log.
  if (failures_ == 0 || error != failure_) {
    log_error("qt", "failed to get vcam frame: %s", error.c_str());
    failure_ = error;
  }
  ++failures_;
}

}  // namespace Tessik::Preview
