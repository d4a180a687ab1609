/*
 * Provides image storage and the bridge to OpenCV matrices. Heap owns a zeroed buffer, while ToMat
 * and the plain CVImage copy wrap existing pixels without copying them. The CVImage constructor
 * with a target format makes pixels of its own, reordering channels where the formats differ.
 */
#include "image/image.h"

#include <opencv2/core.hpp>

namespace image {

Heap::Heap(uint32_t format, uint32_t width, uint32_t height, int64_t stride)
    : format_(format),
      width_(width),
      height_(height),
      stride_(stride == 0 ? DefaultStride(format, width) : stride) {
  // The size is stride times height, so padding is allocated and zeroed too.
  std::vector<uint8_t>::assign(static_cast<size_t>(stride_) * height_, 0);
}

uint8_t* Heap::data() const {
  // at() throws std::out_of_range for an empty buffer (zero width or height).
  return const_cast<uint8_t*>(&std::vector<uint8_t>::at(0));
}

// Twelve bytes of float pixel give 12 / 4 = 3 channels; sizes and kinds without a match fall back
// to one channel.
int MatTypeOf(uint32_t format) {
  const uint32_t bytes = BytesPerPixel(format);
  switch (FormatKind(format)) {
    case kKindInterleaved8:
      return bytes >= 2 && bytes <= 4 ? CV_8UC(static_cast<int>(bytes)) : CV_8UC1;
    case kKindInterleavedF:
      return bytes == 8 || bytes == 12 || bytes == 16 ? CV_32FC(static_cast<int>(bytes / 4))
                                                     : CV_32FC1;
    default:
      return CV_8UC1;
  }
}

// The matrix borrows the image's pixels, so the image must outlive it and writes through either
// are seen by both.
static cv::Mat HeaderOf(const Image& img) {
  return cv::Mat(static_cast<int>(img.height()), static_cast<int>(img.width()),
                 MatTypeOf(img.format()), img.data(), static_cast<size_t>(img.stride()));
}

cv::Mat ToMat(const std::shared_ptr<Image>& image) { return HeaderOf(*image); }

CVImage::CVImage(cv::Mat mat, uint32_t format) : mat_(std::move(mat)), format_(format) {}

CVImage::CVImage(const Image& other) : mat_(HeaderOf(other)), format_(other.format()) {}

CVImage::CVImage(const Image& source, uint32_t target_format) : format_(target_format) {
  const int rows = static_cast<int>(source.height());
  const int cols = static_cast<int>(source.width());
  const uint32_t sfmt = source.format();
  const int src_ch = BytesPerPixel(sfmt) == 3 ? 3 : 4;
  const int dst_ch = BytesPerPixel(target_format) == 3 ? 3 : 4;
  if (rows == 0 || cols == 0) {
    mat_ = cv::Mat(rows, cols, CV_8UC(sfmt == target_format ? src_ch : dst_ch));
    return;
  }
  cv::Mat view(rows, cols, CV_8UC(src_ch), source.data(), static_cast<size_t>(source.stride()));
  if (sfmt == target_format) {
    // The view only borrows the source's pixels; the clone makes the result independent of it.
    mat_ = view.clone();
    return;
  }
  mat_.create(rows, cols, CV_8UC(dst_ch));
  // Pairs of source and target channel for mixChannels.
  std::vector<int> from_to = {
      static_cast<int>(RedPos(sfmt)),   static_cast<int>(RedPos(target_format)),
      static_cast<int>(GreenPos(sfmt)), static_cast<int>(GreenPos(target_format)),
      static_cast<int>(BluePos(sfmt)),  static_cast<int>(BluePos(target_format))};
  std::vector<cv::Mat> inputs = {view};
  if (dst_ch == 4) {
    if (src_ch == 4) {
      from_to.push_back(static_cast<int>(AlphaPos(sfmt)));
    } else {
      // mixChannels numbers channels across all inputs in turn: the three-channel view has 0 to 2,
      // so the constant opaque plane is 3, which equals src_ch.
      inputs.emplace_back(rows, cols, CV_8UC1, cv::Scalar(255));
      from_to.push_back(src_ch);  // first channel of the constant plane
    }
    from_to.push_back(static_cast<int>(AlphaPos(target_format)));
  }
  cv::mixChannels(inputs.data(), inputs.size(), &mat_, 1, from_to.data(), from_to.size() / 2);
}

std::shared_ptr<CVImage> MakeCVImage(cv::Mat mat, uint32_t format) {
  return std::make_shared<CVImage>(std::move(mat), format);
}

}  // namespace image
