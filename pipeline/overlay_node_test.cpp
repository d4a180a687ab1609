#include "pipeline/overlay_node.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include <QtGui/QFont>
#include <QtGui/QGuiApplication>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "pipeline/effect_test_support.h"
#include "pipeline/testing/crafted_jpeg.h"

// OpenCV's image codecs start GDAL on first use, and GDAL takes two of its own
// mutexes in both orders while it registers its drivers; ThreadSanitizer
// reports that as a possible deadlock in a library not built for it.
extern "C" const char* __tsan_default_suppressions() { return "deadlock:libgdal.so\n"; }

namespace {

using pipeline::Packet;
using namespace pipeline::testing;
namespace fs = std::filesystem;

// The badge paints text, which needs a Qt application; the program's is
// offscreen-capable and uses the Inter family, and so is this one.
class QtApplication : public ::testing::Environment {
 public:
  void SetUp() override {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    app_ = std::make_unique<QGuiApplication>(argc_, argv_);
    QFont font = QGuiApplication::font();
    font.setFamily("Inter");
    QGuiApplication::setFont(font);
  }
  void TearDown() override { app_.reset(); }

 private:
  int argc_ = 1;
  char name_[16] = "pipeline_test";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<QGuiApplication> app_;
};
[[maybe_unused]] ::testing::Environment* const kQt =
    ::testing::AddGlobalTestEnvironment(new QtApplication);

// Files the tests load, made fresh in a folder of their own.
class Files {
 public:
  Files() {
    std::string pattern = (fs::temp_directory_path() / "tessik-overlay.XXXXXX").string();
    dir_ = mkdtemp(pattern.data());
  }
  ~Files() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  std::string Picture(const std::string& name, const cv::Mat& m) const {
    EXPECT_TRUE(cv::imwrite(Path(name), m)) << name;
    return Path(name);
  }
  std::string Bytes(const std::string& name, const std::string& bytes) const {
    std::ofstream(Path(name), std::ios::binary) << bytes;
    return Path(name);
  }

