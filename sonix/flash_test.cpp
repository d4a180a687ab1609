#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sonix/chip_lib.h"
#include "sonix/test_fixture.h"

namespace sonix {
namespace {

using testing::SimChipTest;

class FlashTest : public SimChipTest {
 protected:
  void SetUp() override {
    SimChipTest::SetUp();
    chip->SetRomRecord(0xBFF8, "215R", 1);
  }
};

TEST_F(FlashTest, JedecAnswersMapToFlashTypes) {
  struct Case {
    std::array<uint8_t, 3> jedec;
    int type;
  };
  for (const Case& c : {Case{{0x5E, 0x60, 0x13}, 14}, Case{{0xC2, 0x20, 0x16}, 0}, Case{{0x9D, 0x7B, 0x42}, 8},
                        Case{{0xEF, 0x30, 0x11}, 7}}) {
    chipsim::ChipConfig config;
    config.jedec = c.jedec;
    Build(config);
    DeviceGuard guard(device);
    int type = -1;
    ASSERT_EQ(chip_get_flash_type(&type, 0), 1);
    EXPECT_EQ(type, c.type) << std::hex << int(c.jedec[0]) << " " << int(c.jedec[1]) << " " << int(c.jedec[2]);
  }
}

TEST_F(FlashTest, UnknownFlashFallsBackToTheKindsRegister) {
  chipsim::ChipConfig config;
  config.jedec = {0x01, 0x02, 0x03};
  Build(config);
  chip->SetRomRecord(0xBFF8, "215R", 1);
  chip->set_reg(0x05F0, 13);
  DeviceGuard guard(device);
  int type = 0;
  ASSERT_EQ(chip_get_flash_type(&type, 1), 1);
  EXPECT_EQ(type, 13);
  chip->set_reg(0x05F0, 15);
  EXPECT_EQ(chip_get_flash_type(&type, 1), 0);
}

TEST_F(FlashTest, UnprotectClearsTheProtectionBits) {
  ASSERT_NE(chip->flash_status() & 0x1C, 0);
  DeviceGuard guard(device);
  ASSERT_EQ(chip_flash_unprotect(14), 1);
  EXPECT_EQ(chip->flash_status() & 0x1C, 0);
  EXPECT_EQ(chip_flash_unprotect(0), 0);
  EXPECT_EQ(chip_get_error(), kErrorFlashTypeZero);
}

TEST_F(FlashTest, EraseCommandsFollowTheFlashType) {
  DeviceGuard guard(device);
  ASSERT_EQ(chip_flash_sector_erase(0x1000, 8), 1);
  ASSERT_EQ(chip_flash_sector_erase(0x1000, 14), 1);
  ASSERT_EQ(chip_flash_block_erase(0x10000, 14), 1);
  ASSERT_EQ(chip_flash_block_erase(0x10000, 1), 1);
  ASSERT_EQ(chip_flash_chip_erase(7), 1);
  EXPECT_THAT(chip->spi_erase_commands(), ::testing::ElementsAre(0xD7, 0x20, 0xD8, 0x52, 0xC7));
  chip->SetTrace(true);
  EXPECT_EQ(chip_flash_sector_erase(0x1000, 0), 0);
  EXPECT_EQ(chip_flash_block_erase(0x1000, 0), 0);
  EXPECT_TRUE(chip->TakeTrace().empty());
}

TEST_F(FlashTest, EraseLeavesNeighboursAlone) {
  chip->set_flash(0x0FFF, {0x00, 0x00, 0x00});
  chip->set_flash(0x1FFF, {0x00, 0x00});
  DeviceGuard guard(device);
  ASSERT_EQ(chip_flash_sector_erase(0x1000, 14), 1);
  auto f = chip->flash();
  EXPECT_EQ(f[0x0FFF], 0x00);
  EXPECT_EQ(f[0x1000], 0xFF);
  EXPECT_EQ(f[0x1FFF], 0xFF);
  EXPECT_EQ(f[0x2000], 0x00);
}

TEST_F(FlashTest, WriteErasesTheSectorAndSendsEightBytesThenTheTail) {
  chip->set_flash(0x3000, std::vector<uint8_t>(16, 0x00));
  std::vector<uint8_t> data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  DeviceGuard guard(device);
  chip->SetTrace(true);
  ASSERT_EQ(chip_flash_write(0x3000, data.data(), 11, 14), 1);
  std::vector<std::vector<uint8_t>> writes;
  for (const auto& e : chip->TakeTrace())
    if (e.selector == 3 && e.request == chipsim::kSetCur && !(e.data[2] & 0x80)) writes.push_back(e.data);
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0][2], 0x08);
  EXPECT_EQ(writes[1][2], 0x03);
  EXPECT_EQ(writes[1][0], 0x08);
  auto f = chip->flash();
  EXPECT_EQ(std::vector<uint8_t>(f.begin() + 0x3000, f.begin() + 0x300B), data);
  EXPECT_EQ(f[0x300B], 0xFF);  // erased, not left at 0x00
  EXPECT_EQ(sleeper->elapsed(), std::chrono::seconds(1));
  EXPECT_EQ(chip_flash_write(0x3000, data.data(), 11, 0), 0);
  EXPECT_EQ(chip_get_error(), kErrorFlashTypeZero);
}

TEST_F(FlashTest, ProgramThroughTheTransferRegistersUsesOnePageCommandPerPage) {
  std::vector<uint8_t> data(600);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  DeviceGuard guard(device);
  ASSERT_EQ(chip_flash_program(0x5080, data.data(), 600, 14), 1);
  auto f = chip->flash();
  EXPECT_EQ(std::vector<uint8_t>(f.begin() + 0x5080, f.begin() + 0x5080 + 600), data);
  EXPECT_EQ(chip->spi_programs(), 3);  // 0x5080-0x50FF, 0x5100-0x51FF, 0x5200-0x52D7
  std::vector<uint8_t> back(600);
  ASSERT_EQ(chip_flash_spi_read(0x5080, back.data(), 600), 1);
  EXPECT_EQ(back, data);
}

TEST_F(FlashTest, AFailedExchangeFailsTheErase) {
  DeviceGuard guard(device);
  ASSERT_EQ(chip_flash_unprotect(14), 1);
  chip->FailSelector(1, true);
  EXPECT_EQ(chip_flash_sector_erase(0x1000, 14), 0);
  chip->FailSelector(1, false);
}

}  // namespace
}  // namespace sonix
