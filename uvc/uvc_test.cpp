/*
 * Checks that UVC unit and selector pairs are turned into reads and writes of device properties,
 * and that device results come back as either no error or a fixed error text. The same layer is
 * driven over three fake devices: a recorder that logs calls and returns scripted results, the
 * synthetic camera with injectable failures and hangs, and a V4L2 camera made of canned ioctl
 * answers. The recorder shows which calls are made, the synthetic camera shows state and timeouts,
 * and the V4L2 one shows unit conversion down to the raw control values. Fixtures build fresh
 * devices for each test, so scripted results do not leak from one test to the next. The last test
 * calls the timeout helper directly.
 */
#include "uvc/uvc.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <linux/videodev2.h>
#include <map>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/capture/controls/synthetic_controls.h"
#include "platform/capture/controls/v4l2.h"
#include "platform/thread/timed_call.h"

namespace uvc {
namespace {

namespace pc = platform::capture;
namespace controls = pc::controls;
using pc::HRESULT;
using Unit = controls::SyntheticControls::Unit;

// Records every call and answers with scripted results.
class RecordingProperties final : public controls::PropertyInterface {
 public:
  // One logged call. Reads and range queries have no value or flags to log and store zeros there,
  // so those two fields carry information for "set" entries alone.
  struct Call {
    std::string op;
    int32_t property, value, flags;
  };
  std::vector<Call> calls;
  // Answered by all three methods until a test changes it, so a scripted failure hits reads,
  // writes and range queries alike.
  HRESULT result = pc::S_OK;
  int32_t value = 0, flags = controls::kFlagManual;
  // In order: minimum, maximum, step, default, and the supported mode flags. The tests expect 2
  // from GetStep, 4 from GetDefault and a true HasAuto from these numbers.
  controls::Range range{-10, 10, 2, 4, 3};

