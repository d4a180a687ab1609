// Draws the user's custom frame picture and name badge over every frame. An
// unbuffered node: push runs on the colour-correction worker with its queue.
// Custom frames are decoded by the loader's worker; the badge is painted with
// Qt on the CPU once per change (a QGuiApplication must exist), uploaded, and
// then only blended per frame. The custom frame and the badge are merged into
// one composite at the frame size, rebuilt after any change.
//
// Threads: push on the frame thread; set_custom_frame, load_logo and the
// badge operations on the backend loop thread.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <memory>
#include <string>

#include <opencv2/core/mat.hpp>

#include "pipeline/image_loader.h"
#include "pipeline/node.h"
#include "platform/base/mutex.h"

class OverlayNode : public pipeline::NodeIn, public pipeline::NodeOut, public AsyncImageLoader {
 public:
  // The badge canvas, scaled to the frame.
  static constexpr int kCanvasWidth = 3840;
  static constexpr int kCanvasHeight = 2160;
  static constexpr int kLogoSide = 264;

  // The name badge's settings and logo. Every operation takes the badge's
  // lock for its whole work, but a logo is read and decoded before its lock
  // is taken and only swapped in under it: frames keep drawing with the old
  // logo meanwhile, and the first frame after the swap draws the new one.
  class Badge {
   public:
    void set_enabled(bool enabled);
    // Exactly "BR" selects the right-hand layout, anything else the left.
    void set_position(const std::string& position);
    // Invisible characters (U+200B, U+FEFF, U+200D, U+200C) are removed.
    void set_name(const std::string& name);
    void set_subtitle(const std::string& subtitle);
    // Loads the logo (or clears it for ""); "" on success, otherwise the
    // error text, also logged under "post_processing". A picture whose header
    // gives more than the loader's caps is refused before decoding.
    std::string load_logo(const std::string& path);
    // Swaps in a logo already decoded (264 x 264 B, G, R, A, or empty).
    void set_logo(cv::Mat logo);

    bool enabled() const;
    cv::Mat copy_logo() const;  // 264 x 264 B, G, R, A, or empty
    // Lowers the changed flag; true when it was raised.
    bool take_dirty() { return dirty_.exchange(false); }
    // The badge on a transparent kCanvasWidth x kCanvasHeight canvas, B, G, R, A.
    cv::Mat draw() const;

   private:
    mutable platform::Mutex lock_;
    bool enabled_ ABSL_GUARDED_BY(lock_) = false;
    std::atomic<bool> dirty_{false};
    std::string position_ ABSL_GUARDED_BY(lock_) = "BL";
    std::string name_ ABSL_GUARDED_BY(lock_);
    std::string subtitle_ ABSL_GUARDED_BY(lock_);
    cv::Mat logo_ ABSL_GUARDED_BY(lock_);
  };

  // Keeps neither argument beyond the loader's queue; the next node is linked later.
  OverlayNode(std::shared_ptr<opencl::Context> context,
              std::shared_ptr<opencl::Allocator> allocator);
  ~OverlayNode() override;

  void push(opencl::Queue& upstream, std::shared_ptr<pipeline::Packet> packet) override;

  // "" removes the custom frame from the next frame on; a file loads in the
  // background and shows from the first frame after its load finished.
  void set_custom_frame(const std::string& path) { load(custom_frame_, path); }

  // Loads the badge's logo as Badge::load_logo does, but on the loader's
  // worker: the calling thread (the bus's) never decodes, and frames keep the
  // old logo until the new one is in. "" clears it at once. A logo that
  // cannot be used leaves the badge without one and `refused` gets the error
  // text, on the worker. Only the newest request lands.
  void load_logo(const std::string& path, std::function<void(const std::string& error)> refused);

  Badge& badge() { return badge_; }
  // The target of every custom-frame load.
  const std::shared_ptr<AsyncImage>& custom_frame() const { return custom_frame_; }

 private:
  std::shared_ptr<opencl::Image> composite_;    // frame thread only
  std::shared_ptr<opencl::Image> badge_image_;  // frame thread only
  const std::shared_ptr<AsyncImage> custom_frame_ = std::make_shared<AsyncImage>();
  // The target of every logo load: decoded only, never uploaded.
  const std::shared_ptr<AsyncImage> logo_ = std::make_shared<AsyncImage>();
  // The newest logo request's.
  std::mutex logo_refused_mutex_;
  std::function<void(const std::string&)> logo_refused_;  // under logo_refused_mutex_
  Badge badge_;
};

// The text without U+200B, U+FEFF, U+200D and U+200C, removed in that order.
std::string RemoveInvisibleCharacters(std::string text);
