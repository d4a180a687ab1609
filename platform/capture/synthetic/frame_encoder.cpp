/*
 * Encodes BGR frames as YUY2 or baseline JPEG, redoing only the bands of rows whose pixels differ
 * from the last frame. Encode compares each band with the copy in previous_; EncodeBand writes it
 * straight into frame_ for YUY2, or into its own segment for JPEG, and Assemble then joins the
 * segments behind one shared header. primed_ means previous_ and the encoded bands agree; a
 * failure clears it, so the next frame is encoded in full. Encode returns a reference to frame_,
 * which the next call overwrites.
 */
#include "platform/capture/synthetic/frame_encoder.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cstring>

namespace platform::capture::synthetic {
namespace {

uint8_t Clamp(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

constexpr uint8_t kSof0 = 0xC0, kSos = 0xDA, kEoi = 0xD9, kRst0 = 0xD0, kDri = 0xDD;

// Where the baseline frame header and the scan header of a JPEG stream lie,
// and where its entropy-coded data begins.
struct Layout {
  // sof and sos are offsets of the 0xFF that opens each marker; data is the first byte after the
  // scan header.
  size_t sof = 0;
  size_t sos = 0;
  size_t data = 0;
};

// Walks the marker segments from SOI up to the scan; false for anything else
// than a single-scan baseline stream ending in EOI.
bool FindScan(const uint8_t* p, size_t n, Layout* out) {
  if (n < 4 || p[0] != 0xFF || p[1] != 0xD8 || p[n - 2] != 0xFF || p[n - 1] != kEoi) return false;
  bool sof = false;
  for (size_t i = 2; i + 4 <= n;) {
    if (p[i] != 0xFF) return false;
    const uint8_t marker = p[i + 1];
    const size_t length = (static_cast<size_t>(p[i + 2]) << 8) | p[i + 3];
    // A length counts its own two bytes but not the marker, so below 2 it is malformed. A segment
    // at 2 with length 16 puts the next marker at 20. The upper bound keeps segments clear of the
    // closing EOI.
    if (length < 2 || i + 2 + length > n - 2) return false;
    if (marker == kSof0) {
      out->sof = i;
      sof = true;
    }
    if (marker == kSos) {
      out->sos = i;
      out->data = i + 2 + length;
      // Fails if no baseline frame header came before the scan, as in a progressive stream.
      return sof;
    }
    i += 2 + length;
  }
  return false;
}

void BgrRowsToYuy2(const cv::Mat& bgr, int first_row, int end_row, uint8_t* out) {
  for (int y = first_row; y < end_row; ++y) {
    const uint8_t* p = bgr.ptr(y);
    // out is the start of the whole frame, not of the band, so a band lands in its place among
    // rows already converted.
    uint8_t* o = out + static_cast<size_t>(y) * bgr.cols * 2;
    for (int x = 0; x + 1 < bgr.cols; x += 2, p += 6, o += 4) {
      const int b0 = p[0], g0 = p[1], r0 = p[2], b1 = p[3], g1 = p[4], r1 = p[5];
      // Luma is limited range: white gives (220 * 255 + 128) >> 8 = 219, plus 16 is 235, and black
      // gives 16.
      const int y0 = ((66 * r0 + 129 * g0 + 25 * b0 + 128) >> 8) + 16;
      const int y1 = ((66 * r1 + 129 * g1 + 25 * b1 + 128) >> 8) + 16;
      // Two neighbouring pixels share one U and one V, taken from their average. For greys the
      // weights cancel, leaving 128.
      const int r = (r0 + r1) / 2, g = (g0 + g1) / 2, b = (b0 + b1) / 2;
      const int u = ((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128;
      const int v = ((112 * r - 94 * g - 18 * b + 128) >> 8) + 128;
      o[0] = Clamp(y0);
      o[1] = Clamp(u);
      o[2] = Clamp(y1);
      o[3] = Clamp(v);
    }
  }
}

}  // namespace

void BgrToYuy2(const cv::Mat& bgr, uint8_t* out) { BgrRowsToYuy2(bgr, 0, bgr.rows, out); }

// One compressor for the stream and one output block big enough for a band,
// so that a band costs no allocation.
struct FrameEncoder::Jpeg {
  tjhandle handle = nullptr;
  unsigned char* buffer = nullptr;
  unsigned long capacity = 0;
  ~Jpeg() {
    if (buffer) tjFree(buffer);
    if (handle) tjDestroy(handle);
  }
};

// The band count rounds up: with 16-row bands, 1080 rows make 68 bands, the last of them 8 rows
// high.
FrameEncoder::FrameEncoder(Encoding encoding, int width, int height, int jpeg_quality)
    : encoding_(encoding),
      width_(std::max(width, 0)),
      height_(std::max(height, 0)),
      quality_(std::clamp(jpeg_quality, 1, 100)),
      bands_((height_ + kBandRows - 1) / kBandRows) {
  previous_.create(height_, width_, CV_8UC3);
  if (encoding_ == Encoding::kMjpg) {
    segments_.resize(static_cast<size_t>(bands_));
    jpeg_ = std::make_unique<Jpeg>();
    jpeg_->handle = tjInitCompress();
    jpeg_->capacity = tjBufSize(width_, kBandRows, TJSAMP_420);
    // tjBufSize reports bad dimensions as -1. The buffer then stays null and Encode returns an
    // empty frame.
    if (jpeg_->capacity != static_cast<unsigned long>(-1)) jpeg_->buffer = tjAlloc(static_cast<int>(jpeg_->capacity));
  } else {
    frame_.resize(static_cast<size_t>(width_) * height_ * 2);
  }
}

FrameEncoder::~FrameEncoder() = default;

const std::vector<uint8_t>& FrameEncoder::Encode(const cv::Mat& bgr, const std::vector<cv::Range>& changed_rows) {
  bands_encoded_ = 0;
  // Odd widths are refused for both encodings, since YUY2 stores pixels in pairs. An empty frame
  // is how the caller learns of failure.
  if (bgr.type() != CV_8UC3 || bgr.cols != width_ || bgr.rows != height_ || width_ % 2 != 0 ||
      (jpeg_ && (!jpeg_->handle || !jpeg_->buffer))) {
    frame_.clear();
    primed_ = false;
    return frame_;
  }
  const size_t row_bytes = static_cast<size_t>(width_) * 3;
  for (int band = 0; band < bands_; ++band) {
    const int first = band * kBandRows, end = std::min(height_, first + kBandRows);
    // changed_rows is a hint with half-open ranges: with 16-row bands, 10 to 20 touches bands 0
    // and 1. An empty list means any row may have changed. Bands outside the hint are not
    // compared, so a change the caller leaves out keeps its old picture.
    const bool may_change =
        !primed_ || changed_rows.empty() ||
        std::any_of(changed_rows.begin(), changed_rows.end(),
                    [&](const cv::Range& r) { return r.start < end && first < r.end; });
    if (!may_change) continue;
    bool same = primed_;
    for (int y = first; same && y < end; ++y) same = std::memcmp(bgr.ptr(y), previous_.ptr(y), row_bytes) == 0;
    if (same) continue;
    if (!EncodeBand(bgr, band)) {
      frame_.clear();
      primed_ = false;
      return frame_;
    }
    // Copied only once the band is encoded, so previous_ never runs ahead of the output. Row by
    // row, because the rows of a cv::Mat may be padded.
    for (int y = first; y < end; ++y) std::memcpy(previous_.ptr(y), bgr.ptr(y), row_bytes);
    ++bands_encoded_;
  }
  primed_ = true;
  if (encoding_ == Encoding::kMjpg) {
    Assemble();
  } else if (frame_.size() != static_cast<size_t>(width_) * height_ * 2) {
    frame_.resize(static_cast<size_t>(width_) * height_ * 2);  // after a failed frame
  }
  return frame_;
}

bool FrameEncoder::EncodeBand(const cv::Mat& bgr, int band) {
  const int first = band * kBandRows, rows = std::min(height_, first + kBandRows) - first;
  if (encoding_ == Encoding::kYuy2) {
    if (frame_.size() != static_cast<size_t>(width_) * height_ * 2) frame_.resize(static_cast<size_t>(width_) * height_ * 2);
    BgrRowsToYuy2(bgr, first, first + rows, frame_.data());
    return true;
  }
  unsigned char* out = jpeg_->buffer;
  // Goes in as the buffer's capacity and comes back as the length written. TJFLAG_NOREALLOC keeps
  // out pointing at the buffer, which was sized for a full band.
  unsigned long size = jpeg_->capacity;
  if (tjCompress2(jpeg_->handle, bgr.ptr(first), width_, static_cast<int>(bgr.step[0]), rows, TJPF_BGR, &out, &size,
                  TJSAMP_420, quality_, TJFLAG_NOREALLOC) != 0)
    return false;
  Layout layout;
  if (!FindScan(out, size, &layout)) return false;
  // All bands are compressed with the same quality and subsampling, which lets the tables of one
  // serve the whole frame.
  if (band == 0 || header_.empty()) {
    // The band's own headers, made the frame's: its height in the frame
    // header, and a restart interval of one block row before the scan.
    const uint8_t* sof = out + layout.sof;
    // Byte 9 of the frame header is the component count, followed by three bytes per component;
    // the middle one holds the horizontal and vertical sampling factors in its high and low
    // halves.
    const size_t components = layout.sof + 10 <= layout.sos ? sof[9] : 0;
    int h_max = 0, v_max = 0;
    for (size_t c = 0; c < components && layout.sof + 10 + c * 3 + 2 < layout.sos; ++c) {
      const uint8_t sampling = sof[10 + c * 3 + 1];
      h_max = std::max(h_max, sampling >> 4);
      v_max = std::max(v_max, sampling & 0xF);
    }
    // A band must be exactly one row of JPEG blocks, or the restart markers would fall in the
    // wrong places. With 4:2:0, v_max is 2, so that means 16 rows.
    if (h_max <= 0 || v_max * 8 != kBandRows || height_ > 0xFFFF) return false;
    // Blocks per row, rounded up: 1920 pixels with h_max 2 give 120.
    const int interval = (width_ + 8 * h_max - 1) / (8 * h_max);
    if (interval > 0xFFFF) return false;
    header_.assign(out, out + layout.sos);
    header_[layout.sof + 5] = static_cast<uint8_t>(height_ >> 8);
    header_[layout.sof + 6] = static_cast<uint8_t>(height_ & 0xFF);
    const uint8_t dri[] = {0xFF, kDri, 0x00, 0x04, static_cast<uint8_t>(interval >> 8),
                           static_cast<uint8_t>(interval & 0xFF)};
    header_.insert(header_.end(), std::begin(dri), std::end(dri));
    header_.insert(header_.end(), out + layout.sos, out + layout.data);
  }
  // The data ends with its last byte padded with one bits, as it is before a
  // restart marker.
  segments_[static_cast<size_t>(band)].assign(out + layout.data, out + size - 2);
  return true;
}

void FrameEncoder::Assemble() {
  // Two bytes for EOI and two per band for a marker; the last band has none, so this is slightly
  // generous.
  size_t total = header_.size() + 2;
  for (const auto& s : segments_) total += s.size() + 2;
  frame_.clear();
  frame_.reserve(total);
  frame_.insert(frame_.end(), header_.begin(), header_.end());
  for (int band = 0; band < bands_; ++band) {
    const auto& s = segments_[static_cast<size_t>(band)];
    frame_.insert(frame_.end(), s.begin(), s.end());
    if (band + 1 < bands_) {
      frame_.push_back(0xFF);
      // Restart markers count 0 to 7 and wrap, so band 8 is followed by RST0 again. The last band
      // is followed by EOI instead.
      frame_.push_back(static_cast<uint8_t>(kRst0 + band % 8));
    }
  }
  frame_.push_back(0xFF);
  frame_.push_back(kEoi);
}

}  // namespace platform::capture::synthetic
