/*
 * Drives the handler against a fake UVC access and checks what it publishes on attach, what its
 * RPC calls answer and which writes reach the camera. The fake holds a table of controls and a
 * separate pan and tilt pair, records calls as text and can be told to fail on a given control.
 * Tests fill the table, attach the fake through the fixture and compare answers, recorded calls
 * and the remembered pan and tilt. Those two are globals, so the fixture resets them before each
 * test.
 */
#include "backend/uvc_handler.h"

#include <cstring>
#include <map>
#include <tuple>

#include "backend/device_test_support.h"

namespace backend {
namespace {

using namespace backend::testing;

using Key = std::tuple<uint32_t, uint32_t>;
Key KeyOf(const uvc_control_info_t& i) { return {i.unit, i.selector}; }

// A camera's UVC access with a control table the test fills; every call is
// recorded as "op unit/selector[=value]".
class FakeUvc : public uvc::InterfaceHigh {
 public:
  // What the fake answers for one control. supported is what HasAuto reports; the numbers can
  // still be read when it is false.
  struct Control {
    int32_t min = 0, max = 100, step = 1, def = 50, value = 50;
    bool supported = true;
  };
  // A control other than pan and tilt that is missing here answers "unknown uvc" to reads and to
  // the support query.
  std::map<Key, Control> controls;
  std::map<Key, std::string> errors;  // answered by every call on that control
  // Pan at index 0 and tilt at index 1, kept apart from controls because the pair goes through the
  // buffer overloads.
  int32_t pair_min[2] = {-36000, -18000}, pair_max[2] = {36000, 18000}, pair_step[2] = {3600, 3600},
          pair_def[2] = {0, 0}, pair_value[2] = {0, 0};
  bool has_pan_tilt = true;
  std::vector<std::string> calls;

  uvc::Error Set(const uvc_control_info_t& i, int32_t v) override {
    // Recorded before the error check, so a refused write still shows in calls;
    // AccessErrorsAreTheAnswer relies on that.
    Note("set", i, v);
    if (auto e = ErrorOf(i)) return e;
    // Indexing adds the control if the table lacks it, so a write to an absent control succeeds
    // where a read would fail.
    controls[KeyOf(i)].value = v;
    return std::nullopt;
  }
  uvc::Error Set(const uvc_control_info_t& i, const void* d, size_t n) override {
    int32_t pair[2];
    std::memcpy(pair, d, std::min(n, sizeof pair));
    // Both axes go into one entry, such as "set 1/13=0,3600", so a test can see the value sent for
    // the axis it did not set.
    calls.push_back("set " + Name(i) + "=" + std::to_string(pair[0]) + "," + std::to_string(pair[1]));
    if (auto e = ErrorOf(i)) return e;
    std::memcpy(pair_value, pair, sizeof pair);
    return std::nullopt;
  }
  // The member pointer picks the field, so the scalar getters share one lookup and one error path.
  uvc::Error Get(const uvc_control_info_t& i, int32_t& v) override { return Read(i, &Control::value, v, "get"); }
  uvc::Error Get(const uvc_control_info_t& i, void* d, size_t n) override { return Pair(i, pair_value, d, n, "get"); }
  uvc::Error GetMin(const uvc_control_info_t& i, int32_t& v) override { return Read(i, &Control::min, v, "min"); }
  uvc::Error GetMin(const uvc_control_info_t& i, void* d, size_t n) override { return Pair(i, pair_min, d, n, "min"); }
  uvc::Error GetMax(const uvc_control_info_t& i, int32_t& v) override { return Read(i, &Control::max, v, "max"); }
  uvc::Error GetMax(const uvc_control_info_t& i, void* d, size_t n) override { return Pair(i, pair_max, d, n, "max"); }
  uvc::Error GetStep(const uvc_control_info_t& i, int32_t& v) override { return Read(i, &Control::step, v, "step"); }
  uvc::Error GetStep(const uvc_control_info_t& i, void* d, size_t n) override {
    return Pair(i, pair_step, d, n, "step");
  }
  uvc::Error GetDefault(const uvc_control_info_t& i, int32_t& v) override { return Read(i, &Control::def, v, "def"); }
  uvc::Error GetDefault(const uvc_control_info_t& i, void* d, size_t n) override {
    return Pair(i, pair_def, d, n, "def");
  }
  // Recorded as "supported" because the handler uses this call as its support query, for value
  // controls and switches alike.
  uvc::Error HasAuto(const uvc_control_info_t& i, bool& flag) override {
    calls.push_back("supported " + Name(i));
    if (auto e = ErrorOf(i)) return e;
    // Pan and tilt are not in controls; has_pan_tilt decides here, and false gives both a cleared
    // flag and an error.
    if (KeyOf(i) == KeyOf(uvc::kPanTiltAbsolute)) {
      flag = has_pan_tilt;
      return has_pan_tilt ? uvc::Error() : uvc::Error("unknown uvc");
    }
    auto it = controls.find(KeyOf(i));
    if (it == controls.end()) return "unknown uvc";
    flag = it->second.supported;
    return std::nullopt;
  }

