/*
 * Feeds hand-made samples to a callback through SampleCB, as the streaming thread would, and
 * checks what then reaches the receiver and the log. MJPG samples are decoded on other threads, so
 * a test that counts decoded frames calls Drain first; a YUY2 sample with nothing decoding ahead
 * of it has arrived by the time SampleCB returns and is counted at once. Tests about order and
 * lifetime swap in a decoder that waits at a gate, which fixes the timing without sleeping. The
 * log is shared by all tests, so each test that reads it resets it first.
 */
#include "capture/callback.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "capture/test_fakes.h"
#include "image/pixel_format.h"

// Reports ThreadSanitizer makes inside libraries it cannot see into: GDAL,
// which OpenCV's image codecs load, takes two of its own mutexes in both orders
// while it registers its drivers (on the first encode or decode of any
// picture); TBB, under OpenCV's colour conversion, hands memory between its
// own threads by means the sanitizer does not know.
extern "C" const char* __tsan_default_suppressions() { return "deadlock:libgdal.so\nrace:libtbb.so\n"; }

namespace capture {
namespace {

namespace pc = platform::capture;
using testing::Collector;
using testing::Gate;
using testing::Logged;

::testing::Environment* const home_env = ::testing::AddGlobalTestEnvironment(new testing::HomeEnvironment);

// A picture of one flat colour whose blue, green and red values (10, 120, 240) lie far apart, so
// swapped channels show up in a pixel check despite the JPEG loss.
std::vector<uint8_t> Jpeg(int width, int height) {
  cv::Mat bgr(height, width, CV_8UC3, cv::Scalar(10, 120, 240));
  std::vector<uint8_t> bytes;
  cv::imencode(".jpg", bgr, bytes);
  return bytes;
}

// The sample only points into `bytes`, so the vector has to outlive every SampleCB call made with
// it; a temporary would leave the pointer dangling.
pc::MediaSample Sample(const std::vector<uint8_t>& bytes) {
  pc::MediaSample s;
  s.data = bytes.data();
  s.length = static_cast<int32_t>(bytes.size());
  return s;
}

// The collector is declared before the callback because the callback is built from it. Members are
// destroyed in reverse order, so the callback drains while the collector still exists. The
// callback holds its delegate weakly, which makes `collector` the share that keeps the receiver
// alive.
struct Fixture {
  std::shared_ptr<Collector> collector = std::make_shared<Collector>();
  DShowCallback callback;
  explicit Fixture(const pc::MediaType& mt, DecodeOptions options = {}) : callback(collector, mt, std::move(options)) {}
};

// A decoder for tests: the sample's first byte becomes the value of every
// pixel; the sample whose first byte is `held_value` waits at `held` first.
DecodeOptions HeldDecoder(Gate& held, uint8_t held_value) {
  // With two threads, one can wait at the gate while the other decodes the next sample.
  DecodeOptions options;
  options.threads = 2;
  // The gate is captured by reference, so it must be declared before the Fixture that uses this
  // decoder: the callback's destructor drains and may still be running it.
  options.decode_mjpg = [&held, held_value](const uint8_t* data, size_t) {
    if (data[0] == held_value) held.Pass();
    return cv::Mat(2, 2, CV_8UC3, cv::Scalar::all(data[0]));
  };
  return options;
}

TEST(DShowCallback, DecodesMjpgToBgrAndGoesOnAfterACorruptSample) {
  platform::vandrel::testing::reset();
  Fixture f(pc::MakeVideoMediaType(pc::MEDIASUBTYPE_MJPG, 320, 240, 333333));
  std::vector<uint8_t> corrupt(5000, 0x55);
  // Decoding fails later, on a decoding thread, so SampleCB still answers S_OK and the failure is
  // visible only in the log, after the drain.
  pc::MediaSample bad = Sample(corrupt);
  EXPECT_EQ(f.callback.SampleCB(0, &bad), pc::S_OK);
  f.callback.Drain();
  EXPECT_EQ(f.collector->count(), 0u);
  EXPECT_TRUE(Logged("failed to decode MJPG image"));

  const auto good_bytes = Jpeg(320, 240);
  pc::MediaSample good = Sample(good_bytes);
  EXPECT_EQ(f.callback.SampleCB(0, &good), pc::S_OK);
  f.callback.Drain();
  ASSERT_EQ(f.collector->count(), 1u);
  const auto image = f.collector->frames().front();
  EXPECT_EQ(image->format(), PixelFormat_BGR);
  EXPECT_EQ(image->width(), 320u);
  EXPECT_EQ(image->height(), 240u);
  // The pixel at row 100, column 100: rows are a stride apart, which may exceed the width times
  // three, and a pixel takes three bytes. The tolerance of 4 below allows for JPEG loss.
  const uint8_t* px = image->data() + image->stride() * 100 + 3 * 100;
  EXPECT_NEAR(px[0], 10, 4);  // blue first
  EXPECT_NEAR(px[2], 240, 4);
}

TEST(DShowCallback, DeliversAGreyMjpgSampleAsThreeChannelBgr) {
  platform::vandrel::testing::reset();
  Fixture f(pc::MakeVideoMediaType(pc::MEDIASUBTYPE_MJPG, 64, 48, 333333));
  std::vector<uint8_t> bytes;
  cv::imencode(".jpg", cv::Mat(48, 64, CV_8UC1, cv::Scalar(90)), bytes);
  pc::MediaSample s = Sample(bytes);
  EXPECT_EQ(f.callback.SampleCB(0, &s), pc::S_OK);
  f.callback.Drain();
  ASSERT_EQ(f.collector->count(), 1u);
  const auto image = f.collector->frames().front();
  EXPECT_EQ(image->format(), PixelFormat_BGR);
  ASSERT_EQ(image->width(), 64u);
  ASSERT_GE(image->stride(), 64u * 3) << "three bytes a pixel, as BGR says";
  // The last pixel of the picture, row 47 and column 63. With one byte a pixel its offset of 189
  // within the row would lie beyond the 64 bytes of picture data.
  const uint8_t* px = image->data() + image->stride() * 47 + 3 * 63;
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(px[c], 90, 2) << c;
}

// Two MJPG samples decoding at once, the first held, then the stream switches
// to YUY2: nothing overtakes the held frame.
TEST(DShowCallback, FramesGoOnInCaptureOrderAcrossDecodersAndFormats) {
  platform::vandrel::testing::reset();
  Gate first;
  Fixture f(pc::MakeVideoMediaType(pc::MEDIASUBTYPE_MJPG, 2, 2, 333333), HeldDecoder(first, 1));
  // The YUY2 sample has two bytes for each of its 2 x 2 pixels, 8 in all, which is the exact
  // length that format requires.
  std::vector<uint8_t> one(100, 1), two(100, 2), yuy2(2 * 2 * 2, 128);
  pc::MediaSample s1 = Sample(one), s2 = Sample(two), s3 = Sample(yuy2);
  // S_OK together with a type makes the sample announce a format change, so the callback switches
  // to YUY2 before it looks at the data.
  s3.media_type_result = pc::S_OK;
  s3.media_type = std::make_shared<pc::MediaType>(pc::MakeVideoMediaType(pc::MEDIASUBTYPE_YUY2, 2, 2, 333333));
  EXPECT_EQ(f.callback.SampleCB(0, &s1), pc::S_OK);
  // Goes on only when a decoding thread is inside the gate, so the second sample has to be taken
  // by the other thread and could finish first.
  ASSERT_TRUE(first.WaitReached());
  EXPECT_EQ(f.callback.SampleCB(0, &s2), pc::S_OK);
  EXPECT_EQ(f.callback.SampleCB(0, &s3), pc::S_OK);
  EXPECT_EQ(f.collector->count(), 0u) << "every frame waits for the first";
  first.Open();
  f.callback.Drain();
  const auto frames = f.collector->frames();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0]->format(), PixelFormat_BGR);
  EXPECT_EQ(frames[0]->data()[0], 1);
  EXPECT_EQ(frames[1]->format(), PixelFormat_BGR);
  EXPECT_EQ(frames[1]->data()[0], 2);
  EXPECT_EQ(frames[2]->format(), PixelFormat_RGB);
}

