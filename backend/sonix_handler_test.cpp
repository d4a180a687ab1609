/*
 * Drives the handler against a simulated chip and checks what comes out on each side. Requests go
 * in through Call or dispatch; the answers, the published events, and the registers and traced
 * requests of the simulated chip are then compared with exact values. The fixture seeds a chip
 * with valid identity texts but does not attach it, so a test first calls AttachChip, attaches a
 * chip itself, or runs without one. The text checks and encodings at the end need no chip and no
 * fixture.
 */
#include "backend/sonix_handler.h"

#include <string>

#include "backend/device_test_support.h"
#include "platform/capture/controls/attach/attach.h"
#include "platform/capture/controls/synthetic_xu.h"
#include "platform/chipsim/chip.h"
#include "platform/thread/timed_call.h"
#include "sonix/commands.h"
#include "sonix/dshow.h"

namespace backend {
namespace {

using namespace backend::testing;

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

// A camera chip in its factory state, with the family's firmware identity and
// a serial number of the family.
void Seed(chipsim::Chip& chip, const std::string& firmware = kReferenceFirmwareText,
          const std::string& serial = std::string(kSerialNumberPrefix) + "000000000001") {
  chip.SetRomRecord(0xBFF8, "215R", 1);
  // Where a 0x90 chip keeps the version fields the raw text is made of.
  chip.set_flash(0x200A, Bytes(firmware.substr(0, 5)));
  chip.set_flash(0x2012, Bytes(firmware.substr(5, 10)));
  chip.set_flash(0x2000, Bytes(firmware.substr(15, 10)));
  chip.set_flash(0x201C, Bytes(firmware.substr(25, 10)));
  chip.set_flash(0x3E070, Bytes(serial));
}

struct SonixHandlerTest : ::testing::Test {
  static constexpr platform::thread::TimeLimits kPatient{std::chrono::seconds(10), std::chrono::seconds(10)};

  // Runs after the handler has been built but before any attach, so the chip is seeded by the time
  // it is first read. Emptying the published events lets a test see only those it causes itself.
  void SetUp() override {
    platform::vandrel::testing::reset();
    Seed(*chip);
    TakePublished(endpoint);
  }
  void TearDown() override { chip->ReleaseHangs(); }

  // Drops the two events that attach publishes, so that later comparisons start from an empty
  // list.
  void AttachChip() {
    handler.attach(device);
    TakePublished(endpoint);
  }
  // Reads the window past the handler, straight from the chip, so a test sees the stored check
  // word even when the handler would refuse it.
  sonix::FaceAutoExposure Window() {
    sonix::FaceAutoExposure w;
    EXPECT_TRUE(sonix::FaceAutoExposureRead(device, w));
    return w;
  }

