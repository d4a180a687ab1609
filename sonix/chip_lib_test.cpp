/*
 * Checks the chip_* library calls against a simulated chip and, in the last test, against a fake
 * USB stack. Most tests first plant registers, ROM records or flash contents in `chip`, then open
 * a DeviceGuard on `device`, because the library refuses work outside a guard. Build() sets up
 * another chip, so it comes before the guard that is to use it. What a test expects is then read
 * from the return value, the error code, chip_state() or the chip's own registers.
 */
#include "sonix/chip_lib.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sonix/test_fixture.h"

namespace sonix {
namespace {

using testing::SimChipTest;

class ChipLibraryTest : public SimChipTest {};

TEST_F(ChipLibraryTest, NothingWorksOutsideAGuard) {
  // Tracing starts before the unguarded calls, so the empty trace further down shows that they
  // were refused without any exchange.
  chip->SetTrace(true);
  int cls = -1;
  uint8_t buffer[8];
  EXPECT_EQ(chip_get_class(&cls), 0);
  EXPECT_EQ(chip_asic_read(0x1000, buffer, 1), 0);
  EXPECT_EQ(chip_flash_read(0, buffer, 8), 0);
  EXPECT_EQ(chip_get_error(), 0);
  EXPECT_TRUE(chip->TakeTrace().empty());
  // From here to the end of the test the same class query succeeds; the guard is the one thing
  // that changed.
  DeviceGuard guard(device);
  EXPECT_EQ(chip_get_class(&cls), 1);
  EXPECT_EQ(cls, 2);
}

TEST_F(ChipLibraryTest, ClassAndKindFromTheIdRegisterAndRomRecords) {
  // One row holds what the chip shows (id register, address and content of its ROM record) and
  // what the library must conclude. The version byte counts too: the two "250R" rows differ in it
  // alone and give kinds 2 and 3.
  struct Case {
    uint8_t chip_id;
    uint16_t rom;
    const char* id;
    uint8_t version;
    int chip_class, kind;
    uint16_t restart_register;
  };
  const Case cases[] = {
      {0x90, 0xBFF8, "215R", 1, 2, 9, 0x1073},   {0x92, 0x9FF8, "250R", 1, 3, 2, 0x1073},
      {0x92, 0x9FF8, "250R", 4, 3, 3, 0x1073},   {0x85, 0xAFF8, "283R", 1, 3, 31, 0x8C00},
      {0x86, 0xC7F8, "232R", 2, 4, 27, 0x8C00},  {0x67, 0xDFF8, "231R", 1, 1, 7, 0x1073},
      {0x90, 0xDFF8, "230R", 4, 2, 6, 0x1073},
  };
  for (const Case& c : cases) {
    chipsim::ChipConfig config;
    config.chip_id = c.chip_id;
    Build(config);
    chip->SetRomRecord(c.rom, c.id, c.version);
    DeviceGuard guard(device);
    int cls = 0;
    ASSERT_EQ(chip_get_class(&cls), 1) << std::hex << int(c.chip_id);
    EXPECT_EQ(cls, c.chip_class) << c.id;
    // The state is read after the restart, because restarting needs the kind and so has to work it
    // out first.
    EXPECT_EQ(chip_restart(), 1) << c.id;
    ChipState s = chip_state();
    EXPECT_EQ(s.kind, c.kind) << c.id;
    EXPECT_EQ(s.restart_register, c.restart_register) << c.id;
  }
}

// Neither 0x101F nor 0x80F0 holds an id the library knows.
TEST_F(ChipLibraryTest, UnknownChipsAreNotIdentified) {
  chip->set_reg(0x101F, 0x11);
  chip->set_reg(0x80F0, 0x12);
  DeviceGuard guard(device);
  // The 7 is a marker: finding 0 afterwards proves that the failed query overwrites its output.
  int cls = 7;
  EXPECT_EQ(chip_get_class(&cls), 0);
  EXPECT_EQ(cls, 0);
  EXPECT_EQ(chip_restart(), 0);
  EXPECT_EQ(chip_get_error(), kErrorChipKindOnRestart);
}

TEST_F(ChipLibraryTest, RestartWritesTheRestartRegisterExceptForTheFirstKinds) {
  chip->SetRomRecord(0xBFF8, "215R", 1);
  // A non-zero marker, so that the zero written by the restart can be told from no write at all.
  chip->set_reg(0x1073, 0x55);
  {
    // The inner block ends this guard before Build() sets up the next chip.
    DeviceGuard guard(device);
    ASSERT_EQ(chip_restart(), 1);
  }
  EXPECT_EQ(chip->reg(0x1073), 0);
  Build({});
  chip->SetRomRecord(0x9FF8, "220R", 1);
  chip->set_reg(0x1073, 0x55);
  DeviceGuard guard(device);
  EXPECT_EQ(chip_restart(), 0);
  // The refused restart must leave the marker as it was.
  EXPECT_EQ(chip->reg(0x1073), 0x55);
}

TEST_F(ChipLibraryTest, Kind288ReadingChipId89BecomesItsNeighbour) {
  chip->SetRomRecord(0xBFF8, "288R", 1);
  chip->set_reg(0x101F, 0x89);  // not a class id: the class comes from 0x80F0
  DeviceGuard guard(device);
  ASSERT_EQ(chip_restart(), 1);
  ChipState s = chip_state();
  EXPECT_EQ(s.kind, 21);
  // The record in the state is changed along with the kind: the third character of "288R" goes
  // from '8' to '9'.
  EXPECT_EQ(s.record[2], '9');
}

TEST_F(ChipLibraryTest, FirmwareVersionFromTheChipsFlashFields) {
  chip->SetRomRecord(0xBFF8, "215R", 1);
  // Plants a text in flash without a terminating zero, so the fields are delimited by their fixed
  // lengths.
  auto put = [&](uint32_t a, const std::string& s) { chip->set_flash(a, std::vector<uint8_t>(s.begin(), s.end())); };
  put(0x2000, "2024-01-15");  // A
  put(0x2012, "TC-101-000");  // B
  put(0x201C, "0123456789");  // C
  put(0x200A, "01.23");       // V
  DeviceGuard guard(device);
  char text[56];
  ASSERT_EQ(chip_get_fw_version(text, 56, 1), 1);
  // With 1 as last argument the fields are joined unchanged in the order V, B, A, C: 5 + 10 + 10 +
  // 10 = 35 characters.
  EXPECT_EQ(std::string(text, 35), "01.23TC-101-0002024-01-150123456789");
  ASSERT_EQ(chip_get_fw_version(text, 56, 0), 1);
  // With 0 the fields are rearranged: four characters of V, B without its dashes, the fifth
  // character of V, C after a 'V' and split by underscores, and A without its dashes.
  EXPECT_STREQ(text, "01.2-TC101000-3-V012345_67_89-20240115");
}

TEST_F(ChipLibraryTest, ParameterStringsAreReadWithinTheirDescriptor) {
  chip->SetRomRecord(0xBFF8, "215R", 1);  // table at 0x8000
  // The 0xFF filling shows where the descriptor stops: the ninth byte must still be 0xFF.
  std::vector<uint8_t> slot(64, 0xFF);
  // Three characters give the length byte 2 + 3 * 2 = 8, followed by the type byte 3 and two bytes
  // for each character, low byte first.
  ASSERT_EQ(chip_build_string_descriptor(slot.data(), 0, "abc", 3), 1);
  EXPECT_THAT(std::vector<uint8_t>(slot.begin(), slot.begin() + 9),
              ::testing::ElementsAre(0x08, 0x03, 'a', 0, 'b', 0, 'c', 0, 0xFF));
  chip->set_flash(0x8000 + 128, slot);
  // A length byte beyond the 64 bytes read is held to them.
  std::vector<uint8_t> long_slot(64, 'x');
  long_slot[0] = 0xFF;
  chip->set_flash(0x8000 + 64, long_slot);
  // A length of 2 covers just the two header bytes, so the string is empty.
  chip->set_flash(0x8000 + 192, {0x02, 0x03});
  DeviceGuard guard(device);
  char text[128];
  ASSERT_EQ(chip_get_param_string(text, 127, 128), 1);
  EXPECT_STREQ(text, "abc");
  ASSERT_EQ(chip_get_param_string(text, 127, 64), 1);
  // 64 bytes less the 2 header bytes leave 62, which is 31 characters of two bytes.
  EXPECT_EQ(std::strlen(text), 31u);
  ASSERT_EQ(chip_get_param_string(text, 127, 192), 1);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(chip_get_param_string(text, 2, 128), 0);  // three characters do not fit
}

TEST_F(ChipLibraryTest, ParameterTableCrcIsModbusStoredBigEndian) {
  std::vector<uint8_t> image(64, 0);
  const char* digits = "123456789";
  std::memcpy(image.data(), digits, 9);
  ASSERT_EQ(chip_param_crc(image.data(), 0, 9, 10), 1);
  // The high byte comes first, at byte 30, and the low byte follows at 31.
  EXPECT_EQ(image[30], 0x4B);  // CRC-16/MODBUS of "123456789" is 0x4B37
  EXPECT_EQ(image[31], 0x37);
}

// A USB stack with one camera whose claim succeeds after `claim_failures` tries.
class FakeUsb : public UsbApi {
 public:
  // Counts down with each claim and goes below zero once one has succeeded.
  int claim_failures = 0;
  std::vector<std::string> calls;
  int Init() override { return calls.push_back("init"), 0; }
  void Exit() override { calls.push_back("exit"); }
  // The one device has id 0c45:636b and sits at port path 1, 4, which is what the open calls below
  // look for.
  int ListDevices(std::vector<Device>* devices) override {
    Device d;
    d.vendor = 0x0C45;
    d.product = 0x636B;
    d.ports[0] = 1;
    d.ports[1] = 4;
    d.port_count = 2;
    devices->push_back(d);
    return 0;
  }
  void FreeDeviceList() override { calls.push_back("free"); }
  bool Open(int) override { return calls.push_back("open"), true; }
  void Close() override { calls.push_back("close"); }
  // A kernel driver is reported as active each time, so a detach is expected before each claim.
  int KernelDriverActive(int) override { return 1; }
  int DetachKernelDriver(int) override { return calls.push_back("detach"), 0; }
  int AttachKernelDriver(int) override { return calls.push_back("attach"), 0; }
  int SetConfiguration(int) override { return calls.push_back("config"), claim_failures > 3 ? -1 : 0; }
  int ClaimInterface(int) override {
    calls.push_back("claim");
    // The old value is tested before the decrement: starting at 2, two claims fail and the third
    // succeeds.
    return claim_failures-- > 0 ? -1 : 0;
  }
  int ReleaseInterface(int) override { return calls.push_back("release"), 0; }
};

TEST_F(ChipLibraryTest, UsbOpenPathMatchesClaimsAndCleansUp) {
  auto usb = std::make_shared<FakeUsb>();
  chip_set_usb_api(usb);
  const uint8_t path[] = {1, 4};
  // A different id finds nothing: everything is released again.
  EXPECT_EQ(chip_init("0c45636d", path, 2), 0);
  // There is no "open" here, since the product id differs in its last digit and the device is
  // passed over.
  EXPECT_THAT(usb->calls, ::testing::ElementsAre("init", "close", "free", "exit"));
  usb->calls.clear();
  EXPECT_EQ(chip_init("0C45", path, 2), 0);  // not 8 digits
  usb->calls.clear();
  // The camera is claimed on the third try; the chip has no register path
  // outside a device guard, so the extension-unit probe fails and all is undone.
  usb->claim_failures = 2;
  EXPECT_EQ(chip_init("0c45636b", path, 2), 0);
  EXPECT_EQ(chip_get_error(), 0);  // closed again
  // The first claim is tried without setting a configuration; each of the two retries detaches,
  // configures and claims again. The release at the end undoes the claim that succeeded.
  EXPECT_THAT(usb->calls, ::testing::ElementsAre("init", "open", "detach", "claim", "detach", "config", "claim",
                                                 "detach", "config", "claim", "release", "close", "free", "exit"));
  // Takes the fake out of the library, so that later tests do not reach it.
  chip_set_usb_api(nullptr);
}

}  // namespace
}  // namespace sonix
