/*
 * Converts 8-bit interleaved pixels on the CPU and moves pictures between memory and files.
 * ConvertInterleaved prepares a shuffle plan once per image and runs it over each row in 16-pixel
 * steps; where the CPU or the layout rules that out, it falls back to a per-pixel loop with the
 * same results. SaveToFile uses it to bring blue-first and alpha-first layouts into the order the
 * stb writers take. Decoding goes the other way: Decode keeps what the file stores, while
 * DecodeBGRA forces four 8-bit channels.
 */
#include "image/files.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include "platform/base/status_macros.h"

namespace image {
namespace {

// The length check must come first, since the unsigned subtraction would wrap for a string shorter
// than the suffix. A string equal to the suffix matches.
bool EndsWith(const std::string& s, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

struct Rgba {
  uint8_t r, g, b, a;
};

// A one-byte source repeats its grey value in R, G and B. Sources without an alpha byte read as
// opaque.
inline Rgba ReadPixel(const uint8_t* p, uint32_t code, uint32_t bpp) {
  if (bpp == 1) return {p[0], p[0], p[0], 255};
  return {p[RedPos(code)], p[GreenPos(code)], p[BluePos(code)],
          bpp == 4 ? p[AlphaPos(code)] : static_cast<uint8_t>(255)};
}

// One pixel of ConvertInterleaved.
inline void ConvertPixel(const uint8_t* s, uint32_t sfmt, uint32_t sbpp, uint8_t* d, uint32_t target,
                         uint32_t tbpp) {
  const Rgba p = ReadPixel(s, sfmt, sbpp);
  if (tbpp == 1) {
    // The weights add up to 256, so the largest sum is 256 * 255 = 65280, which fits 16 bits, and
    // white stays 255. The shift truncates: pure red gives 77 * 255 = 19635, and 19635 >> 8 = 76.
    // ConvertRowBlocks must use the same weights and rounding.
    d[0] = static_cast<uint8_t>(static_cast<uint16_t>(77 * p.r + 151 * p.g + 28 * p.b) >> 8);
  } else {
    d[RedPos(target)] = p.r;
    d[GreenPos(target)] = p.g;
    d[BluePos(target)] = p.b;
    if (tbpp == 4) d[AlphaPos(target)] = p.a;
  }
}

// ConvertInterleaved 16 pixels per step. A step's source pixels are staged in
// 64 bytes (four vectors), so that each output byte is one byte shuffle away;
// the last, partial step of a row stages only the pixels the row has, and
// only the row's output bytes are copied out, so nothing outside a row's
// pixels is read or written. Grey targets gather R, G and B into lanes and
// weigh them in 16-bit lanes, as the per-pixel code does.
using V16 = uint8_t __attribute__((vector_size(16)));
using W8 = uint16_t __attribute__((vector_size(16)));

// Picks lanes of two vectors by a mask (index mod 32). GCC's two-vector shuffle
// takes a mask known only at run time; clang has no such builtin, so its builds
// (the fuzzing and thread-safety presets) pick the lanes one by one.
#if defined(__clang__)
inline V16 ShuffleLanes(V16 a, V16 b, V16 mask) {
  V16 r;
  for (int i = 0; i < 16; ++i) {
    // Indices 0 to 15 pick from a and 16 to 31 from b; the mask with 31 wraps larger ones.
    const int k = mask[i] & 31;
    r[i] = k < 16 ? a[k] : b[k - 16];
  }
  return r;
}
#define TESSIK_SHUFFLE2(a, b, ...) ShuffleLanes(a, b, __VA_ARGS__)
#else
#define TESSIK_SHUFFLE2(a, b, ...) __builtin_shuffle(a, b, __VA_ARGS__)
#endif

// The byte shuffles for one pair of formats, filled by PlanBlock and read by Pick. It does not
// depend on the row or the width, so one plan serves a whole image. The vectors have no initial
// value and may be read only after PlanBlock returned true.
struct BlockPlan {
  // Per output vector (color targets) or per channel R, G, B (grey): the
  // staged source byte of each lane; lanes >= 32 come from the upper half.
  V16 lo_index[4], hi_index[4], from_hi[4];
  V16 keep[4], fill[4];  // lanes that take 255 instead (alpha of 1- and 3-byte sources)
  bool grey = false;
};

// False when the target's position fields do not name each of its bytes once
// (no real format does that); the per-pixel loop then keeps its meaning.
bool PlanBlock(uint32_t sfmt, uint32_t target, BlockPlan& plan) {
  const uint32_t sbpp = BytesPerPixel(sfmt), tbpp = BytesPerPixel(target);
  if (sbpp < 1 || sbpp > 4 || (tbpp != 1 && tbpp != 3 && tbpp != 4)) return false;
  // Source byte of channel c (0 R, 1 G, 2 B, 3 A) of pixel p; -1 for 255.
  auto source_byte = [&](uint32_t p, int c) -> int {
    if (sbpp == 1) return c == 3 ? -1 : static_cast<int>(p);
    const uint32_t pos[4] = {RedPos(sfmt), GreenPos(sfmt), BluePos(sfmt), AlphaPos(sfmt)};
    if (c == 3 && sbpp != 4) return -1;
    return static_cast<int>(p * sbpp + pos[c]);
  };
  // Splits a staged byte number into a lane index and a half. Byte 47, which is offset 2 of pixel
  // 15 in a 3-byte source, gives index 47 & 31 = 15 with from_hi set. A negative byte clears keep
  // and sets fill, so the lane becomes 255.
  auto set = [&](int vec, int lane, int byte) {
    plan.keep[vec][lane] = byte < 0 ? 0 : 0xff;
    plan.fill[vec][lane] = byte < 0 ? 0xff : 0;
    const int b = byte < 0 ? 0 : byte;
    plan.lo_index[vec][lane] = static_cast<uint8_t>(b & 31);
    plan.hi_index[vec][lane] = static_cast<uint8_t>(b & 31);
    plan.from_hi[vec][lane] = b >= 32 ? 0xff : 0;
  };
  plan.grey = tbpp == 1;
  // Grey needs one vector per color channel, with pixel l in lane l; the weighing happens later in
  // ConvertRowBlocks.
  if (plan.grey) {
    for (int c = 0; c < 3; ++c)
      for (int l = 0; l < 16; ++l) set(c, l, source_byte(static_cast<uint32_t>(l), c));
    return true;
  }
  int channel_of[4] = {-1, -1, -1, -1};
  const uint32_t tpos[4] = {RedPos(target), GreenPos(target), BluePos(target), AlphaPos(target)};
  for (int c = 0; c < static_cast<int>(tbpp == 4 ? 4 : 3); ++c) {
    // Refuses an offset outside the pixel or one already taken by another channel. What passes has
    // exactly one channel for each target byte.
    if (tpos[c] >= tbpp || channel_of[tpos[c]] != -1) return false;
    channel_of[tpos[c]] = c;
  }
  // Walks the output bytes of 16 pixels. With a 3-byte target, t = 17 is vector 1, lane 1, and
  // holds pixel 17 / 3 = 5 at offset 17 % 3 = 2.
  for (uint32_t t = 0; t < 16 * tbpp; ++t) {
    const int c = channel_of[t % tbpp];
    if (c < 0) return false;
    set(static_cast<int>(t / 16), static_cast<int>(t % 16), source_byte(t / tbpp, c));
  }
  return true;
}

// Builds one output vector from the 64 staged bytes. A shuffle reaches only 32 of them, so both
// halves are shuffled and from_hi chooses per lane; keep and fill then put in the constant 255.
// Compiled for AVX2, so the caller must have checked the CPU.
__attribute__((target("avx2"))) V16 Pick(const V16 (&v)[4], const BlockPlan& plan, int i) {
  const V16 lo = TESSIK_SHUFFLE2(v[0], v[1], plan.lo_index[i]);
  const V16 hi = TESSIK_SHUFFLE2(v[2], v[3], plan.hi_index[i]);
  const V16 picked = (lo & ~plan.from_hi[i]) | (hi & plan.from_hi[i]);
  return (picked & plan.keep[i]) | plan.fill[i];
}

__attribute__((target("avx2"))) void ConvertRowBlocks(const uint8_t* s, uint8_t* d, uint32_t w, uint32_t sbpp,
                                                      uint32_t tbpp, const BlockPlan& plan) {
  alignas(16) uint8_t stage[64] = {};
  alignas(16) uint8_t out[64];
  for (uint32_t x = 0; x < w; x += 16) {
    // A width of 33 gives steps of 16, 16 and 1 pixels. In a short step the rest of the stage
    // still holds older bytes, which is harmless because just n pixels of the result are copied
    // out.
    const uint32_t n = std::min<uint32_t>(16, w - x);
    std::memcpy(stage, s + size_t{x} * sbpp, size_t{n} * sbpp);
    V16 v[4];
    std::memcpy(v, stage, sizeof(v));
    if (plan.grey) {
      const V16 r = Pick(v, plan, 0), g = Pick(v, plan, 1), b = Pick(v, plan, 2);
      const V16 zero = {};
      // The lanes' bytes widened to 16 bits, low and high eight pixels.
      auto lo8 = [&](V16 c) {
        return reinterpret_cast<W8>(TESSIK_SHUFFLE2(c, zero, V16{0, 16, 1, 16, 2, 16, 3, 16, 4, 16, 5, 16, 6, 16, 7, 16}));
      };
      auto hi8 = [&](V16 c) {
        return reinterpret_cast<W8>(TESSIK_SHUFFLE2(c, zero, V16{8, 16, 9, 16, 10, 16, 11, 16, 12, 16, 13, 16, 14, 16, 15, 16}));
      };
      const W8 ylo = (77 * lo8(r) + 151 * lo8(g) + 28 * lo8(b)) >> 8;
      const W8 yhi = (77 * hi8(r) + 151 * hi8(g) + 28 * hi8(b)) >> 8;
      // After the shift each lane holds at most 255, so taking the even bytes, the low halves,
      // loses nothing.
      const V16 packed = TESSIK_SHUFFLE2(reinterpret_cast<V16>(ylo), reinterpret_cast<V16>(yhi),
                                           V16{0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30});
      std::memcpy(out, &packed, 16);
    } else {
      for (uint32_t i = 0; i < tbpp; ++i) {
        const V16 o = Pick(v, plan, static_cast<int>(i));
        std::memcpy(out + 16 * i, &o, 16);
      }
    }
    std::memcpy(d + size_t{x} * tbpp, out, size_t{n} * tbpp);
  }
}

}  // namespace

// The pixels were allocated by stb_image in Load, so they go back through its own free function.
STBImage::~STBImage() { stbi_image_free(data()); }

std::shared_ptr<STBImage> STBImage::Load(const std::string& path) {
  int width = 0, height = 0, channels = 0;
  // The last argument asks for three channels whatever the file holds, which is why the stride is
  // 3 * width; the file's own count in channels is not used.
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
  // Both format checks run before out is touched, so a caller that catches the error still has its
  // old image.
  if (FormatKind(target) != kKindInterleaved8) throw std::runtime_error("output must be RGBA type");
  if (FormatKind(source->format()) != kKindInterleaved8) {
    throw std::runtime_error("input must be RGBA type");
  }
  const uint32_t w = source->width();
  const uint32_t h = source->height();
  // A reused image keeps its own stride, padding included, so the loop below steps by
  // out->stride() and not by the width. Otherwise out points to a new image, and other holders of
  // the old one keep it unchanged.
  if (!out || out->format() != target || out->width() != w || out->height() != h) {
    out = std::make_shared<Heap>(target, w, h, 0);
  }
  // Has to precede the data() calls, because Heap::data() throws for an empty buffer.
  if (w == 0 || h == 0) return;
  const uint32_t sfmt = source->format();
  const uint32_t sbpp = BytesPerPixel(sfmt);
  const uint32_t tbpp = BytesPerPixel(target);
  // ConvertRowBlocks contains AVX2 instructions that would fault on a CPU without them. The answer
  // is looked up once per process.
  static const bool kVectors = __builtin_cpu_supports("avx2");
  BlockPlan plan;
  const bool blocks = kVectors && PlanBlock(sfmt, target, plan);
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* s = source->data() + static_cast<int64_t>(y) * source->stride();
    uint8_t* d = out->data() + static_cast<int64_t>(y) * out->stride();
    if (blocks) {
      ConvertRowBlocks(s, d, w, sbpp, tbpp, plan);
      continue;
    }
    for (uint32_t x = 0; x < w; ++x, s += sbpp, d += tbpp) ConvertPixel(s, sfmt, sbpp, d, target, tbpp);
  }
}

// Unlike the grey path of ConvertInterleaved, this rounds to nearest and uses finer weights, so
// the two can differ slightly.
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
      // The weights add up to 65536, and 32768 is the half that rounds. Pure blue gives (7471 *
      // 255 + 32768) >> 16 = 29, where ConvertInterleaved gives 27. The largest sum stays far
      // below the 32-bit limit.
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
      // Starting from an empty slot puts the converted pixels in a new image; the caller's stays
      // as it was.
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
  // PNG is handled first because its writer takes a stride and so accepts padded rows.
  if (type == FileType::PNG) {
    return stbi_write_png(path.c_str(), w, h, channels, pixels->data(),
                          static_cast<int>(pixels->stride())) != 0;
  }
  // The BMP and JPEG writers take no stride and read the rows as contiguous. Five RGB pixels in
  // 16-byte rows are refused, since 5 * 3 = 15; otherwise each row after the first would be
  // shifted.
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
    // A read error is returned with its own code, so a missing file can be told from an
    // undecodable one.
    TESSIK_ASSIGN_OR_RETURN(auto bytes, read_file(path));
    const std::vector<uint8_t>& data = *bytes;
    cv::Mat mat;
    // An empty file skips imdecode and ends in the same error as bytes that are no picture.
    if (!data.empty()) {
      // The matrix header borrows the file's bytes for the call. IMREAD_UNCHANGED keeps 16-bit
      // samples and any alpha.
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
  // The final 4 makes stb expand each picture to R, G, B, A, with alpha 255 where the file has
  // none.
  uint8_t* pixels = data.empty() ? nullptr
                                 : stbi_load_from_memory(data.data(), static_cast<int>(data.size()),
                                                         &width, &height, nullptr, 4);
  if (pixels == nullptr) return absl::InternalError("failed to decode image");
  cv::Mat mat(height, width, CV_8UC4);
  // A newly allocated matrix has no gaps between rows, so one copy covers the picture. Afterwards
  // mat owns its pixels and the stb buffer can be freed.
  std::memcpy(mat.data, pixels, static_cast<size_t>(width) * height * 4);
  stbi_image_free(pixels);
  cv::cvtColor(mat, mat, cv::COLOR_RGBA2BGRA);
  return mat;
}

}  // namespace image
