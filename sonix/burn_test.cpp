#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <random>
#include <string>
#include <vector>

#include "sonix/commands.h"
#include "sonix/test_fixture.h"
#include "sonix/transport_gate.h"

namespace sonix {
namespace {

using testing::SimChipTest;

constexpr uint32_t kImageSize = 0x40000;

std::vector<uint8_t> MakeImage(size_t size) {
  std::vector<uint8_t> image(size);
  std::mt19937 rng(7);
  for (auto& b : image) b = static_cast<uint8_t>(rng());
  return image;
}

struct Progress {
  std::vector<float> fractions;
  std::function<void(float)> on_report;
  static void Report(void* context, float fraction) {
    auto* self = static_cast<Progress*>(context);
    self->fractions.push_back(fraction);
    if (self->on_report) self->on_report(fraction);
  }
};

class BurnTest : public SimChipTest {
 protected:
  void SetUp() override {
    SimChipTest::SetUp();
    chip->SetRomRecord(0xBFF8, "215R", 1);
    // The camera as it leaves the factory: an old image and its serial number.
    chip->set_flash(0, std::vector<uint8_t>(kImageSize, 0x00));
    chip->set_flash(0x3E000, std::vector<uint8_t>(0x1000, 0x5A));
    chip->set_flash(0x3E070, std::vector<uint8_t>(serial.begin(), serial.end()));
  }

  bool Burn(const std::vector<uint8_t>& image, Progress* progress = nullptr) {
    return FirmwareBurn(device, image.data(), static_cast<int>(image.size()), progress ? &Progress::Report : nullptr,
                        progress);
  }

