/*
 * Checks the chip accessor against a simulated chip, mostly by switching on its request trace,
 * making one access and comparing unit, selector, request and payload bytes with fixed values.
 * Other tests make the chip refuse or hang requests, to pin down what the caller sees and what an
 * abandoned worker may still send. The creation tests build their own transports, and the last
 * test sends the same accesses through a fake ioctl.
 */
#include "sonix/dshow.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sonix/test_fixture.h"

#include <linux/uvcvideo.h>

#include "platform/capture/controls/v4l2.h"

namespace sonix {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::SimChipTest;

constexpr uint8_t kSet = chipsim::kSetCur;
constexpr uint8_t kGet = chipsim::kGetCur;

class TransportTest : public SimChipTest {};

TEST_F(TransportTest, RegisterReadSendsReadRequestThenFetchesByteTwo) {
  chip->set_reg(0x16DA, 0x5C);
  chip->SetTrace(true);
  uint8_t value = 0;
  ASSERT_TRUE(device->RegisterRead(0x16DA, value));
  EXPECT_EQ(value, 0x5C);
  auto trace = chip->TakeTrace();
  ASSERT_EQ(trace.size(), 2u);
  EXPECT_EQ(trace[0].unit, chip->config().chip_unit_id);
  EXPECT_EQ(trace[0].selector, 1);
  EXPECT_EQ(trace[0].request, kSet);
  // The address goes low byte first, and the closing 0xFF marks the read.
  EXPECT_THAT(trace[0].data, ElementsAre(0xDA, 0x16, 0x00, 0xFF));
  EXPECT_EQ(trace[1].request, kGet);
  EXPECT_EQ(trace[1].data.size(), 4u);
}

TEST_F(TransportTest, WritePayloadsAreByteExact) {
  chip->SetTrace(true);
  ASSERT_TRUE(device->RegisterWrite(0x922A, 0x3C));
  uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_TRUE(device->FlashWrite(0x12345, data, 8));
  auto trace = chip->TakeTrace();
  ASSERT_EQ(trace.size(), 2u);
  EXPECT_THAT(trace[0].data, ElementsAre(0x2A, 0x92, 0x3C, 0x00));
  EXPECT_EQ(trace[1].selector, 3);
  // 0x12345 lies in bank 1, so the control byte is 0x10 | 8 = 0x18, without the read flag in bit
  // 7.
  EXPECT_THAT(trace[1].data, ElementsAre(0x45, 0x23, 0x18, 1, 2, 3, 4, 5, 6, 7, 8));
  EXPECT_EQ(chip->reg(0x922A), 0x3C);
}

TEST_F(TransportTest, FlashReadControlByteCarriesBankReadFlagAndCount) {
  struct Case {
    uint32_t address;
    int length;
    uint8_t control, low, high;
  };
  // The cases cover a short read in bank 3, bank 0, the last 8 bytes of bank 1, and an address
  // past the last bank boundary. That last one, 0x50000, stays in bank 3: 0x80 | 0x30 | 1 = 0xB1.
  for (const Case& c : {Case{0x3E070, 5, 0xB5, 0x70, 0xE0}, Case{0x00010, 8, 0x88, 0x10, 0x00},
                        Case{0x1FFF8, 8, 0x98, 0xF8, 0xFF}, Case{0x50000, 1, 0xB1, 0x00, 0x00}}) {
    chip->SetTrace(true);
    uint8_t out[8];
    ASSERT_TRUE(device->FlashRead(c.address, out, c.length)) << std::hex << c.address;
    auto trace = chip->TakeTrace();
    ASSERT_EQ(trace.size(), 2u);
    EXPECT_THAT(trace[0].data, ElementsAre(c.low, c.high, c.control, 0, 0, 0, 0, 0, 0, 0, 0)) << std::hex << c.address;
    EXPECT_EQ(trace[1].data.size(), 11u);
  }
  std::vector<uint8_t> serial = {'S', 'N', '1', '2', '3'};
  chip->set_flash(0x3E070, serial);
  uint8_t out[5];
  ASSERT_TRUE(device->FlashRead(0x3E070, out, 5));
  EXPECT_THAT(out, ElementsAreArray(serial));
  // Lengths outside 0 to 8 are turned down before any request is built.
  EXPECT_FALSE(device->FlashRead(0, out, 9));
  EXPECT_FALSE(device->FlashWrite(0, out, -1));
}

TEST_F(TransportTest, RomReadCopiesWhatTheAnswerCountsAndRejectsMoreThanEight) {
  chip->SetRomRecord(0xBFF8, "215R", 1);
  chip->SetTrace(true);
  uint8_t out[8] = {};
  ASSERT_TRUE(device->ROMRead(0xBFF8, out));
  auto trace = chip->TakeTrace();
  ASSERT_EQ(trace.size(), 2u);
  EXPECT_THAT(trace[0].data, ElementsAre(0xF8, 0xBF, 0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4), "215R");
  EXPECT_EQ(out[5], 1);

  // Nine is the first count beyond the 8 data bytes an answer may carry.
  chip->set_rom_count_override(9);
  EXPECT_FALSE(device->ROMRead(0xBFF8, out));
  // An answer that counts no bytes is still a success, and the caller's buffer must keep its
  // contents.
  chip->set_rom_count_override(0);
  uint8_t untouched[8] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
  ASSERT_TRUE(device->ROMRead(0xBFF8, untouched));
  EXPECT_THAT(untouched, ::testing::Each(0xAA));
}

TEST_F(TransportTest, RegisterRunsWrapAndEmptyRunsDoNothing) {
  chip->SetTrace(true);
  EXPECT_TRUE(device->RegisterReadN(0x1000, nullptr, 0));
  EXPECT_TRUE(chip->TakeTrace().empty());
  uint8_t data[2] = {0x11, 0x22};
  // The second byte goes to address 0x0000, because the 16-bit register address wraps after
  // 0xFFFF.
  ASSERT_TRUE(device->RegisterWriteN(0xFFFF, data, 2));
  EXPECT_EQ(chip->reg(0xFFFF), 0x11);
  EXPECT_EQ(chip->reg(0x0000), 0x22);
}

TEST_F(TransportTest, UnitThreeIsTheChipUnitAndAnyOtherTheAuxiliaryUnit) {
  chip->SetTrace(true);
  uint8_t buffer[11] = {};
  // Unit 0 is not 3, so the request goes to the auxiliary unit under the camera's own number for
  // it.
  ASSERT_TRUE(device->XURead(0, 5, buffer, 11));
  uint8_t awb[8] = {};
  ASSERT_TRUE(device->XURead(3, 24, awb, 8));
  EXPECT_FALSE(device->XURead(4, 24, awb, 8));  // the auxiliary unit has no selector 24
  auto trace = chip->TakeTrace();
  // Only the first two entries matter, so the test does not depend on whether the refused third
  // request was traced.
  ASSERT_GE(trace.size(), 2u);
  EXPECT_EQ(trace[0].unit, chip->config().aux_unit_id);
  EXPECT_EQ(trace[1].unit, chip->config().chip_unit_id);
}

TEST_F(TransportTest, ARefusedRequestWithinTheLimitIsAFailure) {
  chip->FailNextSets(1);
  EXPECT_FALSE(device->RegisterWrite(0x8C00, 0));
  chip->FailNextSets(1);
  chip->SetTrace(true);
  uint8_t value = 0x77;
  EXPECT_FALSE(device->RegisterRead(0x16DA, value));
  // RegisterRead assigns its output only after the whole exchange has succeeded.
  EXPECT_EQ(value, 0x77);
  EXPECT_EQ(chip->TakeTrace().size(), 1u);  // the failed SET is not followed by a GET
  // The injected failure was used up by the read, so the accessor works again without being
  // recreated.
  EXPECT_TRUE(device->RegisterWrite(0x8C00, 0));
}

TEST_F(TransportTest, AHungExchangeIsAbandonedAndTheNextOneWorks) {
  chip->set_reg(0x16D9, 1);
  chip->HangNext(1);
  uint8_t value = 0;
  // With these limits the read gives up 200 ms after its worker starts, twice the 100 ms of a
  // single request.
  EXPECT_FALSE(DeviceWithLimits(kExchangeTimeLimits)->RegisterRead(0x16D9, value));
  EXPECT_EQ(chip->blocked_requests(), 1);  // the abandoned worker is still inside the device
  // Succeeds while the first worker is still blocked, so a stuck request does not hold up later
  // operations.
  ASSERT_TRUE(device->RegisterRead(0x16D9, value));
  EXPECT_EQ(value, 1);
  // Lets the blocked worker return, so that it does not stay stuck after the test.
  chip->ReleaseHangs();
}

TEST_F(TransportTest, AnAbandonedWorkerReleasedLateSendsNothingMore) {
  chip->HangNext(1);
  chip->SetTrace(true);
  uint8_t value = 0;
  EXPECT_FALSE(DeviceWithLimits(kExchangeTimeLimits)->RegisterRead(0x16D9, value));  // its SET is stuck; the read has been answered
  chip->ReleaseHangs();
  // The trace is read only once the worker has ended; any earlier, a late GET could still arrive
  // unnoticed.
  ASSERT_TRUE(testing::WaitUntil([] { return platform::thread::AbandonedWorkers() == 0; }));
  auto trace = chip->TakeTrace();
  // The read's ticket was finished when it returned, so the gate stops the GET that the worker
  // would send next.
  ASSERT_EQ(trace.size(), 1u);  // the SET that was already inside the device, and no GET after it
  EXPECT_EQ(trace[0].request, kSet);
}

// Extension units as descriptors list them, for cameras without the chip unit.
class UnitsOnly final : public controls::XuTransport {
 public:
  explicit UnitsOnly(std::vector<controls::ExtensionUnit> units) : units_(std::move(units)) {}
  std::vector<controls::ExtensionUnit> Units() override { return units_; }
  // Reports success for every request, so a camera built on this class can be rejected only by its
  // GUIDs, not by a failed probe.
  int Query(uint8_t, uint8_t, controls::XuQuery, uint8_t*, uint16_t) override { return 0; }