  // The order of these members matters: device is built from chip, and handler from endpoint.
  // Destruction runs the other way, so the handler goes first.
  std::shared_ptr<chipsim::Chip> chip = std::make_shared<chipsim::Chip>();
  std::shared_ptr<sonix::Interface> device = std::make_shared<sonix::DShow>(
      std::make_shared<controls::SyntheticXu>(chip), chip->config().chip_unit_id, chip->config().aux_unit_id, kPatient);
  std::shared_ptr<Event::Endpoint> endpoint = running_endpoint();
  SonixHandler handler{endpoint};
};

TEST_F(SonixHandlerTest, WithoutAChip) {
  // Paired by index with the answers below. The last two rows show the order of checks in
  // awb_gain: an object gets as far as the missing chip, while an array is refused for its shape.
  // A bad mic_gain_write parameter still reports the missing chip.
  const std::pair<const char*, Json> calls[] = {
      {"face_auto_exposure_read", nullptr},
      {"face_auto_exposure_write", Json{{"enable", true}}},
      {"sonix.mic_gain_read", nullptr},
      {"sonix.mic_gain_write", "anything"},
      {"sonix.cam_mic_stat", true},
      {"sonix.awb_gain", Json{{"r_gain", 1}}},
      {"sonix.awb_gain", Json::array()},
  };
  const char* answers[] = {"sonix isnt available", "sonix isnt available", "not available", "not available",
                           "not available",        "not available",        "invalid param"};
  for (size_t i = 0; i < std::size(calls); ++i) {
    SCOPED_TRACE(calls[i].first);
    EXPECT_EQ(Call(handler, calls[i].first, calls[i].second), Rejected(answers[i]));
  }
  // No chip means the reset is not handled, but the information request is: it publishes a null
  // version and a text for the serial number.
  EXPECT_FALSE(handler.dispatch(MakeEvent("sonix", "hard_half_reset", nullptr)));
  EXPECT_TRUE(handler.dispatch(MakeEvent("sonix", "get_sonix_info", nullptr)));
  EXPECT_EQ(TakePublished(endpoint),
            (std::vector<Published>{{"sonix", "sonix_info",
                                     Json{{"fw_version", nullptr}, {"serial_number", "Invalid - camera_is_not_detected"}}}}));
}

TEST_F(SonixHandlerTest, WindowWriteAndRead) {
  AttachChip();
  // 70000 exceeds 16 bits and wraps to 4464 (70000 - 65536); 12.9 is truncated to 12.
  const Json window = {{"enable", 1}, {"start_x", 70000}, {"start_y", 12.9}, {"width_x", 100}, {"width_y", 100}};
  EXPECT_EQ(Call(handler, "face_auto_exposure_write", window), Resolved(true));
  sonix::FaceAutoExposure w = Window();
  EXPECT_EQ(w.enable, 1);
  EXPECT_EQ(w.start_x, 4464);
  EXPECT_EQ(w.start_y, 12);
  EXPECT_EQ(w.width_x, 100);
  EXPECT_EQ(w.width_y, 100);
  // 1 + 4464 + 12 + 100 + 100.
  EXPECT_EQ(w.check, 4677);
  EXPECT_EQ(Call(handler, "face_auto_exposure_read", nullptr),
            Resolved(Json{{"enable", true}, {"start_x", 4464}, {"start_y", 12}, {"width_x", 100}, {"width_y", 100}}));

  // One more than the true sum. The command layer stores and returns the wrong word without
  // complaint; it is the handler that compares it.
  w.check = 4678;
  ASSERT_TRUE(sonix::FaceAutoExposureWrite(device, w));
  EXPECT_EQ(Call(handler, "face_auto_exposure_read", nullptr), Rejected("invalid checksum"));
  // With this selector failing, the read itself fails, so the answer changes from the checksum
  // error to "failed".
  chip->FailSelector(25, true);
  EXPECT_EQ(Call(handler, "face_auto_exposure_read", nullptr), Rejected("failed"));
}

TEST_F(SonixHandlerTest, WindowWriteRejectionsWriteNothing) {
  AttachChip();
  const Json full = {{"enable", false}, {"start_x", 1}, {"start_y", 2}, {"width_x", 3}, {"width_y", 4}};
  // Stores a known window first; the loop below finds it unchanged after every rejection.
  ASSERT_EQ(Call(handler, "face_auto_exposure_write", full), Resolved(true));
  auto without = [&](const char* key) {
    Json j = full;
    j.erase(key);
    return j;
  };
  auto with = [&](const char* key, Json v) {
    Json j = full;
    j[key] = std::move(v);
    return j;
  };
  struct Case {
    Json params;
    const char* error;
  };
  // In the first row both members are wrong, and enable is reported although width_y is listed
  // first: the handler's order of checking counts, not the caller's.
  const Case cases[] = {
      {Json{{"width_y", "a"}, {"enable", "b"}}, "invalid input: enable"},
      {Json::array({1, 2}), "invalid input: not an abject"},
      {"window", "invalid input: not an abject"},
      {with("start_x", "1"), "invalid input: start_x"},
      {with("enable", nullptr), "invalid input: enable"},
      {with("width_x", Json::array({3})), "invalid input: width_x"},
      {without("enable"), "invalid input: enable"},
      {without("start_y"), "invalid input: start_y"},
      {without("width_y"), "invalid input: width_y"},
      {Json::object(), "invalid input: enable"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.dump());
    EXPECT_EQ(Call(handler, "face_auto_exposure_write", c.params), Rejected(c.error));
    EXPECT_EQ(Window().start_x, 1);
    // The check word of the window stored at the start: 0 + 1 + 2 + 3 + 4.
    EXPECT_EQ(Window().check, 10);
  }
  // A number enables when its 16 bits are not zero; unknown keys are ignored.
  Json more = with("enable", 65536);
  more["zoom"] = "x";
  EXPECT_EQ(Call(handler, "face_auto_exposure_write", more), Resolved(true));
  EXPECT_EQ(Window().enable, 0);
  // 2.5 truncates to 2, which is not zero, so the window is enabled.
  EXPECT_EQ(Call(handler, "face_auto_exposure_write", with("enable", 0.5 + 2)), Resolved(true));
  EXPECT_EQ(Window().enable, 1);

  // The parameters are valid here; only the chip refuses the write.
  chip->FailNextSets(1);
  EXPECT_EQ(Call(handler, "face_auto_exposure_write", with("start_x", 9)), Rejected("failed"));
}

TEST_F(SonixHandlerTest, WhiteBalanceGainsAndMicrophoneGain) {
  AttachChip();
  struct Case {
    const char* method;
    Json params;
    std::pair<std::string, Json> answer;
  };
  // The rows run in order on one chip: the final read returns what the row before it wrote, with
  // the number 0 for dc_comp_ena coming back as false.
  const Case cases[] = {
      {"sonix.awb_gain", Json{{"r_gain", 100}, {"g_gain", 100}}, Rejected("invalid param")},
      {"sonix.awb_gain", Json{{"r_gain", 100}, {"g_gain", "1"}, {"b_gain", 1}}, Rejected("invalid param")},
      {"sonix.awb_gain", Json{{"r_gain", 100.7}, {"g_gain", 90}, {"b_gain", 110}}, Resolved(true)},
      {"sonix.mic_gain_write", Json::array(), Rejected("invalid param")},
      {"sonix.mic_gain_write", Json{{"gain", 3.5}, {"gain_ena", true}}, Rejected("invalid param")},
      {"sonix.mic_gain_write", Json{{"gain", "3"}, {"gain_ena", true}, {"dc_comp_ena", 0}}, Rejected("invalid param")},
      {"sonix.mic_gain_write", Json{{"gain", 3.5}, {"gain_ena", true}, {"dc_comp_ena", 0}}, Resolved(true)},
      {"sonix.mic_gain_read", nullptr, Resolved(Json{{"gain", 3.5}, {"gain_ena", true}, {"dc_comp_ena", false}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.params.dump());
    EXPECT_EQ(Call(handler, c.method, c.params), c.answer);
  }
  sonix::AwbGains gains;
  ASSERT_TRUE(sonix::AwbGainRead(device, gains));
  // 100.7 was sent; the fraction is gone before the gain reaches the chip.
  EXPECT_EQ(gains.r, 100);
  EXPECT_EQ(gains.g, 90);
  EXPECT_EQ(gains.b, 110);
  // The stored byte is 0x3C: the gain 3.5 appears as 7 from bit 3 upwards, and bit 2 is set along
  // with gain_ena.
  EXPECT_EQ(chip->reg(0x922A), (7 << 3) | (1 << 2));
  // These methods answer through their promise alone and publish no event.
  EXPECT_TRUE(TakePublished(endpoint).empty());

  chip->FailSelector(24, true);
  EXPECT_EQ(Call(handler, "sonix.awb_gain", Json{{"r_gain", 1}, {"g_gain", 1}, {"b_gain", 1}}), Rejected("failed"));
}

TEST_F(SonixHandlerTest, CameraUseIsTheMajorityOfTheLastThreeSamples) {
  AttachChip();
  chip->set_reg(0x9220, 0x0D);
  std::vector<Json> reported;
  for (int raw : {1, 0, 0, 1, 1}) {
    // The upper bits are set in every sample to show that only the lowest one counts.
    chip->set_reg(0xA302, static_cast<uint8_t>(0xF0 | raw));
    auto [kind, value] = Call(handler, "sonix.cam_mic_stat", false);
    ASSERT_EQ(kind, "resolve");
    EXPECT_EQ(value["mic_used"], true);
    reported.push_back(value["cam_used"]);
  }
  // The history after each sample is [1], [1, 0], [1, 0, 0], [0, 0, 1] and [0, 1, 1]. The second
  // is a tie that the older 1 wins; the others have a clear majority.
  EXPECT_EQ(reported, (std::vector<Json>{true, true, false, false, true}));
  std::vector<std::string> votes;
  for (const auto& line : Logged("sonix"))
    if (line.rfind("cam used", 0) == 0) votes.push_back(line);
  // A line is logged only when the vote differs from the newest sample, here at the second and
  // fourth.
  EXPECT_EQ(votes, (std::vector<std::string>{"cam used is 1, actually 0", "cam used is 0, actually 1"}));
  EXPECT_EQ(Logged("sonix").front(), "cam stat data=0xf1");

  // A failed read leaves the history alone: [0, 1, 1] still votes 1 for a 0.
  chip->FailSelector(1, true);
  EXPECT_EQ(Call(handler, "sonix.cam_mic_stat", false), Rejected("failed"));
  chip->FailSelector(1, false);
  // The new 0 pushes out the oldest entry and leaves [1, 1, 0], so camera use is still reported.
  // Had the failed request added a sample, the vote could differ.
  chip->set_reg(0xA302, 0);
  // Any value other than 0x0D counts as a microphone not in use.
  chip->set_reg(0x9220, 0x0C);
  EXPECT_EQ(Call(handler, "sonix.cam_mic_stat", false), Resolved(Json{{"cam_used", true}, {"mic_used", false}}));

  // The in-use status registers.
  chip->set_reg(0x16DA, 1);
  chip->set_reg(0x16D9, 1);
  EXPECT_EQ(Call(handler, "sonix.cam_mic_stat", true), Resolved(Json{{"cam_used", true}, {"mic_used", true}}));
  // With 2 in this register the status read fails, and the request is rejected instead of being
  // treated as in use.
  chip->set_reg(0x16DA, 2);
  EXPECT_EQ(Call(handler, "sonix.cam_mic_stat", true), Rejected("failed"));
  EXPECT_EQ(Call(handler, "sonix.cam_mic_stat", "true"), Rejected("invalid param"));
}

TEST_F(SonixHandlerTest, ChipInformation) {
  struct Case {
    const char* name;
    std::string firmware, serial;
    bool fail_flash;
    Json info;
  };
  // Each row is the firmware and serial text in flash, whether flash reads fail, and the record
  // expected for them.
  const std::string fw = kReferenceFirmwareText;
  const std::string sn = std::string(kSerialNumberPrefix) + "ABCDEF123456";
  const Case cases[] = {
      {"valid", fw, sn, false, Json{{"fw_version", fw}, {"serial_number", sn}}},
      {"another build", fw.substr(0, 25) + "0000000042", sn, false,
       Json{{"fw_version", fw.substr(0, 25) + "0000000042"}, {"serial_number", sn}}},
      {"build not digits", fw.substr(0, 25) + "00000000x2", sn, false,
       Json{{"fw_version", "Invalid"}, {"serial_number", sn}}},
      {"other family", "9" + fw.substr(1), sn, false, Json{{"fw_version", "Invalid"}, {"serial_number", sn}}},
      {"serial of another family", fw, "ABCD000000000001", false,
       Json{{"fw_version", fw}, {"serial_number", "Invalid - ABCD000000000001"}}},
      {"serial not UTF-8", fw, sn.substr(0, 15) + "\xFF", false,
       Json{{"fw_version", fw}, {"serial_number", "Invalid - " + sn.substr(0, 15) + "%ff"}}},
      {"serial not UTF-8 past a zero", fw, sn.substr(0, 14) + std::string("\0\xFF", 2), false,
       Json{{"fw_version", "Invalid - fw_or_sn_not_utf8"}, {"serial_number", "Invalid - fw_or_sn_not_utf8"}}},
      {"flash unreadable", fw, sn, true, Json{{"fw_version", nullptr}, {"serial_number", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every row gets a fresh chip and its own access object, because the fixture's device still
    // talks to the chip it was built with.
    chip = std::make_shared<chipsim::Chip>();
    Seed(*chip, c.firmware, c.serial);
    chip->FailSelector(3, c.fail_flash);
    handler.attach(std::make_shared<sonix::DShow>(std::make_shared<controls::SyntheticXu>(chip),
                                                  chip->config().chip_unit_id, chip->config().aux_unit_id, kPatient));
    // attach has already published this chip's information; it is dropped so that only the answer
    // to the explicit request is compared.
    TakePublished(endpoint);
    EXPECT_TRUE(handler.dispatch(MakeEvent("sonix", "get_sonix_info", nullptr)));
    EXPECT_EQ(TakePublished(endpoint), (std::vector<Published>{{"sonix", "sonix_info", c.info}}));
  }
}

TEST_F(SonixHandlerTest, TheSyntheticCameraIsOfTheSupportedFamily) {
  auto synthetic = platform::capture::controls::SyntheticChip();
  auto access = std::make_shared<sonix::DShow>(std::make_shared<controls::SyntheticXu>(synthetic),
                                               synthetic->config().chip_unit_id, synthetic->config().aux_unit_id,
                                               kPatient);
  // Calls the reading functions directly, without a handler. A null version, the result of a
  // failed read, would make get throw in the next line.
  EXPECT_TRUE(read_fw_version(access).is_string());
  EXPECT_TRUE(is_fw_version_valid(read_fw_version(access).get<std::string>()));
  EXPECT_TRUE(is_serial_number_valid(read_serial_number(access)));
}

TEST_F(SonixHandlerTest, AttachPublishesTheLimitsThenTheInformation) {
  // A value that neither step of the pulse writes, so the final 0 must come from the handler.
  chip->set_reg(0x0D0D, 7);
  chip->SetTrace(true);
  handler.attach(device);
  auto published = TakePublished(endpoint);
  // Stops the test here if an event is missing, since the lines below index both.
  ASSERT_EQ(published.size(), 2u);
  EXPECT_EQ(published[0], (Published{"sonix", "awb_gain_info",
                                     Json{{"min", 88}, {"max", 168}, {"step", 1}, {"default", 128}, {"has_auto", false}}}));
  EXPECT_EQ(std::get<1>(published[1]), "sonix_info");
  EXPECT_EQ(std::get<2>(published[1])["fw_version"], kReferenceFirmwareText);
  // The control flag is pulsed: written 1 (false), then 0 (true).
  std::vector<int> flag_writes;
  for (const auto& x : chip->TakeTrace())
    if (x.selector == 1 && x.request == chipsim::kSetCur && x.data.size() == 4 && x.data[0] == 0x0D && x.data[1] == 0x0D &&
        x.data[3] == 0x00)
      flag_writes.push_back(x.data[2]);
  EXPECT_EQ(flag_writes, (std::vector<int>{1, 0}));
  EXPECT_EQ(chip->reg(0x0D0D), 0);

  // Detaching publishes nothing, and later requests are answered as if no chip had ever been
  // attached.
  handler.attach(nullptr);
  EXPECT_TRUE(TakePublished(endpoint).empty());
  EXPECT_EQ(Call(handler, "sonix.mic_gain_read", nullptr), Rejected("not available"));
}

TEST_F(SonixHandlerTest, HalfReset) {
  AttachChip();
  chip->SetTrace(true);
  EXPECT_TRUE(handler.dispatch(MakeEvent("sonix", "hard_half_reset", nullptr)));
  bool reset_written = false;
  // Other requests may appear in the trace as well; one matching write is enough.
  for (const auto& x : chip->TakeTrace())
    reset_written |= x.selector == 1 && x.request == chipsim::kSetCur && x.data.size() == 4 && x.data[0] == 0x00 &&
                     x.data[1] == 0x8C && x.data[2] == 0;
  EXPECT_TRUE(reset_written);
}

TEST(ChipTextsTest, Utf8AndUrlEncoding) {
  struct Case {
    std::string bytes;
    bool utf8;
  };
  // The explicit length of 4 keeps the zero byte and the 0xFF behind it in the string. The failing
  // rows cover a byte that cannot lead, a sequence cut short, a wrong following byte, and leads
  // above 0xF7.
  const Case cases[] = {
      {"plain", true},
      {"\xC3\xA9t\xC3\xA9", true},
      {"\xE2\x82\xAC", true},
      {"\xF0\x9F\x98\x80", true},
      {"\xC0\x80", true},            // overlong passes
      {"\xED\xA0\x80", true},        // surrogate passes
      {std::string("ok\0\xFF", 4), true},  // only up to the first zero byte
      {"\xFF", false},
      {"\x80", false},
      {"\xC3", false},
      {"\xE2\x82", false},
      {"\xC3(", false},
      {"\xF8\x88\x80\x80\x80", false},
      {"\xF8\x88\x80\x80", false},
  };
  // The failure message shows the bytes as a binary value, because dumping them as a string would
  // throw for the rows that are not UTF-8.
  for (const Case& c : cases) EXPECT_EQ(is_utf8(c.bytes), c.utf8) << Json::binary({c.bytes.begin(), c.bytes.end()}).dump();
  // The length of 12 includes the 0xFF, and the zero byte is appended separately, since a plain
  // literal would end there.
  EXPECT_EQ(url_encode(std::string("aZ09-._~ /%\xFF", 12) + std::string(1, '\0')), "aZ09-._~+%2f%25%ff%00");
  EXPECT_TRUE(is_serial_number_valid(std::string(kSerialNumberPrefix) + "0123456789ab"));
  // 15 characters, one too few; the next has the right length but ends in a character that is
  // neither letter nor digit.
  EXPECT_FALSE(is_serial_number_valid(std::string(kSerialNumberPrefix) + "0123456789a"));
  EXPECT_FALSE(is_serial_number_valid(std::string(kSerialNumberPrefix) + "0123456789a-"));
  EXPECT_FALSE(is_fw_version_valid(std::string(kReferenceFirmwareText) + "0"));
}

}  // namespace
}  // namespace backend