 private:
  static std::string Name(const uvc_control_info_t& i) {
    return std::to_string(i.unit) + "/" + std::to_string(i.selector);
  }
  void Note(const char* op, const uvc_control_info_t& i, int32_t v) {
    calls.push_back(std::string(op) + " " + Name(i) + "=" + std::to_string(v));
  }
  uvc::Error ErrorOf(const uvc_control_info_t& i) {
    auto it = errors.find(KeyOf(i));
    return it == errors.end() ? uvc::Error() : uvc::Error(it->second);
  }
  // On failure v is left untouched, so the caller's own initial value stays in place.
  uvc::Error Read(const uvc_control_info_t& i, int32_t Control::*member, int32_t& v, const char* op) {
    calls.push_back(std::string(op) + " " + Name(i));
    if (auto e = ErrorOf(i)) return e;
    auto it = controls.find(KeyOf(i));
    if (it == controls.end()) return "unknown uvc";
    v = it->second.*member;
    return std::nullopt;
  }
  uvc::Error Pair(const uvc_control_info_t& i, const int32_t* from, void* d, size_t n, const char* op) {
    calls.push_back(std::string(op) + " " + Name(i));
    if (auto e = ErrorOf(i)) return e;
    if (!has_pan_tilt) return "unknown uvc";
    std::memcpy(d, from, std::min<size_t>(n, 2 * sizeof(int32_t)));
    return std::nullopt;
  }
};

// The value controls of the handler's table, each with its own range.
std::shared_ptr<FakeUvc> FullCamera() {
  auto cam = std::make_shared<FakeUvc>();
  const uvc_control_info_t all[] = {uvc::kExposureTimeAbsolute, uvc::kAutoExposureMode,
                                    uvc::kZoomAbsolute,         uvc::kRollAbsolute,
                                    uvc::kBacklightCompensation, uvc::kBrightness,
                                    uvc::kContrast,             uvc::kGain,
                                    uvc::kPowerLineFrequency,   uvc::kHue,
                                    uvc::kSaturation,           uvc::kSharpness,
                                    uvc::kGamma,                uvc::kWhiteBalanceTemperature,
                                    uvc::kWhiteBalanceTemperatureAuto};
  int32_t n = 0;
  for (const auto& i : all) {
    // Each control gets numbers of its own, so a mix-up of controls or fields shows. Zoom is
    // third: min -3, max 103, step 3, def 6 and value 9, the 9 that GetAndSetAnswers expects.
    ++n;
    cam->controls[KeyOf(i)] = FakeUvc::Control{-n, 100 + n, n, n * 2, n * 3, true};
  }
  // Puts both switches in automatic mode. The loop left 6 and 45 in them, which the handler would
  // read as manual.
  cam->controls[KeyOf(uvc::kAutoExposureMode)].value = 8;
  cam->controls[KeyOf(uvc::kWhiteBalanceTemperatureAuto)].value = 1;
  return cam;
}

struct UvcHandlerTest : ::testing::Test {
  void SetUp() override {
    last_pan = 0;
    last_tilt = 0;
    // Discards what is already waiting, so that Attach counts only the messages of its own call.
    TakePublished(endpoint);
  }
  std::pair<Json, Json> Attach(std::shared_ptr<uvc::InterfaceHigh> access) {
    handler.attach(std::move(access));
    auto published = TakePublished(endpoint);
    EXPECT_EQ(published.size(), 2u);
    // EXPECT_EQ does not end the function, so this return keeps the indexing below within bounds.
    if (published.size() != 2) return {};
    EXPECT_EQ(std::get<1>(published[0]), "uvc_info");
    EXPECT_EQ(std::get<1>(published[1]), "features");
    return {std::get<2>(published[0]), std::get<2>(published[1])};
  }
  // Declared before handler because members are built in declaration order and handler takes the
  // endpoint.
  std::shared_ptr<Event::Endpoint> endpoint = running_endpoint();
  UVCHandler handler{endpoint};
};

// A missing automatic switch only clears has_auto, while an unreadable or unsupported value
// control drops its key from both messages.
TEST_F(UvcHandlerTest, ProbeRecordsTheReadableControlsInTableOrder) {
  auto cam = FullCamera();
  cam->controls[KeyOf(uvc::kWhiteBalanceTemperatureAuto)].supported = false;  // no automatic white balance
  cam->errors[KeyOf(uvc::kPowerLineFrequency)] = "unknown uvc";                // unreadable
  cam->controls[KeyOf(uvc::kGamma)].supported = false;                         // not supported
  cam->pair_def[0] = 720;
  cam->pair_def[1] = -360;
  auto [info, features] = Attach(cam);

  EXPECT_EQ(features, Json::array({"exposure", "zoom", "roll", "backlight", "brightness", "contrast", "gain", "hue",
                                   "saturation", "sharpness", "whitebalance", "pan", "tilt"}));
  // Exposure time is control 1 in FullCamera's fill, giving -1, 101, 2 and 1; white balance
  // temperature is control 14, giving -14, 114, 28 and 14.
  EXPECT_EQ(info["exposure"], (Json{{"min", -1}, {"max", 101}, {"def", 2}, {"step", 1}, {"has_auto", true}}));
  EXPECT_EQ(info["whitebalance"], (Json{{"min", -14}, {"max", 114}, {"def", 28}, {"step", 14}, {"has_auto", false}}));
  EXPECT_EQ(info["zoom"]["has_auto"], false);
  EXPECT_EQ(info["pan"], (Json{{"min", -36000}, {"max", 36000}, {"def", 720}, {"step", 3600}, {"has_auto", false}}));
  EXPECT_EQ(info["tilt"], (Json{{"min", -18000}, {"max", 18000}, {"def", -360}, {"step", 3600}, {"has_auto", false}}));
  EXPECT_FALSE(info.contains("powerline"));
  EXPECT_FALSE(info.contains("gamma"));
  EXPECT_EQ(info.size(), features.size());
  EXPECT_EQ(last_pan, 720);
  EXPECT_EQ(last_tilt, -360);

  // Pan and tilt come last, read as pairs.
  std::vector<std::string> tail(cam->calls.end() - 5, cam->calls.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"supported 1/13", "min 1/13", "max 1/13", "step 1/13", "def 1/13"}));
}

