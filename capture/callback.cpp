/*
 * Turns camera samples into images for a receiver that is held only weakly. SampleCB checks a
 * sample, takes over a new media type if it brings one, and then picks a path by subtype: MJPG is
 * copied and decoded by the pool, YUY2 is converted on the calling thread. Both paths end in a
 * handover that the pool runs. The stored type and size steer later samples, so they are updated
 * before the path is chosen.
 */
#include "capture/callback.h"

#include <cstring>
#include <opencv2/imgproc.hpp>

#include "platform/log/logger.h"
#include "capture/capture.h"
#include "capture/frame_memory.h"
#include "capture/mjpg.h"
#include "capture/names.h"
#include "image/image.h"
#include "image/pixel_format.h"

namespace capture {

namespace pc = platform::capture;

namespace {

// Hands `image` to the receiver if it still lives; the receiver is locked only
// for the call, so a frame in flight never keeps it alive.
DecodePool::Handover HandTo(std::weak_ptr<Delegate> receiver, std::shared_ptr<image::Image> image) {
  // The image is moved out when the handover runs, so each handover is good for one call.
  return [receiver = std::move(receiver), image = std::move(image)]() mutable {
    if (std::shared_ptr<Delegate> delegate = receiver.lock()) delegate->on_frame(std::move(image));
  };
}

}  // namespace

// An empty decoder falls back to DecodeMjpg, and a thread count of zero or less to the default.
DShowCallback::DShowCallback(const std::shared_ptr<Delegate>& d, const pc::MediaType& mt, DecodeOptions options)
    : delegate(d),
      decode_mjpg_(options.decode_mjpg ? std::move(options.decode_mjpg) : DecodeMjpg),
      decoders_(options.threads > 0 ? options.threads : DefaultDecodeThreads(), std::move(options.on_drain)) {
  UseMediaType(mt);
}

void DShowCallback::Drain() {
  // Queued jobs own buffers made by FrameMemory, so the pool is drained before the trim.
  decoders_.Drain();
  FrameMemory::Get().Trim();
}

// A type without a video header sets the size to 0 x 0, which makes SampleCB drop YUY2 samples;
// MJPG does not use the size.
void DShowCallback::UseMediaType(const pc::MediaType& mt) {
  media_type = mt;
  const pc::VideoInfoHeader* vih = mt.video_info();
  width = vih ? vih->bmiHeader.biWidth : 0;
  height = vih ? vih->bmiHeader.biHeight : 0;
}

pc::HRESULT DShowCallback::QueryInterface(const pc::Guid& iid, void** out) {
  if (!out) return pc::E_POINTER;
  if (iid == pc::IID_IUnknown || iid == pc::IID_ISampleGrabberCB) {
    *out = static_cast<pc::SampleGrabberCB*>(this);
    return pc::S_OK;
  }
  return pc::E_NOTIMPL;
}

pc::HRESULT DShowCallback::SampleCB(double, pc::MediaSample* sample) {
  if (!sample) return pc::E_POINTER;
  const int32_t length = sample->length;
  if (length == 0) return pc::S_OK;
  if (sample->pointer_result != pc::S_OK || !sample->data) {
    log_error("capture", "failed to get the sample buffer");
    return pc::E_FAIL;
  }
  // S_FALSE means the type has not changed, so the stored one stays in force.
  if (sample->media_type_result == pc::S_OK && sample->media_type) {
    log_info("capture", "media subtype is updated to: %s", SubtypeName(sample->media_type->subtype));
    UseMediaType(*sample->media_type);
  } else if (sample->media_type_result != pc::S_FALSE) {
    log_error("capture", "failed to get the media type");
    return pc::E_FAIL;
  }

  // Without a receiver the copy and the decode are skipped, but the type update above has already
  // been kept.
  std::shared_ptr<Delegate> receiver = delegate.lock();
  if (!receiver) return pc::S_OK;

  if (media_type.subtype == pc::MEDIASUBTYPE_MJPG) {
    // The sample buffer is the camera's again once this returns: the decoder
    // gets a copy (a fraction of a millisecond, against the decode itself).
    cv::Mat bytes = FrameMemory::Get().Make(1, length, CV_8UC1);
    std::memcpy(bytes.data, sample->data, static_cast<size_t>(length));
    // The job captures its own copies and a weak pointer, not this.
    decoders_.Submit([decode = decode_mjpg_, bytes = std::move(bytes), weak = delegate]() -> DecodePool::Handover {
      cv::Mat bgr = decode(bytes.data, bytes.total());
      // An empty handover means there is nothing to deliver.
      if (bgr.empty()) {
        log_warn("capture", "failed to decode MJPG image");
        return nullptr;
      }
      return HandTo(weak, image::MakeCVImage(std::move(bgr), PixelFormat_BGR));
    });
  } else if (media_type.subtype == pc::MEDIASUBTYPE_YUY2) {
    // YUY2 takes two bytes per pixel: 640 x 480 needs 614400. The cast comes first so the product
    // is computed in 64 bits.
    const int64_t expected = static_cast<int64_t>(width) * height * 2;
    // The sign checks matter because two negative sizes also give a positive product.
    if (length != expected || width <= 0 || height <= 0) {
      log_warn("capture", "invalid YUY2 buffer length %d/%d", length, static_cast<int>(expected));
      return pc::S_OK;
    }
    // Wraps the sample's memory without copying, so the conversion must finish before this method
    // returns.
    const cv::Mat yuy2(height, width, CV_8UC2, const_cast<uint8_t*>(sample->data));
    cv::Mat rgb = FrameMemory::Get().Make(height, width, CV_8UC3);
    try {
      cv::cvtColor(yuy2, rgb, cv::COLOR_YUV2RGB_YUY2);
    } catch (const cv::Exception& e) {
      // An odd width has no YUY2 layout; the sample is dropped, streaming goes on.
      log_warn("capture", "failed to convert YUY2 image: %s", e.what());
      return pc::S_OK;
    }
    decoders_.Deliver(HandTo(delegate, image::MakeCVImage(std::move(rgb), PixelFormat_RGB)));
  } else {
    log_warn("capture", "unsupported media subtype: %s", SubtypeName(media_type.subtype));
  }
  return pc::S_OK;
}

}  // namespace capture
