// The companion service's own work: the camera start-up, the chip's in-use
// status, losses of the camera, the firmware offer, the virtual camera's
// watch and the host and version reports. Time is the companion's test clock;
// the program's side is played by polling and answering as the backend would.
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include "platform/testing/test_home.h"
#include "platform/vandrel/firmware_offer.h"
#include "platform/vandrel/poll_test_support.h"
#include "platform/vandrel/vandrel_testapi.h"

namespace {

namespace vt = platform::vandrel::testing;
using Json = nlohmann::json;
using vt::Polled;

// Falls at 08:00 UTC: 1,800,000,000 s is 20,833 whole days and 28,800 s. The few seconds that most
// cases advance stay well clear of a UTC midnight.
constexpr int64_t kStart = 1'800'000'000'000;  // a fixed wall-clock time, ms

using vt::poll_event_lines;
using vt::poll_requests;
using vt::request_texts;

// The result travels as JSON text under the id of the polled request, with "null" in the error's
// place; reject() fills the two the other way round.
void answer(const Polled& request, const Json& result) {
  vandrel_send_rpc(request.id, "", "null", result.dump().c_str(), "null");
}
// Dumping the error through Json puts quotes around it, which is why the warnings expected below
// read like failed: "not available", quotes included.
void reject(const Polled& request, const std::string& error) {
  vandrel_send_rpc(request.id, "", "null", "null", Json(error).dump().c_str());
}

// Each comparison adds 0 or 1. A count, rather than a yes or no, lets the cases show that a
// failure which repeats is logged a single time.
int warnings_with(const std::string& part) {
  int n = 0;
  for (const auto& line : vt::logged()) n += line.tag == "vandrel" && line.message.find(part) != std::string::npos;
  return n;
}

// Differs from the id in ARealCameraIsNeverOfferedTheMadeUpImage just in the part between the last
// two # signs. Vendor, product, interface and camera name are the same there, so the firmware
// cases hang on that part alone.
constexpr const char* kSyntheticId = "usb#vid_0c45&pid_636d&mi_00#synthetic-0#{65e8773d}";
// The wanted camera is the second entry on purpose to these cases: a start-up that took the first
// one would send "v4l2:/dev/video0" with raw.set and fail the comparison.
const Json kCameras = {{"0", {{"id", "v4l2:/dev/video0"}, {"name", "Other Camera"}, {"resolutions_list", Json::array()}}},
                       {"1", {{"id", kSyntheticId}, {"name", "Tessik Camera - Raw"}, {"resolutions_list", Json::array()}}}};

// The camera service alone: the virtual camera's watch, the host report and
// the profile the store applies once a started camera is connected are taken
// out of what each step sees.
class CameraServiceTest : public ::testing::Test {
 protected:
  // A folder of its own: the firmware cases write their images there, and the
  // cases of this program run side by side.
  platform::testing::TempHome home_;

  void SetUp() override {
    // Has to come first: reset() switches the companion off and drops the test time, so it would
    // undo the two calls after it.
    vt::reset();
    vt::set_companion_service(true);
    vt::set_companion_time(now_);
  }
  void TearDown() override {
    // Leaves the companion off for the next test in this process. The environment variable is not
    // part of that state and would outlive the test, so it is removed separately.
    vt::reset();
    unsetenv("TESSIK_FIRMWARE_IMAGE");
  }

  void advance(int64_t ms) {
    // Moves the clock and nothing else; whatever has come due shows in the next poll. now_ and the
    // companion's time must move together, since expected stamps are worked out from now_.
    now_ += ms;
    vt::set_companion_time(now_);
  }

  std::vector<Polled> camera_requests() {
    std::vector<Polled> out;
    for (const auto& p : poll_requests())
      if (p.method == "vcam.lastfetch") {
        // Kept but not answered. The watch makes no second call while one waits, so these requests
        // do not pile up between two resets. A uvc.set is dropped, also without an answer.
        lastfetch_.push_back(p);
      } else if (p.method != "uvc.set") {
        out.push_back(p);
      }
    return out;
  }
  // The size checks are left out unless asked for.
  std::vector<std::string> camera_events(bool with_size_checks = false) {
    // rfind with position 0 can match only at the start, so each test is a prefix test. Polling
    // takes the events off the queue, including those filtered out here. Cases therefore call this
    // and ignore the result when they want the next comparison to see later events alone.
    std::vector<std::string> out;
    for (const auto& e : poll_event_lines())
      if (e.rfind("system.system_info", 0) != 0 && e.rfind("image_pipe.vcam_", 0) != 0 &&
          e.rfind("image_pipe.set_blur", 0) != 0 && e.rfind("uvc.uvc_set", 0) != 0 &&
          (with_size_checks || e.rfind("raw.resolution_stat", 0) != 0))
        out.push_back(e);
    return out;
  }

