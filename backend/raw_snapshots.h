// The snapshots of the raw camera: the requests that wait for its next
// admitted frame, and the writing of that frame to the file a request names.
//
// Threads: requests are queued on the backend loop thread and served on the
// camera's frame thread, so snapshot answers leave from the frame thread; the
// queue is the only hand-over between the two.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include <nlohmann/json.hpp>

#include "bus/lists.h"
#include "bus/rpc.h"

namespace image {
class Image;
}

namespace backend::internal {

// Writes `image` to the text member "save_location" of `params` (by its
// lower-case extension: PNG, BMP or JPEG) and settles `promise` once: true, or
// "failed" (also when the encoder throws). The file is written beside the
// target under a temporary name and renamed over it; a target that exists and
// is not a regular file (a link, a folder) is refused.
void save_snapshot(const std::shared_ptr<image::Image>& image, const rpc::PromisePtr& promise,
                   const nlohmann::json& params);

// How many snapshots may wait for a frame at once. Each is written on the
// frame thread at the next admitted frame, so a flood of requests would hold
// the camera for as long as the pictures take to encode.
inline constexpr int32_t kMaxWaitingSnapshots = 8;

// The requests waiting for a frame. Every request is answered once: by
// serve(), by refuse_waiting(), or at once when it is refused.
class snapshot_queue {
 public:
  snapshot_queue() = default;
  // The requests still waiting are answered "failed".
  ~snapshot_queue();
  snapshot_queue(const snapshot_queue&) = delete;
  snapshot_queue& operator=(const snapshot_queue&) = delete;

  // Queues a request for the next served frame. Refused at once with "failed"
  // when kMaxWaitingSnapshots already wait or the queue is shut. The backend
  // loop thread only.
  void queue(rpc::Request request);
  // Answers every waiting request with `image`: "snapshot" saves it, any other
  // method is rejected. One request's failure does not cost the others theirs.
  void serve(const std::shared_ptr<image::Image>& image);
  // From here on every request is refused.
  void shut();
  // Answers every waiting request "failed".
  void refuse_waiting();

  // Pushed by queue(), popped by serve() and refuse_waiting().
  lists::sync<lists::queue_sc<rpc::Request>, rpc::Request> requests;

 private:
  std::atomic<bool> shut_{false};
};

}  // namespace backend::internal
