// Stand-in for the colour-correction node until colour correction runs here:
// a buffered node with one worker, "ColorCorrectionNode", fed by the blur
// node's ordered hand-over, that passes every frame on untouched. Colour
// grading and the overlay run on its worker, inside its emit.
#pragma once

#include <memory>

#include "pipeline/node.h"

namespace pubsub {
class Interface;
}

class ColorCorrectionNode : public BufferNode, public pipeline::NodeOut {
 public:
  // The bus is what the real node serves its surface on; the stand-in keeps
  // nothing of it.
  ColorCorrectionNode(std::shared_ptr<pubsub::Interface> bus,
                      std::shared_ptr<opencl::Context> context,
                      std::shared_ptr<opencl::Allocator> allocator, int pool_size = 1);
  ~ColorCorrectionNode() override;

  void process(const Ticket& ticket, opencl::Queue& queue,
               std::shared_ptr<pipeline::Packet> packet) override;
};
