#include "pipeline/image_loader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <opencv2/imgcodecs.hpp>

#include "bus/helpers.h"
#include "platform/log/logger.h"
#include "image/image.h"
#include "image/pixel_format.h"
#include "opencl/image.h"
#include "opencl/transfer.h"
#include "platform/base/unique_fd.h"

namespace pipeline {

namespace {

using Fd = platform::base::UniqueFd;

}  // namespace

absl::StatusOr<std::vector<uint8_t>> ReadPictureFile(const std::string& path, int64_t max_bytes) {
  // O_NONBLOCK: opening a FIFO without a writer returns at once.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) {
    const int e = errno;
    if (e == ENOENT || e == ENOTDIR) return absl::NotFoundError(std::strerror(e));
    return absl::PermissionDeniedError(std::strerror(e));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return absl::PermissionDeniedError(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return absl::PermissionDeniedError("not a regular file");
  if (st.st_size > max_bytes) return absl::PermissionDeniedError("file too large");
  std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t r = ::read(fd.get(), bytes.data() + done, bytes.size() - done);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return absl::PermissionDeniedError(std::strerror(errno));
    if (r == 0) break;  // shorter than it was: what was read is the file
    done += static_cast<size_t>(r);
  }
  bytes.resize(done);
  return bytes;
}

cv::Mat DecodeUnchanged(const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return {};
  try {
    return cv::imdecode(cv::Mat(1, static_cast<int>(bytes.size()), CV_8UC1,
                                const_cast<uint8_t*>(bytes.data())),
                        cv::IMREAD_UNCHANGED);
  } catch (const cv::Exception&) {
    return {};
  }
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

AsyncImageLoader::AsyncImageLoader(std::shared_ptr<opencl::Context> context,
                                   std::shared_ptr<opencl::Allocator> allocator)
    : queue_(std::move(context), std::move(allocator), 0) {
  thread_ = std::thread([this] {
    set_thread_name("AsyncImageLoader");
    run();
  });
}

AsyncImageLoader::~AsyncImageLoader() {
  requests_.push(nullptr);
  if (thread_.joinable()) thread_.join();
}

void AsyncImageLoader::load(const std::shared_ptr<AsyncImage>& target, const std::string& path) {
  if (path.empty()) {
    std::lock_guard lock(loader_mutex_);
    target->image.reset();
    target->ready.store(true);
    return;
  }
  requests_.push(std::make_shared<Request>(Request{target, path}));
}

void AsyncImageLoader::run() {
  for (;;) {
    std::shared_ptr<Request> request;
    requests_.wait_pop(request);
    if (request == nullptr) return;
    std::shared_ptr<opencl::Image> result;
    // An exception must not end the thread: the request still finishes.
    try {
      cv::Mat picture;
      auto bytes = pipeline::ReadPictureFile(request->path);
      if (bytes.ok()) picture = pipeline::DecodeUnchanged(*bytes);
      if (picture.empty()) {
        log_error("post_processing", "Failed to load image: %s", request->path.c_str());
      } else if (picture.channels() == 4) {
        // Four channels of any depth are brought to 8 bits first, so a 16-bit
        // picture is not read as twice as many 8-bit pixels.
        const cv::Mat bgra = pipeline::ToEightBit(picture);
        result = opencl::Upload(queue_, image::CVImage(bgra, PixelFormat_BGRA));
      } else {
        log_error("post_processing", "Image must be in RGBA format");
      }
    } catch (const std::exception& e) {
      log_error("post_processing", "Failed to load image: %s (%s)", request->path.c_str(),
                e.what());
      result.reset();
    }
    std::lock_guard lock(loader_mutex_);
    request->target->image = std::move(result);
    request->target->ready.store(true);
  }
}
