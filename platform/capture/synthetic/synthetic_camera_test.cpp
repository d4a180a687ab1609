#include "platform/capture/synthetic/synthetic_camera.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/base/mutex.h"
#include "platform/capture/synthetic/frame_number.h"

namespace platform::capture::synthetic {
namespace {

namespace base = platform::base;

struct Collected {
  platform::Mutex mutex;
  platform::CondVar cv;
  std::vector<std::vector<uint8_t>> frames ABSL_GUARDED_BY(mutex);
  FrameSink sink() {
    return [this](const uint8_t* data, size_t length) {
      platform::MutexLock lock(mutex);
      frames.emplace_back(data, data + length);
      cv.notify_all();
    };
  }
  bool WaitFor(size_t n) {
    platform::MutexLock lock(mutex);
    auto reached = [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex) { return frames.size() >= n; };
    return cv.wait_for(lock, std::chrono::seconds(10), reached);
  }
  size_t count() {
    platform::MutexLock lock(mutex);
    return frames.size();
  }
  std::vector<uint8_t> frame(size_t i) {
    platform::MutexLock lock(mutex);
    return frames.at(i);
  }
};

TEST(SyntheticCamera, OffersThreeSizesAt30FpsInTheChosenEncoding) {
  for (Encoding encoding : {Encoding::kMjpg, Encoding::kYuy2}) {
    SyntheticCamera camera(Options{encoding});
    EXPECT_EQ(camera.name(), "Tessik Camera - Raw");
    EXPECT_NE(camera.path().find("usb#vid_0c45&pid_6366"), std::string::npos);
    const auto caps = camera.capabilities();
    ASSERT_EQ(caps.size(), 3u);
    const int sizes[3][2] = {{1280, 720}, {1920, 1080}, {3840, 2160}};
    for (size_t i = 0; i < 3; ++i) {
      const VideoInfoHeader* vih = caps[i].video_info();
      ASSERT_NE(vih, nullptr);
      EXPECT_EQ(caps[i].subtype, encoding == Encoding::kMjpg ? MEDIASUBTYPE_MJPG : MEDIASUBTYPE_YUY2);
      EXPECT_EQ(vih->bmiHeader.biWidth, sizes[i][0]);
      EXPECT_EQ(vih->bmiHeader.biHeight, sizes[i][1]);
      EXPECT_EQ(vih->AvgTimePerFrame, 333333);
    }
  }
}

TEST(SyntheticCamera, StreamsNumberedFramesAndStopJoins) {
  for (Encoding encoding : {Encoding::kMjpg, Encoding::kYuy2}) {
    SyntheticCamera camera(Options{encoding, 85, /*paced=*/false});
    const MediaType format = camera.capabilities().front();
    Collected got;
    ASSERT_EQ(camera.Start(format, got.sink(), nullptr), S_OK);
    EXPECT_EQ(camera.Start(format, got.sink(), nullptr), VFW_E_WRONG_STATE);
    ASSERT_TRUE(got.WaitFor(3));
    camera.Stop();
    const size_t after_stop = got.count();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(got.count(), after_stop) << "no frame after Stop returned";

    for (size_t i = 0; i < 3; ++i) {
      std::vector<uint8_t> frame = got.frame(i);
      cv::Mat bgr;
      if (encoding == Encoding::kMjpg) {
        bgr = cv::imdecode(frame, cv::IMREAD_COLOR);
      } else {
        ASSERT_EQ(frame.size(), 1280u * 720 * 2);
        cv::Mat yuy2(720, 1280, CV_8UC2, frame.data());
        cv::cvtColor(yuy2, bgr, cv::COLOR_YUV2BGR_YUY2);
      }
      ASSERT_EQ(bgr.cols, 1280);
      ASSERT_EQ(bgr.rows, 720);
      EXPECT_EQ(DecodeFrameNumber(bgr.data, bgr.cols, bgr.rows, static_cast<int>(bgr.step[0]), 3), i);
    }
  }
}

TEST(SyntheticCamera, RefusesFormatsItDoesNotOffer) {
  SyntheticCamera camera;
  Collected got;
  EXPECT_EQ(camera.Start(MakeVideoMediaType(MEDIASUBTYPE_MJPG, 640, 480, 333333), got.sink(), nullptr),
            VFW_E_INVALIDMEDIATYPE);
  EXPECT_EQ(camera.Start(MakeVideoMediaType(MEDIASUBTYPE_YUY2, 1280, 720, 333333), got.sink(), nullptr),
            VFW_E_INVALIDMEDIATYPE);
}

// On the camera's clock, frame k of a stream is due at its start plus k
// intervals of the requested format; a frame that takes longer than its
// interval moves the rest of the stream later instead of making a burst.
TEST(SyntheticCamera, PacesAtTheRequestedRate) {
  using base::Clock;
  const Clock::TimePoint start(std::chrono::seconds(7));
  auto clock = std::make_shared<base::SimulatedClock>(start);
  constexpr size_t kSlowFrame = 3;
  const auto slowness = std::chrono::milliseconds(170);  // five intervals and a bit
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<Clock::TimePoint> due;
  auto sink = [&](const uint8_t*, size_t) {
    std::lock_guard lock(mutex);
    due.push_back(clock->Now());
    if (due.size() == kSlowFrame + 1) clock->Advance(slowness);
    cv.notify_all();
  };

  SyntheticCamera camera;
  camera.SetClock(clock);
  const MediaType format = camera.capabilities().front();
  const auto interval = std::chrono::nanoseconds(format.video_info()->AvgTimePerFrame * 100);
  ASSERT_EQ(camera.Start(format, sink, nullptr), S_OK);
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return due.size() >= 8; }));
  }
  camera.Stop();

  for (size_t k = 0; k < due.size(); ++k) {
    const Clock::TimePoint expected =
        k <= kSlowFrame ? start + k * interval : start + kSlowFrame * interval + slowness + (k - kSlowFrame - 1) * interval;
    EXPECT_EQ((due[k] - start).count(), (expected - start).count()) << "frame " << k;
  }
}