 private:
  fs::path dir_;
};

uint32_t Crc32(const std::string& bytes) {
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

std::string BigEndian(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// A PNG whose header claims 20000 x 20000 RGBA (1.6 GB decoded) in 57 bytes.
std::string PngBomb() {
  const std::string ihdr =
      "IHDR" + BigEndian(20000) + BigEndian(20000) + std::string("\x08\x06\0\0\0", 5);
  return std::string("\x89PNG\r\n\x1a\n") + BigEndian(13) + ihdr + BigEndian(Crc32(ihdr)) +
         BigEndian(0) + "IEND" + BigEndian(Crc32("IEND"));
}

const char kBombSize[] = " is 20000 x 20000 pixels (at most 8192 on a side and 16777216 in all)";

uint8_t Blend(int back, int fore, int alpha) {
  return static_cast<uint8_t>((back * (255 - alpha) + fore * alpha + 1) >> 8);
}

// The pixel as {R, G, B} of an RGB host image.
std::vector<int> Rgb(const HostPixels& p, uint32_t x, uint32_t y) {
  const uint8_t* v = p.at(x, y);
  return {v[0], v[1], v[2]};
}

class OverlayNodeTest : public GpuTest {
 protected:
  OverlayNodeTest() { node_->next = recorder_; }

  std::shared_ptr<Packet> Run(const std::shared_ptr<opencl::Image>& frame) {
    node_->push(upstream_, Packet::create(frame));
    return recorder_->packets.back();
  }
  HostPixels RunPixels(const std::shared_ptr<opencl::Image>& frame) {
    auto out = Run(frame);
    EXPECT_EQ(Labels(*out), std::vector<std::string>{"overlay"});
    EXPECT_EQ(out->image->format(), PixelFormat_RGB);
    return ToHost(upstream_, out->image);
  }
  // Loads a custom frame and waits (bounded) until the loader has finished it.
  void LoadCustomFrame(const std::string& path) {
    node_->set_custom_frame(path);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!node_->custom_frame()->ready.load() && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(node_->custom_frame()->ready.load()) << "the load of " << path << " never finished";
  }

  Files files_;
  std::shared_ptr<OverlayNode> node_ = std::make_shared<OverlayNode>(gpu_.context, gpu_.allocator);
  std::shared_ptr<PacketRecorder> recorder_ = std::make_shared<PacketRecorder>();
};

TEST_F(OverlayNodeTest, WithNothingToDrawFramesKeepTheirPixelsAndAreStamped) {
  const HostPixels in = Noise(PixelFormat_RGB, 16, 8, 5);
  EXPECT_EQ(FirstDifference(RunPixels(ToDevice(upstream_, in)), in), "");
  EXPECT_EQ(FirstDifference(RunPixels(ToDevice(upstream_, in)), in), "");
}

TEST_F(OverlayNodeTest, CustomFramesShowOnceLoadedAndEveryFailureLeavesNone) {
  const uint32_t w = 16, h = 8;
  auto camera = ToDevice(upstream_, Solid(PixelFormat_RGB, w, h, {50, 60, 70}));
  // Left half opaque, right half transparent, B, G, R, A in the file.
  auto half = [&](int depth, double one) {
    cv::Mat m(h, w, CV_MAKETYPE(depth, 4), cv::Scalar(0, 0, 0, 0));
    m(cv::Rect(0, 0, w / 2, h)).setTo(cv::Scalar(10 * one, 20 * one, 200 * one, 255 * one));
    return m;
  };
  const std::string png = files_.Picture("frame.png", half(CV_8U, 1));
  const std::string png16 = files_.Picture("frame16.png", half(CV_16U, 256));
  const std::string jpeg = files_.Picture("frame.jpg", cv::Mat(h, w, CV_8UC3, cv::Scalar(1, 2, 3)));
  const std::string missing = files_.Path("missing.png");
  const std::string fifo = files_.Path("fifo.png");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string bomb = files_.Bytes("bomb.png", PngBomb());
  const std::string bomb_error = "Image is too large: " + bomb + kBombSize;

  const std::vector<int> plain{50, 60, 70};
  const std::vector<int> framed{Blend(50, 200, 255), Blend(60, 20, 255), Blend(70, 10, 255)};
  const std::vector<int> through{Blend(50, 0, 0), Blend(60, 0, 0), Blend(70, 0, 0)};
  struct Step {
    std::string path;
    const char* error;  // the line logged under "post_processing", or nullptr
    bool shown;
  } steps[] = {
      {jpeg, "Image must be in RGBA format", false},
      {png, nullptr, true},
      {"", nullptr, false},
      {png16, nullptr, true},  // 16 bits per channel, brought to 8
      {missing, nullptr, false},
      {png, nullptr, true},
      {fifo, nullptr, false},  // refused without blocking the loader
      {png, nullptr, true},
      {bomb, bomb_error.c_str(), false},  // refused before decoding
  };
  for (const Step& s : steps) {
    SCOPED_TRACE("custom frame \"" + s.path + "\"");
    platform::vandrel::testing::reset();
    LoadCustomFrame(s.path);
    const HostPixels out = RunPixels(camera);
    if (s.shown) {
      EXPECT_EQ(Rgb(out, 1, 1), framed);
      EXPECT_EQ(Rgb(out, w - 2, h - 2), through) << "the transparent half lets the camera through";
    } else {
      EXPECT_EQ(Rgb(out, 1, 1), plain);
      EXPECT_EQ(Rgb(out, w - 2, h - 2), plain);
    }
    if (s.error) {
      EXPECT_TRUE(Logged("post_processing", s.error));
    }
    if (s.path == missing || s.path == fifo) {
      EXPECT_TRUE(Logged("post_processing", "Failed to load image: " + s.path));
    }
  }

  // A new frame size rebuilds the composite at that size.
  LoadCustomFrame(png);
  RunPixels(camera);
  const HostPixels big = RunPixels(ToDevice(upstream_, Solid(PixelFormat_RGB, 2 * w, 2 * h, {50, 60, 70})));
  EXPECT_EQ(Rgb(big, 2, 2), framed);
  EXPECT_EQ(Rgb(big, w - 3, h), framed);
  EXPECT_EQ(Rgb(big, w + 3, h), through);
  EXPECT_EQ(Rgb(big, 2 * w - 2, 2 * h - 2), through);
}

// Bounding box of the pixels with any alpha.
cv::Rect Ink(const cv::Mat& canvas) {
  cv::Mat alpha;
  cv::extractChannel(canvas, alpha, 3);
  return cv::boundingRect(alpha);
}

TEST_F(OverlayNodeTest, BadgeCanvasPlacesLogoAndTextByPosition) {
  auto& badge = node_->badge();
  const std::string logo = files_.Picture("logo.png", cv::Mat(100, 150, CV_8UC4, cv::Scalar(10, 20, 30, 255)));
  const int H = OverlayNode::kCanvasHeight, W = OverlayNode::kCanvasWidth;
  struct Case {
    const char* position;
    bool with_logo;
    int logo_left;     // first logo column, -1 for none
    int text_edge;     // the name's and subtitle's right edge (right layout) or left edge
    bool right;
  } cases[] = {
      {"BR", true, 3255, 3171, true},
      {"BL", true, 321, 669, false},
      {"br", true, 321, 669, false},
      {"", true, 321, 669, false},
      {"BR", false, -1, W - 321, true},
      {"BL", false, -1, 321, false},
  };
  badge.set_name("Name Surname");
  badge.set_subtitle("Subtitle line");
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "\"" << c.position << "\"" << (c.with_logo ? " with logo" : ""));
    EXPECT_EQ(badge.load_logo(c.with_logo ? logo : ""), "");
    badge.set_position(c.position);
    cv::Mat canvas = badge.draw();
    ASSERT_EQ(canvas.type(), CV_8UC4);
    ASSERT_EQ(canvas.cols, W);
    ASSERT_EQ(canvas.rows, H);

    if (c.logo_left >= 0) {
      const cv::Rect box(c.logo_left, 1716, 264, 264);
      const cv::Mat inside = canvas(box);
      EXPECT_EQ(cv::countNonZero(inside.reshape(1) != cv::Mat(inside.size(), CV_8UC4, cv::Scalar(10, 20, 30, 255)).reshape(1)), 0)
          << "the logo fills rows 1716-1979 from column " << c.logo_left;
      // Its neighbours are clear: the text keeps 84 pixels away.
      cv::Mat ring = canvas(cv::Rect(box.x - 1, box.y - 1, box.width + 2, box.height + 2)).clone();
      ring(cv::Rect(1, 1, box.width, box.height)).setTo(cv::Scalar::all(0));
      EXPECT_EQ(Ink(ring), cv::Rect());
      canvas(box).setTo(cv::Scalar::all(0));
    }

    // What is left is text: the name above H - 312, the subtitle below H - 286.
    const cv::Rect name = Ink(canvas(cv::Rect(0, 0, W, H - 299)));
    cv::Rect subtitle = Ink(canvas(cv::Rect(0, H - 299, W, 299)));
    subtitle.y += H - 299;
    ASSERT_GT(name.area(), 0);
    ASSERT_GT(subtitle.area(), 0);
    EXPECT_LE(name.br().y, H - 312) << "the name sits on its box's bottom";
    EXPECT_GT(name.br().y, H - 312 - 60);
    EXPECT_GT(name.height, 50) << "105-pixel text";
    EXPECT_GE(subtitle.y, H - 286) << "the subtitle hangs from its box's top";
    EXPECT_LT(subtitle.y, H - 286 + 40);
    EXPECT_LT(subtitle.height, name.height) << "70-pixel text";
    for (const cv::Rect& text : {name, subtitle}) {
      if (c.right) {
        EXPECT_LE(text.br().x, c.text_edge);
        EXPECT_GT(text.br().x, c.text_edge - 20);
      } else {
        EXPECT_GE(text.x, c.text_edge);
        EXPECT_LT(text.x, c.text_edge + 20);
      }
    }
  }
}

TEST_F(OverlayNodeTest, InvisibleCharactersAreRemovedFromNameAndSubtitle) {
  EXPECT_EQ(RemoveInvisibleCharacters("A\xE2\x80\x8B" "B\xEF\xBB\xBF" "C\xE2\x80\x8D" "D\xE2\x80\x8C" "E"),
            "ABCDE");
  EXPECT_EQ(RemoveInvisibleCharacters("\xE2\x80\x8B\xE2\x80\x8B" "x" "\xE2\x80\x8C"), "x");
  // Removing one mark may join the bytes of another: the order makes that one go too.
  EXPECT_EQ(RemoveInvisibleCharacters("\xE2\x80\xE2\x80\x8B\x8D"), "");
  EXPECT_EQ(RemoveInvisibleCharacters("Zo\xC3\xAB \xE2\x80\x94 caf\xC3\xA9"), "Zo\xC3\xAB \xE2\x80\x94 caf\xC3\xA9");

  auto& badge = node_->badge();
  badge.set_name("Ja\xE2\x80\x8Bne");
  badge.set_subtitle("\xEF\xBB\xBFStudio\xE2\x80\x8D");
  const cv::Mat with_marks = badge.draw();
  badge.set_name("Jane");
  badge.set_subtitle("Studio");
  const cv::Mat without = badge.draw();
  EXPECT_EQ(cv::norm(with_marks, without, cv::NORM_INF), 0.0);
}

TEST_F(OverlayNodeTest, LogoLoadsAnswerWhatWentWrongAndLogIt) {
  auto& badge = node_->badge();
  const std::string dir = files_.Path("folder");
  fs::create_directory(dir);
  const std::string fifo = files_.Path("fifo.png");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string huge = files_.Path("huge.png");
  { std::ofstream(huge) << "x"; }
  fs::resize_file(huge, pipeline::kMaxPictureFileBytes + 1);  // sparse: costs no disk
  const std::string odd_name = files_.Path("100%s%n.png");
  // Grey and alpha: a picture of two channels.
  const std::string grey_alpha = files_.Bytes(
      "two.pam", std::string("P7\nWIDTH 2\nHEIGHT 2\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n") +
                     std::string(8, '\x40'));
  const std::string text = files_.Bytes("notes.png", "not a picture");
  const std::string bomb = files_.Bytes("bomb.png", PngBomb());
  // The same claim in a GIF, which only the second decoder reads.
  const std::string gif_bomb =
      files_.Bytes("bomb.gif", std::string("GIF89a\x20\x4e\x20\x4e\0\0\0;", 14));

  struct Case {
    std::string path;
    std::string error;
  } cases[] = {
      {files_.Path("missing.png"), "Image file does not exist: " + files_.Path("missing.png")},
      {odd_name, "Image file does not exist: " + odd_name},
      {dir, "Could not read image file (permission may be denied): " + dir},
      {fifo, "Could not read image file (permission may be denied): " + fifo},
      {huge, "Could not read image file (permission may be denied): " + huge},
      {text, "Failed to decode image from file: " + text + " failed to decode image"},
      {grey_alpha, "Image has an invalid color space: 2"},
      {bomb, "Image is too large: " + bomb + kBombSize},
      {gif_bomb, "Image is too large: " + gif_bomb + kBombSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(badge.load_logo(files_.Picture("good.png", cv::Mat(8, 8, CV_8UC4, cv::Scalar::all(9)))), "");
    badge.take_dirty();
    platform::vandrel::testing::reset();
    EXPECT_EQ(badge.load_logo(c.path), c.error);
    EXPECT_TRUE(badge.copy_logo().empty()) << "a failed load leaves no logo";
    EXPECT_TRUE(badge.take_dirty());
    if (c.path == grey_alpha) {
      EXPECT_TRUE(Logged("post_processing", "invalid color space 2"));
    } else {
      EXPECT_TRUE(Logged("post_processing", c.error)) << "logged as it is";
    }
  }
}

TEST_F(OverlayNodeTest, LogosOfEveryDepthAndChannelCountBecome264SquareBgra) {
  auto& badge = node_->badge();
  // A 1 x 1 red GIF, which only the second decoder reads.
  const std::string gif = files_.Bytes(
      "red.gif", std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\x00\x00\x00\x00\x00"
                             ",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
                             35));
  struct Case {
    std::string path;
    cv::Vec4b pixel;
  } cases[] = {
      {files_.Picture("bgra.png", cv::Mat(30, 40, CV_8UC4, cv::Scalar(1, 2, 3, 4))), {1, 2, 3, 4}},
      {files_.Picture("deep.png", cv::Mat(30, 40, CV_16UC4, cv::Scalar(0x1234, 0xAB00, 0xFFFF, 0x8000))),
       {0x12, 0xAB, 0xFF, 0x80}},
      {files_.Picture("bgr.png", cv::Mat(30, 40, CV_8UC3, cv::Scalar(5, 6, 7))), {5, 6, 7, 255}},
      {files_.Picture("grey.png", cv::Mat(30, 40, CV_8UC1, cv::Scalar(77))), {77, 77, 77, 255}},
      {files_.Picture("grey16.png", cv::Mat(30, 40, CV_16UC1, cv::Scalar(0x4000))), {64, 64, 64, 255}},
      {gif, {0, 0, 255, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(badge.load_logo(c.path), "");
    const cv::Mat logo = badge.copy_logo();
    ASSERT_EQ(logo.type(), CV_8UC4);
    EXPECT_EQ(logo.cols, 264);
    EXPECT_EQ(logo.rows, 264);
    EXPECT_EQ(logo.at<cv::Vec4b>(0, 0), c.pixel);
    EXPECT_EQ(logo.at<cv::Vec4b>(263, 263), c.pixel);
  }
  EXPECT_EQ(badge.load_logo(""), "");
  EXPECT_TRUE(badge.copy_logo().empty());
}

TEST_F(OverlayNodeTest, BadgeIsScaledToTheFrameAndFollowsEnabling) {
  auto& badge = node_->badge();
  ASSERT_EQ(badge.load_logo(files_.Picture("logo.png", cv::Mat(20, 20, CV_8UC4, cv::Scalar(10, 20, 30, 255)))), "");
  badge.set_position("BR");
  const std::vector<int> camera_rgb{90, 100, 110};
  const std::vector<int> logo_rgb{Blend(90, 30, 255), Blend(100, 20, 255), Blend(110, 10, 255)};
  const std::vector<int> clear_rgb{Blend(90, 0, 0), Blend(100, 0, 0), Blend(110, 0, 0)};
  auto frame720 = ToDevice(upstream_, Solid(PixelFormat_RGB, 1280, 720, {90, 100, 110}));

  HostPixels out = RunPixels(frame720);
  EXPECT_EQ(Rgb(out, 1100, 600), camera_rgb) << "the badge starts disabled";

  badge.set_enabled(true);
  out = RunPixels(frame720);
  // Logo columns 3255..3518 and rows 1716..1979 on the canvas, a third of that here.
  for (auto [x, y] : {std::pair{1087, 574}, {1171, 574}, {1087, 658}, {1171, 658}, {1130, 616}})
    EXPECT_EQ(Rgb(out, x, y), logo_rgb) << x << ", " << y;
  for (auto [x, y] : {std::pair{1082, 616}, {1175, 616}, {1130, 569}, {1130, 663}, {20, 20}})
    EXPECT_EQ(Rgb(out, x, y), clear_rgb) << x << ", " << y;

  // Another frame size: the same badge at that scale.
  out = RunPixels(ToDevice(upstream_, Solid(PixelFormat_RGB, 640, 360, {90, 100, 110})));
  EXPECT_EQ(Rgb(out, 565, 308), logo_rgb);
  EXPECT_EQ(Rgb(out, 538, 308), clear_rgb);

  badge.set_enabled(false);
  out = RunPixels(frame720);
  EXPECT_EQ(Rgb(out, 1130, 616), camera_rgb) << "disabled: gone from the next frame";
  badge.set_enabled(true);
  out = RunPixels(frame720);
  EXPECT_EQ(Rgb(out, 1130, 616), logo_rgb) << "enabled again: drawn anew";

  badge.set_position("BL");
  out = RunPixels(frame720);
  EXPECT_EQ(Rgb(out, 1130, 616), clear_rgb) << "a change redraws the badge";
  EXPECT_EQ(Rgb(out, 150, 616), logo_rgb);
}

// The node with the loader's lock in reach: holding it keeps the loader's
// worker at the hand-over of the load it has just finished.
class HeldOverlay : public OverlayNode {
 public:
  using OverlayNode::OverlayNode;
  std::mutex& loader_lock() { return loader_mutex_; }
};

bool WaitLogged(const std::string& tag, const std::string& message) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!Logged(tag, message)) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Requests that come faster than the loader loads: the newest waits in place
// of the older ones, a load overtaken by a newer request does not land, and the
// custom frame ends as the newest request says.
TEST_F(OverlayNodeTest, CustomFrameRequestsDoNotPileUpAndTheNewestDecides) {
  const uint32_t w = 16, h = 8;
  auto camera = ToDevice(upstream_, Solid(PixelFormat_RGB, w, h, {50, 60, 70}));
  const std::string png = files_.Picture("frame.png", cv::Mat(h, w, CV_8UC4, cv::Scalar(10, 20, 200, 255)));
  const std::vector<int> framed{Blend(50, 200, 255), Blend(60, 20, 255), Blend(70, 10, 255)};
  const std::vector<int> plain{50, 60, 70};
  struct Case {
    const char* name;
    bool clear_last;
  };
  for (const Case c : {Case{"a picture last", false}, Case{"a clear last", true}}) {
    SCOPED_TRACE(c.name);
    platform::vandrel::testing::reset();
    auto node = std::make_shared<HeldOverlay>(gpu_.context, gpu_.allocator);
    node->next = recorder_;
    const std::string first = files_.Path("first.png");  // none: fails fast
    {
      std::unique_lock hold(node->loader_lock());
      node->set_custom_frame(first);
      ASSERT_TRUE(WaitLogged("post_processing", "Failed to load image: " + first));
      for (int i = 0; i < 50; ++i) node->set_custom_frame(files_.Path("flood" + std::to_string(i) + ".png"));
      node->set_custom_frame(png);
      // A clear takes the loader's lock itself: it comes from another thread,
      // after everything above, and waits for the lock.
      std::thread clear;
      if (c.clear_last) clear = std::thread([&] { node->set_custom_frame(""); });
      hold.unlock();
      if (clear.joinable()) clear.join();
    }
    // The worker serves its queue in order: once a load for another target
    // queued now has been tried, every request above has been dealt with.
    const std::string sentinel = files_.Path("sentinel.png");
    node->load(std::make_shared<AsyncImage>(), sentinel);
    ASSERT_TRUE(WaitLogged("post_processing", "Failed to load image: " + sentinel));
    for (int i = 0; i < 50; ++i) {
      const std::string flood = files_.Path("flood" + std::to_string(i) + ".png");
      ASSERT_FALSE(Logged("post_processing", "Failed to load image: " + flood)) << "an overtaken request was loaded";
    }
    node->push(upstream_, Packet::create(camera));
    const HostPixels out = ToHost(upstream_, recorder_->packets.back()->image);
    EXPECT_EQ(Rgb(out, 1, 1), c.clear_last ? plain : framed);
  }
}

// What a bounded wait for `done` found.
bool WaitFor(const std::function<bool()>& done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The bus thread hands a logo over and goes on: the decode is the loader
// worker's, and the badge changes only when it has finished (held here at
// its hand-over by the loader's lock).
TEST_F(OverlayNodeTest, LogosAreDecodedOffTheCallingThread) {
  // A file made to hold the decoder: its last scan 2000 times more.
  const std::vector<uint8_t> jpeg = ProgressiveJpeg(2000);
  const std::string held(jpeg.begin(), jpeg.end());
  const std::string many_scans = files_.Bytes("many-scans.jpg", held);
  const std::string good = files_.Picture("good.png", cv::Mat(8, 8, CV_8UC4, cv::Scalar(1, 2, 3, 255)));
  struct Case {
    std::string path;
    std::string error;  // "" when the logo is taken
  } cases[] = {
      {good, ""},
      {files_.Path("missing.png"), "Image file does not exist: " + files_.Path("missing.png")},
      {many_scans, "Image is too large: " + many_scans + " is a JPEG of " +
                       std::to_string(pipeline::JpegScanCount(jpeg)) + " scans (at most 48)"},
  };
  auto node = std::make_shared<HeldOverlay>(gpu_.context, gpu_.allocator);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    node->badge().set_logo(cv::Mat(264, 264, CV_8UC4, cv::Scalar::all(7)));
    node->badge().take_dirty();
    auto refused = std::make_shared<std::promise<std::pair<std::string, std::thread::id>>>();
    auto told = refused->get_future();
    {
      std::unique_lock hold(node->loader_lock());
      node->load_logo(c.path, [refused](const std::string& error) {
        refused->set_value({error, std::this_thread::get_id()});
      });
      // Returned with the decode not shown: the old logo is still drawn.
      EXPECT_FALSE(node->badge().take_dirty());
      EXPECT_EQ(node->badge().copy_logo().at<cv::Vec4b>(0, 0), cv::Vec4b(7, 7, 7, 7));
    }
    ASSERT_TRUE(WaitFor([&] { return node->badge().take_dirty(); }));
    const cv::Mat logo = node->badge().copy_logo();
    if (c.error.empty()) {
      ASSERT_FALSE(logo.empty());
      EXPECT_EQ(logo.at<cv::Vec4b>(0, 0), cv::Vec4b(1, 2, 3, 255));
      EXPECT_EQ(told.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout) << "nothing refused";
      continue;
    }
    EXPECT_TRUE(logo.empty());
    ASSERT_EQ(told.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    const auto [error, thread] = told.get();
    EXPECT_EQ(error, c.error);
    EXPECT_NE(thread, std::this_thread::get_id());
  }
  // "" clears at once, on the calling thread.
  node->load_logo("", nullptr);
  EXPECT_TRUE(node->badge().copy_logo().empty());
}

// A quit never waits for a decode: the node goes while one is under way,
// and the decode, ended later, shows nothing and frees nothing under it.
TEST_F(OverlayNodeTest, ANodeGoesWithoutWaitingForADecodeUnderWay) {
  auto node = std::make_shared<OverlayNode>(gpu_.context, gpu_.allocator);
  auto target = std::make_shared<AsyncImage>();
  auto started = std::make_shared<std::promise<void>>();
  auto release = std::make_shared<std::promise<void>>();
  auto shown = std::make_shared<std::atomic<bool>>(false);
  target->decode = [started, released = release->get_future().share(), shown](const std::string&) {
    started->set_value();
    released.wait();
    return std::function<void()>([shown] { shown->store(true); });
  };
  node->load(target, "slow.png");
  ASSERT_EQ(started->get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  auto gone = std::async(std::launch::async, [&] { node.reset(); });
  const std::future_status quit = gone.wait_for(std::chrono::seconds(2));
  release->set_value();
  gone.wait();
  EXPECT_EQ(quit, std::future_status::ready) << "the node waited for the decode";
  // The worker lets the target go once it has ended.
  EXPECT_TRUE(WaitFor([&] { return target.use_count() == 1; }));
  EXPECT_FALSE(shown->load());
}

TEST_F(OverlayNodeTest, DestructionLogsAndLetsTheNextNodeGo) {
  node_->set_custom_frame(files_.Path("missing.png"));
  std::weak_ptr<PacketRecorder> downstream = recorder_;
  recorder_.reset();
  platform::vandrel::testing::reset();
  node_.reset();
  EXPECT_TRUE(downstream.expired());
  EXPECT_TRUE(Logged("pipeline", "OverlayNode is destroyed"));
}

}  // namespace
