// The synthetic camera's encoder for one stream: MJPG or YUY2 frames of one
// size, made from packed BGR pictures. A picture is taken as horizontal bands
// (one JPEG block row each, 16 rows); only the bands that differ from the
// frame before are encoded again, the others keep their bytes. An MJPG frame
// therefore carries one restart interval per band (a DRI marker and RSTn
// between the bands), which every JPEG decoder reads; it decodes to exactly
// the pixels of a plain encode of the whole picture.
//
// One thread at a time (the streaming thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <opencv2/core/mat.hpp>

namespace platform::capture::synthetic {

enum class Encoding { kMjpg, kYuy2 };

class FrameEncoder {
 public:
  // Rows per band: the block row of 4:2:0 JPEG.
  static constexpr int kBandRows = 16;

  // `width` must be even (YUY2 pairs pixels); `jpeg_quality` 1 to 100.
  FrameEncoder(Encoding encoding, int width, int height, int jpeg_quality);
  ~FrameEncoder();
  FrameEncoder(const FrameEncoder&) = delete;
  FrameEncoder& operator=(const FrameEncoder&) = delete;

  // The frame of `bgr` (CV_8UC3, the stream's size); valid until the next
  // call. Empty when the picture does not fit the stream or the JPEG library
  // fails. `changed_rows`, when given, are the only rows that can differ from
  // the picture of the call before (the caller's promise): the other bands
  // are not even compared. Empty: any row may have changed.
  const std::vector<uint8_t>& Encode(const cv::Mat& bgr, const std::vector<cv::Range>& changed_rows = {});

  int bands() const { return bands_; }
  // Bands the last Encode made anew.
  int bands_encoded() const { return bands_encoded_; }

 private:
  bool EncodeBand(const cv::Mat& bgr, int band);
  void Assemble();

  Encoding encoding_;
  int width_, height_, quality_;
  int bands_;
  int bands_encoded_ = 0;
  bool primed_ = false;  // every band has been encoded once
  cv::Mat previous_;     // the picture the bands were made from
  std::vector<uint8_t> frame_;
  // MJPG: the markers ahead of the entropy-coded data (restart interval
  // included) and each band's entropy-coded data.
  std::vector<uint8_t> header_;
  std::vector<std::vector<uint8_t>> segments_;
  struct Jpeg;
  std::unique_ptr<Jpeg> jpeg_;
};

// Packed BGR to YUY2 (BT.601, studio range), the inverse of the decoder's
// conversion. `out` holds width * height * 2 bytes; width must be even.
void BgrToYuy2(const cv::Mat& bgr, uint8_t* out);

}  // namespace platform::capture::synthetic