  // One request expected now; answered with `result`.
  void expect_and_answer(const std::string& method_and_params, const Json& result) {
    // A failed ASSERT leaves this helper, not the test that called it, so one missing request
    // usually shows as a row of failures; the first is the one to read. It also keeps polled[0]
    // from being read when nothing was polled.
    const auto polled = camera_requests();
    ASSERT_EQ(request_texts(polled), std::vector<std::string>{method_and_params});
    answer(polled[0], result);
  }

  // Runs the start-up to a streaming camera.
  void start_camera(const Json& cameras = kCameras) {
    // The five requests come one after another, each after the answer to the one before, so this
    // order is part of what is tested. The events they cause stay queued: callers that do not want
    // them empty the queue with camera_events().
    expect_and_answer("raw.scan null", cameras);
    // Its text is not compared, because the id in it depends on the list passed in.
    const auto set = camera_requests();
    ASSERT_EQ(set.size(), 1u);
    answer(set[0], true);
    expect_and_answer("uvc.connect null", true);
    expect_and_answer("raw.capture true", true);
    expect_and_answer("sonix.mic_gain_read null", {{"gain", 3.0}, {"gain_ena", true}, {"dc_comp_ena", false}});
  }

  // The fixture's own copy of the time, from which a case sets the clock again after a reset() in
  // its middle.
  int64_t now_ = kStart;
  std::vector<Polled> lastfetch_;
};

// Events are polled between the answers to tie each one to its cause: the permission follows
// raw.set, the availability follows raw.capture, and uvc.connect reports nothing.
TEST_F(CameraServiceTest, StartUpOpensTheNamedCameraAndReportsEachStage) {
  expect_and_answer("raw.scan null", kCameras);
  expect_and_answer("raw.set " + Json(kSyntheticId).dump(), true);
  EXPECT_EQ(camera_events(), std::vector<std::string>{"raw.raw_permission true"});
  expect_and_answer("uvc.connect null", true);
  EXPECT_EQ(camera_events(), std::vector<std::string>{});
  expect_and_answer("raw.capture true", true);
  EXPECT_EQ(camera_events(), std::vector<std::string>{"raw.raw_available true"});
  expect_and_answer("sonix.mic_gain_read null", {{"gain", 3.0}, {"gain_ena", true}, {"dc_comp_ena", false}});
  // The keys come out in alphabetical order, not in the order given in the answer, since
  // nlohmann::json keeps objects sorted. Expected texts with several keys have to be written that
  // way.
  EXPECT_EQ(camera_events(), std::vector<std::string>{R"(sonix.mic_gain {"dc_comp_ena":false,"gain":3.0,"gain_ena":true})"});
  // Controls that cannot be connected do not keep the camera from streaming.
  vt::reset();
  // reset() turned the companion off and dropped its time, so without these two lines the second
  // start-up would never ask for a scan.
  vt::set_companion_service(true);
  vt::set_companion_time(now_);
  expect_and_answer("raw.scan null", kCameras);
  expect_and_answer("raw.set " + Json(kSyntheticId).dump(), true);
  const auto connect = camera_requests();
  ASSERT_EQ(request_texts(connect), std::vector<std::string>{"uvc.connect null"});
  reject(connect[0], "invalid dshow session");
  EXPECT_EQ(request_texts(camera_requests()), std::vector<std::string>{"raw.capture true"});
  EXPECT_EQ(warnings_with(R"(uvc.connect failed: "invalid dshow session")"), 1);
}

TEST_F(CameraServiceTest, NothingOfItsOwnWhileTheCompanionIsOff) {
  // SetUp() has switched it on, so it must go off before the first poll. The unfiltered polls are
  // used here because the fixture's own would hide the virtual camera's request and the host
  // report.
  vt::set_companion_service(false);
  EXPECT_EQ(request_texts(poll_requests()), std::vector<std::string>{});
  EXPECT_EQ(poll_event_lines(), std::vector<std::string>{});
}

// One row for each way the start-up can fail. scan_result is read just for stage 0 with an empty
// error; the other rows leave it null. error is dereferenced in every stage 0 row, so it must be
// "" and not a null pointer.
struct FailedStep {
  const char* name;
  int stage;  // 0 scan, 1 set, 2 capture
  Json scan_result;
  const char* error;  // "" : answered, but with no camera of that name
  const char* logged;
};

class CameraStartUpFailure : public CameraServiceTest, public ::testing::WithParamInterface<FailedStep> {};

// A failed step tells the program the camera is not there and starts over
// 5 s later, from the scan.
TEST_P(CameraStartUpFailure, ReportsTheCameraAbsentAndTriesAgainLater) {
  const FailedStep& c = GetParam();
  auto polled = camera_requests();
  ASSERT_EQ(polled.size(), 1u);
  if (c.stage == 0 && *c.error == 0) {
    answer(polled[0], c.scan_result);
  } else if (c.stage == 0) {
    reject(polled[0], c.error);
  } else {
    answer(polled[0], kCameras);
    polled = camera_requests();
    ASSERT_EQ(polled.size(), 1u);
    if (c.stage == 1) {
      reject(polled[0], c.error);
    } else {
      answer(polled[0], true);
      // Answered well, so that the failure which follows belongs to raw.capture. at(0) throws when
      // no request came, where an index would read past the end.
      answer(camera_requests().at(0), true);  // uvc.connect
      reject(camera_requests().at(0), c.error);
    }
  }
  // With a failed capture the permission granted by raw.set comes earlier in the list, so just the
  // last event is compared.
  const auto seen = camera_events();
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), "raw.raw_available false");
  EXPECT_EQ(warnings_with(c.logged), 1) << c.logged;
  // The clock has stood still since the failure, so 4999 ms and then 1 ms more pin the wait to
  // exactly 5000 ms.
  advance(4999);
  EXPECT_EQ(request_texts(camera_requests()), std::vector<std::string>{});
  advance(1);
  const auto again = camera_requests();
  ASSERT_EQ(request_texts(again), std::vector<std::string>{"raw.scan null"});
  // Failing the same way again is not logged again.
  reject(again[0], "failed to get raw cameras");
  // In the ScanRejected row the second failure repeats the first, so the count stays at 1. In the
  // other rows a rejected scan is a new reason after, say, a rejected raw.set, and makes it 2.
  EXPECT_EQ(warnings_with("camera start-up:"), c.stage == 0 && *c.error != 0 ? 1 : 2);
}

