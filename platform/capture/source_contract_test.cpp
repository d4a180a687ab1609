// What every camera backing promises the capture graph, run against each one.
#include <gtest/gtest.h>
#include <linux/videodev2.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/capture/graph.h"
#include "platform/capture/source.h"
#include "platform/capture/synthetic/synthetic_camera.h"
#include "platform/capture/v4l2/fake_v4l2_io.h"
#include "platform/capture/v4l2/v4l2_device.h"

namespace platform::capture {
namespace {

struct SyntheticBacking {
  std::shared_ptr<SourceDevice> Make() {
    return std::make_shared<synthetic::SyntheticCamera>(
        synthetic::Options{synthetic::Encoding::kMjpg, 85, /*paced=*/false});
  }
};

// Two sizes are listed so that switching from front() to back() can be a real change of format.
// The frame bytes are no valid JPEG, which is enough here because the tests count frames and never
// decode them.
struct V4l2Backing {
  std::shared_ptr<v4l2::FakeIo> io;
  std::shared_ptr<SourceDevice> Make() {
    v4l2::FakeDevice cam;
    cam.formats = {{V4L2_PIX_FMT_MJPEG, {{1280, 720, {{1, 30}}}, {640, 480, {{1, 30}}}}}};
    cam.frame = [](uint64_t, uint32_t, uint32_t) { return std::vector<uint8_t>(512, 0xab); };
    io = std::make_shared<v4l2::FakeIo>(std::vector<v4l2::FakeDevice>{cam});
    return v4l2::V4l2Device::Probe(io, "/dev/video0");
  }
};

// The counts are atomic because the streaming thread raises them while the test thread polls. Both
// callbacks capture a bare pointer to the counter, so it has to outlive any stream started with
// them.
struct Counter {
  std::atomic<int> frames{0};
  std::atomic<int> losses{0};
  FrameSink sink() {
    return [this](const uint8_t* data, size_t length) {
      if (data && length) ++frames;
    };
  }
  StreamLost lost() {
    return [this](const std::string&) { ++losses; };
  }
  // Polls up to 2000 times with 2 ms sleeps, so a silent stream fails after roughly four seconds
  // instead of hanging. The count runs on across restarts: n is a total, not a number of new
  // frames.
  bool WaitFor(int n) {
    for (int i = 0; i < 2000 && frames < n; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return frames >= n;
  }
};

template <typename Backing>
class SourceContract : public ::testing::Test {
 protected:
  // Lives as long as the test, and is reached through this-> because the base class depends on the
  // template parameter.
  Backing backing;
};
using Backings = ::testing::Types<SyntheticBacking, V4l2Backing>;
TYPED_TEST_SUITE(SourceContract, Backings);

TYPED_TEST(SourceContract, DescribesEveryFormatAsAVideoInfoMediaType) {
  auto source = this->backing.Make();
  ASSERT_NE(source, nullptr);
  const auto caps = source->capabilities();
  ASSERT_FALSE(caps.empty());
  for (const MediaType& mt : caps) {
    EXPECT_EQ(mt.majortype, MEDIATYPE_Video);
    EXPECT_EQ(mt.formattype, FORMAT_VideoInfo);
    // Fatal, unlike the checks around it, because the next lines dereference the header.
    ASSERT_NE(mt.video_info(), nullptr);
    EXPECT_GT(mt.video_info()->bmiHeader.biWidth, 0);
    EXPECT_GT(mt.video_info()->AvgTimePerFrame, 0);
  }
}

TYPED_TEST(SourceContract, StreamsStopsJoinedAndStartsAgain) {
  auto source = this->backing.Make();
  const MediaType format = source->capabilities().front();
  Counter counter;
  ASSERT_EQ(source->Start(format, counter.sink(), counter.lost()), S_OK);
  // The refused second Start must leave the first stream running, which the wait for three frames
  // then shows.
  EXPECT_EQ(source->Start(format, counter.sink(), counter.lost()), VFW_E_WRONG_STATE);
  ASSERT_TRUE(counter.WaitFor(3));
  source->Stop();
  // Read only after Stop has returned. The sleep that follows gives a streaming thread that
  // wrongly outlived Stop time to deliver another frame and be noticed.
  const int stopped_at = counter.frames;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(counter.frames, stopped_at) << "no frame once Stop has returned";
  // A second Stop on a stopped source must do no harm, and Start must still work after it.
  source->Stop();

  ASSERT_EQ(source->Start(format, counter.sink(), counter.lost()), S_OK);
  // Needs two frames beyond the old total: if the first run stopped at 7, this waits for 9, so
  // earlier frames cannot satisfy it.
  EXPECT_TRUE(counter.WaitFor(stopped_at + 2));
  source->Stop();
  EXPECT_EQ(counter.losses, 0) << "a stream Stop ends is not lost";
}

TYPED_TEST(SourceContract, RefusesAFormatItDoesNotOffer) {
  auto source = this->backing.Make();
  Counter counter;
  // The media type is well formed, so what is left to refuse is a size the backing does not list.
  EXPECT_EQ(source->Start(MakeVideoMediaType(MEDIASUBTYPE_MJPG, 800, 600, 333333), counter.sink(), counter.lost()),
            VFW_E_INVALIDMEDIATYPE);
  // And still streams what it does offer.
  ASSERT_EQ(source->Start(source->capabilities().front(), counter.sink(), counter.lost()), S_OK);
  EXPECT_TRUE(counter.WaitFor(1));
  source->Stop();
}

// Counts non-empty samples that arrive through SampleCB. The reference counts are constants
// because the object lives on the test's stack and is never deleted through Release.
class CountingCallback : public SampleGrabberCB {
 public:
  HRESULT QueryInterface(const Guid&, void**) override { return E_NOTIMPL; }
  unsigned long AddRef() override { return 1; }
  unsigned long Release() override { return 1; }
  HRESULT SampleCB(double, MediaSample* sample) override {
    if (sample && sample->data && sample->length > 0) ++samples;
    return S_OK;
  }
  HRESULT BufferCB(double, uint8_t*, long) override { return E_NOTIMPL; }
  std::atomic<int> samples{0};
};

TYPED_TEST(SourceContract, RunsInACaptureGraphToTheSampleGrabber) {
  auto source = this->backing.Make();
  auto filter = MakeSourceFilter(source);
  EXPECT_EQ(filter->source(), source);
  std::vector<std::shared_ptr<Pin>> pins;
  ASSERT_EQ(filter->EnumPins(&pins), S_OK);
  ASSERT_EQ(pins.size(), 1u);
  Guid category;
  EXPECT_EQ(pins[0]->QueryCategory(&category), S_OK);
  EXPECT_EQ(category, PIN_CATEGORY_CAPTURE);

  std::shared_ptr<SampleGrabber> grabber;
  std::shared_ptr<FilterGraph> graph;
  std::shared_ptr<MediaControl> control;
  ASSERT_EQ(CreateSampleGrabber(&grabber), S_OK);
  ASSERT_EQ(CreateFilterGraph(&graph), S_OK);
  ASSERT_EQ(graph->QueryMediaControl(&control), S_OK);
  CountingCallback callback;
  // Mode 0 selects SampleCB, as in DirectShow, and that is the one method of this callback that
  // counts anything.
  grabber->SetCallback(&callback, 0);
  grabber->SetMediaType(source->capabilities().front());
  std::vector<std::shared_ptr<Pin>> grabber_pins;
  grabber->EnumPins(&grabber_pins);
  // The same connection is tried before and after both filters join the graph, so membership is
  // the only thing that changes the answer.
  EXPECT_EQ(graph->ConnectDirect(pins[0], grabber_pins[0], nullptr), VFW_E_NOT_IN_GRAPH);
  ASSERT_EQ(graph->AddFilter(filter, "Video Capture"), S_OK);
  ASSERT_EQ(graph->AddFilter(grabber, "Sample Grabber"), S_OK);
  ASSERT_EQ(graph->ConnectDirect(pins[0], grabber_pins[0], nullptr), S_OK);

  ASSERT_EQ(control->Run(), S_OK);
  GraphState state;
  // With a timeout of 0 the graph gets no time to settle: it must report running as soon as Run
  // has returned.
  ASSERT_EQ(control->GetState(0, &state), S_OK);
  EXPECT_EQ(state, GraphState::kRunning);
  // The format is locked while the graph runs; the same call succeeds after Stop below.
  EXPECT_EQ(pins[0]->stream_config()->SetFormat(source->capabilities().back()), VFW_E_NOT_STOPPED);
  for (int i = 0; i < 2000 && callback.samples < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_GE(callback.samples, 2);
  ASSERT_EQ(control->Stop(), S_OK);

  // A stopped, connected pin takes a new format and the grabber sees it.
  ASSERT_EQ(pins[0]->stream_config()->SetFormat(source->capabilities().back()), S_OK);
  // Read from the grabber's side, to show that the new format reached the connection and not just
  // the source pin.
  MediaType connected;
  ASSERT_EQ(grabber->GetConnectedMediaType(&connected), S_OK);
  EXPECT_TRUE(SameVideoFormat(connected, source->capabilities().back()));
}

}  // namespace
}  // namespace platform::capture
