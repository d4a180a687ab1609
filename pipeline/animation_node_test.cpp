/*
 * Drives one animation node by hand: a test loads small Lottie files, shows them, sets the clock
 * and pushes single frames through process() on its own thread, then compares the blended pixels,
 * the packet's stamps and the log. The fixture holds the node, a recorder standing as the next
 * node, and a temporary folder for the files. Time stands still unless a test moves now_, so the
 * start and end of a draw are exact to the tick. Expected colours are worked out layer by layer
 * with an integer blend, so the number and order of the layers show in the values.
 */
#include "pipeline/animation_node.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <sstream>
#include <thread>

#include "pipeline/effect_test_support.h"
#include "platform/base/testing/tree_path.h"

namespace {

using pipeline::Packet;
using namespace pipeline::testing;
namespace fs = std::filesystem;

// A 160 x 90 red rectangle filling its canvas, 2.5 s long.
const std::string kRedSquare = std::string(TESSIK_TESTDATA_DIR) + "/red_square.json";

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Adds 1 and divides by 256, not 255, so even the extremes lose one: alpha 255 turns a fore of 255
// into 65026 >> 8 = 254, and alpha 0 turns a back of 90 into 22951 >> 8 = 89. A zero channel stays
// zero.
uint8_t Blend(int back, int fore, int alpha) {
  return static_cast<uint8_t>((back * (255 - alpha) + fore * alpha + 1) >> 8);
}

constexpr uint32_t kW = 64, kH = 36;  // the animations' 16:9
const std::vector<uint8_t> kCamera{90, 100, 110};

class AnimationTest : public GpuTest {
 protected:
  AnimationTest() {
    node_->next = recorder_;
    // mkdtemp writes the folder's final name over the six X's, so it needs a buffer that it may
    // change.
    std::string pattern = (fs::temp_directory_path() / "tessik-animation.XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
    // The same square in blue.
    std::string blue = ReadText(kRedSquare);
    const std::string red_fill = "\"k\":[1,0,0,1]";
    // If the fill is not in the text, find gives npos and replace throws, so a changed test file
    // cannot pass as blue.
    blue.replace(blue.find(red_fill), red_fill.size(), "\"k\":[0,0,1,1]");
    blue_ = (dir_ / "blue_square.json").string();
    // The temporary stream closes at the end of the statement, so the text is in the file before a
    // test loads it.
    std::ofstream(blue_) << blue;
  }
  ~AnimationTest() override {
    // The error_code form keeps a failed clean-up from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Sends one plain camera-coloured frame through slot 0, the one slot of the pool, under the next
  // ticket number, and gives back the packet the recorder got last. It does not move the clock:
  // two runs in a row see the same time.
  std::shared_ptr<Packet> Run(uint32_t w = kW, uint32_t h = kH) {
    auto frame = ToDevice(upstream_, Solid(PixelFormat_RGB, w, h, kCamera));
    node_->process({0, ++ticket_}, queue_, Packet::create(frame));
    return recorder_->packets.back();
  }
  HostPixels Pixels(const std::shared_ptr<Packet>& p) { return ToHost(queue_, p->image); }

  // The camera's colour after the blends, with `layers` transparent layers
  // over it (each transparent blend takes a little off).
  static std::vector<int> Through(int layers) {
    std::vector<int> v(kCamera.begin(), kCamera.end());
    // One layer turns {90, 100, 110} into {89, 99, 109} and two into {88, 98, 108}, so the number
    // of transparent blends can be read from the pixels.
    for (int i = 0; i < layers; ++i)
      for (int& c : v) c = Blend(c, 0, 0);
    return v;
  }
  static std::vector<int> Over(const std::vector<int>& back, std::vector<int> fore) {
    // At alpha 255 the colour behind has weight 0: red comes out as {254, 0, 0} whatever `back`
    // holds.
    for (size_t i = 0; i < 3; ++i) fore[i] = Blend(back[i], fore[i], 255);
    return fore;
  }
  // One transparent layer over the colour.
  static std::vector<int> Under(std::vector<int> v) {
    // Red that was blended once goes from 254 to 253 here, which tells it from red on top.
    for (int& c : v) c = Blend(c, 0, 0);
    return v;
  }
  static std::vector<int> At(const HostPixels& p, uint32_t x, uint32_t y) {
    const uint8_t* v = p.at(x, y);
    return {v[0], v[1], v[2]};
  }

  // In the clock's 100-ns ticks. Declared before node_, whose clock function reads it, and so
  // destroyed after the node.
  std::atomic<int64_t> now_{1'000'000'000};
  std::shared_ptr<Animation> node_ = std::make_shared<Animation>(
      gpu_.context, gpu_.allocator, 1, [this] { return now_.load(); });
  std::shared_ptr<PacketRecorder> recorder_ = std::make_shared<PacketRecorder>();
  opencl::Queue queue_{gpu_.context, gpu_.allocator};
  int32_t ticket_ = 0;
  fs::path dir_;
  std::string blue_;
};

const std::vector<int> kRed{255, 0, 0}, kBlue{0, 0, 255};

// Follows two overlapping draws through their lives: the first runs from t0 to t0 + 25,000,000
// ticks, the second from t0 + 10,000,000 to t0 + 35,000,000.
TEST_F(AnimationTest, ShowNeedsALoadedNameAndEveryShowPlaysOnceForItsDuration) {
  EXPECT_FALSE(node_->show("hello", 1, 0, 0));
  EXPECT_FALSE(node_->load("hello", (dir_ / "missing.json").string()));
  EXPECT_FALSE(node_->load("hello", blue_ + ".nope"));
  EXPECT_FALSE(node_->show("hello", 1, 0, 0)) << "a failed load leaves nothing to show";

  auto idle = Run();
  EXPECT_TRUE(idle->stamps.empty()) << "nothing plays: untouched";
  ASSERT_TRUE(node_->load("hello", kRedSquare));
  ASSERT_TRUE(node_->show("hello", 1, 0, 0));

  // Had the time run from show(), the draw would be 25,000,004 ticks old at the `last` frame below
  // and already gone.
  const int64_t t0 = now_.load() + 5;  // the clock starts at the first frame, not at show
  now_ = t0;
  platform::vandrel::testing::reset();
  auto first = Run();
  EXPECT_EQ(CountLogged("animation", "started"), 1);
  EXPECT_EQ(Labels(*first), std::vector<std::string>{"animation"});
  EXPECT_EQ(At(Pixels(first), kW / 2, kH / 2), Over(Through(0), kRed));

  now_ = t0 + 10'000'000;  // a second copy, one second in
  ASSERT_TRUE(node_->show("hello", 1, 0, 0));
  Run();
  EXPECT_EQ(CountLogged("animation", "started"), 2);

  // The end is exclusive: at an age of 24,999,999 ticks a draw still plays, at 25,000,000 it does
  // not.
  now_ = t0 + 24'999'999;  // 2.5 s after the first start, less a tick
  auto last = Run();
  // Two draws are playing here, yet the packet gets a single stamp.
  EXPECT_EQ(Labels(*last), std::vector<std::string>{"animation"});
  EXPECT_EQ(CountLogged("animation", "stopped"), 0);

  now_ = t0 + 25'000'000;  // the first copy has ended; the second plays on
  auto after = Run();
  EXPECT_EQ(CountLogged("animation", "stopped"), 1);
  EXPECT_EQ(Labels(*after), std::vector<std::string>{"animation"});

  now_ = t0 + 10'000'000 + 25'000'000;
  auto done = Run();
  EXPECT_EQ(CountLogged("animation", "stopped"), 2);
  EXPECT_TRUE(done->stamps.empty());
  EXPECT_EQ(At(Pixels(done), kW / 2, kH / 2), Through(0)) << "the camera's own pixels";
  // One more frame at the same time shows that the finished draws were dropped: none stops or
  // starts a second time.
  Run();
  EXPECT_EQ(CountLogged("animation", "stopped"), 2);
  EXPECT_EQ(CountLogged("animation", "started"), 2);
}

// show() accepts every row, even those with nothing to draw, and the packet is stamped for them
// too; what differs is whether a layer is blended.
TEST_F(AnimationTest, DrawRegionsFollowScaleAndPlaceAndStayInsideTheFrame) {
  ASSERT_TRUE(node_->load("red", kRedSquare));
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The area is scale times the frame, put at x times the free width and y times the free height.
  // Scale 0.25 gives 16 x 9 with 48 x 27 free, so the middle starts at 24 and 13.5, taken as 13.
  // Scale 0.5 at x = -0.5 runs from -16 to 16; the part inside is 16 x 18, and the 16:9 picture
  // sits in its middle from 4.5 to 13.5, whose whole rows are 5 to 12.
  struct Case {
    float scale, x, y;
    int left, top, right, bottom;  // the red area, right and bottom exclusive; empty for none
  } cases[] = {
      {1.0f, 0.0f, 0.0f, 0, 0, 64, 36},
      {1.0f, 0.7f, 0.2f, 0, 0, 64, 36},   // no free space to place it in
      {0.5f, 0.0f, 0.0f, 0, 0, 32, 18},   // top-left quarter
      {0.5f, 1.0f, 1.0f, 32, 18, 64, 36}, // bottom-right quarter
      {0.5f, 1.0f, 0.0f, 32, 0, 64, 18},
      {0.25f, 0.5f, 0.5f, 24, 13, 40, 22},
      // Outside the ranges: clamped to the frame.
      {2.0f, 0.5f, 0.5f, 0, 0, 64, 36},
      {1e30f, 0.5f, 0.5f, 0, 0, 64, 36},
      {0.5f, 3.0f, 0.0f, 0, 0, 0, 0},     // wholly right of the frame
      {0.5f, -0.5f, 0.0f, 0, 5, 16, 13},  // the quarter's right half survives, fitted into it
      {0.5f, -1.0f, 0.0f, 0, 0, 0, 0},    // wholly left of the frame
      {0.5f, 0.0f, 5.0f, 0, 0, 0, 0},
      {0.5f, 0.0f, -1.0f, 0, 0, 0, 0},    // wholly above it
      {0.5f, 0.25f, -0.5f, 16, 0, 32, 9}, // the lower half survives, fitted into it
      {-1.0f, 0.0f, 0.0f, 0, 0, 0, 0},
      {0.0f, 0.0f, 0.0f, 0, 0, 0, 0},
      {nan, 0.0f, 0.0f, 0, 0, 0, 0},
      {0.5f, nan, 0.0f, 0, 0, 0, 0},
      {inf, 0.5f, 0.5f, 0, 0, 0, 0},
      {0.5f, -inf, 0.0f, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "scale " << c.scale << " at " << c.x << ", " << c.y);
    ASSERT_TRUE(node_->show("red", c.scale, c.x, c.y));
    // Ten seconds, well past the 2.5 of a draw. The next frame drops the old draw and starts the
    // new one, so one draw is on it at a time.
    now_ += 100'000'000;  // the previous draw has ended
    auto out = Run();
    ASSERT_EQ(Labels(*out), std::vector<std::string>{"animation"});
    const HostPixels p = Pixels(out);
    const bool drawn = c.right > c.left;
    // A drawn region comes with a layer that is transparent elsewhere and takes one off the
    // camera's colour there; with nothing drawn there is no blend, so the camera's values must be
    // exact.
    const std::vector<int> red = Over(Through(0), kRed), clear = Through(drawn ? 1 : 0);
    for (uint32_t y = 0; y < kH; ++y) {
      for (uint32_t x = 0; x < kW; ++x) {
        const bool inside = int(x) >= c.left && int(x) < c.right && int(y) >= c.top && int(y) < c.bottom;
        // The region widened by one pixel on each side. Partly covered pixels may spill into that
        // ring, as in rows 4 and 13 of the 5 to 13 case, so the ring is not compared.
        const bool edge = drawn && int(x) >= c.left - 1 && int(x) <= c.right && int(y) >= c.top - 1 &&
                          int(y) <= c.bottom;
        if (inside && (int(x) == c.left || int(x) == c.right - 1 || int(y) == c.top || int(y) == c.bottom - 1))
          continue;  // the renderer's anti-aliased border
        if (inside) {
          ASSERT_EQ(At(p, x, y), red) << "at " << x << ", " << y;
        } else if (!edge) {
          ASSERT_EQ(At(p, x, y), clear) << "at " << x << ", " << y;
        }
      }
    }
  }
}

// Draws are blended over the frame one by one in show order, and the expected values count those
// blends.
TEST_F(AnimationTest, LaterDrawsLieOnTopAndAFinishedOneLeavesNothingBehind) {
  ASSERT_TRUE(node_->load("red", kRedSquare));
  ASSERT_TRUE(node_->load("blue", blue_));
  ASSERT_TRUE(node_->show("red", 1, 0, 0));
  ASSERT_TRUE(node_->show("blue", 0.5f, 1, 1));
  HostPixels p = Pixels(Run());
  const std::vector<int> red = Over(Through(0), kRed);
  // Blue covers 32 to 64 across and 18 to 36 down, so (10, 10) gets its transparent part: red
  // falls from 254 to 253.
  EXPECT_EQ(At(p, 10, 10), Under(red)) << "red, under blue's transparent part";
  EXPECT_EQ(At(p, 50, 30), Over(red, kBlue)) << "blue, shown later, on top";

  now_ += 10'000'000;
  ASSERT_TRUE(node_->show("red", 0.5f, 1, 1));  // now red on top of blue's corner
  p = Pixels(Run());
  // Holds only if the third draw is blended last; with blue last this would be {0, 0, 254}.
  EXPECT_EQ(At(p, 50, 30), Over(Over(red, kBlue), kRed));

  // The first two end 2.5 s after their start; the second red plays on alone.
  now_ += 16'000'000;
  // The first two are now 2.6 s old, the third 1.6 s.
  p = Pixels(Run());
  // The slot's render target is used again from frame to frame, so the full-frame red must be
  // cleared from it outside the smaller region. {89, 99, 109} means one transparent layer and no
  // red.
  EXPECT_EQ(At(p, 10, 10), Through(1)) << "the finished full-frame draw left pixels behind";
  EXPECT_EQ(At(p, 50, 30), Over(Through(0), kRed));
}

// The clock stands still, so one draw plays through frames that shrink, grow and return to the
// first size; a surface kept from the frame before would be wrong in either direction.
TEST_F(AnimationTest, ASizeChangeRemakesTheSurface) {
  ASSERT_TRUE(node_->load("red", kRedSquare));
  ASSERT_TRUE(node_->show("red", 0.5f, 1, 1));
  for (auto [w, h] : {std::pair{kW, kH}, {32u, 18u}, {128u, 72u}, {kW, kH}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    auto out = Run(w, h);
    ASSERT_EQ(out->image->width(), w);
    ASSERT_EQ(out->image->height(), h);
    const HostPixels p = Pixels(out);
    // The middle of the drawn bottom-right quarter, then the middle of the empty top-left one.
    EXPECT_EQ(At(p, w * 3 / 4, h * 3 / 4), Over(Through(0), kRed));
    EXPECT_EQ(At(p, w / 4, h / 4), Through(1));
    // Just inside the anti-aliased border at the far corner: the draw must reach the edge of the
    // new size.
    EXPECT_EQ(At(p, w - 2, h - 2), Over(Through(0), kRed));
  }
}

// A draw holds its own reference to its animation, so giving the name to another file changes
// later shows only.
TEST_F(AnimationTest, ALoadUnderAnExistingNameLeavesPlayingDrawsAlone) {
  ASSERT_TRUE(node_->load("a", kRedSquare));
  ASSERT_TRUE(node_->show("a", 1, 0, 0));
  Run();
  ASSERT_TRUE(node_->load("a", blue_));
  EXPECT_EQ(At(Pixels(Run()), 5, 5), Over(Through(0), kRed)) << "the playing draw keeps red";
  ASSERT_TRUE(node_->show("a", 0.5f, 0, 0));
  const HostPixels p = Pixels(Run());
  EXPECT_EQ(At(p, 5, 5), Over(Over(Through(0), kRed), kBlue)) << "a later show plays the new file";
  // Outside blue's top-left quarter, red is seen through one transparent layer: 253 instead of
  // 254.
  EXPECT_EQ(At(p, 50, 30), Under(Over(Through(0), kRed)));
  EXPECT_FALSE(node_->load("a", (dir_ / "missing.json").string()));
  ASSERT_TRUE(node_->show("a", 1, 0, 0)) << "a failed load keeps the earlier animation";
}

// Each row swaps the timing keys of a file that otherwise loads, and a refusal must give the exact
// reason in the log.
TEST_F(AnimationTest, TimingThatCannotPlayIsRefusedBeforeRlottieSeesIt) {
  const std::string square = ReadText(kRedSquare);
  const std::string timing = "\"fr\":10,\"ip\":0,\"op\":26";
  // Without a match the replace below would throw instead of showing the cause.
  ASSERT_NE(square.find(timing), std::string::npos);
  const std::string bad_rate = "the frame rate \"fr\" must be above 0 and at most 1000";
  const std::string bad_frame = "\"ip\" and \"op\" must lie between -1e+09 and 1e+09";
  // Counted in whole frames: 0.9 and 1.9 are cut to 0 and 1, one frame apart, and refused, while 0
  // and 2 pass even at 1000 frames a second.
  const std::string too_short = "\"op\" must lie at least two whole frames after \"ip\"";
  // The order of the keys has no say, a quoted number is no number, and a key given twice is
  // refused even when its first value is good.
  struct Case {
    const char* timing;
    std::string why;  // "" when it loads
  } cases[] = {
      {"\"fr\":10,\"ip\":0,\"op\":26", ""},
      {"\"fr\":29.97,\"ip\":5.5,\"op\":30", ""},
      {"\"ip\":0,\"op\":2,\"fr\":1000", ""},
      {"\"fr\":0,\"ip\":0,\"op\":26", bad_rate},
      {"\"fr\":-10,\"ip\":0,\"op\":26", bad_rate},
      {"\"fr\":1e300,\"ip\":0,\"op\":26", bad_rate},
      {"\"fr\":1e999,\"ip\":0,\"op\":26", "it is no JSON object"},  // beyond a double
      {"\"fr\":1e-300,\"ip\":0,\"op\":26", "it would play for more than a day"},
      {"\"fr\":\"10\",\"ip\":0,\"op\":26", "\"fr\" is no number"},
      {"\"fr\":[10],\"ip\":0,\"op\":26", "\"fr\" is no number"},
      {"\"fr\":10,\"ip\":0", "\"op\" is missing"},
      {"\"fr\":10,\"fr\":0,\"ip\":0,\"op\":26", "\"fr\" is given more than once"},
      {"\"fr\":10,\"ip\":26,\"op\":0", too_short},
      {"\"fr\":10,\"ip\":0,\"op\":1", too_short},
      {"\"fr\":10,\"ip\":0.9,\"op\":1.9", too_short},
      {"\"fr\":10,\"ip\":-1e300,\"op\":26", bad_frame},
      {"\"fr\":10,\"ip\":0,\"op\":9.3e18", bad_frame},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.timing);
    std::string text = square;
    text.replace(text.find(timing), timing.size(), c.timing);
    // A file of its own for each: rlottie caches models by location.
    const std::string path = (dir_ / ("timing" + std::to_string(n++) + ".json")).string();
    std::ofstream(path) << text;
    platform::vandrel::testing::reset();
    EXPECT_EQ(node_->load("t", path), c.why.empty());
    if (!c.why.empty()) {
      EXPECT_TRUE(Logged("animation", "Lottie file refused: " + path + ": " + c.why));
    }
  }
  const std::string nested = (dir_ / "nested.json").string();
  // Valid JSON with a good animation inside, but the root is an array.
  std::ofstream(nested) << "[" << square << "]";
  EXPECT_FALSE(node_->load("t", nested));
  EXPECT_TRUE(Logged("animation", "Lottie file refused: " + nested + ": it is no JSON object"));
}

// Lottie texts made here: one shape layer over `shapes`, with `assets`, and
// `layers` more layers in front of it.
const std::string kTransform =
    R"("ks":{"o":{"a":0,"k":100},"r":{"a":0,"k":0},"p":{"a":0,"k":[80,45,0]},"a":{"a":0,"k":[0,0,0]},"s":{"a":0,"k":[100,100,100]}})";
std::string Lottie(const std::string& shapes, const std::string& assets = "[]", const std::string& layers = "") {
  // `layers` is pasted right before the shape layer, so it must be empty or end in a comma.
  return R"({"v":"5.5.2","fr":10,"ip":0,"op":26,"w":160,"h":90,"assets":)" + assets + R"(,"layers":[)" + layers +
         R"({"ty":4,"ind":1,"ip":0,"op":26,"st":0,)" + kTransform + R"(,"shapes":)" + shapes + "}]}";
}
// Centred on the layer's origin, which kTransform moves to [80, 45], the middle of the 160 x 90
// canvas, so the rectangle fills it.
const std::string kRect = R"({"ty":"rc","d":1,"s":{"a":0,"k":[160,90]},"p":{"a":0,"k":[0,0]},"r":{"a":0,"k":0}})";
const std::string kFill = R"({"ty":"fl","c":{"a":0,"k":[1,0,0,1]},"o":{"a":0,"k":100},"r":1})";
// `copies` is the whole property, such as {"a":0,"k":500} or a keyframed one, not a bare number.
std::string Repeater(const std::string& copies) {
  return R"({"ty":"rp","c":)" + copies + R"(,"o":{"a":0,"k":0},"m":1,"tr":{"ty":"tr","p":{"a":0,"k":[1,0]},)"
         R"("a":{"a":0,"k":[0,0]},"s":{"a":0,"k":[100,100]},"r":{"a":0,"k":0},"so":{"a":0,"k":100},"eo":{"a":0,"k":100}}})";
}
std::string Group(const std::string& items) { return R"({"ty":"gr","it":[)" + items + "]}"; }
std::string Nested(int groups, const std::string& inside) {
  std::string text;
  // Each group adds an object and an array, so two levels of nesting in the text. Loops build it,
  // so 100000 groups cost no recursion here.
  for (int i = 0; i < groups; ++i) text += R"({"ty":"gr","it":[)";
  text += inside;
  for (int i = 0; i < groups; ++i) text += "]}";
  return text;
}
// A precomposition layer showing asset `id`.
std::string Precomp(const std::string& id) {
  return R"({"ty":0,"ind":2,"refId":")" + id + R"(","w":160,"h":90,"ip":0,"op":26,"st":0,)" + kTransform + "}";
}
// `n` precomposition layers showing asset `id`, with a comma behind each.
std::string Precomps(int n, const std::string& id) {
  std::string text;
  // The comma behind the last one suits Lottie(), which puts its shape layer next; in a list that
  // closes right after, a Precomp without a comma has to follow.
  for (int i = 0; i < n; ++i) text += Precomp(id) + ",";
  return text;
}

// What rlottie builds while it loads is bounded before it sees the text: its
// parser recurses with the nesting (and had the thread's stack overflow) and
// it builds every repeater copy and every precomposition's layers (and ran
// out of memory); the parse runs on the node's own thread, never the caller's.
TEST_F(AnimationTest, LottieFilesThatWouldBuildWithoutBoundAreRefusedBeforeRlottieSeesThem) {
  // Six levels of precompositions, each showing the next ten times.
  std::string fan = "[";
  // p0 to p5 each hold ten layers of the next asset, and p6 holds a rectangle. With ten p0 layers
  // in front, a text of 70 precomposition layers opens p6 10,000,000 times.
  for (int level = 0; level < 6; ++level) {
    const std::string next = "p" + std::to_string(level + 1);
    fan += R"({"id":"p)" + std::to_string(level) + R"(","layers":[)" + Precomps(9, next) + Precomp(next) + "]},";
  }
  fan += R"({"id":"p6","layers":[{"ty":4,"ind":1,"ip":0,"op":26,"st":0,)" + kTransform + R"(,"shapes":[)" + kRect +
         "]}]}]";
  // Opening these would have no end, so they are refused for the loop itself and not for a number
  // of shapes.
  const std::string loop = R"([{"id":"a","layers":[)" + Precomp("b") + R"(]},{"id":"b","layers":[)" + Precomp("a") + "]}]";
  // The count starts at 100000000 and falls to 1, so a check of the last value alone would let it
  // through.
  const std::string keyframed = R"({"a":1,"k":[{"t":0,"s":[100000000],"e":[1]},{"t":25,"s":[1]}]})";
  // The shape limit holds for what the parts make together: 500 copies are within the limit for
  // one repeater, but 500 within 500 make 250,000 rectangles.
  struct Case {
    const char* name;
    std::string text;
    std::string why;  // "" when it loads
  } cases[] = {
      {"groups 40 deep", Lottie("[" + Nested(40, kRect + "," + kFill) + "]"), ""},
      {"a repeater of 1000 copies", Lottie("[" + kRect + "," + kFill + "," + Repeater(R"({"a":0,"k":1000})") + "]"), ""},
      {"groups 100000 deep", Lottie("[" + Nested(100000, kRect) + "]"), "it nests deeper than 128 levels"},
      {"a repeater of 1e8 copies", Lottie("[" + kRect + "," + kFill + "," + Repeater(R"({"a":0,"k":100000000})") + "]"),
       "a repeater makes 1e+08 copies (at most 1000)"},
      {"a repeater of 1e8 copies by keyframes", Lottie("[" + kRect + "," + kFill + "," + Repeater(keyframed) + "]"),
       "a repeater makes 1e+08 copies (at most 1000)"},
      {"repeaters of 500 within repeaters of 500",
       Lottie("[" + Group(Group(kRect + "," + kFill + "," + Repeater(R"({"a":0,"k":500})")) + "," +
                          Repeater(R"({"a":0,"k":500})")) + "]"),
       "it has more than 20000 shapes"},
      {"precompositions ten times over, six deep", Lottie("[" + kRect + "]", fan, Precomps(10, "p0")),
       "it has more than 20000 shapes"},
      {"precompositions that show each other", Lottie("[" + kRect + "]", loop, Precomp("a") + ","),
       "its precompositions open each other in a loop"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (dir_ / ("built" + std::to_string(n++) + ".json")).string();
    std::ofstream(path) << c.text;
    platform::vandrel::testing::reset();
    // Shared with the callback, so the promise outlives this round if the wait below gives up.
    // std::function also needs a copyable callable, which one holding the promise itself would not
    // be.
    auto outcome = std::make_shared<std::promise<std::pair<bool, std::thread::id>>>();
    auto told = outcome->get_future();
    // The id is taken inside the callback, so it names the thread that `done` runs on.
    node_->load_later("built", path, [outcome](bool loaded) { outcome->set_value({loaded, std::this_thread::get_id()}); });
    // The bounded wait turns a stuck parse into a failure.
    ASSERT_EQ(told.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const auto [loaded, thread] = told.get();
    EXPECT_NE(thread, std::this_thread::get_id());
    EXPECT_EQ(loaded, c.why.empty());
    // The refusal must be in the log by the time `done` is called, as the test waits for nothing
    // else.
    if (!c.why.empty()) {
      EXPECT_TRUE(Logged("animation", "Lottie file refused: " + path + ": " + c.why));
    }
  }
}

// Opening a FIFO for reading normally blocks until a writer comes, so a plain open would hang the
// loading thread.
TEST_F(AnimationTest, AFifoOrFolderInPlaceOfTheFileIsRefusedWithoutBlocking) {
  const std::string fifo = (dir_ / "fifo.json").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& location : {fifo, dir_.string()}) {
    SCOPED_TRACE(location);
    // On a thread of its own, so that the test can give up waiting.
    auto loaded = std::async(std::launch::async, [&] { return node_->load("x", location); });
    if (loaded.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << "the load blocked on the path";
      // A writer that comes and goes lets a reader stuck in open() go, to
      // the end of the file.
      const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (w >= 0) ::close(w);
      // The load uses `location` by reference, so the round may not end before it returns.
      loaded.wait();
      continue;
    }
    EXPECT_FALSE(loaded.get());
    EXPECT_FALSE(node_->show("x", 1, 0, 0));
  }
}

TEST_F(AnimationTest, DestructionLogsAndLetsTheNextNodeGo) {
  node_->start();
  std::weak_ptr<PacketRecorder> downstream = recorder_;
  // Leaves the node's `next` as the last owner, so the weak pointer tells whether the node let it
  // go.
  recorder_.reset();
  platform::vandrel::testing::reset();
  node_.reset();
  EXPECT_TRUE(downstream.expired());
  EXPECT_TRUE(Logged("pipeline", "Animation is destroyed"));
}

}  // namespace