// NameWithoutId has the right name with a number as its id, and ListNotAList answers with a plain
// string; both must end as no camera found. The last argument puts each row's name into its test's
// name, so names must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Steps, CameraStartUpFailure,
    ::testing::Values(
        FailedStep{"ScanRejected", 0, nullptr, "failed to get raw cameras", R"(raw.scan failed: "failed to get raw cameras")"},
        FailedStep{"NoCameraOfThatName", 0, {{"0", {{"id", "x"}, {"name", "Other Camera"}}}}, "",
                   R"(no camera named: "Tessik Camera - Raw")"},
        FailedStep{"NameWithoutId", 0, {{"0", {{"id", 7}, {"name", "Tessik Camera - Raw"}}}}, "", "no camera named"},
        FailedStep{"ListNotAList", 0, "cameras", "", "no camera named"},
        FailedStep{"SetRejected", 1, nullptr, "failed to get new session", R"(raw.set failed: "failed to get new session")"},
        FailedStep{"CaptureRejected", 2, nullptr, "failed to start the camera",
                   R"(raw.capture failed: "failed to start the camera")"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CameraServiceTest, ChipStatusIsAskedEveryTwoSecondsAndHandedOverOnChange) {
  start_camera();
  camera_events();
  // Uses EXPECT because ASSERT cannot be used in a lambda that returns a value. An empty Polled
  // stands in when nothing came, so the case fails without reading an empty vector.
  auto ask = [&] {
    const auto polled = camera_requests();
    EXPECT_EQ(request_texts(polled), std::vector<std::string>{"sonix.cam_mic_stat false"});
    return polled.empty() ? Polled{} : polled[0];
  };
  advance(1999);
  EXPECT_EQ(request_texts(camera_requests()), std::vector<std::string>{});
  advance(1);
  Polled first = ask();
  EXPECT_EQ(request_texts(camera_requests()), std::vector<std::string>{});  // one call at a time
  // The first status has nothing to be compared with, so both values are handed over, the false
  // one too. Later answers bring just the value that changed.
  answer(first, {{"cam_used", true}, {"mic_used", false}});
  EXPECT_EQ(camera_events(), (std::vector<std::string>{"sonix.cam_used true", "sonix.mic_used false"}));
  advance(1999);
  EXPECT_EQ(request_texts(camera_requests()), std::vector<std::string>{});
  advance(1);
  answer(ask(), {{"cam_used", true}, {"mic_used", false}});
  EXPECT_EQ(camera_events(), std::vector<std::string>{});
  advance(2000);
  answer(ask(), {{"cam_used", true}, {"mic_used", true}});
  EXPECT_EQ(camera_events(), std::vector<std::string>{"sonix.mic_used true"});
  // A chip that went away: logged once, however often it is asked.
  for (int i = 0; i < 3; ++i) {
    advance(2000);
    reject(ask(), "not available");
  }
  EXPECT_EQ(warnings_with(R"(sonix.cam_mic_stat failed: "not available")"), 1);
  EXPECT_EQ(camera_events(), std::vector<std::string>{});
}

TEST_F(CameraServiceTest, TheChosenSizeIsCheckedWhenTheStreamStartsAndWithEachStatus) {
  expect_and_answer("raw.scan null", kCameras);
  // This answers raw.set and the next line uvc.connect. No size is checked up to there, since the
  // stream has not started.
  answer(camera_requests().at(0), true);
  answer(camera_requests().at(0), true);
  EXPECT_EQ(camera_events(true), std::vector<std::string>{"raw.raw_permission true"});
  answer(camera_requests().at(0), true);  // raw.capture
  // No size has been chosen in this home folder, so the check falls back to 1280 by 720.
  EXPECT_EQ(camera_events(true), (std::vector<std::string>{"raw.raw_available true", "raw.resolution_stat [1280,720]"}));
  // Of these three just the first counts: the second has a height of 0, and the third comes from
  // the backend, not from the interface. Nothing is checked at once; the new size waits for the
  // next status call.
  vandrel_publish("qt_app", "ui", "resolution", "[1920,1080]");
  vandrel_publish("qt_app", "ui", "resolution", "[1920,0]");
  vandrel_publish("backend", "ui", "resolution", "[640,360]");
  EXPECT_EQ(camera_events(true), std::vector<std::string>{});
  advance(2000);
  // The status request is left unanswered: the check goes out with the asking and does not wait
  // for the chip.
  camera_requests();
  EXPECT_EQ(camera_events(true), std::vector<std::string>{"raw.resolution_stat [1920,1080]"});
}

// The size the user chose is the one a later run starts with; a kept file that
// holds no size is ignored.
TEST_F(CameraServiceTest, TheChosenSizeOutlivesTheProgram) {
  platform::testing::TempHome home;
  // Plays a new run of the program up to the streaming camera and keeps just the size checks.
  // Exactly one is expected, because the clock does not move and no further status call falls due.
  const auto first_check = [&] {
    vandrel_start();
    start_camera();
    std::vector<std::string> checks;
    for (const auto& e : camera_events(true))
      if (e.rfind("raw.resolution_stat", 0) == 0) checks.push_back(e);
    return checks;
  };
  // Chosen before any camera is open, and kept all the same. The unusable [640,0] after it must
  // not replace what was kept, or the first check below would not find 1920 by 1080.
  vandrel_publish("qt_app", "ui", "resolution", "[1920,1080]");
  vandrel_publish("qt_app", "ui", "resolution", "[640,0]");
  vt::reset();
  vt::set_companion_service(true);
  vt::set_companion_time(now_);
  EXPECT_EQ(first_check(), std::vector<std::string>{"raw.resolution_stat [1920,1080]"});
  // One number, an object, JSON that breaks off and a negative width. Each must lead to the
  // default size and none may stop the start-up.
  for (const char* kept : {"[1920]", "{\"w\":1920}", "[1920,", "[-1,1080]"}) {
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before the next run starts.
    std::ofstream(home.folder() + "/camera_size.json", std::ios::trunc) << kept;
    vt::reset();
    vt::set_companion_service(true);
    vt::set_companion_time(now_);
    EXPECT_EQ(first_check(), std::vector<std::string>{"raw.resolution_stat [1280,720]"}) << kept;
  }
}

TEST_F(CameraServiceTest, LossesOfAStreamingCameraAreCountedPerDay) {
  // Before the camera streams there is nothing to lose.
  vandrel_publish("backend", "image_pipe", "capture_stuck", "true");
  start_camera();
  camera_events();
  vandrel_publish("backend", "image_pipe", "capture_stuck", "true");
  EXPECT_EQ(camera_events(), (std::vector<std::string>{"raw.raw_available false", R"(raw.disconnect {"today_disconnect_number":1})"}));
  // One loss can be signalled in two ways, as a stuck capture and as a failed one. The second
  // signal is not counted while the camera is already away, so the next real loss below is number
  // 2 and not 3.
  vandrel_publish("backend", "raw", "raw_capture_failed", "null");  // still the same loss
  EXPECT_EQ(camera_events(), std::vector<std::string>{});
  // The end of a stuck capture brings the camera back without a new start-up; its id is announced
  // again along with it. Only after that can another loss be counted.
  vandrel_publish("backend", "image_pipe", "capture_stuck", "false");
  EXPECT_EQ(camera_events(),
            (std::vector<std::string>{"raw.raw_available true", "raw.raw_id " + Json(kSyntheticId).dump()}));
  vandrel_publish("backend", "raw", "raw_capture_failed", "null");
  EXPECT_EQ(camera_events(), (std::vector<std::string>{"raw.raw_available false", R"(raw.disconnect {"today_disconnect_number":2})"}));
  vandrel_publish("backend", "image_pipe", "capture_stuck", "false");
  camera_events();
  // These 86,400,000 ms are one day. The count starts over, so the third loss is reported as 1.
  advance(24 * 3600 * 1000);
  vandrel_publish("backend", "image_pipe", "capture_stuck", "true");
  EXPECT_EQ(camera_events(), (std::vector<std::string>{"raw.raw_available false", R"(raw.disconnect {"today_disconnect_number":1})"}));
  // The interface's own events are not the camera's.
  vandrel_publish("backend", "image_pipe", "capture_stuck", "false");
  camera_events();
  // The same message as before with another sender in the first argument. The camera is available
  // at this point, so an accepted message would show up as a loss.
  vandrel_publish("qt_app", "image_pipe", "capture_stuck", "true");
  EXPECT_EQ(camera_events(), std::vector<std::string>{});
}

// The backend's camera reset (after the camera went away while streaming)
// opens the camera again 5 s later, from the scan; one during the start-up
// leaves the start-up alone.
TEST_F(CameraServiceTest, TheBackendsCameraResetRunsTheStartUpAgain) {
  expect_and_answer("raw.scan null", kCameras);
  // Comes between the scan's answer and raw.set. The start-up goes on with raw.set as if nothing
  // had happened, and no second scan is asked for.
  vandrel_publish("backend", "sonix", "hard_reset", "null");
  const auto set = camera_requests();
  ASSERT_EQ(request_texts(set), std::vector<std::string>{"raw.set " + Json(kSyntheticId).dump()});
  answer(set[0], true);
  expect_and_answer("uvc.connect null", true);
  expect_and_answer("raw.capture true", true);
  expect_and_answer("sonix.mic_gain_read null", {{"gain", 3.0}, {"gain_ena", true}, {"dc_comp_ena", false}});
  camera_events();
  vandrel_publish("backend", "sonix", "hard_reset", "null");
  // The reset is reported as finished at once, before the camera is open again. The 5 s that
  // follow concern the camera alone.
  EXPECT_EQ(camera_events(), (std::vector<std::string>{"raw.raw_available false", "sonix.hard_half_reset null",
                                                       "sonix.hard_reset_finished null"}));
  advance(4999);
  EXPECT_EQ(request_texts(camera_requests()), std::vector<std::string>{});
  advance(1);
  start_camera();
  EXPECT_EQ(camera_events(), (std::vector<std::string>{"raw.raw_permission true", "raw.raw_available true",
                                                       R"(sonix.mic_gain {"dc_comp_ena":false,"gain":3.0,"gain_ena":true})"}));
}

// A full-size image with the family's version fields.
std::vector<uint8_t> image_with(const std::string& build) {
  // The fields put in below are, in order: the date, 10 bytes up to 0x200A; the 5 bytes of
  // "02.06"; after a gap of 3, "TC-0601-SM", 10 bytes from 0x2012 to 0x201C; then the build. The
  // filler 0xA5 is not printable ASCII, so a read at a wrong offset does not pass for text.
  std::vector<uint8_t> image(platform::vandrel::kFirmwareImageBytes, 0xA5);
  // Does not check the length: a longer text would run into the field behind it, and one past the
  // image's end would write out of bounds.
  auto put = [&](size_t at, const std::string& text) { std::copy(text.begin(), text.end(), image.begin() + at); };
  put(0x2000, "2026-11-02");
  put(0x200A, "02.06");
  put(0x2012, "TC-0601-SM");
  put(0x201C, build);
  return image;
}

std::string write_file(const std::string& name, const std::vector<uint8_t>& bytes) {
  // Under HOME, so that each case gets a file of its own when it has a folder of its own.
  const std::string path = std::string(getenv("HOME") ? getenv("HOME") : "/tmp") + "/" + name;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return path;
}

// The bytes' SHA-256 in lower-case hex, as sha256sum prints it.
std::string sha256_of(const std::vector<uint8_t>& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  EVP_Digest(bytes.data(), bytes.size(), digest, nullptr, EVP_sha256(), nullptr);
  std::string hex;
  // High half first: for 0xA5, b >> 4 is 10 and b & 15 is 5, which gives "a5".
  for (unsigned char b : digest) hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
  return hex;
}

TEST(FirmwareImage, VersionIsReadWhereTheFamilyKeepsIt) {
  // The version is not in the order of the bytes: the date lies first in the image but comes third
  // in the text, before the build.
  EXPECT_EQ(platform::vandrel::image_version(image_with("1123456790")), "02.06TC-0601-SM2026-11-021123456790");
  std::vector<uint8_t> unprintable = image_with("1123456790");
  // The last of the build's ten characters. One byte that is not text is enough to leave the image
  // without a version.
  unprintable[0x201C + 9] = 0;
  EXPECT_EQ(platform::vandrel::image_version(unprintable), std::nullopt);
  std::vector<uint8_t> short_image = image_with("1123456790");
  short_image.pop_back();
  EXPECT_EQ(platform::vandrel::image_version(short_image), std::nullopt);
}

TEST_F(CameraServiceTest, EachChipReportIsAnsweredWithTheOfferedImage) {
  // The chip's version ends in 789 and the image's in 790, so the two differ in the build's last
  // digit alone.
  const std::string info = R"({"fw_version":"02.06TC-0601-SM2026-11-021123456789","serial_number":"TSK0000000000001"})";
  setenv("TESSIK_FIRMWARE_IMAGE", write_file("offer.bin", image_with("1123456790")).c_str(), 1);
  vandrel_publish("backend", "sonix", "sonix_info", info.c_str());
  EXPECT_EQ(camera_events(), std::vector<std::string>{}) << "no camera open yet";
  start_camera();
  camera_events();
  vandrel_publish("backend", "sonix", "sonix_info", info.c_str());
  EXPECT_EQ(camera_events(),
            std::vector<std::string>{R"(system.fw_update_available {"current":"02.06TC-0601-SM2026-11-021123456789",)"
                                     R"("enable":true,"new":"02.06TC-0601-SM2026-11-021123456790"})"});
  vandrel_publish("backend", "sonix", "sonix_info", R"({"fw_version":null,"serial_number":""})");
  EXPECT_EQ(camera_events(), std::vector<std::string>{});
  // No offer without a usable image.
  std::vector<uint8_t> truncated = image_with("1123456790");
  // 4096 is 0x1000, so this file ends before the version fields, which begin at 0x2000.
  truncated.resize(4096);
  // A file that is too short, a path that does not exist, and a folder in place of a file.
  for (const std::string& path : {write_file("short.bin", truncated), std::string("/nonexistent/fw.bin"),
                                  std::string(getenv("HOME") ? getenv("HOME") : "/tmp")}) {
    // Changed with no reset in between, and the next report already follows it: the image is
    // looked up anew for each report.
    setenv("TESSIK_FIRMWARE_IMAGE", path.c_str(), 1);
    vandrel_publish("backend", "sonix", "sonix_info", info.c_str());
    EXPECT_EQ(camera_events(), std::vector<std::string>{}) << path;
  }
}

// The made-up image is for the simulated chip only: with a real camera open
// nothing is offered, and a trigger without a chosen file burns nothing of ours.
TEST_F(CameraServiceTest, ARealCameraIsNeverOfferedTheMadeUpImage) {
  setenv("TESSIK_FIRMWARE_IMAGE", write_file("offer.bin", image_with("1123456790")).c_str(), 1);
  start_camera({{"0", {{"id", "usb#vid_0c45&pid_636d&mi_00#6&2a1b3c4d&0&0000#{65e8773d}"},
                       {"name", "Tessik Camera - Raw"}}}});
  camera_events();
  vandrel_publish("backend", "sonix", "sonix_info",
                  R"({"fw_version":"02.06TC-0601-SM2026-11-021123456789","serial_number":"TSK0000000000001"})");
  EXPECT_EQ(camera_events(), std::vector<std::string>{});
  vandrel_publish("qt_app", "system", "fw_update_trigger", "null");
  // Stays empty if no burn is requested, and then the comparison of params below fails. The loop
  // picks the burn by its method, whatever else was polled with it.
  Polled burn;
  for (const auto& p : camera_requests())
    if (p.method == "sonix.burn_fw") burn = p;
  EXPECT_EQ(burn.params, R"({"path":""})");
  // A rejection, so that the burn does not stay open. The inner quotes belong to the text, because
  // the error has to be valid JSON.
  vandrel_send_rpc(burn.id, "", "null", "null", R"("fw file not found")");
  camera_events();
}

TEST_F(CameraServiceTest, TriggerWithoutAChosenFileBurnsTheOfferedImageAndAsksTheFinalProgress) {
  const std::vector<uint8_t> image = image_with("1123456790");
  const std::string path = write_file("offered.bin", image);
  setenv("TESSIK_FIRMWARE_IMAGE", path.c_str(), 1);
  start_camera();
  camera_events();
  vandrel_publish("qt_app", "system", "fw_update_trigger", "null");
  const auto polled = camera_requests();
  ASSERT_EQ(polled.size(), 1u);
  EXPECT_EQ(polled[0].method, "sonix.burn_fw");
  // With the digest of what was offered, which the burn checks every byte against.
  EXPECT_EQ(polled[0].params, Json({{"path", path}, {"sha256", sha256_of(image)}}).dump());
  // Clears what the trigger itself caused, so the list below holds just what a successful answer
  // brings. Its order counts: final progress, then success, then the chip's details asked for
  // again.
  camera_events();
  vandrel_send_rpc(polled[0].id, "", "null", "true", "null");
  EXPECT_EQ(camera_events(), (std::vector<std::string>{"sonix.burn_fw_progress_req null",
                                                       R"(sonix.fw_update_info {"status":"success"})",
                                                       "sonix.get_sonix_info null"}));
}

class VcamWatchTest : public CameraServiceTest {
 protected:
  // The virtual camera's requests and events only.
  Polled ask() {
    // Requests of the camera's start-up are passed over and left unanswered, so raw.scan is asked
    // once and the start-up stands still. That is why the cases below can expect no requests at
    // all between two calls of the watch.
    Polled found;
    for (const auto& p : poll_requests()) {
      if (p.method == "vcam.lastfetch") {
        EXPECT_TRUE(found.method.empty()) << "two calls at once";
        found = p;
      }
    }
    EXPECT_EQ(found.method, "vcam.lastfetch");
    return found;
  }
  std::vector<std::string> vcam_events() {
    std::vector<std::string> out;
    for (const auto& e : poll_event_lines())
      if (e.rfind("image_pipe.vcam_", 0) == 0) out.push_back(e);
    return out;
  }
  // The service gives fetch times in microseconds, while the clock here counts milliseconds. A
  // negative argument gives a stamp ahead of the clock: ago_us(-300) lies 300 ms in the future.
  int64_t ago_us(int64_t ms) { return (now_ - ms) * 1000; }
};

TEST_F(VcamWatchTest, ReadersWithinTwoSecondsMeanInUseAndNamesComeFromTheTestApi) {
  Polled first = ask();
  advance(1500);
  EXPECT_EQ(request_texts(poll_requests()).size(), 0u);  // none while one waits
  answer(first, 0);  // nobody fetched yet
  EXPECT_EQ(vcam_events(), (std::vector<std::string>{"image_pipe.vcam_used false", R"(image_pipe.vcam_user_info {"names":[]})"}));
  answer(ask(), 0);  // the interval has passed meanwhile
  EXPECT_EQ(vcam_events(), std::vector<std::string>{});
  // 999 ms and then 1 ms more pin the interval between two calls to 1000 ms.
  advance(999);
  EXPECT_EQ(request_texts(poll_requests()).size(), 0u);
  advance(1);
  answer(ask(), ago_us(500));
  EXPECT_EQ(vcam_events(), std::vector<std::string>{"image_pipe.vcam_used true"});
  vt::set_vcam_user_names({"Meeting", "Recorder"});
  advance(1000);
  // Still inside the two seconds, so being in use is not reported again; the names are, because
  // they changed. In the next step an age of exactly 2000 ms already counts as not in use.
  answer(ask(), ago_us(1999));
  EXPECT_EQ(vcam_events(), std::vector<std::string>{R"(image_pipe.vcam_user_info {"names":["Meeting","Recorder"]})"});
  advance(1000);
  answer(ask(), ago_us(2000));
  EXPECT_EQ(vcam_events(), std::vector<std::string>{"image_pipe.vcam_used false"});
  // A fetch stamped ahead of this clock is a fetch just now.
  advance(1000);
  answer(ask(), ago_us(-300));
  EXPECT_EQ(vcam_events(), std::vector<std::string>{"image_pipe.vcam_used true"});
  // A call that fails says nothing about readers: the camera stays in use, no event is sent, and
  // the second failure is not logged.
  for (int i = 0; i < 2; ++i) {
    advance(1000);
    reject(ask(), "no virtual camera");
  }
  EXPECT_EQ(vcam_events(), std::vector<std::string>{});
  EXPECT_EQ(warnings_with(R"(vcam.lastfetch failed: "no virtual camera")"), 1);
}

// A test's time lasts until reset(), which gives the companion the wall clock
// back: a fetch stamped half a second ago by the wall clock is old news at a
// time set far ahead, and a fetch just now after the reset.
TEST_F(VcamWatchTest, ResetGivesTheWallClockBack) {
  const auto half_a_second_ago_us = [] {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::microseconds>(now).count() - 500'000;
  };
  // Sets the companion's clock without touching now_, so ago_us() would not fit here and the case
  // computes its stamps from the wall clock.
  vt::set_companion_time(4'000'000'000'000);  // in 2096
  answer(ask(), half_a_second_ago_us());
  EXPECT_EQ(vcam_events(), (std::vector<std::string>{"image_pipe.vcam_used false",
                                                     R"(image_pipe.vcam_user_info {"names":[]})"}));
  vt::reset();
  // No time is set after this reset, which leaves the wall clock in charge. The stamp is then
  // about 500 ms old and within the two seconds. The names are reported again because the reset
  // forgot that they had been.
  vt::set_companion_service(true);
  answer(ask(), half_a_second_ago_us());
  EXPECT_EQ(vcam_events(), (std::vector<std::string>{"image_pipe.vcam_used true",
                                                     R"(image_pipe.vcam_user_info {"names":[]})"}));
}

TEST_F(CameraServiceTest, HostIsReportedOnceAtStart) {
  // Two polls, so that a report made with every poll would be counted twice.
  poll_requests();
  poll_requests();
  int reports = 0;
  for (const auto& e : poll_event_lines()) {
    // An event's text is its name, a space and its JSON, so what follows the first space can be
    // parsed. A record without the key yields the default false and fails the check.
    if (e.rfind("system.system_info ", 0) != 0) continue;
    ++reports;
    const Json record = Json::parse(e.substr(e.find(' ') + 1));
    EXPECT_EQ(record.value("is_vcam_installed", false), true) << e;
  }
  EXPECT_EQ(reports, 1);
}

TEST(SystemService, VersionOfferAndRestartAnswerTheInterfaceOnly) {
  // Leaves the companion off, and these answers come all the same. With none of its events in the
  // queue, the whole list can be compared unfiltered. Of the five messages two are answered; the
  // backend's, and the version sent as a number, are not.
  vt::reset();
  vandrel_publish("qt_app", "system", "sem_ver", R"("0.2.6")");
  vandrel_publish("backend", "system", "sem_ver", R"("9.9.9")");
  vandrel_publish("qt_app", "system", "sem_ver", "7");
  vandrel_publish("qt_app", "system", "reboot_app", "null");
  vandrel_publish("backend", "system", "reboot_app", "null");
  EXPECT_EQ(
      poll_event_lines(),
      (std::vector<std::string>{R"(system.sw_update {"current":"0.2.6","new":"0.2.6","url":""})",
                                "ui.restart_app null"}));
}

}  // namespace