TEST_F(UvcHandlerTest, WithoutPanTiltTheRememberedPairStays) {
  // Values that differ from the fake's pair default of 0, so an unwanted reset would show.
  last_pan = 5;
  last_tilt = 6;
  auto cam = FullCamera();
  cam->has_pan_tilt = false;
  auto [info, features] = Attach(cam);
  EXPECT_FALSE(info.contains("pan"));
  EXPECT_FALSE(info.contains("tilt"));
  EXPECT_EQ(features.back(), "whitebalance");
  EXPECT_EQ(last_pan, 5);
  EXPECT_EQ(last_tilt, 6);

  auto [none, no_features] = Attach(nullptr);
  EXPECT_EQ(none, Json::object());
  EXPECT_EQ(no_features, Json::array());
  EXPECT_EQ(last_pan, 5);
}

// The rows run in order on one handler and one camera, so later rows depend on earlier writes:
// exposure reads as "auto", is set to 100 and then reads as 100.
TEST_F(UvcHandlerTest, GetAndSetAnswers) {
  auto cam = FullCamera();
  EXPECT_EQ(Call(handler, "uvc.get", "exposure"), Rejected("uvc currently not available"));
  EXPECT_EQ(Call(handler, "uvc.set", Json::array({"gain", 1})), Rejected("uvc currently not available"));
  Attach(cam);

  struct Case {
    const char* method;
    Json params;
    std::pair<std::string, Json> answer;
    std::vector<std::string> writes;  // the set calls made
  };
  const Case cases[] = {
      {"uvc.get", "exposure", Resolved("auto"), {}},
      {"uvc.set", Json::array({"exposure", 100}), Resolved(true), {"set 1/2=1", "set 1/4=100"}},
      {"uvc.get", "exposure", Resolved(100), {}},
      {"uvc.get", "whitebalance", Resolved("auto"), {}},
      {"uvc.set", Json::array({"whitebalance", 4600}), Resolved(true), {"set 2/11=0", "set 2/10=4600"}},
      {"uvc.get", "whitebalance", Resolved(4600), {}},
      {"uvc.set", Json::array({"whitebalance", "autoface"}), Resolved(true), {"set 2/11=1"}},
      {"uvc.set", Json::array({"exposure", "auto"}), Resolved(true), {"set 1/2=8"}},
      {"uvc.set", Json::array({"zoom", "auto"}), Rejected("auto not supported"), {}},
      {"uvc.set", Json::array({"gain", "max"}), Rejected("invalid value \"max\""), {}},
      {"uvc.set", Json::array({"gain", true}), Rejected("invalid value true"), {}},
      {"uvc.set", Json::array({"gain", nullptr}), Rejected("invalid value null"), {}},
      {"uvc.set", Json::array({"gain", 12.7}), Resolved(true), {"set 2/4=12"}},
      {"uvc.set", Json::array({"gain", -3.9}), Resolved(true), {"set 2/4=-3"}},
      {"uvc.get", "gain", Resolved(-3), {}},
      {"uvc.get", "zoom", Resolved(9), {}},
      {"uvc.get", 3, Rejected("invalid param"), {}},
      {"uvc.get", "Zoom", Rejected("unknown key Zoom"), {}},
      {"uvc.set", Json::array({"focus", 3}), Rejected("unknown key focus"), {}},
      {"uvc.set", Json::array({"gain"}), Rejected("invalid param"), {}},
      {"uvc.set", Json::array({3, 4}), Rejected("invalid param"), {}},
      {"uvc.set", Json{{"gain", 3}}, Rejected("invalid param"), {}},
      {"uvc.set", "gain", Rejected("invalid param"), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.params.dump());
    // Drops the calls of the attach or of the row before, so writes holds this row's alone.
    cam->calls.clear();
    EXPECT_EQ(Call(handler, c.method, c.params), c.answer);
    std::vector<std::string> writes;
    // Reads are filtered out by the prefix. The order of the writes is kept and compared, so the
    // manual switch must precede the value.
    for (const auto& call : cam->calls)
      if (call.rfind("set ", 0) == 0) writes.push_back(call);
    EXPECT_EQ(writes, c.writes);
  }
}

