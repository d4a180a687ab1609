/*
 * Times a frame stage by stage: create() takes the start tick, each stamp() records a tick and
 * swaps in that stage's image, and the latency text comes from the differences between
 * neighbouring ticks.
 */
#include "pipeline/packet.h"

#include "platform/log/logger.h"
#include "pipeline/vcam/frame_mapping.h"

namespace pipeline {

// The shared frame memory's clock, so that a frame's latency and its publish
// time are measured alike.
int64_t Packet::now_ticks() { return vcam::now_ticks(); }

std::shared_ptr<Packet> Packet::create(std::shared_ptr<opencl::Image> image) {
  auto packet = std::make_shared<Packet>();
  packet->start = now_ticks();
  packet->image = std::move(image);
  return packet;
}

void Packet::stamp(std::string_view label, std::shared_ptr<opencl::Image> next) {
  stamps.push_back(Stamp{now_ticks(), label});
  image = std::move(next);
}

std::string Packet::latency_text() const {
  std::string text;
  int64_t previous = start;
  for (const Stamp& s : stamps) {
    text += ' ';
    text.append(s.label);
    text += ':';
    // Ten ticks make a microsecond, and the fraction is dropped: 1000 to 26000 is 25000 ticks,
    // printed as 2500.
    text += std::to_string((s.tick - previous) / 10);
    text += "\xC2\xB5s";
    previous = s.tick;
  }
  return text;
}

void Packet::report_latency() const {
  log_debug("pipeline", "frame latency:%s", latency_text().c_str());
}

}  // namespace pipeline
