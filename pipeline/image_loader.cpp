#include "pipeline/image_loader.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <thread>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <stb/stb_image.h>

#include "bus/helpers.h"
#include "platform/log/logger.h"
#include "image/image.h"
#include "image/pixel_format.h"
#include "opencl/image.h"
#include "opencl/transfer.h"
#include "platform/base/files.h"

namespace pipeline {

absl::StatusOr<std::vector<uint8_t>> ReadPictureFile(const std::string& path, int64_t max_bytes) {
  absl::StatusOr<std::string> text = platform::base::ReadRegularFile(path, max_bytes);
  if (!text.ok()) {
    if (absl::IsNotFound(text.status())) return text.status();
    return absl::PermissionDeniedError(text.status().message());
  }
  return std::vector<uint8_t>(text->begin(), text->end());
}

namespace {

// Header fields are read through these, so that a short or lying header
// gives nothing rather than a read past the end.
class Bytes {
 public:
  explicit Bytes(const std::vector<uint8_t>& bytes) : b_(bytes) {}
  size_t size() const { return b_.size(); }
  bool starts_with(size_t at, const char* text, size_t n) const {
    return at <= b_.size() && n <= b_.size() - at && std::memcmp(b_.data() + at, text, n) == 0;
  }
  // Unsigned, n bytes at `at`, little- or big-endian; nullopt past the end.
  std::optional<uint64_t> number(size_t at, size_t n, bool big_endian) const {
    if (at > b_.size() || n > b_.size() - at) return std::nullopt;
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) {
      const uint64_t byte = b_[big_endian ? at + i : at + n - 1 - i];
      v = (v << 8) | byte;
    }
    return v;
  }

 private:
  const std::vector<uint8_t>& b_;
};

std::optional<PictureHeader> Sized(std::optional<uint64_t> width, std::optional<uint64_t> height) {
  if (!width || !height) return std::nullopt;
  return PictureHeader{static_cast<int64_t>(*width), static_cast<int64_t>(*height), false};
}

std::optional<PictureHeader> StbHeader(const std::vector<uint8_t>& bytes, bool stb_only) {
  int width = 0, height = 0, channels = 0;
  if (!stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height,
                             &channels)) {
    return std::nullopt;
  }
  return PictureHeader{width, height, stb_only};
}

// WebP: the canvas of an extended file, else the size of its one frame.
std::optional<PictureHeader> WebpHeader(const Bytes& b) {
  if (b.starts_with(12, "VP8X", 4)) {
    const auto w = b.number(24, 3, false), h = b.number(27, 3, false);
    if (!w || !h) return std::nullopt;
    return Sized(*w + 1, *h + 1);
  }
  if (b.starts_with(12, "VP8L", 4)) {
    const auto bits = b.number(21, 4, false);
    if (!b.starts_with(20, "\x2f", 1) || !bits) return std::nullopt;
    return Sized((*bits & 0x3FFF) + 1, ((*bits >> 14) & 0x3FFF) + 1);
  }
  if (b.starts_with(12, "VP8 ", 4) && b.starts_with(23, "\x9d\x01\x2a", 3)) {
    const auto w = b.number(26, 2, false), h = b.number(28, 2, false);
    if (!w || !h) return std::nullopt;
    return Sized(*w & 0x3FFF, *h & 0x3FFF);
  }
  return std::nullopt;
}

// TIFF: the first directory's width and length. A tag that comes twice
// counts with its larger value, whichever one the decoder would take.
std::optional<PictureHeader> TiffHeader(const Bytes& b) {
  const bool big = b.starts_with(0, "MM", 2);
  const auto dir = b.number(4, 4, big);
  if (!dir) return std::nullopt;
  const auto count = b.number(*dir, 2, big);
  if (!count) return std::nullopt;
  std::optional<uint64_t> width, height;
  for (uint64_t i = 0; i < *count; ++i) {
    const size_t at = *dir + 2 + i * 12;
    const auto tag = b.number(at, 2, big), type = b.number(at + 2, 2, big);
    if (!tag || !type) return std::nullopt;
    if (*tag != 256 && *tag != 257) continue;
    std::optional<uint64_t> value;
    if (*type == 3) value = b.number(at + 8, 2, big);       // SHORT
    else if (*type == 4) value = b.number(at + 8, 4, big);  // LONG
    if (!value) return std::nullopt;
    std::optional<uint64_t>& field = *tag == 256 ? width : height;
    field = std::max(field.value_or(0), *value);
  }
  return Sized(width, height);
}