TEST(DShowCallback, AFrameStillDecodingDoesNotKeepTheReceiverAlive) {
  platform::vandrel::testing::reset();
  Gate held;
  Fixture f(pc::MakeVideoMediaType(pc::MEDIASUBTYPE_MJPG, 2, 2, 333333), HeldDecoder(held, 7));
  std::vector<uint8_t> bytes(100, 7);
  pc::MediaSample s = Sample(bytes);
  EXPECT_EQ(f.callback.SampleCB(0, &s), pc::S_OK);
  ASSERT_TRUE(held.WaitReached());
  // The test keeps just a weak pointer, so the expiry check fails if the queued frame or the
  // callback holds a share of the receiver.
  std::weak_ptr<Collector> weak = f.collector;
  f.collector.reset();
  EXPECT_TRUE(weak.expired());
  held.Open();
  f.callback.Drain();  // the frame finds no receiver and goes nowhere
  EXPECT_TRUE(platform::vandrel::testing::logged().empty());
}

TEST(DShowCallback, ConvertsYuy2ToRgbOnlyAtTheExactLength) {
  platform::vandrel::testing::reset();
  Fixture f(pc::MakeVideoMediaType(pc::MEDIASUBTYPE_YUY2, 1280, 720, 333333));
  // Y 81, U 90, V 240 is pure red in BT.601 studio range.
  std::vector<uint8_t> yuy2(1280 * 720 * 2);
  // Four bytes carry two pixels: a brightness for each, with the U and V between them shared by
  // both.
  for (size_t i = 0; i < yuy2.size(); i += 4) {
    yuy2[i] = 81;
    yuy2[i + 1] = 90;
    yuy2[i + 2] = 81;
    yuy2[i + 3] = 240;
  }
  pc::MediaSample exact = Sample(yuy2);
  ASSERT_EQ(exact.length, 1843200);
  EXPECT_EQ(f.callback.SampleCB(0, &exact), pc::S_OK);
  ASSERT_EQ(f.collector->count(), 1u);
  const auto image = f.collector->frames().front();
  EXPECT_EQ(image->format(), PixelFormat_RGB);
  EXPECT_EQ(image->width(), 1280u);
  EXPECT_EQ(image->height(), 720u);
  EXPECT_GT(image->data()[0], 230);  // red first
  EXPECT_LT(image->data()[2], 20);

  pc::MediaSample short_one = Sample(yuy2);
  // One byte short of 1280 x 720 x 2 = 1843200. The sample is refused with a log line, yet
  // SampleCB still answers S_OK and the earlier frame stays the only one.
  short_one.length = 1843199;
  EXPECT_EQ(f.callback.SampleCB(0, &short_one), pc::S_OK);
  EXPECT_EQ(f.collector->count(), 1u);
  EXPECT_TRUE(Logged("invalid YUY2 buffer length 1843199/1843200"));
}

