/*
 * Builds the format block of a video media type, reads it back through a size-checked cast, and
 * compares or prints types by a few of its fields. The block is filled on the stack and copied
 * into a shared vector, so copies of a media type read the same bytes. Comparing and printing both
 * go through video_info(), whose null result they treat as a type without a usable header.
 */
#include "platform/capture/media_type.h"

#include <cstring>

namespace platform::capture {

const VideoInfoHeader* MediaType::video_info() const {
  // Only the size is checked, not formattype. The returned pointer is into the shared block and is
  // valid only while some media type still holds it.
  if (!format || format->size() < sizeof(VideoInfoHeader)) return nullptr;
  return reinterpret_cast<const VideoInfoHeader*>(format->data());
}

MediaType MakeVideoMediaType(const Guid& subtype, int32_t width, int32_t height, int64_t interval_100ns) {
  VideoInfoHeader vih;
  vih.rcSource = {0, 0, width, height};
  vih.rcTarget = vih.rcSource;
  vih.AvgTimePerFrame = interval_100ns;
  vih.bmiHeader.biWidth = width;
  vih.bmiHeader.biHeight = height;
  vih.bmiHeader.biCompression = subtype.data1;
  const bool yuy2 = subtype == MEDIASUBTYPE_YUY2;
  vih.bmiHeader.biBitCount = yuy2 ? 16 : 24;
  // 64 bits are needed for the bit rate below: 1920x1080 at 3 bytes is 6220800, and times 8 times
  // 10000000 that far exceeds 32 bits before the division.
  const uint64_t image_size = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * (yuy2 ? 2 : 3);
  vih.bmiHeader.biSizeImage = static_cast<uint32_t>(image_size);
  if (interval_100ns > 0) vih.dwBitRate = static_cast<uint32_t>(image_size * 8 * 10000000ULL / interval_100ns);

  auto block = std::make_shared<std::vector<uint8_t>>(sizeof vih);
  std::memcpy(block->data(), &vih, sizeof vih);

  MediaType mt;
  mt.majortype = MEDIATYPE_Video;
  mt.subtype = subtype;
  mt.fixed_size_samples = yuy2;
  mt.temporal_compression = false;
  mt.sample_size = yuy2 ? vih.bmiHeader.biSizeImage : 0;
  mt.formattype = FORMAT_VideoInfo;
  mt.format = std::move(block);
  return mt;
}

bool SameVideoFormat(const MediaType& a, const MediaType& b) {
  const VideoInfoHeader* va = a.video_info();
  const VideoInfoHeader* vb = b.video_info();
  // A type without a header matches nothing, not even itself.
  if (!va || !vb) return false;
  return a.majortype == b.majortype && a.subtype == b.subtype && va->bmiHeader.biWidth == vb->bmiHeader.biWidth &&
         va->bmiHeader.biHeight == vb->bmiHeader.biHeight && va->AvgTimePerFrame == vb->AvgTimePerFrame;
}

std::string Describe(const MediaType& media_type) {
  std::string out;
  for (int i = 0; i < 4; ++i) {
    // The first character sits in the lowest byte, so the shift goes upwards.
    const char c = static_cast<char>((media_type.subtype.data1 >> (8 * i)) & 0xff);
    out += (c >= 32 && c < 127) ? c : '?';
  }
  if (const VideoInfoHeader* vih = media_type.video_info()) {
    out += " " + std::to_string(vih->bmiHeader.biWidth) + "x" + std::to_string(vih->bmiHeader.biHeight) + " @" +
           std::to_string(vih->AvgTimePerFrame);
  }
  return out;
}

}  // namespace platform::capture