// Netpbm (P1-P6, PFM): the first two numbers after the magic, between
// blanks and comments; PAM (P7): its WIDTH and HEIGHT lines.
std::optional<PictureHeader> NetpbmHeader(const std::vector<uint8_t>& bytes) {
  size_t at = 2;
  auto skip_blanks = [&] {
    while (at < bytes.size()) {
      if (bytes[at] == '#') {
        while (at < bytes.size() && bytes[at] != '\n' && bytes[at] != '\r') ++at;
      } else if (std::isspace(bytes[at])) {
        ++at;
      } else {
        break;
      }
    }
  };
  // Digits, saturated far above any cap.
  auto number = [&]() -> std::optional<uint64_t> {
    if (at >= bytes.size() || !std::isdigit(bytes[at])) return std::nullopt;
    uint64_t v = 0;
    for (; at < bytes.size() && std::isdigit(bytes[at]); ++at)
      v = std::min<uint64_t>(v * 10 + (bytes[at] - '0'), uint64_t{1} << 40);
    return v;
  };
  auto word = [&] {
    std::string w;
    for (; at < bytes.size() && !std::isspace(bytes[at]); ++at) {
      w.push_back(static_cast<char>(bytes[at]));
    }
    return w;
  };
  if (bytes[1] != '7') {
    skip_blanks();
    const auto w = number();
    skip_blanks();
    return Sized(w, number());
  }
  std::optional<uint64_t> width, height;
  for (;;) {
    skip_blanks();
    if (at >= bytes.size()) return std::nullopt;
    const std::string field = word();
    if (field == "ENDHDR") return Sized(width, height);
    if (field == "WIDTH" || field == "HEIGHT") {
      skip_blanks();
      const auto v = number();
      if (!v) return std::nullopt;
      std::optional<uint64_t>& into = field == "WIDTH" ? width : height;
      into = std::max(into.value_or(0), *v);
    }
  }
}

// stb_image's reading of the bytes as B, G, R, A; empty when it cannot, or
// when its own look at the header shows a picture beyond the caps.
cv::Mat DecodeWithStb(const std::vector<uint8_t>& bytes) {
  const std::optional<PictureHeader> header = StbHeader(bytes, true);
  if (!header || header->width > kMaxPictureSide || header->height > kMaxPictureSide ||
      header->width * header->height > kMaxPicturePixels) {
    return {};
  }
  int width = 0, height = 0;
  uint8_t* pixels = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width,
                                          &height, nullptr, 4);
  if (pixels == nullptr) return {};
  cv::Mat rgba(height, width, CV_8UC4, pixels);
  cv::Mat bgra;
  cv::cvtColor(rgba, bgra, cv::COLOR_RGBA2BGRA);
  stbi_image_free(pixels);
  return bgra;
}

cv::Mat DecodeWithOpenCV(const std::vector<uint8_t>& bytes) {
  try {
    return cv::imdecode(cv::Mat(1, static_cast<int>(bytes.size()), CV_8UC1,
                                const_cast<uint8_t*>(bytes.data())),
                        cv::IMREAD_UNCHANGED);
  } catch (const cv::Exception&) {
    return {};
  }
}

}  // namespace

size_t JpegScanCount(const std::vector<uint8_t>& bytes) {
  const size_t n = bytes.size();
  if (n < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) return 0;
  size_t scans = 0, at = 2;
  while (at + 1 < n) {
    // Bytes where a marker belongs are skipped up to the next one, as the
    // decoders do, so that junk between scans cannot hide them.
    while (at < n && bytes[at] != 0xFF) ++at;
    while (at < n && bytes[at] == 0xFF) ++at;  // fill bytes
    if (at >= n) return scans;
    const uint8_t marker = bytes[at++];
    if (marker == 0x00) continue;                                      // a stuffed byte, not a marker
    if (marker == 0xD9) return scans;                                  // end of image
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
    if (at + 2 > n) return scans;
    const size_t length = (size_t{bytes[at]} << 8) | bytes[at + 1];
    if (length < 2) return scans;
    at += length;
    if (marker != 0xDA) continue;
    ++scans;
    // The entropy-coded data runs to the next marker that is neither a
    // stuffed zero nor a restart.
    while (at + 1 < n &&
           !(bytes[at] == 0xFF && bytes[at + 1] != 0x00 && (bytes[at + 1] < 0xD0 || bytes[at + 1] > 0xD7))) {
      ++at;
    }
  }
  return scans;
}

