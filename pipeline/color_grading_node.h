// The user's colour grading (lift, offset, gain, gamma) on every frame. An
// unbuffered node: push runs on the colour-correction worker with its queue.
// The setters run on the backend loop thread; each value is one atomic float,
// so a frame may be graded with some values from before a change and some
// from after it. With all four at 0 a frame passes by reference, except the
// first frame after construction, which is always graded.
#pragma once

#include <atomic>
#include <memory>

#include "pipeline/node.h"

class ColorGradingNode : public pipeline::NodeIn, public pipeline::NodeOut {
 public:
  // Keeps neither argument; the next node is linked later.
  ColorGradingNode(std::shared_ptr<opencl::Context> context,
                   std::shared_ptr<opencl::Allocator> allocator);
  ~ColorGradingNode() override;

  void push(opencl::Queue& upstream, std::shared_ptr<pipeline::Packet> packet) override;

  // On the grading kernel's scale (the setting's value / 100); not clamped.
  void set_curve_lift(float v) { curve_lift_.store(v); }
  void set_curve_offset(float v) { curve_offset_.store(v); }
  void set_curve_gain(float v) { curve_gain_.store(v); }
  void set_curve_gamma(float v) { curve_gamma_.store(v); }
  float curve_lift() const { return curve_lift_.load(); }
  float curve_offset() const { return curve_offset_.load(); }
  float curve_gain() const { return curve_gain_.load(); }
  float curve_gamma() const { return curve_gamma_.load(); }

 private:
  std::atomic<float> curve_lift_{0.0f};
  std::atomic<float> curve_offset_{0.0f};
  std::atomic<float> curve_gain_{0.0f};
  std::atomic<float> curve_gamma_{0.0f};
  bool first_frame_ = true;  // push only
};
