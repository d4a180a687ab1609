#include "image/files.h"

#include <cstring>
#include <stdexcept>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include "platform/base/status_macros.h"

namespace image {
namespace {

bool EndsWith(const std::string& s, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

struct Rgba {
  uint8_t r, g, b, a;
};

inline Rgba ReadPixel(const uint8_t* p, uint32_t code, uint32_t bpp) {
  if (bpp == 1) return {p[0], p[0], p[0], 255};
  return {p[RedPos(code)], p[GreenPos(code)], p[BluePos(code)],
          bpp == 4 ? p[AlphaPos(code)] : static_cast<uint8_t>(255)};
}

}  // namespace

STBImage::~STBImage() { stbi_image_free(data()); }

std::shared_ptr<STBImage> STBImage::Load(const std::string& path) {
  int width = 0, height = 0, channels = 0;
  uint8_t* pixels = stbi_load(path.c_str(), &width, &height, &channels, 3);
  if (pixels == nullptr) return nullptr;
  return std::make_shared<STBImage>(pixels, PixelFormat_RGB, static_cast<uint32_t>(width),
                                    static_cast<uint32_t>(height), 3 * static_cast<int64_t>(width));
}

FileType FileTypeOf(const std::string& path) {
  if (EndsWith(path, ".png")) return FileType::PNG;
  if (EndsWith(path, ".bmp")) return FileType::BMP;
  if (EndsWith(path, ".jpg") || EndsWith(path, ".jpeg")) return FileType::JPEG;
  return FileType::Unknown;
}

void ConvertInterleaved(std::shared_ptr<Image>& out, const std::shared_ptr<Image>& source,
                        uint32_t target) {
  if (FormatKind(target) != kKindInterleaved8) throw std::runtime_error("output must be RGBA type");
  if (FormatKind(source->format()) != kKindInterleaved8) {
    throw std::runtime_error("input must be RGBA type");
  }
  const uint32_t w = source->width();
  const uint32_t h = source->height();
  if (!out || out->format() != target || out->width() != w || out->height() != h) {
    out = std::make_shared<Heap>(target, w, h, 0);
  }
  if (w == 0 || h == 0) return;
  const uint32_t sfmt = source->format();
  const uint32_t sbpp = BytesPerPixel(sfmt);
  const uint32_t tbpp = BytesPerPixel(target);
  const uint32_t tr = RedPos(target), tg = GreenPos(target), tb = BluePos(target),
                 ta = AlphaPos(target);
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* s = source->data() + static_cast<int64_t>(y) * source->stride();
    uint8_t* d = out->data() + static_cast<int64_t>(y) * out->stride();
    for (uint32_t x = 0; x < w; ++x, s += sbpp, d += tbpp) {
      const Rgba p = ReadPixel(s, sfmt, sbpp);
      if (tbpp == 1) {
        d[0] = static_cast<uint8_t>(
            static_cast<uint16_t>(77 * p.r + 151 * p.g + 28 * p.b) >> 8);
      } else {
        d[tr] = p.r;
        d[tg] = p.g;
        d[tb] = p.b;
        if (tbpp == 4) d[ta] = p.a;
      }
    }
  }
}

void ToGray(std::shared_ptr<Image>& out, const std::shared_ptr<Image>& source) {
  if (FormatKind(source->format()) != kKindInterleaved8) {
    throw std::runtime_error("input must be RGBA type");
  }
  const uint32_t w = source->width();
  const uint32_t h = source->height();
  if (!out || out->format() != PixelFormat_Mono || out->width() != w || out->height() != h) {
    out = std::make_shared<Heap>(PixelFormat_Mono, w, h, 0);
  }
  if (w == 0 || h == 0) return;
  const uint32_t sfmt = source->format();
  const uint32_t sbpp = BytesPerPixel(sfmt);
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* s = source->data() + static_cast<int64_t>(y) * source->stride();
    uint8_t* d = out->data() + static_cast<int64_t>(y) * out->stride();
    for (uint32_t x = 0; x < w; ++x, s += sbpp) {
      const Rgba p = ReadPixel(s, sfmt, sbpp);
      d[x] = static_cast<uint8_t>((19595u * p.r + 38470u * p.g + 7471u * p.b + 32768u) >> 16);
    }
  }
}

bool SaveToFile(const std::string& path, const std::shared_ptr<Image>& image) {
  const FileType type = FileTypeOf(path);
  std::shared_ptr<Image> pixels = image;
  int channels = 0;
  switch (image->format()) {
    case PixelFormat_Mono:
      channels = 1;
      break;
    case PixelFormat_RGB:
      channels = 3;
      break;
    case PixelFormat_BGR:
      pixels = nullptr;
      ConvertInterleaved(pixels, image, PixelFormat_RGB);
      channels = 3;
      break;
    case PixelFormat_RGBA:
      channels = 4;
      break;
    case PixelFormat_ARGB:
    case PixelFormat_BGRA:
    case PixelFormat_ABGR:
      pixels = nullptr;
      ConvertInterleaved(pixels, image, PixelFormat_RGBA);
      channels = 4;
      break;
    default:
      return false;
  }
  const int w = static_cast<int>(pixels->width());
  const int h = static_cast<int>(pixels->height());
  if (w == 0 || h == 0) return false;  // no encoder writes an empty picture
  if (type == FileType::PNG) {
    return stbi_write_png(path.c_str(), w, h, channels, pixels->data(),
                          static_cast<int>(pixels->stride())) != 0;
  }
  if (pixels->stride() != static_cast<int64_t>(w) * channels) return false;
  switch (type) {
    case FileType::BMP:
      return stbi_write_bmp(path.c_str(), w, h, channels, pixels->data()) != 0;
    case FileType::JPEG:
      return stbi_write_jpg(path.c_str(), w, h, channels, pixels->data(), 100) != 0;
    default:
      return false;
  }
}

absl::StatusOr<cv::Mat> Decode(const wide_string& path) {
  try {
    TESSIK_ASSIGN_OR_RETURN(auto bytes, read_file(path));
    const std::vector<uint8_t>& data = *bytes;
    cv::Mat mat;
    if (!data.empty()) {
      mat = cv::imdecode(cv::Mat(1, static_cast<int>(data.size()), CV_8UC1,
                                 const_cast<uint8_t*>(data.data())),
                         cv::IMREAD_UNCHANGED);
    }
    if (mat.empty()) return absl::InternalError("failed to decode image");
    return mat;
  } catch (const std::exception& e) {
    return absl::InternalError(e.what());
  }
}

absl::StatusOr<cv::Mat> DecodeBGRA(const wide_string& path) {
  TESSIK_ASSIGN_OR_RETURN(auto bytes, read_file(path));
  const std::vector<uint8_t>& data = *bytes;
  int width = 0, height = 0;
  uint8_t* pixels = data.empty() ? nullptr
                                 : stbi_load_from_memory(data.data(), static_cast<int>(data.size()),
                                                         &width, &height, nullptr, 4);
  if (pixels == nullptr) return absl::InternalError("failed to decode image");
  cv::Mat mat(height, width, CV_8UC4);
  std::memcpy(mat.data, pixels, static_cast<size_t>(width) * height * 4);
  stbi_image_free(pixels);
  cv::cvtColor(mat, mat, cv::COLOR_RGBA2BGRA);
  return mat;
}

}  // namespace image
