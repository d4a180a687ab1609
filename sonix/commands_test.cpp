/*
 * Runs the camera commands against a simulated chip and checks what reaches it. Encodings are
 * compared with the traced transfers or with the chip's registers, and most are then read back
 * through the matching read command. Tests that expect a refusal switch tracing on first, so that
 * an unwanted exchange would show. `chip` is the simulator's side and `device` the interface
 * handed to the commands.
 */
#include "sonix/commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "sonix/test_fixture.h"

namespace sonix {
namespace {

using ::testing::ElementsAre;
using testing::SimChipTest;

class CommandsTest : public SimChipTest {
 protected:
  // Register writes as (address, value) pairs, in order.
  std::vector<std::pair<uint16_t, uint8_t>> RegisterWrites() {
    std::vector<std::pair<uint16_t, uint8_t>> out;
    // Keeps SET requests on selector 1 whose byte 3 is zero, so the SET that starts a register
    // read is not counted as a write. Bytes 0 and 1 are the address, low byte first, and byte 2 is
    // the value.
    for (const auto& e : chip->TakeTrace())
      if (e.selector == 1 && e.request == chipsim::kSetCur && e.data[3] == 0x00)
        out.emplace_back(static_cast<uint16_t>(e.data[0] | (e.data[1] << 8)), e.data[2]);
    return out;
  }
};

TEST_F(CommandsTest, AwbGainsTravelAsBigEndianWordsWithACheckWord) {
  chip->SetTrace(true);
  // 256.9 is cut to 256, so the check word is 256 + 512 + 300 = 1068, or 0x042C.
  ASSERT_TRUE(AwbGainWrite(device, {256.9f, 512.0f, 300.0f}));
  auto trace = chip->TakeTrace();
  // The gains and their check word must travel in one transfer.
  ASSERT_EQ(trace.size(), 1u);
  EXPECT_EQ(trace[0].selector, 24);
  EXPECT_THAT(trace[0].data, ElementsAre(0x01, 0x00, 0x02, 0x00, 0x01, 0x2C, 0x04, 0x2C));
  AwbGains gains;
  ASSERT_TRUE(AwbGainRead(device, gains));
  EXPECT_EQ(gains.r, 256.0f);
  EXPECT_EQ(gains.g, 512.0f);
  EXPECT_EQ(gains.b, 300.0f);
}

TEST_F(CommandsTest, AwbReadGivesUpAfterThreeMismatchedCheckWords) {
  // R + G + B = 65536 + 4, check word 4: the sum is compared untruncated.
  const uint8_t bad[8] = {0xFF, 0xFF, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04};
  ASSERT_TRUE(device->XUWrite(3, 24, bad, 8));
  chip->SetTrace(true);
  AwbGains gains;
  EXPECT_FALSE(AwbGainRead(device, gains));
  // One transfer for each attempt, and none after the third.
  EXPECT_EQ(chip->TakeTrace().size(), 3u);
}

TEST_F(CommandsTest, FaceAutoExposureWindowRoundTrip) {
  FaceAutoExposure w{1, 0x0102, 0x0304, 0x0506, 0x0708, 0};
  // The command sends the check word as given, so the test has to compute it: 1 + 0x0102 + 0x0304
  // + 0x0506 + 0x0708 = 0x1015.
  w.check = static_cast<uint16_t>(w.enable + w.start_x + w.start_y + w.width_x + w.width_y);
  chip->SetTrace(true);
  ASSERT_TRUE(FaceAutoExposureWrite(device, w));
  // The enable byte comes first, so the words that follow start at odd offsets.
  EXPECT_THAT(chip->TakeTrace()[0].data, ElementsAre(1, 1, 2, 3, 4, 5, 6, 7, 8, 0x10, 0x15));
  FaceAutoExposure back;
  ASSERT_TRUE(FaceAutoExposureRead(device, back));
  EXPECT_EQ(back.enable, 1);
  EXPECT_EQ(back.start_y, 0x0304);
  EXPECT_EQ(back.check, 0x1015);
}

// Sends one command after another and compares the whole list of writes, so that order and number
// count as well as the values.
TEST_F(CommandsTest, RegisterEncodings) {
  chip->SetTrace(true);
  ASSERT_TRUE(MicGainWrite(device, {3.5f, true, false}));
  ASSERT_TRUE(ControlFlagWrite(device, true));
  ASSERT_TRUE(ControlFlagWrite(device, false));
  ASSERT_TRUE(HardHalfReset(device));
  ASSERT_TRUE(LimitedWordWrite(device, 1000));
  ASSERT_TRUE(CamStatusWrite(device, 0x81));
  ASSERT_TRUE(MicStatusWrite(device, 1));
  // Gain 3.5 is 7 half steps, shifted to 0x38, plus the enable bit 4, which gives 0x3C. The flag
  // is stored inverted, 1000 is 0x03E8 with its low byte first, 0x81 - 0x80 is 1, and (1 << 2) | 9
  // is 0x0D.
  EXPECT_THAT(RegisterWrites(), ElementsAre(std::pair<uint16_t, uint8_t>{0x922A, 0x3C}, std::pair<uint16_t, uint8_t>{0x0D0D, 0},
                                            std::pair<uint16_t, uint8_t>{0x0D0D, 1}, std::pair<uint16_t, uint8_t>{0x8C00, 0},
                                            std::pair<uint16_t, uint8_t>{0x9103, 0xE8}, std::pair<uint16_t, uint8_t>{0x9104, 0x03},
                                            std::pair<uint16_t, uint8_t>{0x16DA, 0x01}, std::pair<uint16_t, uint8_t>{0x16D9, 0x0D}));
  MicGain gain;
  ASSERT_TRUE(MicGainRead(device, gain));
  EXPECT_EQ(gain.gain, 3.5f);
  EXPECT_TRUE(gain.gain_ena);
  EXPECT_FALSE(gain.dc_comp_ena);
  // The starting values are the opposite of what the next reads must give, so a read that leaves
  // its output alone would be noticed.
  bool flag = true, used = false;
  ASSERT_TRUE(ControlFlagRead(device, flag));
  EXPECT_FALSE(flag);
  ASSERT_TRUE(MicStatusRead(device, used));
  EXPECT_TRUE(used);
  // HardHalfReset left a zero in the register, which reads as reset. `flag` is false at this
  // point, so the read has to change it.
  ASSERT_TRUE(ResetStateRead(device, flag));
  EXPECT_TRUE(flag);
}

TEST_F(CommandsTest, OutOfRangeArgumentsFailWithoutAnyExchange) {
  chip->SetTrace(true);
  // One above the limit that the encoding test writes successfully.
  EXPECT_FALSE(LimitedWordWrite(device, 1001));
  // The low bit lies above the high bit here, and bit 8 lies outside the register in the next
  // call.
  EXPECT_FALSE(RegisterBitsWrite(device, 0xC050, 3, 2, 1));
  EXPECT_FALSE(RegisterBitsWrite(device, 0xC050, 0, 8, 1));
  std::string text;
  // 100 is not one of the four string offsets.
  EXPECT_FALSE(ParamStringRead(device, 100, text));
  // Five characters cannot fill the 16 bytes asked for.
  EXPECT_FALSE(FlashBytesWrite(device, 0x3E070, 16, "short"));
  EXPECT_TRUE(chip->TakeTrace().empty());
}

TEST_F(CommandsTest, CamMicStatusStopsAtTheFirstInvalidValue) {
  // Values above 1 are invalid, so the microphone register must not be read after this one.
  chip->set_reg(0x16DA, 2);
  chip->SetTrace(true);
  CamMicStatus status;
  EXPECT_FALSE(CamMicStatusRead(device, status));
  EXPECT_EQ(chip->TakeTrace().size(), 2u);  // one register read: SET and GET
  chip->set_reg(0x16DA, 1);
  chip->set_reg(0x16D9, 0);
  ASSERT_TRUE(CamMicStatusRead(device, status));
  EXPECT_EQ(status.cam_used, 1);
  EXPECT_EQ(status.mic_used, 0);
}

TEST_F(CommandsTest, ColorMatrixKeepsTheSignOfNegativeEntries) {
  // All entries are multiples of 1/64, so the round trip can be compared exactly. -4 and 3.984375
  // are the two ends of a pair's range, -256 and 255 units, and -0.015625 is a single negative
  // unit.
  ColorMatrix m = {{{1.5f, 0.25f, 2.0f}, {-0.5f, 1.0f, -0.015625f}, {-4.0f, 3.984375f, 0.0f}}};
  ASSERT_TRUE(ColorMatrixWrite(device, m));
  EXPECT_EQ(chip->reg(0xC083), 1);
  // -0.5 is -32 units, stored as sign 1 and the low byte 0x100 - 0x20 = 0xE0.
  EXPECT_EQ(chip->reg(0xC084), 0xE0);
  EXPECT_EQ(chip->reg(0xC0B1), 2);
  ColorMatrix back;
  ASSERT_TRUE(ColorMatrixRead(device, back));
  EXPECT_EQ(back, m);
  // Beyond what a pair holds the entry saturates instead of wrapping around.
  m[1][0] = -9.0f;
  ASSERT_TRUE(ColorMatrixWrite(device, m));
  ASSERT_TRUE(ColorMatrixRead(device, back));
  EXPECT_EQ(back[1][0], -4.0f);
}

TEST_F(CommandsTest, BitAndFieldWritesReplaceOnlyTheirBits) {
  chip->set_reg(0xC050, 0x8F);
  ASSERT_TRUE(RegisterBitsWrite(device, 0xC050, 4, 6, 0x0D));  // excess bits dropped
  // 0x0D cut to three bits is 5, placed as 0x50; bit 7 and the low four bits of 0x8F stay set.
  EXPECT_EQ(chip->reg(0xC050), 0xDF);
  // The six bits above the 10-bit field are set, to show that they survive: 0xFC joined with the
  // top bits 2 gives 0xFE.
  chip->set_reg(0xC051, 0xFC);
  chip->set_reg(0xC052, 0x00);
  ASSERT_TRUE(RegisterFieldWrite(device, 0xC051, 10, 0x2AB));
  EXPECT_EQ(chip->reg(0xC051), 0xFE);
  EXPECT_EQ(chip->reg(0xC052), 0xAB);
  std::array<uint16_t, 30> table;
  // The largest entry is 29 * 33 = 957, which still fits in 10 bits.
  for (int i = 0; i < 30; ++i) table[i] = static_cast<uint16_t>(i * 33);
  ASSERT_TRUE(BankedTableWrite(device, table));
  EXPECT_EQ(chip->reg(0xC0B1) & 1, 1);
}

TEST_F(CommandsTest, ColourTemperatureFromTheElevenBitReading) {
  int kelvin = 0;
  ASSERT_TRUE(ColorTemperatureRead(device, kelvin));
  // With the reading at zero the result is the constant of the formula, cut to a whole number.
  EXPECT_EQ(kelvin, 10732);
  chip->set_reg(0xC03A, 0xF1);  // only bits 2-0 count
  chip->set_reg(0xC03B, 0x2C);
  ASSERT_TRUE(ColorTemperatureRead(device, kelvin));
  // 0xF1 contributes 1 from its low three bits, so the reading is 256 + 0x2C = 300.
  EXPECT_EQ(kelvin, static_cast<int>(300 * -17.7424 + 10732.4));
}

TEST_F(CommandsTest, SerialNumberAndFirmwareVersionThroughTheLibrary) {
  chip->SetRomRecord(0xBFF8, "215R", 1);
  std::string serial = "TSK-0001-2345678";
  ASSERT_TRUE(FlashBytesWrite(device, 0x3E070, 16, serial));
  // The prefix shows that the serial number is appended and does not replace the text.
  std::string read = "SN:";
  ASSERT_TRUE(SerialNumberRead(device, read));
  EXPECT_EQ(read, "SN:" + serial);
  chip->set_flash(0x200A, {'0', '1', '.', '2', '3'});
  std::string version;
  ASSERT_TRUE(FirmwareVersionRead(device, version));
  // Just the first five characters are compared, because the other version fields were not
  // planted.
  EXPECT_EQ(version.substr(0, 5), "01.23");
  // A null chip is refused like a busy one.
  EXPECT_FALSE(SerialNumberRead(nullptr, read));
}

// An image is read as the chip will read it once burnt: the version from the
// image is the one the chip then reports, for each layout of the fields.
TEST_F(CommandsTest, AnImageIsReadWhereTheChipKeepsItsVersion) {
  std::vector<uint8_t> image(kMaxFirmwareLength);
  // A fixed seed gives the same image in each run, so a failure can be repeated.
  std::mt19937 rng(11);
  for (auto& b : image) b = static_cast<uint8_t>(rng() % 255 + 1);  // no zero: whole texts
  // The same record is used with each chip id, so the id alone selects the layout of the version
  // fields.
  for (uint8_t id : {0x90, 0x16, 0x70, 0x25}) {
    SCOPED_TRACE(static_cast<int>(id));
    chipsim::ChipConfig config;
    config.chip_id = id;
    Build(config);
    chip->SetRomRecord(0xBFF8, "215R", 1);
    std::string from_image, from_chip;
    // The image is read before it is put in flash, so this version cannot have come from the chip.
    ASSERT_TRUE(FirmwareImageVersionRead(device, image.data(), static_cast<int>(image.size()), from_image));
    chip->set_flash(0, image);
    ASSERT_TRUE(FirmwareVersionRead(device, from_chip));
    // Four fields of 5, 10, 10 and 10 characters.
    EXPECT_EQ(from_image.size(), 35u);
    EXPECT_EQ(from_image, from_chip);
  }
  // An image that ends inside the fields, and a chip of no known layout.
  std::string version;
  // Uses the chip of the last loop pass, which is identified; the short length is what makes the
  // call fail.
  EXPECT_FALSE(FirmwareImageVersionRead(device, image.data(), 0x2020, version));
  chipsim::ChipConfig unknown;
  unknown.chip_id = 0x44;
  Build(unknown);
  EXPECT_FALSE(FirmwareImageVersionRead(device, image.data(), static_cast<int>(image.size()), version));
}

// Needs no fixture, because the header check looks at the image alone and takes no chip.
TEST(FirmwareImageHeader, IsMarkedUnlessItsMarkIsBlank) {
  struct Case {
    std::vector<uint8_t> mark;
    int length;
    bool marked;
  };
  // The second and third rows differ from a blank mark in just the first or the last byte, so all
  // four bytes have to be examined.
  const Case cases[] = {
      {{0xFF, 0xFF, 0xFF, 0xFF}, 0x1000, false}, {{0x00, 0xFF, 0xFF, 0xFF}, 0x1000, true},
      {{0xFF, 0xFF, 0xFF, 0x7F}, 0x1000, true},  {{0x12, 0x34, 0x56, 0x78}, 0x1000, true},
      {{0x12, 0x34, 0x56, 0x78}, 0x163, false},  // ends inside the mark
  };
  for (const Case& c : cases) {
    // The rest of the image is blank, so the mark alone can decide the result. The buffer keeps
    // its full size in each case, and a short image is expressed through the length passed.
    std::vector<uint8_t> image(0x1000, 0xFF);
    std::copy(c.mark.begin(), c.mark.end(), image.begin() + kImageHeaderOffset);
    EXPECT_EQ(FirmwareImageHeaderMarked(image.data(), c.length), c.marked)
        << int(c.mark[0]) << " " << int(c.mark[3]) << " " << c.length;
  }
}

}  // namespace
}  // namespace sonix