std::optional<PictureHeader> ReadPictureHeader(const std::vector<uint8_t>& bytes) {
  const Bytes b(bytes);
  if (b.size() < 4) return std::nullopt;
  // By the same signatures the decoders choose by, so that the header read
  // is the one the decoder will read.
  if (b.starts_with(0, "\x89PNG\r\n\x1a\n", 8)) {
    // Its own reading: stb_image's refuses the very pictures looked for here.
    if (!b.starts_with(12, "IHDR", 4)) return std::nullopt;
    return Sized(b.number(16, 4, true), b.number(20, 4, true));
  }
  if (b.starts_with(0, "\xff\xd8", 2) || b.starts_with(0, "BM", 2) || b.starts_with(0, "#?", 2)) {
    return StbHeader(bytes, false);
  }
  if (b.starts_with(0, "GIF8", 4) || b.starts_with(0, "8BPS", 4) ||
      b.starts_with(0, "\x53\x80\xf6\x34", 4)) {
    return StbHeader(bytes, true);
  }
  if (b.starts_with(0, "RIFF", 4) && b.starts_with(8, "WEBP", 4)) return WebpHeader(b);
  if (b.starts_with(0, "II*\0", 4) || b.starts_with(0, "MM\0*", 4)) return TiffHeader(b);
  if (b.starts_with(0, "\x59\xa6\x6a\x95", 4)) {  // Sun raster
    return Sized(b.number(4, 4, true), b.number(8, 4, true));
  }
  const char kind = static_cast<char>(bytes[1]);
  if (bytes[0] == 'P' && ((kind >= '1' && kind <= '7') || kind == 'F' || kind == 'f')) {
    return NetpbmHeader(bytes);
  }
  // OpenEXR, JPEG 2000 (file and codestream) and BigTIFF: decoded by OpenCV,
  // headers not read here.
  if (b.starts_with(0, "\x76\x2f\x31\x01", 4) || b.starts_with(0, "\0\0\0\x0cjP  ", 8) ||
      b.starts_with(0, "\xff\x4f\xff\x51", 4) || b.starts_with(0, "II+\0", 4) ||
      b.starts_with(0, "MM\0+", 4)) {
    return std::nullopt;
  }
  return StbHeader(bytes, true);  // TGA has no signature: stb_image alone may take it
}

absl::StatusOr<cv::Mat> DecodePicture(const std::vector<uint8_t>& bytes, bool stb_fallback) {
  const std::optional<PictureHeader> header = ReadPictureHeader(bytes);
  if (!header || header->width <= 0 || header->height <= 0) {
    return absl::InvalidArgumentError("failed to decode image");
  }
  if (header->width > kMaxPictureSide || header->height > kMaxPictureSide ||
      header->width * header->height > kMaxPicturePixels) {
    return absl::OutOfRangeError(std::to_string(header->width) + " x " +
                                 std::to_string(header->height) + " pixels (at most " +
                                 std::to_string(kMaxPictureSide) + " on a side and " +
                                 std::to_string(kMaxPicturePixels) + " in all)");
  }
  // Each scan of a progressive JPEG passes over the whole picture again, so
  // a small file that repeats one scan thousands of times costs minutes.
  if (const size_t scans = JpegScanCount(bytes); scans > kMaxJpegScans) {
    return absl::OutOfRangeError("a JPEG of " + std::to_string(scans) + " scans (at most " +
                                 std::to_string(kMaxJpegScans) + ")");
  }
  cv::Mat picture;
  if (!header->stb_only) picture = DecodeWithOpenCV(bytes);
  if (picture.empty() && stb_fallback) picture = DecodeWithStb(bytes);
  if (picture.empty()) return absl::InvalidArgumentError("failed to decode image");
  return picture;
}

cv::Mat ToEightBit(const cv::Mat& picture) {
  double scale = 1.0;
  switch (picture.depth()) {
    case CV_8U:
      return picture;
    case CV_16U:
    case CV_16S:
      scale = 1.0 / 256;
      break;
    case CV_32S:
      scale = 1.0 / (1 << 24);
      break;
    case CV_16F:
    case CV_32F:
    case CV_64F:
      scale = 256.0;
      break;
    default:
      break;
  }
  cv::Mat out;
  picture.convertTo(out, CV_8U, scale);
  return out;
}

}  // namespace pipeline