TEST(DShowCallback, AnnouncedMediaTypeChangesTheSizeBeforeTheLengthCheck) {
  platform::vandrel::testing::reset();
  Fixture f(pc::MakeVideoMediaType(pc::MEDIASUBTYPE_YUY2, 1280, 720, 333333));
  // 64 x 32 x 2 = 4096 bytes. Checked against the initial 1280 x 720 this would be refused, so the
  // frame arrives only if the announced size is taken over first.
  std::vector<uint8_t> small(64 * 32 * 2, 128);
  pc::MediaSample s = Sample(small);
  s.media_type_result = pc::S_OK;
  s.media_type = std::make_shared<pc::MediaType>(pc::MakeVideoMediaType(pc::MEDIASUBTYPE_YUY2, 64, 32, 333333));
  EXPECT_EQ(f.callback.SampleCB(0, &s), pc::S_OK);
  EXPECT_TRUE(Logged("media subtype is updated to: MEDIASUBTYPE_YUY2"));
  EXPECT_EQ(f.callback.width, 64);
  EXPECT_EQ(f.callback.height, 32);
  ASSERT_EQ(f.collector->count(), 1u);
  EXPECT_EQ(f.collector->frames().front()->width(), 64u);
  s.media_type.reset();  // the callback keeps its own share of the format block
  EXPECT_NE(f.callback.media_type.video_info(), nullptr);
}