TEST(SyntheticCamera, Yuy2ConversionMatchesTheDecoder) {
  const cv::Mat bgr = RenderTestPicture(77, 64, 32);
  std::vector<uint8_t> yuy2(64 * 32 * 2);
  BgrToYuy2(bgr, yuy2.data());
  cv::Mat back;
  cv::cvtColor(cv::Mat(32, 64, CV_8UC2, yuy2.data()), back, cv::COLOR_YUV2BGR_YUY2);
  // Chroma is shared by pixel pairs, so only flat areas come back exactly;
  // the mean error over the picture stays small.
  cv::Mat diff;
  cv::absdiff(bgr, back, diff);
  EXPECT_LT(cv::mean(diff)[0] + cv::mean(diff)[1] + cv::mean(diff)[2], 3 * 12.0);
}

// A scene draws where it says for each frame, clipped to the picture: the
// number's band under the picture is the camera's own; the rest of the
// picture is the test picture.
TEST(SyntheticCamera, ASceneDrawsOverTheTestPictureAndNeverIntoTheNumbersBand) {
  const cv::Mat green(20, 30, CV_8UC3, cv::Scalar(0, 200, 0));
  const Scene scene = PictureScene(green, [](uint64_t n, cv::Size) {
    return cv::Rect(static_cast<int>(n) * 10 - 20, 560, 300, 160);  // down across the band's top
  });
  const int band = FrameNumberBandTop(720);
  struct Case {
    uint64_t frame;
    cv::Rect drawn;  // the part inside the picture
  };
  for (const Case& c : {Case{2, {0, 560, 300, band - 560}}, Case{0, {0, 560, 280, band - 560}},
                        Case{127, {1250, 560, 30, band - 560}}}) {
    SCOPED_TRACE(c.frame);
    const cv::Mat plain = RenderTestPicture(c.frame, 1280, 720);
    const cv::Mat got = RenderTestPicture(c.frame, 1280, 720, scene);
    EXPECT_EQ(DecodeFrameNumber(got.data, got.cols, got.rows, static_cast<int>(got.step[0]), 3), c.frame);
    cv::Mat want = plain.clone();
    want(c.drawn).setTo(cv::Scalar(0, 200, 0));
    EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0);
  }
  // Entirely outside: nothing drawn.
  const Scene away = PictureScene(green, [](uint64_t, cv::Size) { return cv::Rect(-100, -100, 50, 50); });
  EXPECT_EQ(cv::norm(RenderTestPicture(3, 640, 360, away), RenderTestPicture(3, 640, 360), cv::NORM_INF), 0);
}

// Whatever the frame size, the number lies in its band under the picture and
// the picture (here a scene over all of it) keeps every row above the band.
TEST(SyntheticCamera, TheNumberNeverCoversThePicture) {
  const Scene everywhere = PictureScene(cv::Mat(4, 4, CV_8UC3, cv::Scalar(0, 200, 0)),
                                        [](uint64_t, cv::Size size) { return cv::Rect({0, 0}, size); });
  for (cv::Size size : {cv::Size(1280, 720), cv::Size(1920, 1080), cv::Size(640, 480), cv::Size(1024, 768)}) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    const cv::Mat got = RenderTestPicture(4660, size.width, size.height, everywhere);
    ASSERT_EQ(DecodeFrameNumber(got.data, got.cols, got.rows, static_cast<int>(got.step[0]), 3), 4660u);
    cv::Mat green;
    cv::inRange(got, cv::Scalar(0, 200, 0), cv::Scalar(0, 200, 0), green);
    const int band = FrameNumberBandTop(size.height);
    EXPECT_EQ(cv::countNonZero(green.rowRange(0, band)), band * size.width) << "the picture is covered";
    EXPECT_EQ(cv::countNonZero(green.rowRange(band, size.height)), 0) << "the picture reaches into the band";
    EXPECT_GT(band, size.height * 4 / 5) << "the band takes too much of the frame";
  }
}

