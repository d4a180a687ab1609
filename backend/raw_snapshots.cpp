#include "backend/raw_snapshots.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <filesystem>
#include <string>
#include <utility>

#include "absl/status/status.h"
#include "image/files.h"
#include "image/image.h"
#include "platform/base/files.h"
#include "platform/log/logger.h"

namespace backend::internal {

namespace {

using Json = nlohmann::json;

// Writes the image under a temporary name in the target's folder and renames
// it over the target, so a reader never sees half a file and a link at the
// target is never written through.
bool WriteSnapshot(const std::string& path, const std::shared_ptr<image::Image>& image) {
  if (image::FileTypeOf(path) == image::FileType::Unknown) return false;
  struct stat target {};
  mode_t mode = 0644;
  if (::lstat(path.c_str(), &target) == 0) {
    if (!S_ISREG(target.st_mode)) {
      log_error("raw", "snapshot target is not a regular file: %s", path.c_str());
      return false;
    }
    mode = target.st_mode & 07777;
  } else if (errno != ENOENT) {
    return false;
  }
  // The encoder picks its format by the name's ending, so the temporary name keeps it.
  const std::string extension = std::filesystem::path(path).extension().string();
  const absl::Status written = platform::base::ReplaceFileWith(
      path, mode,
      [&](int, const std::string& temp) -> absl::Status {
        if (!image::SaveToFile(temp, image)) return absl::InternalError("the picture could not be encoded");
        // The target may have been swapped for something else while the picture was encoded.
        struct stat now {};
        if (::lstat(path.c_str(), &now) == 0 && !S_ISREG(now.st_mode)) {
          return absl::FailedPreconditionError("the target is no regular file any more");
        }
        return absl::OkStatus();
      },
      extension);
  if (!written.ok()) {
    log_error("raw", "snapshot to %s not written: %s", path.c_str(), std::string(written.message()).c_str());
  }
  return written.ok();
}

// Pops every waiting request and answers it. A throw from answering one
// comes from delivering its answer, which it has had, and must not cost the
// others theirs.
template <typename Queue, typename Answer>
void Drain(Queue& requests, Answer answer) {
  rpc::Request request;
  while (requests.pop(request)) {
    try {
      answer(request);
    } catch (const std::exception& e) {
      log_error("raw", "a queued request failed: %s", e.what());
    }
    request = {};
  }
}

}  // namespace

void save_snapshot(const std::shared_ptr<image::Image>& image, const rpc::PromisePtr& promise, const Json& params) {
  auto location = params.is_object() ? params.find("save_location") : params.end();
  if (!params.is_object() || location == params.end() || !location->is_string()) {
    log_error("raw", "snapshot without a save_location");
    promise->reject(Json("failed"));
    return;
  }
  const std::string path = location->get<std::string>();
  log_info("raw", "save snapshot to %s", path.c_str());
  bool written = false;
  try {
    written = image && WriteSnapshot(path, image);
  } catch (const std::exception& e) {
    // The encoder's own failure is a file not written, answered as such.
    log_error("raw", "snapshot to %s failed: %s", path.c_str(), e.what());
  }
  if (written) {
    promise->resolve(true);
  } else {
    promise->reject(Json("failed"));
  }
}

snapshot_queue::~snapshot_queue() { refuse_waiting(); }

void snapshot_queue::queue(rpc::Request request) {
  if (shut_.load() || requests.count() >= kMaxWaitingSnapshots) {
    log_warn("raw", "%s refused: %d requests wait for a frame", request.method.c_str(),
             static_cast<int>(requests.count()));
    request.promise->reject(Json("failed"));
    return;
  }
  requests.push(std::move(request));
}

void snapshot_queue::serve(const std::shared_ptr<image::Image>& image) {
  Drain(requests, [&](const rpc::Request& request) {
    if (request.method == "snapshot") {
      save_snapshot(image, request.promise, request.params);
    } else {
      request.promise->reject(Json("raw delegate: unknown method: " + request.method));
    }
  });
}

void snapshot_queue::shut() { shut_.store(true); }

void snapshot_queue::refuse_waiting() {
  Drain(requests, [](const rpc::Request& request) { request.promise->reject(Json("failed")); });
}

}  // namespace backend::internal
