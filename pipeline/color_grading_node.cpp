/*
 * Settles per frame whether to grade; a graded frame travels on as a new image in the same packet.
 */
#include "pipeline/color_grading_node.h"

#include "platform/log/logger.h"
#include "opencl/grading.h"
#include "opencl/image.h"

ColorGradingNode::ColorGradingNode(std::shared_ptr<opencl::Context>,
                                   std::shared_ptr<opencl::Allocator>) {}

ColorGradingNode::~ColorGradingNode() { log_info("pipeline", "ColorGradingNode is destroyed"); }

void ColorGradingNode::push(opencl::Queue& upstream, std::shared_ptr<pipeline::Packet> packet) {
  // Each value is read once, so the test below and the kernel get the same numbers even if a
  // setter runs in between.
  const float lift = curve_lift_.load(), offset = curve_offset_.load();
  const float gain = curve_gain_.load(), gamma = curve_gamma_.load();
  // != is true for a NaN, so a NaN value grades.
  const bool grade = first_frame_ || lift != 0.0f || offset != 0.0f || gain != 0.0f || gamma != 0.0f;
  if (grade) {
    auto graded = opencl::ColorGrading(upstream, packet->image, lift, offset, gain, gamma);
    // Cleared only after the grading call returns; if that throws, the next frame still counts as
    // the first.
    first_frame_ = false;
    packet->stamp("color_grading", std::move(graded));
  }
  emit(upstream, std::move(packet));
}
