// Plays short Lottie animations over the frame: each shown animation plays
// once, scaled and placed inside the frame, from the first frame processed
// after show() until its duration has passed, then it is dropped. A buffered
// node: rlottie renders each playing animation into the worker slot's host
// image, which is uploaded and blended over the frame on the GPU. While
// nothing plays, frames pass untouched.
//
// Threads: load, load_later and show on the backend loop thread; the parse
// on the node's loading thread; process on the node's worker (one in the
// program; a loaded animation must not be rendered by two threads at once).
// Time comes from the clock given at construction.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "pipeline/node.h"
#include "platform/base/mutex.h"

namespace image {
class Heap;
}
namespace rlottie {
class Animation;
}

// One playing instance of a loaded animation.
struct AnimationDraw {
  std::shared_ptr<rlottie::Animation> animation;
  bool started = false;    // guarded by the node's mutex
  float scale = 1.0f;      // drawing area as a fraction of the frame
  float x = 0.0f;          // place within the free width: 0 left, 1 right
  float y = 0.0f;          // place within the free height: 0 top, 1 bottom
  int64_t start_time = 0;  // guarded by the node's mutex; ticks of its first frame
};

class Animation : public BufferNode, public pipeline::NodeOut {
 public:
  // Wall-clock time in 100-ns ticks since 1970.
  using Clock = std::function<int64_t()>;

  // Pool size 1 in the program; `now` defaults to the packets' clock.
  Animation(std::shared_ptr<opencl::Context> context, std::shared_ptr<opencl::Allocator> allocator,
            int pool_size, Clock now = nullptr);
  ~Animation() override;

  // Loads the Lottie file under `name`, replacing an earlier one of that name
  // (draws already playing keep theirs). The file is read once (a regular
  // file under the picture size cap) and rlottie parses those bytes. False,
  // with the reason logged under "animation", when it cannot be read, when
  // its "fr", "ip" and "op" give no playable timing, when it nests too deep
  // or would build too many shapes (checked before rlottie sees them), or
  // when rlottie cannot load it.
  //
  // Files are parsed one at a time on the node's loading thread, whose stack
  // is large: rlottie's parser recurses with the file's nesting. load_later
  // returns at once and calls `done` with the outcome on that thread once
  // the animation is in (or refused); a load still under way when the node
  // goes is abandoned, and its `done` may then come after the node is gone
  // or never. load waits for its own outcome.
  void load_later(const std::string& name, const std::string& location, std::function<void(bool loaded)> done);
  bool load(const std::string& name, const std::string& location);
  // Starts one more draw of the named animation; false when none is loaded
  // under it. The drawing area is clamped to the frame.
  bool show(const std::string& name, float scale, float x, float y);

  void process(const Ticket& ticket, opencl::Queue& queue,
               std::shared_ptr<pipeline::Packet> packet) override;

 private:
  struct Active {
    std::shared_ptr<AnimationDraw> draw;
    int64_t start_time;
  };
  struct Rect {
    size_t left = 0, top = 0, width = 0, height = 0;
  };
  // A slot's render target and the part of it the last render drew.
  struct Surface {
    std::shared_ptr<image::Heap> image;
    Rect drawn;
  };

  // Starts new draws, drops finished ones; the draws to render now.
  std::vector<Active> take_active_draws();

  // The loading thread's queue and the loaded animations, which it shares
  // with the node and keeps alive as long as it runs.
  struct Loads;
  std::shared_ptr<Loads> loads_;
  platform::Mutex mutex_;
  std::vector<std::shared_ptr<AnimationDraw>> draws_ ABSL_GUARDED_BY(mutex_);  // in show order
  std::vector<Surface> surfaces_;                      // one per slot, used by its worker only
  Clock now_;
};
