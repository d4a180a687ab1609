/*
 * Checks when the node makes a new image and when it hands on the one it got, what the four values
 * do to three grey levels, and what its destruction releases. Frames go through Run, which pushes
 * one packet and takes it back from the recorder linked as the next node. The tables reuse one
 * node per test, so a value set in one step lasts into the next.
 */
#include "pipeline/color_grading_node.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "pipeline/effect_test_support.h"

namespace {

using pipeline::Packet;
using namespace pipeline::testing;

class ColorGradingNodeTest : public GpuTest {
 protected:
  // Both members are built by their initializers before this body runs, although they are declared
  // further down.
  ColorGradingNodeTest() { node_->next = recorder_; }

  std::shared_ptr<Packet> Run(const std::shared_ptr<opencl::Image>& frame) {
    node_->push(upstream_, Packet::create(frame));
    // Relies on push emitting before it returns; with no packet recorded, back() would be
    // undefined.
    return recorder_->packets.back();
  }

  std::shared_ptr<ColorGradingNode> node_ =
      std::make_shared<ColorGradingNode>(gpu_.context, gpu_.allocator);
  std::shared_ptr<PacketRecorder> recorder_ = std::make_shared<PacketRecorder>();
};

// Three pixels: black, mid grey, white.
HostPixels Greys() {
  return HostPixels{PixelFormat_RGB, 3, 1, {0, 0, 0, 128, 128, 128, 255, 255, 255}};
}

TEST_F(ColorGradingNodeTest, AllZeroGradesOnlyTheFirstFrameAndAnySetValueGradesEveryFrame) {
  auto frame = ToDevice(upstream_, Greys());
  const float nan = std::nanf("");
  // Order matters: a step sets only what changes, so "gain" first clears the offset left by the
  // step before it.
  struct Step {
    const char* what;
    std::function<void()> act;
    bool graded;
  } steps[] = {
      {"first frame, all zero", [] {}, true},
      {"second frame, all zero", [] {}, false},
      {"lift", [&] { node_->set_curve_lift(0.1f); }, true},
      {"back to zero", [&] { node_->set_curve_lift(0.0f); }, false},
      {"offset", [&] { node_->set_curve_offset(-0.2f); }, true},
      {"gain", [&] { node_->set_curve_offset(0.0f); node_->set_curve_gain(0.5f); }, true},
      {"gamma", [&] { node_->set_curve_gain(0.0f); node_->set_curve_gamma(1.0f); }, true},
      {"NaN counts as set", [&] { node_->set_curve_gamma(nan); }, true},
      {"negative zero is zero", [&] { node_->set_curve_gamma(-0.0f); }, false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.act();
    auto out = Run(frame);
    if (s.graded) {
      EXPECT_EQ(Labels(*out), std::vector<std::string>{"color_grading"});
      // Compares pointers, not pixels: grading must yield another image object.
      EXPECT_NE(out->image, frame);
      EXPECT_EQ(out->image->format(), PixelFormat_RGB);
    } else {
      EXPECT_TRUE(out->stamps.empty());
      EXPECT_EQ(out->image, frame) << "passed by reference";
    }
  }
}

TEST_F(ColorGradingNodeTest, ValuesGradeBlackGreyAndWhiteAsTheKernelDefines) {
  auto frame = ToDevice(upstream_, Greys());
  // The lift row fits x + lift * (255 - x), truncated: grey 128 + 0.1 * 127 = 140.7 gives 140, and
  // black 25.5 gives 25.
  struct Case {
    float lift, offset, gain, gamma;
    std::vector<int> want;  // black, grey, white (all three channels alike)
    int tolerance;          // where the exact value lies on a rounding edge
  } cases[] = {
      {0.0f, 0.0f, 0.0f, 0.0f, {0, 128, 255}, 0},
      {0.1f, 0.0f, 0.0f, 0.0f, {25, 140, 255}, 0},
      {0.0f, 0.0f, 0.0f, 1.0f, {255, 255, 255}, 0},
      {0.0f, 0.0f, 0.0f, 3.0f, {255, 255, 255}, 0},
      // 51 lower, on the edge of truncation; black stops at 0.
      {0.0f, -0.2f, 0.0f, 0.0f, {0, 77, 204}, 1},
  };
  // The all-zero case must stay first: only a new node's first frame reaches the kernel with
  // zeros.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.lift << " " << c.offset << " " << c.gain << " " << c.gamma);
    node_->set_curve_lift(c.lift);
    node_->set_curve_offset(c.offset);
    node_->set_curve_gain(c.gain);
    node_->set_curve_gamma(c.gamma);
    const HostPixels got = ToHost(upstream_, Run(frame)->image);
    ASSERT_EQ(got.bytes.size(), 9u);
    // Three bytes per pixel: byte 5 is pixel 1, channel 2, and is compared with want[1].
    for (size_t i = 0; i < 9; ++i) {
      EXPECT_NEAR(got.bytes[i], c.want[i / 3], c.tolerance) << "pixel " << i / 3 << " byte " << i % 3;
    }
    EXPECT_EQ(got.bytes[0], c.want[0]) << "black is exact";
  }
}

TEST_F(ColorGradingNodeTest, DestructionLogsAndLetsTheNextNodeGo) {
  std::weak_ptr<PacketRecorder> downstream = recorder_;
  // Leaves the node's next as the remaining owner, so the weak pointer expires only if the node
  // lets go.
  recorder_.reset();
  platform::vandrel::testing::reset();
  node_.reset();
  EXPECT_TRUE(downstream.expired());
  EXPECT_TRUE(Logged("pipeline", "ColorGradingNode is destroyed"));
}

}  // namespace