TEST_F(UvcHandlerTest, AccessErrorsAreTheAnswer) {
  auto cam = FullCamera();
  Attach(cam);
  // Only the mode switch fails; the exposure time control itself would still answer.
  cam->errors[KeyOf(uvc::kAutoExposureMode)] = "Function call timed out";
  cam->calls.clear();
  EXPECT_EQ(Call(handler, "uvc.set", Json::array({"exposure", 10})), Rejected("Function call timed out"));
  EXPECT_EQ(cam->calls, (std::vector<std::string>{"set 1/2=1"}));  // the time is not written
  // The read asks the switch first, so its failure ends the call before the time is asked for.
  EXPECT_EQ(Call(handler, "uvc.get", "exposure"), Rejected("Function call timed out"));
  // Gain has no switch, so here the error comes from the value control itself, on both write and
  // read.
  cam->errors[KeyOf(uvc::kGain)] = "Function call does not even start";
  EXPECT_EQ(Call(handler, "uvc.set", Json::array({"gain", 1})), Rejected("Function call does not even start"));
  EXPECT_EQ(Call(handler, "uvc.get", "gain"), Rejected("Function call does not even start"));
}

TEST_F(UvcHandlerTest, PanAndTiltAreWrittenAsOnePairWithTheRememberedOtherAxis) {
  auto cam = FullCamera();
  Attach(cam);  // defaults 0, 0
  cam->calls.clear();
  // Tilt goes first, with pan at its default 0; then pan goes with the 3600 just remembered for
  // tilt.
  EXPECT_EQ(Call(handler, "uvc.set", Json::array({"tilt", 3600})), Resolved(true));
  EXPECT_EQ(Call(handler, "uvc.set", Json::array({"pan", -3600})), Resolved(true));
  EXPECT_EQ(cam->calls, (std::vector<std::string>{"set 1/13=0,3600", "set 1/13=-3600,3600"}));
  EXPECT_EQ(Call(handler, "uvc.get", "pan"), Resolved(-3600));
  EXPECT_EQ(Call(handler, "uvc.get", "tilt"), Resolved(3600));

  // A failed write still moves the remembered value.
  cam->errors[KeyOf(uvc::kPanTiltAbsolute)] = "Function call timed out";
  EXPECT_EQ(Call(handler, "uvc.set", Json::array({"pan", 7200})), Rejected("Function call timed out"));
  EXPECT_EQ(last_pan, 7200);
  // The camera still holds -3600 for pan, but the next tilt write carries the remembered 7200.
  cam->errors.clear();
  cam->calls.clear();
  EXPECT_EQ(Call(handler, "uvc.set", Json::array({"tilt", 0})), Resolved(true));
  EXPECT_EQ(cam->calls, (std::vector<std::string>{"set 1/13=7200,0"}));
}

}  // namespace
}  // namespace backend
