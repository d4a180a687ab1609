// The live preview's frame feed: while enabled it looks for a new frame of the
// virtual camera every 5 ms and hands a copy to the preview's QVideoSink, so the
// preview shows what other programs receive. A frame is read and delivered
// once, at the size the preview draws it at. Also tells whether another program
// uses the virtual camera and whether the virtual camera is a video input.
// GUI thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QProperty>
#include <QSize>
#include <QStringList>
#include <QTimer>
#include <QVideoFrame>
#include <QVideoSink>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "bus/qt/pubsub_service.h"
#include "pipeline/vcam_promises.h"

namespace image {
class Image;
}

namespace Tessik::Preview {

// Where the feed gets its frames: settles the promise, at once or later. The
// shared frame memory's reader answers with a frame only when a newer one
// than the last it answered with was committed.
class FrameReader {
 public:
  virtual ~FrameReader() = default;
  virtual void getFrame(const std::shared_ptr<vcam::FramePromise>& promise) = 0;
};
// Makes the reader of one enabled period.
using FrameReaderFactory = std::function<std::shared_ptr<FrameReader>()>;
// Readers of the shared frame memory (vcam::CreateClient, vcam::GetFrame),
// the program's own or the one named.
FrameReaderFactory sharedMemoryReaders();
FrameReaderFactory sharedMemoryReaders(std::string mappingName);

// The descriptions of the video inputs, in the system's order.
using VideoInputDescriptions = std::function<QStringList()>;
// QMediaDevices::videoInputs.
VideoInputDescriptions systemVideoInputs();

// Pixel-format codes of the shared frame memory's frames.
inline constexpr uint32_t kFrameCodeARGB = 0x0101046C;  // bytes A, R, G, B
inline constexpr uint32_t kFrameCodeNV12 = 0x0204066D;  // luma w x h at stride w, then w x h/2 chroma

// Copies the image into a newly allocated frame: ARGB rows from the image's
// stride; NV12 planes as the frame memory lays them out (rows of w bytes,
// chroma right after luma; the stride such an image reports is nominal). Each
// row goes to the frame's bytesPerLine and never past a plane's mappedBytes.
// The frame has the image's size, or, when `shown` (the pixels the preview
// draws it at) is smaller in a dimension, that one (NV12: rounded down to
// even), the image scaled down to it. False, with `frame` left alone, for an
// unknown code, a width or height that is not positive, an NV12 image of odd
// width or height, an image that by its own stride and height does not hold
// every row the copy reads, or a frame that cannot be mapped or is too small.
bool copyToVideoFrame(const image::Image& image, QVideoFrame& frame, QSize shown = QSize());

class VcamHandler : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged BINDABLE bindableEnabled)
  Q_PROPERTY(bool inUse READ inUse NOTIFY inUseChanged BINDABLE bindableInUse)
  Q_PROPERTY(QVideoSink* videoSink READ videoSink WRITE setVideoSink NOTIFY videoSinkChanged)
  Q_PROPERTY(QSize viewSize READ viewSize WRITE setViewSize NOTIFY viewSizeChanged)
 public:
  explicit VcamHandler(QObject* parent, FrameReaderFactory readers = sharedMemoryReaders(),
                       VideoInputDescriptions inputs = systemVideoInputs());
  ~VcamHandler() override;

  // Subscribes "image_pipe.vcam_used" when the service is alive.
  void initPubsub(QPointer<Tessik::Pubsub::Service> service);

  bool enabled() const { return enabled_.value(); }
  QBindable<bool> bindableEnabled() { return &enabled_; }
  // QML's write: on a change enabledChanged, then enabledChangedFromQml.
  void setEnabled(bool value);
  // The preview controller's write: on a change enabledChanged only.
  void assignEnabled(bool value);

  bool inUse() const { return inUse_.value(); }
  QBindable<bool> bindableInUse() { return &inUse_; }

  // Null once the sink is destroyed; the feed never owns it.
  QVideoSink* videoSink() const { return sink_.data(); }
  void setVideoSink(QVideoSink* sink);

  // The pixels the preview draws frames at (the video item's size on the
  // screen); larger frames are scaled down to it before they are delivered.
  // Empty (the default): frames keep their size.
  QSize viewSize() const { return viewSize_; }
  void setViewSize(QSize size);

  // A video input is described exactly (letter case included) as the virtual
  // camera or its backup. Opens nothing.
  Q_INVOKABLE bool isVcamFound() const;

  // Test access: the reader made at the last enable, and whether the poll runs.
  const std::shared_ptr<FrameReader>& reader() const { return reader_; }
  bool polling() const { return timer_->isActive(); }
  // One poll tick, as the timer runs it.
  void tick() { onTimerTimeout(); }

 Q_SIGNALS:
  void enabledChanged();
  void enabledChangedFromQml();
  void inUseChanged();
  void videoSinkChanged();
  void viewSizeChanged();

 private Q_SLOTS:
  void onTimerTimeout();

 private:
  void onEnabledChanged();
  void onFrame(const std::shared_ptr<image::Image>& image);
  void onReadFailed(const std::string& error);

  FrameReaderFactory readers_;
  VideoInputDescriptions inputs_;
  std::shared_ptr<FrameReader> reader_;
  QVideoFrame frame_;
  bool pending_ = false;
  QTimer* timer_;
  QPointer<QVideoSink> sink_;
  QSize viewSize_;
  QPointer<Tessik::Pubsub::Service> service_;
  // A failing read is logged once per text; the recovery line gives the count.
  std::string failure_;
  int64_t failures_ = 0;
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(VcamHandler, bool, enabled_, false, &VcamHandler::enabledChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(VcamHandler, bool, inUse_, false, &VcamHandler::inUseChanged)
  bus::Subscriptions subscriptions_;  // last: the handlers end before the rest goes
};

}  // namespace Tessik::Preview