  const std::string serial = "TSK-0001-2345678";
};

TEST_F(BurnTest, BurnWritesTheImageSparesTheSerialSectorAndWritesTheHeaderLast) {
  auto image = MakeImage(kImageSize);
  Progress progress;
  chip->SetTrace(true);
  ASSERT_TRUE(Burn(image, &progress));
  auto flash = chip->flash();
  for (uint32_t a = 0; a < kImageSize; ++a) {
    bool spared = a >= 0x3E000 && a < 0x3F000;
    uint8_t expected = spared ? (a >= 0x3E070 && a < 0x3E080 ? serial[a - 0x3E070] : 0x5A) : image[a];
    ASSERT_EQ(flash[a], expected) << std::hex << a;
  }
  // The last write before verification is the deferred header group at 0x160.
  auto trace = chip->TakeTrace();
  const chipsim::Exchange* last_write = nullptr;
  for (const auto& e : trace)
    if (e.selector == 3 && e.request == chipsim::kSetCur && !(e.data[2] & 0x80)) last_write = &e;
  ASSERT_NE(last_write, nullptr);
  EXPECT_EQ(last_write->data[0], 0x60);
  EXPECT_EQ(last_write->data[1], 0x01);
  EXPECT_EQ(chip->flash_writes(), (kImageSize - 0x1000) / 8 + 1);
  // Progress rises to 1.0; the pauses of the erase pattern are all taken.
  ASSERT_FALSE(progress.fractions.empty());
  EXPECT_TRUE(std::is_sorted(progress.fractions.begin(), progress.fractions.end()));
  EXPECT_EQ(progress.fractions.front(), 0.0f);
  EXPECT_EQ(progress.fractions.back(), 1.0f);
  EXPECT_EQ(progress.fractions.size(), kImageSize / 512 + 1);
  EXPECT_GE(slept(), std::chrono::milliseconds(3 * 1000 + 15 * 250 + 1000));
  std::string read_back;
  ASSERT_TRUE(SerialNumberRead(device, read_back));
  EXPECT_EQ(read_back, serial);
}

TEST_F(BurnTest, FlippedBitsFailVerificationWhereTheSampledCheckLooks) {
  auto image = MakeImage(kImageSize);
  chip->FlipBitOnWrite(0x8400, 0x10);  // first group of a kilobyte: checked
  EXPECT_FALSE(Burn(image));
  {
    DeviceGuard guard(device);
    EXPECT_EQ(chip_get_error(), kErrorVerify);
  }
  Build({});
  chip->SetRomRecord(0xBFF8, "215R", 1);
  chip->FlipBitOnWrite(0x8408, 0x10);  // second group: the sampled check does not see it
  EXPECT_TRUE(Burn(image));
}

TEST_F(BurnTest, ABurnCutOffMidwayFailsAndLeavesTheHeaderUnwritten) {
  auto image = MakeImage(kImageSize);
  chip->CutOffAfterFlashWrites(10000);
  EXPECT_FALSE(Burn(image));
  auto flash = chip->flash();
  EXPECT_THAT(std::vector<uint8_t>(flash.begin() + 0x160, flash.begin() + 0x164), ::testing::Each(0xFF));
}

TEST_F(BurnTest, ImageSizeLimits) {
  std::vector<uint8_t> too_big(kImageSize + 1, 0xAB);
  chip->SetTrace(true);
  EXPECT_FALSE(Burn(too_big));
  EXPECT_TRUE(chip->TakeTrace().empty());
  // Small images skip the blank check but are burned all the same.
  auto small = MakeImage(1024);
  ASSERT_TRUE(Burn(small));
  auto flash = chip->flash();
  EXPECT_EQ(std::vector<uint8_t>(flash.begin(), flash.begin() + 1024), small);
  EXPECT_EQ(flash[1024], 0xFF);
}

// Requests that change the chip: register writes and flash writes.
int WriteRequests(const std::vector<chipsim::Exchange>& trace) {
  int writes = 0;
  for (const auto& e : trace) {
    if (e.request != chipsim::kSetCur) continue;
    if (e.selector == 1 && e.data[3] == 0x00) ++writes;
    if (e.selector == 3 && !(e.data[2] & 0x80)) ++writes;
  }
  return writes;
}

TEST_F(BurnTest, ImagesEndingBeforeTheChipsFixedOffsetsAreRefusedBeforeAnyWrite) {
  // Every chip defers its header at 0x160-0x167; chip 0x16 also its boot bytes
  // up to 0x6716. 0x85 stands for the chips that unlock a register first.
  struct Case {
    uint8_t chip_id;
    int length;
    bool accepted;
  };
  for (const Case& c : {Case{0x90, 0x100, false}, Case{0x90, 0x167, false}, Case{0x90, 0x168, true},
                        Case{0x85, 0x167, false}, Case{0x85, 0x168, true}, Case{0x16, 0x1000, false},
                        Case{0x16, 0x6716, false}, Case{0x16, 0x6717, true}}) {
    SCOPED_TRACE(::testing::Message() << "chip 0x" << std::hex << int(c.chip_id) << " length 0x" << c.length);
    chipsim::ChipConfig config;
    config.chip_id = c.chip_id;
    Build(config);
    chip->SetRomRecord(0xBFF8, "215R", 1);
    auto image = MakeImage(c.length);
    chip->SetTrace(true);
    bool burned = Burn(image);
    int writes = WriteRequests(chip->TakeTrace());
    if (c.accepted) {
      EXPECT_TRUE(burned);
      auto flash = chip->flash();
      EXPECT_EQ(std::vector<uint8_t>(flash.begin(), flash.begin() + c.length), image);
      continue;
    }
    EXPECT_FALSE(burned);
    EXPECT_EQ(writes, 0);
    DeviceGuard guard(device);
    EXPECT_EQ(chip_get_error(), kErrorImageTooShort);
    // Writing an image without erasing refuses it the same way.
    EXPECT_EQ(chip_write_image(image.data(), c.length, nullptr, nullptr, 0), 0);
    EXPECT_EQ(chip_get_error(), kErrorImageTooShort);
    EXPECT_EQ(chip_burn_firmware_with_params(image.data(), c.length, ParamStrings{}, 14, nullptr, nullptr, 0), 0);
    EXPECT_EQ(chip_get_error(), kErrorImageTooShort);
    EXPECT_EQ(WriteRequests(chip->TakeTrace()), 0);
  }
}

TEST_F(BurnTest, ProtectedFlashIsNotBurnedWithoutUnprotectSucceeding) {
  // The chip is identified; the protected flash takes the unprotect's status
  // write but never finishes it, so the unprotect's busy wait runs out.
  // Straight to the chip: that wait polls 10000 times.
  chip->StayBusyAfter(0x01);
  auto before = chip->flash();
  EXPECT_FALSE(FirmwareBurn(direct, MakeImage(4096).data(), 4096, nullptr, nullptr));
  DeviceGuard guard(direct);
  EXPECT_EQ(chip_state().kind, 9);
  EXPECT_EQ(chip_get_error(), kErrorUnprotect);
  EXPECT_NE(chip->flash_status() & 0x01, 0);  // the status write was sent and is still running
  EXPECT_TRUE(chip->spi_erase_commands().empty());
  EXPECT_EQ(chip->flash_writes(), 0);
  EXPECT_EQ(chip->flash(), before);
}

TEST_F(BurnTest, OtherChipAccessIsRefusedWhileABurnRuns) {
  auto image = MakeImage(kImageSize);
  Progress progress;
  std::atomic<int> refused{0}, tried{0};
  progress.on_report = [&](float fraction) {
    if (fraction < 0.5f || tried > 0) return;
    ++tried;
    // From another thread, as the backend loop would: status polling, a reset,
    // a library command.
    auto other = std::async(std::launch::async, [&] {
      uint8_t value;
      CamMicStatus status;
      std::string version;
      refused += !device->RegisterRead(0x16DA, value);
      refused += !HardHalfReset(device);
      refused += !CamMicStatusRead(device, status);
      refused += !FirmwareVersionRead(device, version);
    });
    other.get();
  };
  chip->set_reg(0x8C00, 0x11);
  ASSERT_TRUE(Burn(image, &progress));
  EXPECT_EQ(tried, 1);
  EXPECT_EQ(refused, 4);
  EXPECT_EQ(chip->reg(0x8C00), 0x11);
  EXPECT_TRUE(HardHalfReset(device));  // after the burn the chip is open to all again
  EXPECT_EQ(chip->reg(0x8C00), 0x00);
}

bool IsRegisterRequestFor(const chipsim::Exchange& e, uint16_t address) {
  return e.selector == 1 && e.data.size() == 4 && (e.data[0] | (e.data[1] << 8)) == address;
}

TEST_F(BurnTest, AnOperationAdmittedJustBeforeABurnEndsBeforeTheBurnsFirstRequest) {
  chip->set_reg(0x16DA, 1);
  chip->HangNext(1);
  chip->SetTrace(true);
  uint8_t value = 0;
  // The loop thread's status read is inside the device when the burn begins.
  auto status = std::async(std::launch::async, [&] { return device->RegisterRead(0x16DA, value); });
  ASSERT_TRUE(testing::WaitUntil([&] { return chip->blocked_requests() == 1; }));
  int64_t before = chip->requests();
  auto image = MakeImage(0x1000);
  auto burn = std::async(std::launch::async, [&] { return Burn(image); });
  auto gate = internal::TransportGate::Instance();
  ASSERT_TRUE(testing::WaitUntil([&] { return gate->HoldWaiting() || chip->requests() > before; }));
  chip->ReleaseHangs();
  bool read = status.get();
  ASSERT_TRUE(burn.get());
  if (read) {
    EXPECT_EQ(value, 1);
  }
  // The status read's SET (and its GET, when it was still in time) come first;
  // the burn begins by reading the chip id at 0x101F.
  auto trace = chip->TakeTrace();
  auto first_of_burn = std::find_if(trace.begin(), trace.end(),
                                    [](const chipsim::Exchange& e) { return IsRegisterRequestFor(e, 0x101F); });
  ASSERT_NE(first_of_burn, trace.end());
  ASSERT_NE(first_of_burn, trace.begin());
  EXPECT_LE(first_of_burn - trace.begin(), 2);
  for (auto e = trace.begin(); e != first_of_burn; ++e) EXPECT_TRUE(IsRegisterRequestFor(*e, 0x16DA));
  for (auto e = first_of_burn; e != trace.end(); ++e) EXPECT_FALSE(IsRegisterRequestFor(*e, 0x16DA));
}

TEST_F(BurnTest, ABurnDoesNotStartBesideARequestStuckInTheDevice) {
  chip->HangNext(1);
  uint8_t value = 0;
  // Answered when its time is up; its SET stays inside the device.
  EXPECT_FALSE(DeviceWithLimits(kExchangeTimeLimits)->RegisterRead(0x16DA, value));
  int64_t before = chip->requests();
  EXPECT_FALSE(Burn(MakeImage(0x1000)));
  EXPECT_EQ(chip->requests(), before);
  chip->ReleaseHangs();
  ASSERT_TRUE(testing::WaitUntil([] { return platform::thread::AbandonedWorkers() == 0; }));
  EXPECT_TRUE(Burn(MakeImage(0x1000)));
}

TEST_F(BurnTest, Chip16WritesItsBootBytesLast) {
  chipsim::ChipConfig config;
  config.chip_id = 0x16;
  Build(config);
  chip->SetRomRecord(0xBFF8, "215R", 1);
  auto image = MakeImage(0x8000);
  chip->SetTrace(true);
  ASSERT_TRUE(Burn(image));
  std::vector<std::pair<uint32_t, int>> writes;
  for (const auto& e : chip->TakeTrace())
    if (e.selector == 3 && e.request == chipsim::kSetCur && !(e.data[2] & 0x80))
      writes.emplace_back(e.data[0] | (e.data[1] << 8), e.data[2] & 0x0F);
  ASSERT_GE(writes.size(), 6u);
  std::vector<std::pair<uint32_t, int>> tail(writes.end() - 6, writes.end());
  EXPECT_THAT(tail, ::testing::ElementsAre(std::pair<uint32_t, int>{0x0160, 8}, std::pair<uint32_t, int>{0x6702, 8},
                                           std::pair<uint32_t, int>{0x670A, 8}, std::pair<uint32_t, int>{0x6712, 5},
                                           std::pair<uint32_t, int>{0x0000, 2}, std::pair<uint32_t, int>{0x6700, 2}));
  auto flash = chip->flash();
  EXPECT_EQ(std::vector<uint8_t>(flash.begin(), flash.begin() + 0x8000), image);
}

TEST_F(BurnTest, ImagesWriteAndReadBackWithoutErasing) {
  auto image = MakeImage(4096);
  DeviceGuard guard(device);
  ASSERT_EQ(chip_flash_unprotect(14), 1);
  ASSERT_EQ(chip_flash_sector_erase(0, 14), 1);
  Progress progress;
  ASSERT_EQ(chip_write_image(image.data(), 4096, &Progress::Report, &progress, 1), 1);
  EXPECT_EQ(progress.fractions.back(), 1.0f);
  EXPECT_EQ(std::count(progress.fractions.begin(), progress.fractions.end(), 0.5f), 2);  // end of writing, start of verify
  std::vector<uint8_t> back(4096);
  ASSERT_EQ(chip_read_image(back.data(), 4096), 1);
  EXPECT_EQ(back, image);
}

TEST_F(BurnTest, BurnWithParametersStoresTheStringsAndTheirCrc) {
  auto image = MakeImage(0x10000);
  ParamStrings strings;
  strings.text[1] = "Tessik";
  strings.length[1] = 6;
  strings.has_value = true;
  strings.value = 0x01020304;
  DeviceGuard guard(device);
  ASSERT_EQ(chip_burn_firmware_with_params(image.data(), 0x10000, strings, 14, nullptr, nullptr, 0), 1);
  char text[64] = {};
  ASSERT_EQ(chip_get_param_string(text, 63, 128), 1);
  EXPECT_STREQ(text, "Tessik");
  uint32_t value = 0;
  ASSERT_EQ(chip_get_param_value(&value), 1);
  EXPECT_EQ(value, 0x01020304u);
  auto flash = chip->flash();
  std::vector<uint8_t> table(flash.begin() + 0x8000, flash.begin() + 0x8800);
  // The CRC over the table as the flash holds it lands at CRC position 0 + 20.
  ASSERT_EQ(chip_param_crc(table.data(), 0, 0x800, 0), 1);
  EXPECT_EQ(flash[20], table[20]);
  EXPECT_EQ(flash[21], table[21]);
}

TEST_F(BurnTest, ParameterTableUpdateRewritesOnlyTheTablesBlankBlocksAndItsCrcSector) {
  // This kind keeps its table at 0x8000-0x87FF with the CRC position at 0, in
  // another sector: the table's sector and sector 0 are erased and rewritten,
  // the other blocks of the 16 KiB region still hold data and are kept.
  auto image = MakeImage(0x10000);
  chip->set_flash(0, image);
  ParamStrings strings;
  strings.text[0] = "Cam";
  strings.length[0] = 3;
  Progress progress;
  DeviceGuard guard(device);
  ASSERT_EQ(chip_update_param_table(image.data(), 0x10000, strings, 14, &Progress::Report, &progress), 1);
  char text[64] = {};
  ASSERT_EQ(chip_get_param_string(text, 63, 64), 1);
  EXPECT_STREQ(text, "Cam");
  auto flash = chip->flash();
  std::vector<uint8_t> table(flash.begin() + 0x8000, flash.begin() + 0x8800);
  ASSERT_EQ(chip_param_crc(table.data(), 0, 0x800, 0), 1);
  EXPECT_EQ(flash[20], table[20]);
  EXPECT_EQ(flash[21], table[21]);
  // Everything else is the image: the string's slot at 0x8040 and the CRC changed.
  auto same = [&](uint32_t from, uint32_t to) { return std::equal(flash.begin() + from, flash.begin() + to, image.begin() + from); };
  EXPECT_TRUE(same(0, 20));
  EXPECT_TRUE(same(22, 0x8040));
  EXPECT_TRUE(same(0x8080, 0x10000));
  // One block of the region written: progress from just past 0.5 to 0.625.
  ASSERT_EQ(progress.fractions.size(), 512u);
  EXPECT_EQ(progress.fractions.back(), 0.625f);
}

}  // namespace
}  // namespace sonix