 private:
  std::vector<controls::ExtensionUnit> units_;
};

TEST(CreateTest, FindsTheChipUnitByItsGuidNotByItsNumber) {
  chipsim::ChipConfig config;
  // The unit number differs from the list index, so the checks below can tell the returned 0 from
  // the reported 9.
  config.chip_unit_id = 9;
  auto chip = std::make_shared<chipsim::Chip>(config);
  auto transport = std::make_shared<controls::SyntheticXu>(chip);
  uint8_t unit = 0;
  EXPECT_EQ(GetControl(transport, &unit), 0);
  EXPECT_EQ(unit, 9);
  auto device = Create(transport);
  ASSERT_NE(device, nullptr);
  chip->set_reg(0x1234, 0x42);
  uint8_t value = 0;
  ASSERT_TRUE(device->RegisterRead(0x1234, value));
  EXPECT_EQ(value, 0x42);

  // With only the auxiliary GUID listed, the search finds no chip unit and sends no probe.
  auto aux_only = std::make_shared<UnitsOnly>(std::vector<controls::ExtensionUnit>{{6, AuxUnitGuid()}});
  EXPECT_EQ(Create(std::shared_ptr<controls::XuTransport>(aux_only)), nullptr);
  EXPECT_EQ(Create(std::shared_ptr<controls::XuTransport>()), nullptr);
}

TEST(CreateTest, ACameraThatNeverAnswersOffersNoChipAccess) {
  auto chip = std::make_shared<chipsim::Chip>();
  chip->HangAll(true);
  // The probe waits up to 1000 ms for its blocked worker, then gives up, and creation returns
  // null.
  EXPECT_EQ(Create(std::make_shared<controls::SyntheticXu>(chip)), nullptr);
  chip->ReleaseHangs();
  // Waits at most about a second (500 rounds of 2 ms) for the released worker to end, so that it
  // is not counted as abandoned in a later test.
  for (int i = 0; i < 500 && platform::thread::AbandonedWorkers() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

}  // namespace
}  // namespace sonix

namespace sonix {
namespace {

// The V4L2 path: requests as UVCIOC_CTRL_QUERY, answered by the simulated chip.
TEST(V4l2ChipTest, ChipAccessOverUvcControlQueries) {
  auto chip = std::make_shared<chipsim::Chip>();
  // Takes the place of the system call: it unpacks the query structure and hands its fields to the
  // chip. Error codes are returned directly, not through errno.
  controls::Ioctl canned = [chip](unsigned long request, void* arg) -> int {
    if (request != UVCIOC_CTRL_QUERY) return ENOTTY;
    auto* q = static_cast<uvc_xu_control_query*>(arg);
    return chip->Query(q->unit, q->selector, q->query, q->data, q->size);
  };
  // Creation already uses the fake ioctl, since the chip unit must answer its probe before an
  // accessor is returned.
  auto device = Create(std::make_shared<controls::V4l2Xu>(canned, chip->Descriptors()));
  ASSERT_NE(device, nullptr);
  chip->set_reg(0x16DA, 1);
  uint8_t value = 0;
  ASSERT_TRUE(device->RegisterRead(0x16DA, value));
  EXPECT_EQ(value, 1);
}

}  // namespace
}  // namespace sonix