TEST(DShowCallback, SamplesThatDeliverNothing) {
  struct Case {
    const char* what;
    pc::Guid subtype;
    int32_t length;
    bool null_data;
    pc::HRESULT pointer_hr, media_type_hr, result;
    const char* line;  // expected log line, or null
  };
  // S_FALSE as the media type result means no change is announced, so the type given to the
  // constructor stays in force, as the nv12 row shows. A failing call passes its own code on as
  // the result, while an empty or unsupported sample answers S_OK.
  const Case cases[] = {
      {"empty sample", pc::MEDIASUBTYPE_MJPG, 0, false, pc::S_OK, pc::S_FALSE, pc::S_OK, nullptr},
      {"no buffer", pc::MEDIASUBTYPE_MJPG, 100, true, pc::E_FAIL, pc::S_FALSE, pc::E_FAIL, "failed to get the sample buffer"},
      {"media type failure", pc::MEDIASUBTYPE_MJPG, 100, false, pc::S_OK, pc::E_FAIL, pc::E_FAIL, "failed to get the media type"},
      {"nv12", pc::MEDIASUBTYPE_NV12, 100, false, pc::S_OK, pc::S_FALSE, pc::S_OK,
       "unsupported media subtype: MEDIASUBTYPE_NV12"},
  };
  for (const Case& c : cases) {
    platform::vandrel::testing::reset();
    Fixture f(pc::MakeVideoMediaType(c.subtype, 16, 16, 333333));
    std::vector<uint8_t> bytes(200, 1);
    pc::MediaSample s = Sample(bytes);
    // The buffer holds 200 bytes, more than any length in the table, so a row never claims bytes
    // that are not there.
    s.length = c.length;
    if (c.null_data) s.data = nullptr;
    s.pointer_result = c.pointer_hr;
    s.media_type_result = c.media_type_hr;
    EXPECT_EQ(f.callback.SampleCB(0, &s), c.result) << c.what;
    EXPECT_EQ(f.collector->count(), 0u) << c.what;
    if (c.line)
      EXPECT_TRUE(Logged(c.line)) << c.what;
    else
      EXPECT_TRUE(platform::vandrel::testing::logged().empty()) << c.what;
  }
}

TEST(DShowCallback, DropsSamplesSilentlyOnceTheDelegateIsGone) {
  auto collector = std::make_shared<Collector>();
  DShowCallback callback(collector, pc::MakeVideoMediaType(pc::MEDIASUBTYPE_MJPG, 320, 240, 333333));
  std::weak_ptr<Collector> weak = collector;
  collector.reset();
  EXPECT_TRUE(weak.expired()) << "the callback must not keep the receiver alive";
  // Reset after construction, so the log can hold only what the sample causes. The picture is a
  // valid one, so a decoding failure cannot be mistaken for the missing receiver.
  platform::vandrel::testing::reset();
  const auto bytes = Jpeg(320, 240);
  pc::MediaSample s = Sample(bytes);
  EXPECT_EQ(callback.SampleCB(0, &s), pc::S_OK);
  EXPECT_TRUE(platform::vandrel::testing::logged().empty());
}

TEST(DShowCallback, QueryInterfaceAnswersOnlyItsOwnInterfaces) {
  DShowCallback callback(nullptr, pc::MakeVideoMediaType(pc::MEDIASUBTYPE_MJPG, 16, 16, 333333));
  void* out = nullptr;
  EXPECT_EQ(callback.QueryInterface(pc::IID_IUnknown, &out), pc::S_OK);
  // A void pointer carries no type, so the address must be exactly that of the SampleGrabberCB
  // base, which is what the caller will cast it back to.
  EXPECT_EQ(out, static_cast<pc::SampleGrabberCB*>(&callback));
  out = nullptr;
  EXPECT_EQ(callback.QueryInterface(pc::IID_ISampleGrabberCB, &out), pc::S_OK);
  EXPECT_EQ(out, static_cast<pc::SampleGrabberCB*>(&callback));
  // An unknown interface answers E_NOTIMPL, and a null `out` answers E_POINTER even for an
  // interface the callback does have.
  EXPECT_EQ(callback.QueryInterface(pc::IID_IBaseFilter, &out), pc::E_NOTIMPL);
  EXPECT_EQ(callback.QueryInterface(pc::IID_IUnknown, nullptr), pc::E_POINTER);
  EXPECT_EQ(callback.AddRef(), 1u);
  EXPECT_EQ(callback.Release(), 2u);
  EXPECT_EQ(callback.BufferCB(0, nullptr, 0), pc::E_NOTIMPL);
}

}  // namespace
}  // namespace capture