TEST(SyntheticCamera, TheDriftingPictureStandsOnTheLowerEdgeAndSwings) {
  const cv::Mat blue(100, 50, CV_8UC3, cv::Scalar(255, 0, 0));  // half as wide as tall
  const Scene scene = DriftingPictureScene(blue);
  // Frame 0 centred, a quarter sweep later 1280 / 8 to the right, three
  // quarters later as far to the left.
  for (auto [frame, left] : {std::pair<uint64_t, int>{0, 505}, {150, 665}, {450, 345}, {600, 505}}) {
    SCOPED_TRACE(frame);
    cv::Mat bgr(720, 1280, CV_8UC3, cv::Scalar::all(0));
    scene(frame, bgr);
    cv::Mat drawn;
    cv::inRange(bgr, cv::Scalar(255, 0, 0), cv::Scalar(255, 0, 0), drawn);
    EXPECT_EQ(cv::boundingRect(drawn), cv::Rect(left, 180, 270, 540));
  }
}

TEST(SyntheticCamera, StreamsTheSceneFromTheNextFrameOn) {
  SyntheticCamera camera(Options{Encoding::kYuy2, 85, /*paced=*/false});
  const cv::Rect where(100, 50, 200, 120);
  camera.SetScene(PictureScene(cv::Mat(10, 10, CV_8UC3, cv::Scalar::all(128)),
                               [where](uint64_t, cv::Size) { return where; }));
  Collected got;
  ASSERT_EQ(camera.Start(camera.capabilities().front(), got.sink(), nullptr), S_OK);
  ASSERT_TRUE(got.WaitFor(2));
  camera.SetScene(nullptr);
  const size_t cleared = got.count() + 1;  // a frame may be in the making
  ASSERT_TRUE(got.WaitFor(cleared + 1));
  camera.Stop();
  auto grey_part = [](std::vector<uint8_t> frame, const cv::Rect& r) {
    cv::Mat bgr;
    cv::cvtColor(cv::Mat(720, 1280, CV_8UC2, frame.data()), bgr, cv::COLOR_YUV2BGR_YUY2);
    cv::Mat grey;
    cv::inRange(bgr(r), cv::Scalar::all(124), cv::Scalar::all(132), grey);
    return cv::countNonZero(grey) / static_cast<double>(r.area());
  };
  EXPECT_GT(grey_part(got.frame(0), where), 0.99);
  EXPECT_LT(grey_part(got.frame(cleared), where), 0.5);
}

// TESSIK_SYNTHETIC_PICTURE gives the process-wide camera a drifting picture,
// a relative path counting from where the process started even after it has
// moved elsewhere (as the program does); a file that cannot be read leaves the
// test picture alone. Each case runs in a child process, where the
// process-wide camera is made afresh.
TEST(SyntheticCameraDeathTest, TheProcessWideCameraShowsThePictureTheSettingNames) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string dir = ::testing::TempDir();
  const std::string png = dir + "/tessik-synthetic-picture.png";
  ASSERT_TRUE(cv::imwrite(png, cv::Mat(100, 50, CV_8UC3, cv::Scalar(250, 10, 10))));
  // Frame 0 (1280 x 720): the portrait covers x 521-757, y 159-632.
  auto blue_below_centre = [](const std::string& picture, bool relative) {
    namespace fs = std::filesystem;
    if (relative) {
      setenv("TESSIK_SYNTHETIC_PICTURE", fs::relative(picture).c_str(), 1);
      const fs::path elsewhere = fs::path(::testing::TempDir()) / "tessik-elsewhere/a/b/c/d/e/f/g";
      fs::create_directories(elsewhere);
      fs::current_path(elsewhere);
    } else {
      setenv("TESSIK_SYNTHETIC_PICTURE", picture.c_str(), 1);
    }
    setenv("TESSIK_SYNTHETIC_FORMAT", "yuy2", 1);
    auto camera = SyntheticCamera::Instance();
    Collected got;
    if (camera->Start(camera->capabilities().front(), got.sink(), nullptr) != S_OK || !got.WaitFor(1)) std::exit(3);
    camera->Stop();
    std::vector<uint8_t> frame = got.frame(0);
    cv::Mat bgr;
    cv::cvtColor(cv::Mat(720, 1280, CV_8UC2, frame.data()), bgr, cv::COLOR_YUV2BGR_YUY2);
    const cv::Scalar mean = cv::mean(bgr(cv::Rect(560, 450, 160, 150)));
    std::exit(mean[0] > 200 && mean[1] < 60 && mean[2] < 60 ? 0 : 1);
  };
  EXPECT_EXIT(blue_below_centre(png, false), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(blue_below_centre(png, true), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(blue_below_centre(dir + "/no-such-picture.png", false), ::testing::ExitedWithCode(1), "");
  std::remove(png.c_str());
}

}  // namespace
}  // namespace platform::capture::synthetic
