#include "pipeline/color_correction_node.h"

#include "platform/log/logger.h"

ColorCorrectionNode::ColorCorrectionNode(std::shared_ptr<pubsub::Interface>,
                                         std::shared_ptr<opencl::Context> context,
                                         std::shared_ptr<opencl::Allocator> allocator,
                                         int pool_size)
    : BufferNode(std::move(context), std::move(allocator), pool_size, "ColorCorrectionNode") {}

ColorCorrectionNode::~ColorCorrectionNode() {
  log_info("pipeline", "ColorCorrectionNode is destroyed");
  stop_workers();  // before the output lets the next node go
}

void ColorCorrectionNode::process(const Ticket&, opencl::Queue& queue,
                                  std::shared_ptr<pipeline::Packet> packet) {
  emit(queue, std::move(packet));
}
