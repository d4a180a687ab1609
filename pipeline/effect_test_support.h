// Test helpers for the effect nodes: a bus that delivers what the test
// publishes, downstream recorders for both kinds of output, and small device
// images filled from host bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bus/pubsub.h"
#include "image/image.h"
#include "image/pixel_format.h"
#include "opencl/image.h"
#include "opencl/queue.h"
#include "opencl/transfer.h"
#include "pipeline/node.h"
#include "pipeline/packet.h"
#include "pipeline/pipeline_test_support.h"
#include "platform/vandrel/vandrel_testapi.h"

namespace pipeline::testing {

// Hands each published payload to the subscribers of its topic and event.
class LoopbackBus final : public pubsub::Interface {
 public:
  bus::Subscription subscribe(const std::string& topic, const std::string& event, EventHandler handler) override {
    // Topic and event form one key, "topic::event"; publish builds it the same way, and a change
    // to one of the two has to go into the other.
    return handlers_.add(topic + "::" + event, std::move(handler));
  }
  void publish(const std::string& topic, const std::string& event, const pubsub::Json& data) override {
    // The lambda holds data by reference, so it is good only while this publish call runs.
    handlers_.each(topic + "::" + event, [&data](const EventHandler& h) {
      h(data);
      return true;
    });
  }
  // Requests are not carried by this bus: assign drops its handler and call leaves the promise
  // unsettled, so a node that waits for a reply gets none from here.
  void assign(const std::string&, RequestHandler) override {}
  void call(const std::string&, const std::shared_ptr<pubsub::JsonPromise>&,
            const pubsub::Json&) override {}

 private:
  bus::HandlerTable<void(const pubsub::Json&)> handlers_;
};

// Keeps every packet pushed into it (unbuffered side).
class PacketRecorder : public pipeline::NodeIn {
 public:
  void push(opencl::Queue& upstream, std::shared_ptr<Packet> packet) override {
    // Waits until the commands queued upstream are done, so the test can later read the packet's
    // images through a queue of its own.
    upstream.Finish();
    packets.push_back(std::move(packet));
  }
  // Has no lock: read it only while no push can be running.
  std::vector<std::shared_ptr<Packet>> packets;
};

// The same behind an ordered entry (what a BufferNodeOut feeds).
class OrderedRecorder : public BufferNodeIn {
 public:
  void push(opencl::Queue& upstream, std::shared_ptr<Packet> packet) override {
    upstream.Finish();
    packets.push_back(std::move(packet));
  }
  std::vector<std::shared_ptr<Packet>> packets;
};

// Copies the stamps' labels in their stored order, so a test can compare a packet's way through
// the nodes with a plain list of strings.
inline std::vector<std::string> Labels(const Packet& packet) {
  std::vector<std::string> out;
  for (const Stamp& s : packet.stamps) out.emplace_back(s.label);
  return out;
}

// Interleaved 8-bit pixels, row after row with no padding.
struct HostPixels {
  uint32_t format = PixelFormat_RGB;
  uint32_t width = 0;
  uint32_t height = 0;
  // Holds width * height * bpp() bytes; at() and ToDevice() index by that size without checking
  // it.
  std::vector<uint8_t> bytes;

  uint32_t bpp() const { return image::BytesPerPixel(format); }
  const uint8_t* at(uint32_t x, uint32_t y) const {
    // With width 4 and 3 bytes per pixel, (1, 2) starts at byte (2 * 4 + 1) * 3 = 27. The cast
    // keeps the product out of 32-bit arithmetic; x and y must lie inside the image.
    return &bytes[(static_cast<size_t>(y) * width + x) * bpp()];
  }
  bool operator==(const HostPixels&) const = default;
};

// The same seed gives the same picture in each run, since the standard fixes the sequence of
// mt19937; two seeds give pictures that can be told apart.
inline HostPixels Noise(uint32_t format, uint32_t width, uint32_t height, uint32_t seed) {
  HostPixels p{format, width, height, {}};
  p.bytes.resize(static_cast<size_t>(width) * height * p.bpp());
  std::mt19937 rng(seed);
  for (auto& b : p.bytes) b = static_cast<uint8_t>(rng() & 0xff);
  return p;
}

// pixel must hold exactly bpp() bytes of the format, or the buffer no longer fits the layout.
inline HostPixels Solid(uint32_t format, uint32_t width, uint32_t height,
                        std::vector<uint8_t> pixel) {
  HostPixels p{format, width, height, {}};
  for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i)
    p.bytes.insert(p.bytes.end(), pixel.begin(), pixel.end());
  return p;
}

inline std::shared_ptr<opencl::Image> ToDevice(opencl::Queue& queue, const HostPixels& p) {
  auto host = std::make_shared<image::Heap>(p.format, p.width, p.height, 0);
  const size_t row = static_cast<size_t>(p.width) * p.bpp();
  // Copied row by row because the host image may pad its rows: the source advances by the packed
  // row, the target by its stride.
  for (uint32_t y = 0; y < p.height; ++y)
    std::copy_n(p.bytes.begin() + y * row, row, host->data() + y * host->stride());
  return opencl::Upload(queue, host);
}

inline HostPixels ToHost(opencl::Queue& queue, const std::shared_ptr<opencl::Image>& device) {
  // Covers the commands on this queue only; work queued on another one has to be finished by the
  // caller.
  queue.Finish();
  auto host = opencl::Download(queue, device);
  HostPixels p{device->format(), device->width(), device->height(), {}};
  const size_t row = static_cast<size_t>(p.width) * p.bpp();
  for (uint32_t y = 0; y < p.height; ++y) {
    const uint8_t* r = host->data() + y * host->stride();
    // Takes the pixel bytes and leaves the padding behind, so the result can be compared with
    // packed pixels such as those given to ToDevice().
    p.bytes.insert(p.bytes.end(), r, r + row);
  }
  return p;
}

// "" when equal; otherwise where and how the first difference shows.
inline std::string FirstDifference(const HostPixels& got, const HostPixels& want) {
  // The layout goes first: the loop below uses the size of got to index want as well.
  if (got.format != want.format || got.width != want.width || got.height != want.height) {
    return "layout " + std::to_string(got.width) + "x" + std::to_string(got.height) + " format " +
           std::to_string(got.format) + " vs " + std::to_string(want.width) + "x" +
           std::to_string(want.height) + " format " + std::to_string(want.format);
  }
  for (size_t i = 0; i < got.bytes.size(); ++i) {
    if (got.bytes[i] != want.bytes[i]) {
      // Turns a byte index back into a place: with width 4 and 3 bytes per pixel, byte 29 is in
      // pixel 9, so it reads "pixel (1, 2) byte 2".
      const size_t px = i / got.bpp();
      return "pixel (" + std::to_string(px % got.width) + ", " + std::to_string(px / got.width) +
             ") byte " + std::to_string(i % got.bpp()) + ": " + std::to_string(got.bytes[i]) +
             " vs " + std::to_string(want.bytes[i]);
    }
  }
  return "";
}

// Tag and message must both match in full; a message that merely contains the text does not count.
inline bool Logged(const std::string& tag, const std::string& message) {
  for (const auto& line : platform::vandrel::testing::logged())
    if (line.tag == tag && line.message == message) return true;
  return false;
}

// For tests that care how often a line was written, which Logged() cannot tell. Each comparison
// adds 0 or 1.
inline int CountLogged(const std::string& tag, const std::string& message) {
  int n = 0;
  for (const auto& line : platform::vandrel::testing::logged()) n += line.tag == tag && line.message == message;
  return n;
}

}  // namespace pipeline::testing