  // Fills both outputs even when the result is a failure, which lets tests see what the layer does
  // with data that arrives together with an error.
  HRESULT Get(int32_t p, int32_t* v, int32_t* f) override {
    calls.push_back({"get", p, 0, 0});
    *v = value;
    *f = flags;
    return result;
  }
  HRESULT Set(int32_t p, int32_t v, int32_t f) override {
    calls.push_back({"set", p, v, f});
    return result;
  }
  HRESULT GetRange(int32_t p, controls::Range* r) override {
    calls.push_back({"range", p, 0, 0});
    *r = range;
    return result;
  }
};

class UvcMapTest : public ::testing::Test {
 protected:
  // The fixture keeps its own references so tests can script and inspect the recorders after
  // handing them to the layer. Both must be declared before uvc, because members are built in
  // declaration order and uvc is constructed from them.
  std::shared_ptr<RecordingProperties> proc = std::make_shared<RecordingProperties>();
  std::shared_ptr<RecordingProperties> cam = std::make_shared<RecordingProperties>();
  CUVC uvc{proc, cam};
};

// Runs a write, a read and a step query for each row, then looks at which recorder was hit. A row
// routed to the wrong interface fails twice: too few calls on the expected side and a non-empty
// log on the other.
TEST_F(UvcMapTest, EachUnitAndSelectorReachesItsProperty) {
  struct Row {
    uvc_control_info_t info;
    bool camera;
    int32_t property;
  };
  const Row rows[] = {
      {kExposureTimeAbsolute, true, controls::kExposure}, {kZoomAbsolute, true, controls::kZoom},
      {kRollAbsolute, true, controls::kRoll},             {kBacklightCompensation, false, controls::kBacklightCompensation},
      {kBrightness, false, controls::kBrightness},        {kContrast, false, controls::kContrast},
      {kGain, false, controls::kGain},                    {kHue, false, controls::kHue},
      {kSaturation, false, controls::kSaturation},        {kSharpness, false, controls::kSharpness},
      {kGamma, false, controls::kGamma},                  {kWhiteBalanceTemperature, false, controls::kWhiteBalance},
  };
  for (const Row& row : rows) {
    // The logs accumulate, so without clearing them the count of three would hold for the first
    // row at most.
    proc->calls.clear();
    cam->calls.clear();
    int32_t value = 99;
    EXPECT_EQ(uvc.Set(row.info, -3), std::nullopt);
    EXPECT_EQ(uvc.Get(row.info, value), std::nullopt);
    EXPECT_EQ(uvc.GetStep(row.info, value), std::nullopt);
    // Starts at 99, becomes 0 through Get and then 2 through GetStep, so a step query that left
    // its output alone would be noticed.
    EXPECT_EQ(value, 2);
    auto& hit = row.camera ? cam->calls : proc->calls;
    auto& miss = row.camera ? proc->calls : cam->calls;
    // Fatal, because hit[0] is indexed below and would be out of bounds on an empty log.
    ASSERT_EQ(hit.size(), 3u) << row.info.unit << "/" << row.info.selector;
    EXPECT_TRUE(miss.empty());
    for (const auto& call : hit) EXPECT_EQ(call.property, row.property);
    EXPECT_EQ(hit[0].value, -3);
    // A plain value write also carries the manual flag, which is why writing a value takes a
    // control out of automatic mode.
    EXPECT_EQ(hit[0].flags, controls::kFlagManual);
  }
}

TEST_F(UvcMapTest, UnknownControlsAreAnsweredWithoutTouchingTheDevice) {
  int32_t value;
  bool has_auto = false;
  // Having a named constant does not make a control supported: three of these are named and still
  // have no property behind them. The last is a hand-built triple.
  for (uvc_control_info_t info : {kPowerLineFrequency, kFocusAbsolute, kIrisRelative, uvc_control_info_t{3, 2, 2}}) {
    EXPECT_EQ(uvc.Set(info, 1), "unknown uvc");
    EXPECT_EQ(uvc.Get(info, value), "unknown uvc");
    EXPECT_EQ(uvc.GetMin(info, value), "unknown uvc");
    EXPECT_EQ(uvc.GetDefault(info, value), "unknown uvc");
    EXPECT_EQ(uvc.HasAuto(info, has_auto), "unknown uvc");
  }
  // Pan/tilt is two values in one block, so the single-integer Set does not know it; the overload
  // taking a buffer and a length does.
  EXPECT_EQ(uvc.Set(kPanTiltAbsolute, 1), "unknown uvc");
  EXPECT_TRUE(proc->calls.empty());
  EXPECT_TRUE(cam->calls.empty());
  EXPECT_EQ(uvc.Unimplemented(), "unimplemented");
}

// The mode controls have no property of their own. Setting one writes the related property with a
// different flag, and reading one derives the mode number from the flags the device reports.
TEST_F(UvcMapTest, AutoRowsSwitchTheModeOfTheirProperty) {
  struct Case {
    uvc_control_info_t info;
    int32_t value, flags;
  };
  // The value the device holds: leaving automatic mode writes it back, never
  // the mode value itself.
  constexpr int32_t kCurrent = -6;
  // The value is scripted apart from the mode numbers 8, 1, 2 and 0, so a mode number written as
  // if it were the value cannot pass unnoticed.
  cam->value = proc->value = kCurrent;
  for (const Case& c : {Case{kAutoExposureMode, 8, controls::kFlagAuto}, Case{kAutoExposureMode, 1, controls::kFlagManual},
                        Case{kAutoExposureMode, 2, controls::kFlagManual},
                        Case{kWhiteBalanceTemperatureAuto, 1, controls::kFlagAuto},
                        Case{kWhiteBalanceTemperatureAuto, 0, controls::kFlagManual}}) {
    proc->calls.clear();
    cam->calls.clear();
    ASSERT_EQ(uvc.Set(c.info, c.value), std::nullopt);
    // Unit 1 is served by the camera interface; here the other unit belongs to the white balance
    // rows and goes to the processing interface.
    auto& calls = c.info.unit == 1 ? cam->calls : proc->calls;
    ASSERT_FALSE(calls.empty());
    // Switching to automatic takes one write. Switching to manual takes two calls, since the
    // current value has to be fetched from the device before it can be written back with the
    // manual flag.
    ASSERT_EQ(calls.size(), c.flags == controls::kFlagAuto ? 1u : 2u) << c.value;
    EXPECT_EQ(calls.back().op, "set");
    // For exposure mode 8 the number 8 itself is passed along with the automatic flag; for mode 1
    // or 2 the device gets -6, the value it already held.
    EXPECT_EQ(calls.back().value, c.flags == controls::kFlagAuto ? c.value : kCurrent) << c.value;
    EXPECT_EQ(calls.back().flags, c.flags);
  }
  // No mode has the number -1, so a read that reports success without filling its output is
  // caught.
  int32_t mode = -1;
  cam->flags = controls::kFlagAuto;
  ASSERT_EQ(uvc.Get(kAutoExposureMode, mode), std::nullopt);
  EXPECT_EQ(mode, 8);
  cam->flags = controls::kFlagAuto | controls::kFlagManual;  // anything but exactly automatic
  ASSERT_EQ(uvc.Get(kAutoExposureMode, mode), std::nullopt);
  EXPECT_EQ(mode, 1);
  proc->flags = controls::kFlagAuto;
  ASSERT_EQ(uvc.Get(kWhiteBalanceTemperatureAuto, mode), std::nullopt);
  EXPECT_EQ(mode, 1);
  proc->flags = controls::kFlagManual;
  ASSERT_EQ(uvc.Get(kWhiteBalanceTemperatureAuto, mode), std::nullopt);
  EXPECT_EQ(mode, 0);
}

// A failing device result becomes a text, and the output may still have been written: HasAuto
// reports the error and sets has_auto, because the recorder fills the range even when failing.
// Callers must look at the error before using the output.
TEST_F(UvcMapTest, DeviceResultsAndTheirTexts) {
  int32_t value = 0;
  proc->result = pc::E_FAIL;
  EXPECT_EQ(uvc.Set(kBrightness, 5), "unknown error");
  EXPECT_EQ(uvc.Get(kBrightness, value), "unknown error");
  EXPECT_EQ(uvc.GetMax(kBrightness, value), "unknown error");
  bool has_auto = false;
  EXPECT_EQ(uvc.HasAuto(kBrightness, has_auto), "unknown error");
  EXPECT_TRUE(has_auto);
  proc->result = pc::S_OK;
  has_auto = false;
  EXPECT_EQ(uvc.HasAuto(kBrightness, has_auto), std::nullopt);
  EXPECT_TRUE(has_auto);
}

// A write the device refuses as an invalid argument (a value out of range, a
// mode it lacks) did not happen, so it answers as a failed write.
TEST_F(UvcMapTest, EveryWriteTheDeviceRefusesIsAFailure) {
  proc->result = cam->result = pc::E_INVALIDARG;
  const int32_t pair[2] = {10, 10};
  EXPECT_EQ(uvc.Set(kBrightness, 500), "unknown error");
  EXPECT_EQ(uvc.Set(kExposureTimeAbsolute, 40), "unknown error");
  EXPECT_EQ(uvc.Set(kAutoExposureMode, 8), "unknown error");
  // The recorder refuses reads as well, so the switch to manual can already fail while fetching
  // the current value. Either way the caller must get the failure text.
  EXPECT_EQ(uvc.Set(kAutoExposureMode, 1), "unknown error");
  EXPECT_EQ(uvc.Set(kWhiteBalanceTemperatureAuto, 0), "unknown error");
  EXPECT_EQ(uvc.Set(kPanTiltAbsolute, pair, 8), "unknown error");
}

// The block is two 32-bit integers, pan first and tilt second, and its length has to be exactly 8.
// The buffer overloads reject other lengths and other controls with texts of their own.
TEST_F(UvcMapTest, PanTiltIsOneEightByteBlock) {
  int32_t pair[2] = {15, -20};
  uint8_t small[4] = {};
  EXPECT_EQ(uvc.Set(kPanTiltAbsolute, small, 4), "wrong size");
  EXPECT_EQ(uvc.Set(kBrightness, pair, 8), "only pan/tilt supported");
  EXPECT_EQ(uvc.Get(kZoomAbsolute, pair, 8), "only pan/tilt supported");
  EXPECT_EQ(uvc.GetMin(kPanTiltAbsolute, small, 4), "wrong size");
  ASSERT_EQ(uvc.Set(kPanTiltAbsolute, pair, 8), std::nullopt);
  // One block write turns into two property writes, and their order matters: pan goes first, and
  // its failure stops the tilt write.
  ASSERT_EQ(cam->calls.size(), 2u);
  EXPECT_EQ(cam->calls[0].property, controls::kPan);
  EXPECT_EQ(cam->calls[0].value, 15);
  EXPECT_EQ(cam->calls[1].property, controls::kTilt);
  EXPECT_EQ(cam->calls[1].value, -20);
  EXPECT_EQ(cam->calls[1].flags, controls::kFlagManual);
  int32_t range[2] = {};
  ASSERT_EQ(uvc.GetDefault(kPanTiltAbsolute, range, 8), std::nullopt);
  EXPECT_EQ(range[0], 4);
  EXPECT_EQ(range[1], 4);
  // Drops the two successful writes so that the count below covers the failing call alone.
  cam->calls.clear();
  cam->result = pc::E_FAIL;
  int32_t untouched[2] = {7, 7};
  EXPECT_EQ(uvc.Set(kPanTiltAbsolute, pair, 8), "unknown error");
  EXPECT_EQ(cam->calls.size(), 1u);  // tilt is not written after pan failed
  EXPECT_EQ(uvc.GetMin(kPanTiltAbsolute, untouched, 8), "unknown error");
  // A failed block read leaves the caller's buffer as it was, although the recorder did supply a
  // minimum of -10 with its error.
  EXPECT_EQ(untouched[0], 7);
}

// Create answers with a null pointer instead of an object that has just one working interface.
// Partial supplies the processing half while its cam pointer stays null; a null provider is
// refused the same way.
TEST(UvcCreateTest, NeedsBothPropertyInterfaces) {
  struct Partial : controls::ControlProvider {
    std::shared_ptr<controls::PropertyInterface> proc, cam;
    std::shared_ptr<controls::PropertyInterface> ProcAmp() override { return proc; }
    std::shared_ptr<controls::PropertyInterface> CameraControl() override { return cam; }
  };
  auto partial = std::make_shared<Partial>();
  partial->proc = std::make_shared<RecordingProperties>();
  EXPECT_EQ(Create(partial), nullptr);
  EXPECT_EQ(Create(std::shared_ptr<controls::ControlProvider>()), nullptr);
  EXPECT_NE(Create(controls::SyntheticControls::Make()), nullptr);
}

// Runs the layer over the synthetic camera, where writes change state that later reads return.
// Tests may leave a worker blocked in a hung write, so teardown has to free it and give it time to
// finish.
class SyntheticUvcTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Has to come before the wait, since a blocked worker cannot end until its hang is released.
    controls->ReleaseHangs();
    // Polls for about one second at most (500 rounds of 2 ms) and then goes on regardless, so a
    // stuck worker cannot stall the whole test run.
    for (int i = 0; i < 500 && platform::thread::AbandonedWorkers() > 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Shares its name with the namespace alias. This works because name lookup in front of "::"
  // ignores variables, so controls::SyntheticControls still means the namespace.
  std::shared_ptr<controls::SyntheticControls> controls = controls::SyntheticControls::Make();
};

TEST_F(SyntheticUvcTest, ControlsReadAndWriteOnTheSyntheticCamera) {
  auto uvc = Create(controls);
  int32_t value = 0;
  // Must be read before the exposure write below, because that write switches the control to
  // manual and the mode from then on reads 1.
  ASSERT_EQ(uvc->Get(kAutoExposureMode, value), std::nullopt);
  EXPECT_EQ(value, 8);  // exposure starts automatic
  ASSERT_EQ(uvc->Set(kExposureTimeAbsolute, -7), std::nullopt);
  ASSERT_EQ(uvc->Get(kAutoExposureMode, value), std::nullopt);
  EXPECT_EQ(value, 1);
  ASSERT_EQ(uvc->Get(kExposureTimeAbsolute, value), std::nullopt);
  EXPECT_EQ(value, -7);
  ASSERT_EQ(uvc->GetMax(kWhiteBalanceTemperature, value), std::nullopt);
  EXPECT_EQ(value, 6500);
  ASSERT_EQ(uvc->GetMax(kRollAbsolute, value), std::nullopt);  // mirrored and upside down
  EXPECT_EQ(value, 3);
  EXPECT_EQ(uvc->Get(kFocusAbsolute, value), "unknown uvc");  // this camera has no focus
  // The injected failure is used up by one call: the first write of 10 fails and the identical
  // second one succeeds.
  controls->FailNext(Unit::kProcAmp, controls::kGain, pc::E_FAIL);
  EXPECT_EQ(uvc->Set(kGain, 10), "unknown error");
  EXPECT_EQ(uvc->Set(kGain, 10), std::nullopt);
  controls->FailNext(Unit::kProcAmp, controls::kGain, pc::E_INVALIDARG);
  EXPECT_EQ(uvc->Set(kGain, 20), "unknown error") << "a refused value is no success";
  // The refused 20 never reached the stored state, which still holds the 10 from the last accepted
  // write.
  EXPECT_EQ(controls->entry(Unit::kProcAmp, controls::kGain).value, 10);
  int32_t pair[2] = {30, -15}, back[2] = {};
  ASSERT_EQ(uvc->Set(kPanTiltAbsolute, pair, 8), std::nullopt);
  ASSERT_EQ(uvc->Get(kPanTiltAbsolute, back, 8), std::nullopt);
  EXPECT_EQ(back[0], 30);
  EXPECT_EQ(back[1], -15);
}

// Enters automatic mode explicitly, notes the value, switches to manual and compares. The mode
// numbers differ by control: 8 and 1 for exposure, 1 and 0 for white balance.
TEST_F(SyntheticUvcTest, LeavingAutomaticModeKeepsTheCurrentValue) {
  auto uvc = Create(controls);
  struct Case {
    uvc_control_info_t mode, value_control;
    int32_t automatic, manual;
  };
  for (const Case& c : {Case{kAutoExposureMode, kExposureTimeAbsolute, 8, 1},
                        Case{kWhiteBalanceTemperatureAuto, kWhiteBalanceTemperature, 1, 0}}) {
    ASSERT_EQ(uvc->Set(c.mode, c.automatic), std::nullopt);
    int32_t before = 0, after = 0, mode = -1;
    ASSERT_EQ(uvc->Get(c.value_control, before), std::nullopt);
    ASSERT_EQ(uvc->Set(c.mode, c.manual), std::nullopt);
    ASSERT_EQ(uvc->Get(c.mode, mode), std::nullopt);
    EXPECT_EQ(mode, c.manual);
    ASSERT_EQ(uvc->Get(c.value_control, after), std::nullopt);
    EXPECT_EQ(after, before) << c.mode.selector;
  }
}

// A write that never returns is given up with an error text while its worker stays blocked. The
// next write must neither wait for that worker nor inherit its error.
TEST_F(SyntheticUvcTest, AHungWriteAnswersWithinItsLimitAndTheNextWriteWorks) {
  auto uvc = Create(controls, WriteLimits{std::chrono::milliseconds(1000), std::chrono::milliseconds(30)});
  controls->HangNextSets(1);
  auto error = uvc->Set(kBrightness, 10);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(*error, "Function call timed out");
  // Shows that the first write is still stuck inside the device when the second one is made, so
  // the success below does not depend on the hang having ended.
  EXPECT_EQ(controls->blocked_calls(), 1);
  EXPECT_EQ(uvc->Set(kBrightness, 20), std::nullopt);
  EXPECT_EQ(controls->entry(Unit::kProcAmp, controls::kBrightness).value, 20);
  // Released late, the abandoned write lands in the device but not in any answer.
  controls->ReleaseHangs();
}

// Uses the limits Create applies by default. A hung write has to be answered in under 2.5 seconds
// of real time, and a write that is merely 20 ms slow must still count as done.
TEST_F(SyntheticUvcTest, DefaultLimitsBoundAHungWriteOnTheRealClock) {
  auto uvc = Create(controls);
  controls->HangNextSets(1);
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(uvc->Set(kContrast, 40).has_value());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
  controls->SetSetDelay(std::chrono::milliseconds(20));  // late, but within the limit
  EXPECT_EQ(uvc->Set(kContrast, 41), std::nullopt);
}

// A V4L2 camera as canned answers to the control ioctls.
struct CannedV4l2 {
  struct Control {
    int32_t value, min, max, step, def;
  };
  std::map<uint32_t, Control> controls{
      {V4L2_CID_BRIGHTNESS, {0, -64, 64, 1, 0}},
      {V4L2_CID_EXPOSURE_AUTO, {3, 0, 3, 1, 3}},
      {V4L2_CID_EXPOSURE_ABSOLUTE, {156, 1, 5000, 1, 156}},
      {V4L2_CID_PAN_ABSOLUTE, {36000, -612000, 612000, 3600, 0}},
      {V4L2_CID_TILT_ABSOLUTE, {0, -612000, 612000, 3600, 0}},
      {V4L2_CID_AUTO_WHITE_BALANCE, {1, 0, 1, 1, 1}},
      {V4L2_CID_WHITE_BALANCE_TEMPERATURE, {4600, 2800, 6500, 1, 4600}},
  };
  std::map<uint32_t, int> set_errors;  // errno answered to S_CTRL of that control
  // Logs each write to a known control before it is judged, so refused attempts are listed too.
  std::vector<std::pair<uint32_t, int32_t>> sets;

