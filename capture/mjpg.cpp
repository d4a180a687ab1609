#include "capture/mjpg.h"

#include <turbojpeg.h>

#include <cstring>
#include <memory>
#include <opencv2/imgcodecs.hpp>

#include "capture/frame_memory.h"

namespace capture {

namespace {

struct HandleCloser {
  void operator()(void* handle) const { tjDestroy(handle); }
};

// One decompressor per thread: a handle may not be shared between threads, and
// making one per frame costs an allocation for every sample.
tjhandle ThreadDecompressor() {
  thread_local std::unique_ptr<void, HandleCloser> handle(tjInitDecompress());
  return handle.get();
}

// Whether the markers ahead of the first scan hold an EXIF block. cv::imdecode
// turns the picture by the orientation such a block gives; TurboJPEG does not.
bool HasExif(const uint8_t* p, size_t n) {
  static constexpr uint8_t kExif[] = {'E', 'x', 'i', 'f', 0, 0};
  size_t i = 2;  // past SOI
  while (i + 4 <= n) {
    if (p[i] != 0xFF) return false;
    const uint8_t marker = p[i + 1];
    if (marker == 0xFF) {  // fill byte
      ++i;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) return false;  // SOS, EOI
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length
      i += 2;
      continue;
    }
    const size_t length = (static_cast<size_t>(p[i + 2]) << 8) | p[i + 3];
    if (length < 2) return false;
    if (marker == 0xE1 && length >= 2 + sizeof(kExif) && i + 4 + sizeof(kExif) <= n &&
        std::memcmp(p + i + 4, kExif, sizeof(kExif)) == 0)
      return true;
    i += 2 + length;
  }
  return false;
}

cv::Mat DecodeWithOpenCv(const uint8_t* data, size_t length) {
  try {
    return cv::imdecode(cv::Mat(1, static_cast<int>(length), CV_8UC1, const_cast<uint8_t*>(data)), cv::IMREAD_COLOR);
  } catch (const cv::Exception&) {
    return cv::Mat();
  }
}

// The TurboJPEG decode, or an empty matrix when it did not go cleanly.
cv::Mat DecodeWithTurbo(const uint8_t* data, size_t length) {
  tjhandle handle = ThreadDecompressor();
  if (!handle) return cv::Mat();
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(handle, data, static_cast<unsigned long>(length), &width, &height, &subsampling,
                          &colorspace) != 0)
    return cv::Mat();
  if (colorspace != TJCS_YCbCr && colorspace != TJCS_RGB && colorspace != TJCS_GRAY) return cv::Mat();
  if (width <= 0 || height <= 0 || HasExif(data, length)) return cv::Mat();
  cv::Mat bgr = FrameMemory::Get().Make(height, width, CV_8UC3);
  // Any answer but 0, a warning included, means damaged data: cv::imdecode
  // fills what it could not read its own way, and that is the answer.
  if (tjDecompress2(handle, data, static_cast<unsigned long>(length), bgr.data, width, static_cast<int>(bgr.step),
                    height, TJPF_BGR, 0) != 0)
    return cv::Mat();
  return bgr;
}

}  // namespace

cv::Mat DecodeMjpg(const uint8_t* data, size_t length) {
  if (!data || length == 0 || length > static_cast<size_t>(INT32_MAX)) return cv::Mat();
  cv::Mat bgr = DecodeWithTurbo(data, length);
  if (bgr.empty()) bgr = DecodeWithOpenCv(data, length);
  return bgr;
}

}  // namespace capture
