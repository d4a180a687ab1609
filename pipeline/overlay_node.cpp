#include "pipeline/overlay_node.h"

#include <cstring>

#include <QtGui/QColor>
#include <QtGui/QFont>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QRgb>
#include <QtGui/QTextOption>
#include <opencv2/imgproc.hpp>

#include "platform/log/logger.h"
#include "image/image.h"
#include "image/pixel_format.h"
#include "opencl/blend.h"
#include "opencl/image.h"
#include "opencl/queue.h"
#include "opencl/resize.h"
#include "opencl/transfer.h"

namespace {

constexpr int kMargin = 321;        // from the canvas edge to the logo or text
constexpr int kLogoShift = 348;     // text moves this far when there is a logo
constexpr int kNameBottom = 312;    // the name's box ends this far above the bottom
constexpr int kSubtitleTop = 286;   // the subtitle's box starts this far above it
constexpr int kLogoSide = OverlayNode::kLogoSide;

std::string Failed(std::string text) {
  log_error("post_processing", "%s", text.c_str());
  return text;
}

// The logo file as 264 x 264 B, G, R, A; "" or the error text, logged.
std::string ReadLogo(const std::string& path, cv::Mat& logo) {
  auto bytes = pipeline::ReadPictureFile(path);
  if (!bytes.ok()) {
    if (absl::IsNotFound(bytes.status())) return Failed("Image file does not exist: " + path);
    return Failed("Could not read image file (permission may be denied): " + path);
  }
  absl::StatusOr<cv::Mat> decoded = pipeline::DecodePicture(*bytes, true);
  if (absl::IsOutOfRange(decoded.status())) {
    return Failed("Image is too large: " + path + " is " + std::string(decoded.status().message()));
  }
  if (!decoded.ok()) {
    return Failed("Failed to decode image from file: " + path + " failed to decode image");
  }

  cv::Mat picture = pipeline::ToEightBit(*decoded);
  const int channels = picture.channels();
  if (channels == 3 || channels == 1) {
    cv::Mat bgra;
    // The conversion makes every alpha byte 255.
    cv::cvtColor(picture, bgra, channels == 3 ? cv::COLOR_BGR2BGRA : cv::COLOR_GRAY2BGRA);
    picture = bgra;
  } else if (channels != 4) {
    log_error("post_processing", "invalid color space %d", channels);
    return "Image has an invalid color space: " + std::to_string(channels);
  }
  cv::resize(picture, logo, {kLogoSide, kLogoSide}, 0, 0, cv::INTER_LINEAR);
  return "";
}

}  // namespace

std::string RemoveInvisibleCharacters(std::string text) {
  for (const char* mark : {"\xE2\x80\x8B", "\xEF\xBB\xBF", "\xE2\x80\x8D", "\xE2\x80\x8C"}) {
    const size_t n = std::strlen(mark);
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at)) {
      text.erase(at, n);
    }
  }
  return text;
}

void OverlayNode::Badge::set_enabled(bool enabled) {
  platform::MutexLock lock(lock_);
  enabled_ = enabled;
}

void OverlayNode::Badge::set_position(const std::string& position) {
  platform::MutexLock lock(lock_);
  position_ = position;
  dirty_.store(true);
}

void OverlayNode::Badge::set_name(const std::string& name) {
  platform::MutexLock lock(lock_);
  name_ = RemoveInvisibleCharacters(name);
  dirty_.store(true);
}

void OverlayNode::Badge::set_subtitle(const std::string& subtitle) {
  platform::MutexLock lock(lock_);
  subtitle_ = RemoveInvisibleCharacters(subtitle);
  dirty_.store(true);
}

bool OverlayNode::Badge::enabled() const {
  platform::MutexLock lock(lock_);
  return enabled_;
}

cv::Mat OverlayNode::Badge::copy_logo() const {
  platform::MutexLock lock(lock_);
  return logo_.clone();
}

std::string OverlayNode::Badge::load_logo(const std::string& path) {
  // Read and decoded before the lock: frames keep the old logo meanwhile.
  cv::Mat logo;
  const std::string error = path.empty() ? "" : ReadLogo(path, logo);
  set_logo(std::move(logo));
  return error;
}

void OverlayNode::Badge::set_logo(cv::Mat logo) {
  platform::MutexLock lock(lock_);
  logo_ = std::move(logo);
  dirty_.store(true);
}

