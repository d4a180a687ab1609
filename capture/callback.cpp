#include "capture/callback.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/log/logger.h"
#include "capture/capture.h"
#include "capture/names.h"
#include "image/image.h"
#include "image/pixel_format.h"

namespace capture {

namespace pc = platform::capture;

namespace {
// IMREAD_COLOR together with IMREAD_LOAD_GDAL; for a colour JPEG in memory it
// decodes as IMREAD_COLOR does, to 8-bit three-channel BGR.
constexpr int kDecodeFlags = 9;
}  // namespace

DShowCallback::DShowCallback(const std::shared_ptr<Delegate>& d, const pc::MediaType& mt) : delegate(d) {
  UseMediaType(mt);
}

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
  if (sample->media_type_result == pc::S_OK && sample->media_type) {
    log_info("capture", "media subtype is updated to: %s", SubtypeName(sample->media_type->subtype));
    UseMediaType(*sample->media_type);
  } else if (sample->media_type_result != pc::S_FALSE) {
    log_error("capture", "failed to get the media type");
    return pc::E_FAIL;
  }

  std::shared_ptr<Delegate> receiver = delegate.lock();
  if (!receiver) return pc::S_OK;

  if (media_type.subtype == pc::MEDIASUBTYPE_MJPG) {
    // A view of the sample bytes: the decoder reads them in place.
    const cv::Mat bytes(1, length, CV_8UC1, const_cast<uint8_t*>(sample->data));
    cv::Mat bgr;
    try {
      bgr = cv::imdecode(bytes, kDecodeFlags);
    } catch (const cv::Exception&) {
      bgr.release();
    }
    if (bgr.empty()) {
      log_warn("capture", "failed to decode MJPG image");
      return pc::S_OK;
    }
    receiver->on_frame(image::MakeCVImage(std::move(bgr), PixelFormat_BGR));
  } else if (media_type.subtype == pc::MEDIASUBTYPE_YUY2) {
    const int64_t expected = static_cast<int64_t>(width) * height * 2;
    if (length != expected || width <= 0 || height <= 0) {
      log_warn("capture", "invalid YUY2 buffer length %d/%d", length, static_cast<int>(expected));
      return pc::S_OK;
    }
    const cv::Mat yuy2(height, width, CV_8UC2, const_cast<uint8_t*>(sample->data));
    cv::Mat rgb;
    try {
      cv::cvtColor(yuy2, rgb, cv::COLOR_YUV2RGB_YUY2);
    } catch (const cv::Exception& e) {
      // An odd width has no YUY2 layout; the sample is dropped, streaming goes on.
      log_warn("capture", "failed to convert YUY2 image: %s", e.what());
      return pc::S_OK;
    }
    receiver->on_frame(image::MakeCVImage(std::move(rgb), PixelFormat_RGB));
  } else {
    log_warn("capture", "unsupported media subtype: %s", SubtypeName(media_type.subtype));
  }
  return pc::S_OK;
}

}  // namespace capture
