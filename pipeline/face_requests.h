// The face requests ("cameraman.face_analysis" and "cameraman.get_face_color"):
// the queue they wait in for the next frame, and their replies, computed from
// the tracked faces and the image the face model last saw. Faces are
// normalised to the camera frame; the model's input may be a crop of it (the
// person crop), so every point is first carried into that input through a
// FaceInputMapping.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/facedetector/detector.h"
#include "bus/rpc.h"
#include "image/image.h"
#include "platform/base/clock.h"

namespace face_requests {

using Json = nlohmann::json;
using JsonPromise = rpc::JsonPromise;

// One queued request and the steady time at which it times out.
struct Waiting {
  rpc::Request request;
  platform::base::Clock::TimePoint deadline;
};

// The requests that wait for a frame. Each waits at most the queue's timeout:
// a small thread of the queue's own rejects one that has waited that long
// ("face request timed out") while no frame takes it, and the destructor
// rejects what is still left with the reason given at construction, since an
// unsettled request would block its caller's method for good.
//
// Threads: push on the backend loop; take and put_back on the frame thread;
// expire on the queue's thread. Promises are settled outside the queue's lock.
class Queue {
 public:
  // clock is steady time (deadlines); left_over is the rejection of the
  // requests that are still waiting when the queue goes.
  Queue(std::shared_ptr<platform::base::Clock> clock, std::chrono::milliseconds timeout, std::string left_over);
  ~Queue();
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  // A null promise is ignored.
  void push(const std::string& method, const std::shared_ptr<JsonPromise>& promise);
  // Everything waiting, oldest first; a request pushed later waits for the next take.
  std::vector<Waiting> take();
  // Returns a batch that could not be answered to the front, deadlines kept.
  void put_back(std::vector<Waiting> batch);
  // Rejects the requests whose deadline has passed; when it returns, each of
  // them is settled, even one that the queue's thread took at the same time.
  void expire();

 private:
  void expiry_loop(std::stop_token stop);

  std::shared_ptr<platform::base::Clock> clock_;
  const std::chrono::milliseconds timeout_;
  const std::string left_over_;
  std::mutex expiring_;  // held over one expire(), before mutex_; settling happens under it
  std::mutex mutex_;
  std::condition_variable_any changed_;
  std::deque<Waiting> waiting_;
  // Last: stops before anything it touches goes.
  std::jthread expiry_;
};

// From frame-normalised points to points normalised to the model's input:
// q = (p * frame_size - top_left) / (bottom_right - top_left), held to [0, 1].
// The default (and any degenerate crop) is the identity, still held to [0, 1].
struct FaceInputMapping {
  double frame_width = 0, frame_height = 0;
  double left = 0, top = 0, right = 0, bottom = 0;  // the crop in frame pixels

  double x(double p) const;
  double y(double p) const;
};

// {"r", "g", "b"} as unsigned integers: the pixel under (x, y) of an RGB float
// image (values 0..1, each times 255 and truncated; values outside 0..1 are
// held to 0..255). Points are normalised to the image; the last column and
// row take x = 1 and y = 1.
Json pixel_color(const image::Image& image, double x, double y);
Json region_json(const FaceBox& box);
Json point_json(double x, double y);

// One face of "face_analysis": the box, the six keypoints (the box centre for
// an invalid one) and the colour at the nose tip, all but the colour in frame
// coordinates. image may be null (no runnable model): the colour is then black.
Json face_analysis(const FaceDetection& face, const image::Image* image, const FaceInputMapping& mapping);

// One face of "get_face_color": the mean colour (0..255, doubles) of the
// region spanned by the eyes and the mouth (the box centre for an invalid
// one); {"r": 0, "g": 0, "b": 0} for an empty region or without an image.
// Writes one INFO line under the tag "face color".
Json face_color(const FaceDetection& face, const image::Image* image, const FaceInputMapping& mapping);

// A request's answer, settled by settle() once the caller's locks are released.
struct Reply {
  std::shared_ptr<JsonPromise> promise;
  bool resolved = false;
  Json value;
};

// The answers of a batch in its order, from one tracker run's faces; image
// may be null (no runnable model). A method other than "face_analysis" and
// "get_face_color" is rejected with "unknown method".
std::vector<Reply> answer(std::vector<Waiting> batch, const std::vector<FaceDetection>& faces,
                          const image::Image* image, const FaceInputMapping& mapping);
void settle(std::vector<Reply>& replies);

}  // namespace face_requests