cv::Mat OverlayNode::Badge::draw() const {
  const cv::Mat logo = copy_logo();
  std::string position, name, subtitle;
  {
    platform::MutexLock lock(lock_);
    position = position_;
    name = name_;
    subtitle = subtitle_;
  }
  const bool right = position == "BR";
  const int shift = logo.empty() ? 0 : kLogoShift;
  const qreal w = kCanvasWidth, h = kCanvasHeight;

  // The painter draws straight into the matrix: ARGB32 pixels lie in memory
  // as B, G, R, A. It paints premultiplied and the edges are turned back to
  // plain alpha below: painting plain ARGB32 makes Qt convert the whole
  // canvas there and back, on a thread pool of its own, for every text.
  cv::Mat out(kCanvasHeight, kCanvasWidth, CV_8UC4, cv::Scalar::all(0));
  {
    QImage canvas(out.data, kCanvasWidth, kCanvasHeight, static_cast<qsizetype>(out.step[0]),
                  QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&canvas);
    painter.setPen(QColor(255, 255, 255, 255));
    QFont font = painter.font();
    font.setPixelSize(105);
    font.setWeight(QFont::Bold);
    painter.setFont(font);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setAlignment(right ? (Qt::AlignRight | Qt::AlignBottom) : (Qt::AlignLeft | Qt::AlignBottom));
    const QRectF name_box = right ? QRectF(QPointF(0, 0), QPointF(w - kMargin - shift, h - kNameBottom))
                                  : QRectF(QPointF(kMargin + shift, 0), QPointF(w, h - kNameBottom));
    painter.drawText(name_box, QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())),
                     option);

    font.setPixelSize(70);
    font.setWeight(QFont::Normal);
    painter.setFont(font);
    option.setAlignment(right ? (Qt::AlignRight | Qt::AlignTop) : (Qt::AlignLeft | Qt::AlignTop));
    const QRectF subtitle_box =
        right ? QRectF(QPointF(0, h - kSubtitleTop), QPointF(w - kMargin - shift, h))
              : QRectF(QPointF(kMargin + shift, h - kSubtitleTop), QPointF(w, h));
    painter.drawText(subtitle_box,
                     QString::fromUtf8(subtitle.data(), static_cast<qsizetype>(subtitle.size())),
                     option);
  }
  // Fully opaque and fully transparent pixels read the same either way.
  for (int y = 0; y < kCanvasHeight; ++y) {
    auto* row = reinterpret_cast<QRgb*>(out.ptr(y));
    for (int x = 0; x < kCanvasWidth; ++x) {
      if (qAlpha(row[x]) - 1u < 254u) row[x] = qUnpremultiply(row[x]);
    }
  }
  if (!logo.empty()) {
    const int top = kCanvasHeight - kNameBottom - logo.rows / 2;
    const int left = right ? kCanvasWidth - kMargin - logo.cols : kMargin;
    logo.copyTo(out(cv::Rect(left, top, logo.cols, logo.rows)));
  }
  return out;
}

OverlayNode::OverlayNode(std::shared_ptr<opencl::Context> context,
                         std::shared_ptr<opencl::Allocator> allocator)
    : AsyncImageLoader(std::move(context), std::move(allocator)) {
  // Runs on the worker and may outlive the node: it touches nothing of it.
  // What it returns does, and runs only while the node is there.
  logo_->decode = [this](const std::string& path) -> std::function<void()> {
    cv::Mat logo;
    std::string error = ReadLogo(path, logo);
    return [this, logo = std::move(logo), error = std::move(error)]() mutable {
      badge_.set_logo(std::move(logo));
      std::lock_guard lock(logo_refused_mutex_);
      if (!error.empty() && logo_refused_) logo_refused_(error);
    };
  };
}

OverlayNode::~OverlayNode() {
  abandon();  // no logo lands in the badge once it is going
  log_info("pipeline", "OverlayNode is destroyed");
}

void OverlayNode::load_logo(const std::string& path, std::function<void(const std::string& error)> refused) {
  {
    std::lock_guard lock(logo_refused_mutex_);
    logo_refused_ = std::move(refused);
  }
  load(logo_, path);
  if (path.empty()) badge_.set_logo({});
}

void OverlayNode::push(opencl::Queue& queue, std::shared_ptr<pipeline::Packet> packet) {
  std::shared_ptr<opencl::Image> frame = packet->image;
  const uint32_t width = frame->width(), height = frame->height();

  if (custom_frame_->ready.exchange(false)) {
    composite_.reset();
  } else if (composite_ && (composite_->width() != width || composite_->height() != height)) {
    composite_.reset();
  }

  if (badge_.enabled()) {
    if (!badge_image_ || badge_.take_dirty()) {
      const cv::Mat canvas = badge_.draw();
      badge_image_ = opencl::Upload(queue, image::CVImage(canvas, PixelFormat_BGRA));
      composite_.reset();
    }
  } else if (badge_image_) {
    badge_image_.reset();
    composite_.reset();
  }

  std::lock_guard lock(loader_mutex_);
  if (!composite_) {
    std::shared_ptr<opencl::Image> custom = custom_frame_->image;
    if (custom) custom = opencl::ResizeBilinear(queue, custom, width, height);
    std::shared_ptr<opencl::Image> badge = badge_image_;
    if (badge) badge = opencl::ResizeBilinear(queue, badge, width, height);
    if (custom && badge) {
      composite_ = opencl::AlphaBlending2(queue, custom, badge, 0, 0, 0.0f);
    } else {
      composite_ = custom ? custom : badge;
    }
  }
  if (composite_) {
    frame = opencl::AlphaBlending2(queue, frame, composite_, 0, 0, 0.0f);
    frame = opencl::ColorConvert(queue, frame, PixelFormat_RGB);
  }
  packet->stamp("overlay", frame);
  emit(queue, std::move(packet));
}
