// Image files: writing PNG/BMP/JPEG by the file name's extension, decoding
// picture files into matrices, and the CPU conversions between 8-bit
// interleaved codes the writer needs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <opencv2/core/mat.hpp>

#include "absl/status/statusor.h"
#include "bus/helpers.h"
#include "image/image.h"

namespace image {

enum class FileType { Unknown, PNG, BMP, JPEG };

// By the exact, case-sensitive ending: ".png", ".bmp", ".jpg" or ".jpeg".
FileType FileTypeOf(const std::string& path);

// True when the file was written. Mono, RGB and RGBA are written as they are;
// BGR and the other 4-byte orders are converted first; any other code, a padded
// stride for BMP or JPEG, an unknown extension or a failing writer give false.
bool SaveToFile(const std::string& path, const std::shared_ptr<Image>& image);

// Fills out (reused when it already has the target code and the source's size)
// with the source's pixels in the target code. std::runtime_error "output must
// be RGBA type" / "input must be RGBA type" for codes that are not 8-bit interleaved.
void ConvertInterleaved(std::shared_ptr<Image>& out, const std::shared_ptr<Image>& source,
                        uint32_t target);

// Fills out with a PixelFormat_Mono copy (the GPU luma's rounded 16-bit weights).
void ToGray(std::shared_ptr<Image>& out, const std::shared_ptr<Image>& source);

// The picture with the channels, order (B, G, R) and depth stored in the file.
absl::StatusOr<cv::Mat> Decode(const wide_string& path);
// The picture as four 8-bit channels B, G, R, A (alpha 255 where the file has none).
absl::StatusOr<cv::Mat> DecodeBGRA(const wide_string& path);

}  // namespace image
