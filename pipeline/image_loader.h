// Picture files named by outside input, and the overlay's worker that decodes
// them off the frame path.
//
// Paths arrive on the bus, so a file is opened once, without blocking, and
// read only when the open handle shows a regular file under a size cap: a
// FIFO or device would otherwise hold the reading thread (and whoever joins
// it) for good, and a huge file would be read into memory whole.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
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

// The picture the bytes hold, with its own channels and depth (OpenCV's
// decoders, unchanged); empty when they hold none OpenCV reads.
cv::Mat DecodeUnchanged(const std::vector<uint8_t>& bytes);

// The picture at 8 bits per channel, channels unchanged: 16-bit values scaled
// by 1/256, 32-bit integers by 2^-24, floats by 256, saturating at 0 and 255.
cv::Mat ToEightBit(const cv::Mat& picture);

}  // namespace pipeline

// A decoded picture on the device and the flag that tells a load has ended.
// `image` is written and read under the loader's mutex.
struct AsyncImage {
  std::shared_ptr<opencl::Image> image;  // B, G, R, A (PixelFormat_BGRA), the file's own size
  std::atomic<bool> ready{false};        // raised by every finished load or clear
};

// A worker thread, "AsyncImageLoader", that decodes picture files and uploads
// them with a queue of its own. load() runs on any one thread at a time.
class AsyncImageLoader {
 public:
  // Starts the worker; std::system_error when it cannot start.
  AsyncImageLoader(std::shared_ptr<opencl::Context> context,
                   std::shared_ptr<opencl::Allocator> allocator);
  // Ends the worker after the load in progress; later requests are dropped.
  virtual ~AsyncImageLoader();
  AsyncImageLoader(const AsyncImageLoader&) = delete;
  AsyncImageLoader& operator=(const AsyncImageLoader&) = delete;

  // An empty path clears the target at once; otherwise the worker loads the
  // file later: a picture with four channels (brought to 8 bits) becomes the
  // target's image, anything else leaves it empty with an error line under
  // the tag "post_processing".
  void load(const std::shared_ptr<AsyncImage>& target, const std::string& path);

 protected:
  // Guards every AsyncImage's image and ready, and what the owner builds from them.
  std::mutex loader_mutex_;

 private:
  struct Request {
    std::shared_ptr<AsyncImage> target;
    std::string path;
  };
  void run();

  opencl::Queue queue_;
  // One consumer, the worker; an empty pointer tells it to end.
  lists::sync<lists::queue_sc<std::shared_ptr<Request>>, std::shared_ptr<Request>> requests_;
  std::thread thread_;
};