  // The function captures this, so the camera must outlive the layer built on it. The tests
  // declare the camera first, which makes it the last to be destroyed. Failures are returned as
  // the errno value itself, not as -1 with errno set.
  controls::Ioctl ioctl() {
    return [this](unsigned long request, void* arg) -> int {
      if (request == VIDIOC_QUERYCTRL) {
        auto* q = static_cast<v4l2_queryctrl*>(arg);
        auto it = controls.find(q->id);
        // An absent control answers EINVAL, as V4L2 does for an unknown id. Erasing a map entry is
        // therefore enough to model a camera that lacks it.
        if (it == controls.end()) return EINVAL;
        q->minimum = it->second.min, q->maximum = it->second.max, q->step = it->second.step;
        q->default_value = it->second.def;
        return 0;
      }
      auto* c = static_cast<v4l2_control*>(arg);
      auto it = controls.find(c->id);
      if (it == controls.end()) return EINVAL;
      if (request == VIDIOC_G_CTRL) {
        c->value = it->second.value;
        return 0;
      }
      if (request == VIDIOC_S_CTRL) {
        sets.emplace_back(c->id, c->value);
        // A scripted error wins over the range check and leaves the stored value unchanged.
        if (set_errors.count(c->id)) return set_errors[c->id];
        // As a driver that does not clamp (menu controls, some cameras): a value
        // outside the range is refused.
        if (c->value < it->second.min || c->value > it->second.max) return ERANGE;
        it->second.value = c->value;
        return 0;
      }
      return ENOTTY;
    };
  }
};

// Compares the program's numbers with the raw V4L2 ones. Exposure is a power of two of seconds
// against units of 100 microseconds, and pan and tilt are degrees against arc seconds, 3600 to the
// degree.
TEST(V4l2UvcTest, ControlsAreConvertedToTheProgramsUnits) {
  CannedV4l2 camera;
  auto uvc = Create(controls::V4l2Controls::Make(camera.ioctl()));
  ASSERT_NE(uvc, nullptr);
  int32_t value = 0;
  ASSERT_EQ(uvc->Get(kExposureTimeAbsolute, value), std::nullopt);
  // 156 units are 15.6 ms, and two to the power of -6 is 15.625 ms.
  EXPECT_EQ(value, -6);  // 15.6 ms
  ASSERT_EQ(uvc->Get(kAutoExposureMode, value), std::nullopt);
  EXPECT_EQ(value, 8);  // aperture priority is automatic
  ASSERT_EQ(uvc->Set(kExposureTimeAbsolute, -5), std::nullopt);
  EXPECT_EQ(camera.controls[V4L2_CID_EXPOSURE_AUTO].value, V4L2_EXPOSURE_MANUAL);
  // Two to the power of -5 is 31.25 ms, or 312.5 units, which is stored as the whole number 312.
  EXPECT_EQ(camera.controls[V4L2_CID_EXPOSURE_ABSOLUTE].value, 312);  // 1/32 s in 100 us units
  ASSERT_EQ(uvc->Get(kAutoExposureMode, value), std::nullopt);
  EXPECT_EQ(value, 1);
  ASSERT_EQ(uvc->Set(kAutoExposureMode, 8), std::nullopt);
  EXPECT_EQ(camera.controls[V4L2_CID_EXPOSURE_AUTO].value, V4L2_EXPOSURE_APERTURE_PRIORITY);

  int32_t pair[2] = {};
  ASSERT_EQ(uvc->Get(kPanTiltAbsolute, pair, 8), std::nullopt);
  // 36000 / 3600 = 10 degrees. In the other direction -5 becomes -18000 and 7 becomes 25200, and
  // the limit of 612000 reads as 170.
  EXPECT_EQ(pair[0], 10);
  int32_t target[2] = {-5, 7};
  ASSERT_EQ(uvc->Set(kPanTiltAbsolute, target, 8), std::nullopt);
  EXPECT_EQ(camera.controls[V4L2_CID_PAN_ABSOLUTE].value, -18000);
  EXPECT_EQ(camera.controls[V4L2_CID_TILT_ABSOLUTE].value, 25200);
  ASSERT_EQ(uvc->GetMax(kPanTiltAbsolute, pair, 8), std::nullopt);
  EXPECT_EQ(pair[0], 170);

  ASSERT_EQ(uvc->Get(kWhiteBalanceTemperatureAuto, value), std::nullopt);
  EXPECT_EQ(value, 1);
  ASSERT_EQ(uvc->Set(kWhiteBalanceTemperatureAuto, 0), std::nullopt);
  EXPECT_EQ(camera.controls[V4L2_CID_AUTO_WHITE_BALANCE].value, 0);
  // Turning automatic white balance off leaves the temperature the camera was using in place.
  EXPECT_EQ(camera.controls[V4L2_CID_WHITE_BALANCE_TEMPERATURE].value, 4600);
  bool has_auto = false;
  ASSERT_EQ(uvc->HasAuto(kBrightness, has_auto), std::nullopt);
  EXPECT_TRUE(has_auto);
}

TEST(V4l2UvcTest, DriverErrorsBecomeTheTextsOfTheUvcLayer) {
  CannedV4l2 camera;
  auto uvc = Create(controls::V4l2Controls::Make(camera.ioctl()));
  int32_t value = 0;
  camera.set_errors[V4L2_CID_BRIGHTNESS] = EIO;
  EXPECT_EQ(uvc->Set(kBrightness, 5), "unknown error");
  // Gamma is a control the layer knows but this camera lacks, so the device call fails with
  // "unknown error". The text "unknown uvc" is for controls the layer has no property for.
  EXPECT_EQ(uvc->Get(kGamma, value), "unknown error");  // not offered by this camera
  EXPECT_EQ(uvc->GetMin(kRollAbsolute, value), "unknown error");
  // Aperture priority is number 3, above the new maximum of 1, so the fake would refuse it with
  // ERANGE. Plain automatic is number 0 and fits.
  camera.controls[V4L2_CID_EXPOSURE_AUTO] = {1, 0, 1, 1, 0};  // no aperture priority: plain auto is tried
  EXPECT_EQ(uvc->Set(kAutoExposureMode, 8), std::nullopt);
  ASSERT_GE(camera.sets.size(), 2u);
  EXPECT_EQ(camera.sets.back().second, V4L2_EXPOSURE_AUTO);
  EXPECT_EQ(camera.controls[V4L2_CID_EXPOSURE_AUTO].value, V4L2_EXPOSURE_AUTO);
}

// The driver refusing a value (EINVAL, ERANGE) leaves the control as it was;
// the write answers with the failure text, not as done.
TEST(V4l2UvcTest, ARefusedValueIsAFailedWrite) {
  struct Case {
    const char* what;
    uvc_control_info_t info;
    int32_t value;
    uint32_t cid;
    int error;  // 0: refused by its range
  };
  // The first two rows fail on the fake's own range check: 500 is above 64, and 8 s is 80000 units
  // against a maximum of 5000. The last two write 5, which is in range, so only the scripted errno
  // can refuse them.
  const Case cases[] = {
      {"brightness above its range", kBrightness, 500, V4L2_CID_BRIGHTNESS, 0},
      {"exposure of 8 s, beyond 0.5 s", kExposureTimeAbsolute, 3, V4L2_CID_EXPOSURE_ABSOLUTE, 0},
      {"brightness the driver calls invalid", kBrightness, 5, V4L2_CID_BRIGHTNESS, EINVAL},
      {"brightness the driver calls out of range", kBrightness, 5, V4L2_CID_BRIGHTNESS, ERANGE},
  };
  for (const Case& c : cases) {
    CannedV4l2 camera;
    if (c.error) camera.set_errors[c.cid] = c.error;
    const int32_t before = camera.controls[c.cid].value;
    auto uvc = Create(controls::V4l2Controls::Make(camera.ioctl()));
    EXPECT_EQ(uvc->Set(c.info, c.value), "unknown error") << c.what;
    EXPECT_EQ(camera.controls[c.cid].value, before) << c.what;
  }
}

// Starts from the canned automatic state, plants a raw value in the camera and switches to manual.
// Both the raw value and the converted one must come through unchanged.
TEST(V4l2UvcTest, LeavingAutomaticModeKeepsTheCameraValue) {
  struct Case {
    uvc_control_info_t mode, value_control;
    int32_t manual;
    uint32_t auto_cid, value_cid;
    int32_t camera_value;
    int32_t manual_cid_value;
  };
  // 200 (20 ms) is no whole power of two of seconds: written back through the
  // program's units it would become 156.
  const Case cases[] = {
      {kAutoExposureMode, kExposureTimeAbsolute, 1, V4L2_CID_EXPOSURE_AUTO, V4L2_CID_EXPOSURE_ABSOLUTE, 200,
       V4L2_EXPOSURE_MANUAL},
      {kWhiteBalanceTemperatureAuto, kWhiteBalanceTemperature, 0, V4L2_CID_AUTO_WHITE_BALANCE,
       V4L2_CID_WHITE_BALANCE_TEMPERATURE, 5100, 0},
  };
  for (const Case& c : cases) {
    CannedV4l2 camera;
    camera.controls[c.value_cid].value = c.camera_value;
    auto uvc = Create(controls::V4l2Controls::Make(camera.ioctl()));
    int32_t before = 0, after = 0, mode = -1;
    ASSERT_EQ(uvc->Get(c.value_control, before), std::nullopt);
    ASSERT_EQ(uvc->Set(c.mode, c.manual), std::nullopt) << c.mode.selector;
    EXPECT_EQ(camera.controls[c.auto_cid].value, c.manual_cid_value);
    // The raw comparison is the one that detects rounding: 200 and 156 units both read as -6 in
    // the program's units, so the before and after check below could not tell them apart.
    EXPECT_EQ(camera.controls[c.value_cid].value, c.camera_value) << c.mode.selector;
    ASSERT_EQ(uvc->Get(c.mode, mode), std::nullopt);
    EXPECT_EQ(mode, c.manual);
    ASSERT_EQ(uvc->Get(c.value_control, after), std::nullopt);
    EXPECT_EQ(after, before);
  }
}

// A camera without the automatic control is manual only: its value is written
// and switching it to manual is already true.
TEST(V4l2UvcTest, ACameraWithoutTheAutomaticControlIsManual) {
  CannedV4l2 camera;
  camera.controls.erase(V4L2_CID_AUTO_WHITE_BALANCE);
  auto uvc = Create(controls::V4l2Controls::Make(camera.ioctl()));
  EXPECT_EQ(uvc->Set(kWhiteBalanceTemperature, 5000), std::nullopt);
  EXPECT_EQ(camera.controls[V4L2_CID_WHITE_BALANCE_TEMPERATURE].value, 5000);
  EXPECT_EQ(uvc->Set(kWhiteBalanceTemperatureAuto, 0), std::nullopt);
  // Asking for automatic mode has to fail here instead of being silently ignored, and the mode
  // read afterwards still says manual.
  EXPECT_EQ(uvc->Set(kWhiteBalanceTemperatureAuto, 1), "unknown error");
  int32_t mode = -1;
  ASSERT_EQ(uvc->Get(kWhiteBalanceTemperatureAuto, mode), std::nullopt);
  EXPECT_EQ(mode, 0);
}

// The helper hands back what the function returned, whether no error or a text. An exception does
// not escape to the caller; it is answered with a fixed text, and its own message "boom" is
// dropped.
TEST(CallTimeoutFunctionTest, ReturnsTheFunctionsOwnAnswer) {
  EXPECT_EQ(internal::callTimeoutFunction([] { return Error(); }, 0), std::nullopt);
  EXPECT_EQ(internal::callTimeoutFunction([] { return Error("device says no"); }, 0), "device says no");
  EXPECT_EQ(internal::callTimeoutFunction([]() -> Error { throw std::runtime_error("boom"); }, 0),
            "Function call does not modify the default value");
}

}  // namespace
}  // namespace uvc