struct AsyncImageLoader::Shared {
  Shared(std::shared_ptr<opencl::Context> context, std::shared_ptr<opencl::Allocator> allocator)
      : queue(std::move(context), std::move(allocator), 0) {}

  void run();

  opencl::Queue queue;  // the worker's only
  std::mutex loader_mutex;
  // The owner is gone and nothing lands: set under loader_mutex, and read
  // under it wherever a result would land.
  std::atomic<bool> abandoned{false};
  // Guards the targets' pending_path and queued.
  std::mutex requests_mutex;
  // One consumer, the worker; a target at most once; an empty pointer tells
  // the worker to end.
  lists::sync<lists::queue_sc<std::shared_ptr<AsyncImage>>, std::shared_ptr<AsyncImage>> requests;
};

AsyncImageLoader::AsyncImageLoader(std::shared_ptr<opencl::Context> context,
                                   std::shared_ptr<opencl::Allocator> allocator)
    : shared_(std::make_shared<Shared>(std::move(context), std::move(allocator))),
      loader_mutex_(shared_->loader_mutex) {
  std::thread([shared = shared_] {
    set_thread_name("AsyncImageLoader");
    shared->run();
  }).detach();
}

AsyncImageLoader::~AsyncImageLoader() { abandon(); }

void AsyncImageLoader::abandon() {
  {
    std::lock_guard lock(shared_->loader_mutex);
    if (shared_->abandoned) return;
    shared_->abandoned = true;
  }
  shared_->requests.push(nullptr);
}

void AsyncImageLoader::load(const std::shared_ptr<AsyncImage>& target, const std::string& path) {
  bool wake = false;
  {
    std::lock_guard lock(shared_->requests_mutex);
    // Counted first: a load under way sees it before it could land.
    target->request.fetch_add(1);
    target->pending_path = path;
    if (!path.empty() && !target->queued) wake = target->queued = true;
  }
  if (wake) shared_->requests.push(target);
  if (!path.empty()) return;
  std::lock_guard lock(shared_->loader_mutex);
  target->image.reset();
  target->ready.store(true);
}

void AsyncImageLoader::Shared::run() {
  for (;;) {
    std::shared_ptr<AsyncImage> target;
    requests.wait_pop(target);
    if (target == nullptr) return;
    std::string path;
    uint64_t request;
    {
      std::lock_guard lock(requests_mutex);
      target->queued = false;
      path = std::move(target->pending_path);
      target->pending_path.clear();
      request = target->request.load();
    }
    if (path.empty()) continue;  // cleared after it was queued
    if (abandoned) return;
    std::shared_ptr<opencl::Image> result;
    std::function<void()> show;
    // An exception must not end the thread: the request still finishes.
    try {
      if (target->decode) {
        show = target->decode(path);
      } else {
        absl::StatusOr<cv::Mat> decoded = absl::NotFoundError("");
        auto bytes = pipeline::ReadPictureFile(path);
        if (bytes.ok()) decoded = pipeline::DecodePicture(*bytes, false);
        const cv::Mat picture = decoded.ok() ? *decoded : cv::Mat();
        if (absl::IsOutOfRange(decoded.status())) {
          log_error("post_processing", "Image is too large: %s is %s", path.c_str(),
                    std::string(decoded.status().message()).c_str());
        } else if (picture.empty()) {
          log_error("post_processing", "Failed to load image: %s", path.c_str());
        } else if (picture.channels() == 4) {
          // Four channels of any depth are brought to 8 bits first, so a 16-bit
          // picture is not read as twice as many 8-bit pixels.
          const cv::Mat bgra = pipeline::ToEightBit(picture);
          result = opencl::Upload(queue, image::CVImage(bgra, PixelFormat_BGRA));
        } else {
          log_error("post_processing", "Image must be in RGBA format");
        }
      }
    } catch (const std::exception& e) {
      log_error("post_processing", "Failed to load image: %s (%s)", path.c_str(), e.what());
      result.reset();
      show = nullptr;
    }
    std::lock_guard lock(loader_mutex);
    if (abandoned) return;
    // A newer request came while this one loaded: it decides what is shown.
    if (target->request.load() != request) continue;
    if (target->decode) {
      if (show) show();
      continue;
    }
    target->image = std::move(result);
    target->ready.store(true);
  }
}
