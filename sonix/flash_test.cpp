/*
 * Drives the chip library's flash calls against a simulated chip and checks their return codes,
 * the last error, and the flash bytes, status or commands that result. A DeviceGuard takes either
 * `device`, which goes through the extension-unit transport, or `direct`, which calls the
 * simulated chip on the test's own thread. Build replaces the chip, both devices and the clock, so
 * a test that needs its own configuration calls Build first, then sets ROM and flash contents, and
 * only then creates the guard.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sonix/chip_lib.h"
#include "sonix/test_fixture.h"

namespace sonix {
namespace {

using testing::SimChipTest;

class FlashTest : public SimChipTest {
 protected:
  void SetUp() override {
    SimChipTest::SetUp();
    // The record belongs to the current chip object, so a later Build drops it and a test that
    // relies on it must set it again.
    chip->SetRomRecord(0xBFF8, "215R", 1);
  }
};

TEST_F(FlashTest, JedecAnswersMapToFlashTypes) {
  struct Case {
    std::array<uint8_t, 3> jedec;
    int type;
  };
  // The second case expects type 0 together with a result of 1, so with a second argument of 0
  // success alone does not promise a type that the erase and write calls accept.
  for (const Case& c : {Case{{0x5E, 0x60, 0x13}, 14}, Case{{0xC2, 0x20, 0x16}, 0}, Case{{0x9D, 0x7B, 0x42}, 8},
                        Case{{0xEF, 0x30, 0x11}, 7}}) {
    chipsim::ChipConfig config;
    config.jedec = c.jedec;
    Build(config);
    DeviceGuard guard(device);
    // -1 is none of the expected types, so a call that returns 1 without storing anything fails
    // the comparison.
    int type = -1;
    ASSERT_EQ(chip_get_flash_type(&type, 0), 1);
    EXPECT_EQ(type, c.type) << std::hex << int(c.jedec[0]) << " " << int(c.jedec[1]) << " " << int(c.jedec[2]);
  }
}

// With a second argument of 1, register 0x05F0 supplies the type when the JEDEC answer is not
// recognised: 13 is passed on, while 15 makes the call fail.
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
  // The guard stays in place, so the second call has to read the register anew instead of reusing
  // 13.
  chip->set_reg(0x05F0, 15);
  EXPECT_EQ(chip_get_flash_type(&type, 1), 0);
}

TEST_F(FlashTest, UnprotectClearsTheProtectionBits) {
  // Protection must be set at the start, or the check after the unprotect would prove nothing.
  ASSERT_NE(chip->flash_status() & 0x1C, 0);
  DeviceGuard guard(device);
  ASSERT_EQ(chip_flash_unprotect(14), 1);
  EXPECT_EQ(chip->flash_status() & 0x1C, 0);
  EXPECT_EQ(chip_flash_unprotect(0), 0);
  EXPECT_EQ(chip_get_error(), kErrorFlashTypeZero);
}

TEST_F(FlashTest, AProtectedFlashRefusesWritesUntilUnprotected) {
  // Block protection alone, or also a locked status register that takes the
  // unprotect's status write only while the flash's WP# line is high. The
  // configuration byte at 0x8034 names the line's pin (bits 4-6) and what the
  // unprotect does with it (bits 0-1): 2 or 3 drive it high, 1 low, 0 nothing;
  // class 2 chips drive pins 0-4 high beforehand.
  struct Case {
    const char* name;
    bool locked;
    int wp_pin;
    uint8_t config;
    bool unprotected;
  };
  const std::vector<uint8_t> data = {1, 2, 3, 4, 5, 6, 7, 8};
  // 0x53 has 5 in bits 4-6 and 3 in bits 0-1, so pin 5 goes high; 0x50 and 0x51 name the same pin
  // with actions 0 and 1. 0x00 names pin 0 and does nothing with it, so in the last case pin 2 can
  // go high only through the class's own step.
  for (const Case& c : {Case{"block protection only", false, -1, 0xFF, true},
                        Case{"WP# on pin 5, driven high", true, 5, 0x53, true},
                        Case{"WP# on pin 5, left alone", true, 5, 0x50, false},
                        Case{"WP# on pin 5, driven low", true, 5, 0x51, false},
                        Case{"WP# on pin 2, driven high with the class's GPIO", true, 2, 0x00, true}}) {
    SCOPED_TRACE(c.name);
    chipsim::ChipConfig config;
    config.status_register_locked = c.locked;
    config.wp_pin = c.wp_pin;
    Build(config);
    chip->SetRomRecord(0xBFF8, "215R", 1);
    chip->set_flash(0x8034, {c.config});
    // Fetches the flash again on each call, so every check sees the bytes as the latest write left
    // them.
    auto at = [&] {
      auto f = chip->flash();
      return std::vector<uint8_t>(f.begin() + 0x1000, f.begin() + 0x1008);
    };
    DeviceGuard guard(device);
    // The write reports 1 even though the protected flash drops the data, so only the bytes read
    // back show the refusal.
    ASSERT_EQ(chip_flash_raw_write(0x1000, data.data(), 8), 1);
    EXPECT_THAT(at(), ::testing::Each(0xFF));
    // Every step succeeds either way: the unprotect does not read the status back.
    ASSERT_EQ(chip_flash_unprotect(14), 1);
    EXPECT_EQ((chip->flash_status() & 0x1C) == 0, c.unprotected);
    ASSERT_EQ(chip_flash_raw_write(0x1000, data.data(), 8), 1);
    if (c.unprotected) {
      EXPECT_EQ(at(), data);
    } else {
      EXPECT_THAT(at(), ::testing::Each(0xFF));
    }
  }
}

TEST_F(FlashTest, ABusyFlashIsWaitedForAndOneThatStaysBusyFailsWithTheOperationsError) {
  // Straight to the chip: a flash that stays busy is polled 10000 times.
  const std::vector<uint8_t> data(16, 0x3C);
  struct Case {
    const char* name;
    std::function<int()> operation;
    // Also the least simulated time, in milliseconds, that a successful case must have spent.
    int busy_polls;
    int stuck_command;  // -1: every command ends
    int result;
    int error;           // -1: the operation names none
    uint8_t byte_after;  // at 0x5000 (which held 0x00) when the operation succeeded
  };
  // The program lambdas capture `data` by reference, so it has to outlive this table.
  const Case cases[] = {
      {"chip erase", [] { return chip_flash_chip_erase(14); }, 5, -1, 1, -1, 0xFF},
      {"page program", [&] { return chip_flash_program(0x5000, data.data(), 16, 14); }, 5, -1, 1, -1, 0x3C},
      {"status write never ends", [] { return chip_flash_unprotect(14); }, 0, 0x01, 0, kErrorUnprotect, 0},
      {"chip erase never ends", [] { return chip_flash_chip_erase(14); }, 0, 0x60, 0, kErrorErase, 0},
      {"page program never ends", [&] { return chip_flash_program(0x5000, data.data(), 16, 14); }, 0, 0x02, 0, -1,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    chipsim::ChipConfig config;
    config.busy_polls = c.busy_polls;
    Build(config);
    chip->SetRomRecord(0xBFF8, "215R", 1);
    if (c.stuck_command >= 0) chip->StayBusyAfter(static_cast<uint8_t>(c.stuck_command));
    // 0x00 differs from both 0xFF and 0x3C, so an operation that reported success without touching
    // the flash would be caught.
    chip->set_flash(0x5000, std::vector<uint8_t>(16, 0x00));
    DeviceGuard guard(direct);
    EXPECT_EQ(c.operation(), c.result);
    if (c.error >= 0) {
      EXPECT_EQ(chip_get_error(), c.error);
    }
    if (c.result == 1) {
      // The waits polled through the busy time, one 1 ms pause per busy answer.
      EXPECT_GE(slept(), std::chrono::milliseconds(c.busy_polls));
      EXPECT_EQ(chip->flash_status() & 0x01, 0);
      EXPECT_EQ(chip->flash()[0x5000], c.byte_after);
    } else {
      EXPECT_GE(slept(), std::chrono::milliseconds(10000));  // the wait's full course
    }
  }
}

TEST_F(FlashTest, AFailedUnprotectReportsItsOwnCauseNotAnEarlierOne) {
  chip->StayBusyAfter(0x01);
  DeviceGuard guard(direct);
  // Leaves a different error behind first, so a stale code would show up in the check after the
  // next call.
  EXPECT_EQ(chip_flash_unprotect(0), 0);
  EXPECT_EQ(chip_get_error(), kErrorFlashTypeZero);
  EXPECT_EQ(chip_flash_unprotect(14), 0);
  EXPECT_EQ(chip_get_error(), kErrorUnprotect);
  uint8_t byte = 0x42;
  // Type 0 replaces the last error again, so the final check proves that the write itself reports
  // the failed unprotect.
  EXPECT_EQ(chip_flash_write(0x1000, &byte, 1, 0), 0);
  EXPECT_EQ(chip_flash_write(0x1000, &byte, 1, 14), 0);
  EXPECT_EQ(chip_get_error(), kErrorUnprotect);
}

TEST_F(FlashTest, EraseCommandsFollowTheFlashType) {
  DeviceGuard guard(device);
  ASSERT_EQ(chip_flash_sector_erase(0x1000, 8), 1);
  ASSERT_EQ(chip_flash_sector_erase(0x1000, 14), 1);
  ASSERT_EQ(chip_flash_block_erase(0x10000, 14), 1);
  ASSERT_EQ(chip_flash_block_erase(0x10000, 1), 1);
  ASSERT_EQ(chip_flash_chip_erase(7), 1);
  // The commands appear in call order: types 8 and 14 differ in the sector erase (0xD7, 0x20), and
  // types 14 and 1 in the block erase (0xD8, 0x52).
  EXPECT_THAT(chip->spi_erase_commands(), ::testing::ElementsAre(0xD7, 0x20, 0xD8, 0x52, 0xC7));
  // Tracing starts after the successful erases, so an empty trace shows that type 0 is refused
  // before anything is sent to the chip.
  chip->SetTrace(true);
  EXPECT_EQ(chip_flash_sector_erase(0x1000, 0), 0);
  EXPECT_EQ(chip_flash_block_erase(0x1000, 0), 0);
  EXPECT_TRUE(chip->TakeTrace().empty());
}

TEST_F(FlashTest, EraseLeavesNeighboursAlone) {
  // The two fills cover 0x0FFF-0x1001 and 0x1FFF-0x2000, which puts zeros on both sides of each
  // edge of the sector 0x1000-0x1FFF.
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
  // Keeps only flash writes: selector 3 carries flash data, and a read request sets bit 7 of byte
  // 2. The low bits of that byte hold the length and the bank sits above them; 0x3000 is in bank
  // 0, so the byte equals the length, 8 and then 3.
  for (const auto& e : chip->TakeTrace())
    if (e.selector == 3 && e.request == chipsim::kSetCur && !(e.data[2] & 0x80)) writes.push_back(e.data);
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0][2], 0x08);
  EXPECT_EQ(writes[1][2], 0x03);
  // Low address byte of the tail, 0x3000 + 8 = 0x3008.
  EXPECT_EQ(writes[1][0], 0x08);
  auto f = chip->flash();
  EXPECT_EQ(std::vector<uint8_t>(f.begin() + 0x3000, f.begin() + 0x300B), data);
  EXPECT_EQ(f[0x300B], 0xFF);  // erased, not left at 0x00
  // The pauses run on the simulated clock, so their sum can be compared exactly.
  EXPECT_EQ(slept(), std::chrono::seconds(1));
  EXPECT_EQ(chip_flash_write(0x3000, data.data(), 11, 0), 0);
  EXPECT_EQ(chip_get_error(), kErrorFlashTypeZero);
}

TEST_F(FlashTest, ProgramThroughTheTransferRegistersUsesOnePageCommandPerPage) {
  std::vector<uint8_t> data(600);
  // The pattern repeats only after 256 bytes because 7 is odd, so data shifted by less than a page
  // would not match.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  DeviceGuard guard(device);
  ASSERT_EQ(chip_flash_program(0x5080, data.data(), 600, 14), 1);
  auto f = chip->flash();
  EXPECT_EQ(std::vector<uint8_t>(f.begin() + 0x5080, f.begin() + 0x5080 + 600), data);
  // The start lies 128 bytes before a page boundary, so the 600 bytes split into 128 + 256 + 216.
  EXPECT_EQ(chip->spi_programs(), 3);  // 0x5080-0x50FF, 0x5100-0x51FF, 0x5200-0x52D7
  std::vector<uint8_t> back(600);
  ASSERT_EQ(chip_flash_spi_read(0x5080, back.data(), 600), 1);
  EXPECT_EQ(back, data);
}

TEST_F(FlashTest, AFailedExchangeFailsTheErase) {
  DeviceGuard guard(device);
  // Unprotecting while selector 1 still works leaves the erase's own register exchanges as the
  // ones that fail.
  ASSERT_EQ(chip_flash_unprotect(14), 1);
  chip->FailSelector(1, true);
  EXPECT_EQ(chip_flash_sector_erase(0x1000, 14), 0);
  chip->FailSelector(1, false);
}

}  // namespace
}  // namespace sonix
