/*
 * Checks the V4L2 capture code against FakeIo, so no camera or kernel driver is needed. Probing is
 * tested from canned FakeDevice descriptions: paths, names and the flattened list of formats. The
 * streaming tests run a real streaming thread. Its callbacks land in a Frames object, which the
 * test thread waits on, and a test then injects an unplug or a failing ioctl, or simply calls
 * Stop. The streaming tests end by counting open descriptors, and most count mapped buffers too,
 * because releasing both is part of the contract under test.
 */
#include "platform/capture/v4l2/v4l2_device.h"

#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/capture/v4l2/fake_v4l2_io.h"

namespace platform::capture::v4l2 {
namespace {

// Beyond the plain case, the table pins three rules. Ids given in upper case come out as
// lower-case hex, and interface 2 is padded to mi_02. Characters that could break the path become
// one underscore each, so the space, '#', 0xff and '/' in the last bus info give "bus____x", while
// ':', '.' and '-' survive.
TEST(V4l2Path, CarriesTheUsbIdsAndStaysPlain) {
  const struct {
    std::optional<UsbIds> usb;
    std::string driver, bus_info, path;
  } cases[] = {
      {UsbIds{0x0c45, 0x6366, 0}, "uvcvideo", "usb-0000:00:14.0-1",
       "\\\\?\\usb#vid_0c45&pid_6366&mi_00#usb-0000:00:14.0-1#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global"},
      {UsbIds{0x046D, 0x085B, 2}, "uvcvideo", "usb-0000:00:14.0-3.1",
       "\\\\?\\usb#vid_046d&pid_085b&mi_02#usb-0000:00:14.0-3.1#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global"},
      {std::nullopt, "vivid", "platform:vivid-000",
       "\\\\?\\v4l2#vivid#platform:vivid-000#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global"},
      {std::nullopt, "odd driver", "bus #\xff/x", "\\\\?\\v4l2#odd_driver#bus____x#{65e8773d-8f56-11d0-a3b9-00a0c9223196}\\global"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormDevicePath(c.usb, c.driver, c.bus_info), c.path);
}

// The camera most tests share. Its capabilities flatten to five entries, and tests pick them by
// index: 0 is YUYV 640x480 at 30 fps, 3 is MJPEG 1920x1080 at 15 fps. Adding or reordering formats
// here shifts those indexes.
FakeDevice Camera() {
  FakeDevice cam;
  cam.card = "Tessik Webcam";
  cam.usb = UsbIds{0x0c45, 0x6366, 0};
  cam.formats = {
      {V4L2_PIX_FMT_YUYV, {{640, 480, {{1, 30}}}, {1280, 720, {{1, 10}}}}},
      {V4L2_PIX_FMT_MJPEG, {{1920, 1080, {{1, 30}, {1, 15}}}, {1280, 720, {{1001, 30000}}}}},
  };
  return cam;
}

TEST(V4l2Probe, ListsEveryFormatSizeAndIntervalInDriverOrder) {
  FakeDevice stepwise;
  stepwise.node = "/dev/video4";
  stepwise.card = "Capture card";
  stepwise.formats = {{V4L2_PIX_FMT_NV12, {{3840, 2160, {{1, 60}}, /*stepwise=*/true}}}};
  FakeDevice metadata = Camera();
  // This node has the same formats as the camera, so its capability bits alone must keep it out of
  // the list.
  metadata.node = "/dev/video1";
  metadata.device_caps = 0x04800000;  // metadata capture and streaming only
  auto io = std::make_shared<FakeIo>(std::vector<FakeDevice>{Camera(), metadata, stepwise});

  const auto devices = EnumerateDevices(io);
  // Stops the test on a wrong count, since the lines below index both devices.
  ASSERT_EQ(devices.size(), 2u) << "the metadata node is no camera";
  EXPECT_EQ(devices[0]->name(), "Tessik Webcam");
  EXPECT_NE(devices[0]->path().find("usb#vid_0c45&pid_6366&mi_00#"), std::string::npos);
  EXPECT_EQ(std::static_pointer_cast<V4l2Device>(devices[0])->node(), "/dev/video0");

  struct Want {
    Guid subtype;
    int width, height;
    int64_t interval;
  };
  // Intervals are in units of 100 ns and cut off, not rounded: 1/15 s is 666666.67 and becomes
  // 666666, and 1001/30000 s becomes 333666.
  const Want want[] = {{MEDIASUBTYPE_YUY2, 640, 480, 333333},  {MEDIASUBTYPE_YUY2, 1280, 720, 1000000},
                       {MEDIASUBTYPE_MJPG, 1920, 1080, 333333}, {MEDIASUBTYPE_MJPG, 1920, 1080, 666666},
                       {MEDIASUBTYPE_MJPG, 1280, 720, 333666}};
  const auto caps = devices[0]->capabilities();
  ASSERT_EQ(caps.size(), std::size(want));
  for (size_t i = 0; i < caps.size(); ++i) {
    const VideoInfoHeader* vih = caps[i].video_info();
    ASSERT_NE(vih, nullptr);
    EXPECT_EQ(caps[i].subtype, want[i].subtype) << i;
    EXPECT_EQ(caps[i].majortype, MEDIATYPE_Video);
    EXPECT_EQ(caps[i].formattype, FORMAT_VideoInfo);
    EXPECT_EQ(vih->bmiHeader.biWidth, want[i].width) << i;
    EXPECT_EQ(vih->bmiHeader.biHeight, want[i].height) << i;
    EXPECT_EQ(vih->AvgTimePerFrame, want[i].interval) << i;
  }

  // rfind with position 0 matches at the start only, so this is a prefix test. The card was given
  // no USB ids and must take the v4l2 form of the path.
  EXPECT_EQ(devices[1]->path().rfind("\\\\?\\v4l2#uvcvideo#", 0), 0u) << "no USB ids in sysfs";
  const auto wide = devices[1]->capabilities();
  ASSERT_EQ(wide.size(), 1u);
  EXPECT_EQ(wide[0].subtype, MEDIASUBTYPE_NV12);
  EXPECT_EQ(wide[0].video_info()->bmiHeader.biWidth, 3840) << "a stepwise range gives its largest size";
  EXPECT_EQ(wide[0].video_info()->AvgTimePerFrame, 166666);
  EXPECT_EQ(io->open_fds(), 0) << "probing closes what it opened";
}

// Collects what a stream reports from its own thread. The callbacks capture a bare pointer to this
// object, so the stream has to be stopped before the object goes out of scope.
struct Frames {
  std::atomic<int> count{0};
  std::atomic<size_t> last_length{0};
  FrameSink sink() {
    return [this](const uint8_t*, size_t length) {
      last_length = length;
      ++count;
    };
  }
  // Polls up to 1000 times, 2 ms apart, so a stream that stalls fails the test after about two
  // seconds instead of hanging it. The count is read once more at the end, which catches a frame
  // that arrived during the last sleep.
  bool WaitFor(int n) {
    for (int i = 0; i < 1000 && count < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return count >= n;
  }

  // The stream's own end, as the device reports it.
  platform::Mutex mutex;
  platform::CondVar cv;
  std::vector<std::string> losses ABSL_GUARDED_BY(mutex);
  StreamLost lost() {
    return [this](const std::string& reason) {
      platform::MutexLock lock(mutex);
      losses.push_back(reason);
      cv.notify_all();
    };
  }
  bool WaitForLoss() {
    platform::MutexLock lock(mutex);
    // The lambda needs its own lock annotation, as the thread-safety analysis does not carry the
    // held mutex into it.
    auto lost = [&]() ABSL_EXCLUSIVE_LOCKS_REQUIRED(mutex) { return !losses.empty(); };
    // The predicate is tested before sleeping, so a loss reported before this call is still seen.
    return cv.wait_for(lock, std::chrono::seconds(10), lost);
  }
  size_t loss_count() {
    platform::MutexLock lock(mutex);
    return losses.size();
  }
  std::string loss(size_t i) {
    platform::MutexLock lock(mutex);
    return losses.at(i);
  }
};

TEST(V4l2Stream, SetsTheFormatStreamsMappedBuffersAndReleasesThem) {
  FakeDevice cam = Camera();
  cam.frame = [](uint64_t sequence, uint32_t, uint32_t) { return std::vector<uint8_t>(1000 + sequence, 7); };
  auto io = std::make_shared<FakeIo>(std::vector<FakeDevice>{cam});
  auto device = V4l2Device::Probe(io, "/dev/video0");
  ASSERT_NE(device, nullptr);
  const MediaType mjpg = device->capabilities()[3];  // 1920x1080 at 15 fps
  Frames frames;
  ASSERT_EQ(device->Start(mjpg, frames.sink(), frames.lost()), S_OK);
  EXPECT_EQ(device->Start(mjpg, frames.sink(), frames.lost()), VFW_E_WRONG_STATE);
  // With only four buffers mapped, a fifth and sixth frame can arrive only if used buffers were
  // queued again.
  ASSERT_TRUE(frames.WaitFor(6)) << "buffers go back to the driver after each frame";
  const auto applied = io->applied("/dev/video0");
  EXPECT_EQ(applied.pixel_format, static_cast<uint32_t>(V4L2_PIX_FMT_MJPEG));
  EXPECT_EQ(applied.width, 1920u);
  EXPECT_EQ(applied.height, 1080u);
  // The rate is passed on as the media type's 100 ns interval over ten million, not reduced to
  // 1/15.
  EXPECT_EQ(applied.interval_numerator, 666666u);
  EXPECT_EQ(applied.interval_denominator, 10000000u);
  EXPECT_EQ(io->mapped_buffers(), 4);
  device->Stop();
  // Stop joins the streaming thread, so the count read here is final and must hold through the
  // pause.
  const int after_stop = frames.count;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(frames.count, after_stop);
  EXPECT_EQ(io->mapped_buffers(), 0);
  EXPECT_EQ(io->open_fds(), 0);
  device->Stop();  // idempotent
  EXPECT_EQ(frames.loss_count(), 0u) << "a stream Stop ends is not lost";
}

TEST(V4l2Stream, RefusesAFormatTheDriverChanges) {
  auto io = std::make_shared<FakeIo>(std::vector<FakeDevice>{Camera()});
  auto device = V4l2Device::Probe(io, "/dev/video0");
  Frames frames;
  // 800x600 is not among the MJPEG sizes of Camera(). Start has to refuse it and undo whatever it
  // had opened or mapped by then.
  EXPECT_EQ(device->Start(MakeVideoMediaType(MEDIASUBTYPE_MJPG, 800, 600, 333333), frames.sink(), frames.lost()),
            VFW_E_INVALIDMEDIATYPE);
  EXPECT_EQ(io->open_fds(), 0);
  EXPECT_EQ(io->mapped_buffers(), 0);
}

TEST(V4l2Stream, AGoneDeviceThrowsOnStartAndEndsAStream) {
  auto io = std::make_shared<FakeIo>(std::vector<FakeDevice>{Camera()});
  auto device = V4l2Device::Probe(io, "/dev/video0");
  const MediaType format = device->capabilities()[0];
  Frames frames;
  ASSERT_EQ(device->Start(format, frames.sink(), frames.lost()), S_OK);
  ASSERT_TRUE(frames.WaitFor(1));
  io->Unplug("/dev/video0");
  // Leaves time for a frame already under way to be delivered before the count is taken for
  // comparison.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const int seen = frames.count;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(frames.count, seen) << "the stream ended with the device";
  // A stream that ends by itself still holds its descriptor and buffers until Stop joins the
  // thread, so Stop is needed here as well.
  device->Stop();
  EXPECT_EQ(io->open_fds(), 0);
  EXPECT_THROW(device->Start(format, frames.sink(), frames.lost()), DeviceLost);
  EXPECT_EQ(io->open_fds(), 0);
}

// A stream that fails underneath its owner ends and says so at once, with what
// failed; Stop then releases what it held.
TEST(V4l2Stream, AStreamThatFailsIsReportedLostOnce) {
  // One way for a running stream to break, and the messages it may end with. Several reasons are
  // listed where the outcome depends on which call the thread is in when the failure strikes.
  struct Case {
    const char* what;
    std::function<void(FakeIo&)> fail;
    std::vector<std::string> reasons;  // any one of them
  };
  const Case cases[] = {
      // Unplugged between the wait and the dequeue, the dequeue fails first.
      {"unplugged", [](FakeIo& io) { io.Unplug("/dev/video0"); },
       {"/dev/video0: waiting for a frame failed: No such device", "/dev/video0: VIDIOC_DQBUF failed: No such device",
        "/dev/video0: VIDIOC_QBUF failed: No such device"}},
      {"unplugged under a ready frame: dequeueing fails",
       [](FakeIo& io) { io.FailIoctl("/dev/video0", VIDIOC_DQBUF, ENODEV); },
       {"/dev/video0: VIDIOC_DQBUF failed: No such device"}},
      {"the driver's queue failed", [](FakeIo& io) { io.FailIoctl("/dev/video0", VIDIOC_DQBUF, EIO); },
       {"/dev/video0: VIDIOC_DQBUF failed: Input/output error"}},
      {"the buffer cannot go back", [](FakeIo& io) { io.FailIoctl("/dev/video0", VIDIOC_QBUF, ENODEV); },
       {"/dev/video0: VIDIOC_QBUF failed: No such device"}},
  };
  for (const Case& c : cases) {
    // A fresh FakeIo for each case keeps an injected failure from reaching the next one.
    auto io = std::make_shared<FakeIo>(std::vector<FakeDevice>{Camera()});
    auto device = V4l2Device::Probe(io, "/dev/video0");
    Frames frames;
    ASSERT_EQ(device->Start(device->capabilities()[0], frames.sink(), frames.lost()), S_OK) << c.what;
    ASSERT_TRUE(frames.WaitFor(1)) << c.what;
    c.fail(*io);
    ASSERT_TRUE(frames.WaitForLoss()) << c.what;
    // Stop comes before the count is checked. Once the thread is joined no further report can
    // arrive, so exactly one loss is proven and not just one so far.
    device->Stop();
    ASSERT_EQ(frames.loss_count(), 1u) << c.what;
    const std::string reason = frames.loss(0);
    EXPECT_NE(std::find(c.reasons.begin(), c.reasons.end(), reason), c.reasons.end()) << reason;
    EXPECT_EQ(io->open_fds(), 0) << c.what;
    EXPECT_EQ(io->mapped_buffers(), 0) << c.what;
  }
}

}  // namespace
}  // namespace platform::capture::v4l2
