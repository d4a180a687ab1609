// Picture files named by outside input, and the overlay's worker that decodes
// them off the frame path.
//
// Paths arrive on the bus, so a file is opened once, without blocking, and
// read only when the open handle shows a regular file under a size cap: a
// FIFO or device would otherwise hold the reading thread (and whoever joins
// it) for good, and a huge file would be read into memory whole. A small
// file may still claim a huge picture (a few hundred KB of PNG can decode
// to gigabytes), so the header's size is checked before any decoder runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "absl/status/statusor.h"
#include "bus/lists.h"
#include "opencl/queue.h"

namespace opencl {
class Allocator;
class Context;
class Image;
}  // namespace opencl

namespace pipeline {

// Larger picture files are refused (a 4K picture with alpha is far smaller).
inline constexpr int64_t kMaxPictureFileBytes = int64_t{64} << 20;

// The whole file. NotFoundError when nothing exists under the path;
// PermissionDeniedError when it cannot be opened, is no regular file, is
// larger than max_bytes or cannot be read.
absl::StatusOr<std::vector<uint8_t>> ReadPictureFile(const std::string& path,
                                                     int64_t max_bytes = kMaxPictureFileBytes);

// Larger pictures are refused before decoding. The nodes keep a picture as
// 8-bit B, G, R, A, so this bounds each one to 64 MiB; a 4K frame fits.
inline constexpr int64_t kMaxPictureSide = 8192;
inline constexpr int64_t kMaxPicturePixels = int64_t{1} << 24;

// A progressive JPEG's decoders pass over the whole picture once per scan;
// real files have about ten. More are refused before decoding.
inline constexpr size_t kMaxJpegScans = 48;

// The number of scans (start-of-scan segments) a JPEG holds, found by walking
// its segments without decoding, past junk between them as the decoders go;
// 0 for bytes that are no JPEG.
size_t JpegScanCount(const std::vector<uint8_t>& bytes);

// A picture's size as its header gives it, read without decoding.
struct PictureHeader {
  int64_t width = 0;
  int64_t height = 0;
  // A format only stb_image reads (GIF, PSD, PIC, TGA): it is not handed to
  // OpenCV, whose decoders were not the ones that read the header.
  bool stb_only = false;
};

// nullopt when the bytes start no picture whose header is read here. Every
// format OpenCV decodes is covered but OpenEXR, JPEG 2000 and BigTIFF, which
// are refused.
std::optional<PictureHeader> ReadPictureHeader(const std::vector<uint8_t>& bytes);

// The picture the bytes hold, with its own channels and depth, decoded only
// once its header showed a size within the caps: OpenCV's decoders,
// unchanged, then (with stb_fallback) stb_image as four 8-bit channels B, G,
// R, A. InvalidArgumentError "failed to decode image" when no decoder reads
// it; OutOfRangeError "W x H pixels (at most ...)" when it is too large, or
// "a JPEG of N scans (at most ...)" when decoding it would pass over it too
// many times.
absl::StatusOr<cv::Mat> DecodePicture(const std::vector<uint8_t>& bytes, bool stb_fallback);

// The picture at 8 bits per channel, channels unchanged: 16-bit values scaled
// by 1/256, 32-bit integers by 2^-24, floats by 256, saturating at 0 and 255.
cv::Mat ToEightBit(const cv::Mat& picture);

}  // namespace pipeline

// A decoded picture on the device and the flag that tells a load has ended.
// `image` is written and read under the loader's mutex.
struct AsyncImage {
  std::shared_ptr<opencl::Image> image;  // B, G, R, A (PixelFormat_BGRA), the file's own size
  std::atomic<bool> ready{false};        // raised by every finished load or clear

  // Set, before the first load, for a target the worker only decodes on the
  // CPU (the badge's logo) in place of the upload above: called with the path
  // on the worker, it returns what shows the result, which the worker runs
  // under the loader's mutex only while that request is still the newest and
  // the loader's owner is still there.
  std::function<std::function<void()>(const std::string& path)> decode;

  // The loader's record of the newest request for this target, so that only
  // the newest is loaded and nothing older lands after it.
  std::string pending_path;          // the path still to load; under the loader's request lock
  bool queued = false;               // the worker has this target in its queue; the same lock
  std::atomic<uint64_t> request{0};  // counts every load and clear
};

// A worker thread, "AsyncImageLoader", that decodes picture files and uploads
// them with a queue of its own. load() runs on any one thread at a time.
//
// The requests for one target do not pile up: one that comes while an older
// one still waits replaces it, and a load still under way when a newer
// request (a clear included) comes is dropped instead of shown. So at most
// one load per target waits, and the target ends with the newest request.
//
// Nobody waits for a decode: the worker owns its queue, its requests and the
// targets it works on through shared pointers, so the loader's end abandons a
// decode still under way, which then finishes on its own and shows nothing.
class AsyncImageLoader {
 public:
  // Starts the worker; std::system_error when it cannot start.
  AsyncImageLoader(std::shared_ptr<opencl::Context> context,
                   std::shared_ptr<opencl::Allocator> allocator);
  // Abandons the worker: later requests are dropped and nothing more lands.
  virtual ~AsyncImageLoader();
  AsyncImageLoader(const AsyncImageLoader&) = delete;
  AsyncImageLoader& operator=(const AsyncImageLoader&) = delete;

  // An empty path clears the target at once; otherwise the worker loads the
  // file later: a picture with four channels (brought to 8 bits) becomes the
  // target's image, anything else (a picture beyond the caps included)
  // leaves it empty with an error line under the tag "post_processing".
  void load(const std::shared_ptr<AsyncImage>& target, const std::string& path);

 protected:
  // What the worker shares with the loader, kept alive by whichever goes last.
  struct Shared;

  // As the destructor; an owner whose targets' results land in its own
  // members calls it first thing in its destructor. It waits at most for a
  // result being shown, never for a decode.
  void abandon();

 private:
  std::shared_ptr<Shared> shared_;

 protected:
  // Guards every AsyncImage's image and ready, and what the owner builds from them.
  std::mutex& loader_mutex_;
};
