// Decoding of one MJPG sample to the image the sample callback hands on.
#pragma once

#include <cstddef>
#include <cstdint>

#include <opencv2/core/mat.hpp>

namespace capture {

// Decodes `length` bytes of JPEG to 8-bit three-channel BGR, the pixels
// cv::imdecode with IMREAD_COLOR gives for the same bytes; an empty matrix when
// they cannot be decoded. Camera frames go through TurboJPEG straight into the
// result; what it does not decode cleanly (damaged or truncated data, CMYK,
// pictures with EXIF orientation, anything not JPEG) is left to cv::imdecode,
// so the answer is the same either way. A grey JPEG comes out as BGR too.
//
// Threads: any; each thread keeps its own decoder.
cv::Mat DecodeMjpg(const uint8_t* data, size_t length);

}  // namespace capture
