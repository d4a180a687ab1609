// A simulated camera chip behind the synthetic extension-unit transport, with
// the chip library's pauses on a simulated clock.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "platform/capture/controls/synthetic_xu.h"
#include "platform/chipsim/chip.h"
#include "platform/base/clock.h"
#include "platform/thread/timed_call.h"
#include "sonix/chip_lib.h"
#include "sonix/dshow.h"

namespace sonix::testing {

// Waits for `done` to hold, polling; false when it still does not after `limit`.
template <class Predicate>
bool WaitUntil(Predicate done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The chip's extension-unit payloads sent straight to the simulated chip on
// the caller's thread, with no worker per access: for tests that poll the chip
// ten thousand times, where the transport's workers would only add minutes.
class DirectChip final : public Interface {
 public:
  explicit DirectChip(std::shared_ptr<chipsim::Chip> chip) : chip_(std::move(chip)) {}

  bool RegisterRead(uint16_t address, uint8_t& value) override {
    uint8_t b[4] = {Low(address), High(address), 0x00, 0xFF};
    if (!Send(3, chipsim::kSetCur, 1, b, 4) || !Send(3, chipsim::kGetCur, 1, b, 4)) return false;
    value = b[2];
    return true;
  }
  bool RegisterWrite(uint16_t address, uint8_t value) override {
    uint8_t b[4] = {Low(address), High(address), value, 0x00};
    return Send(3, chipsim::kSetCur, 1, b, 4);
  }
  bool ROMRead(uint16_t address, void* out) override {
    uint8_t b[12] = {Low(address), High(address), 0x08};
    if (!Send(3, chipsim::kSetCur, 4, b, 12)) return false;
    std::memset(b, 0, sizeof b);
    if (!Send(3, chipsim::kGetCur, 4, b, 12) || b[2] > 8) return false;
    std::memcpy(out, b + 3, b[2]);
    return true;
  }
  bool FlashRead(uint32_t address, void* out, int length) override {
    if (length < 0 || length > 8) return false;
    uint8_t b[11] = {Low(address), High(address), static_cast<uint8_t>(0x80 | Bank(address) << 4 | length)};
    if (!Send(3, chipsim::kSetCur, 3, b, 11)) return false;
    std::memset(b, 0, sizeof b);
    if (!Send(3, chipsim::kGetCur, 3, b, 11)) return false;
    std::memcpy(out, b + 3, length);
    return true;
  }
  bool FlashWrite(uint32_t address, const void* data, int length) override {
    if (length < 0 || length > 8) return false;
    uint8_t b[11] = {Low(address), High(address), static_cast<uint8_t>(Bank(address) << 4 | length)};
    std::memcpy(b + 3, data, length);
    return Send(3, chipsim::kSetCur, 3, b, 11);
  }
  bool XURead(uint8_t unit, uint8_t selector, void* buffer, int length) override {
    return Send(unit, chipsim::kGetCur, selector, static_cast<uint8_t*>(buffer), length);
  }
  bool XUWrite(uint8_t unit, uint8_t selector, const void* buffer, int length) override {
    std::vector<uint8_t> b(static_cast<const uint8_t*>(buffer), static_cast<const uint8_t*>(buffer) + length);
    return Send(unit, chipsim::kSetCur, selector, b.data(), length);
  }

 private:
  static uint8_t Low(uint32_t address) { return static_cast<uint8_t>(address & 0xFF); }
  static uint8_t High(uint32_t address) { return static_cast<uint8_t>((address >> 8) & 0xFF); }
  static uint8_t Bank(uint32_t address) { return static_cast<uint8_t>(std::min<uint32_t>(address >> 16, 3)); }
  bool Send(uint8_t unit, uint8_t request, uint8_t selector, uint8_t* data, int length) {
    uint8_t id = unit == 3 ? chip_->config().chip_unit_id : chip_->config().aux_unit_id;
    return chip_->Query(id, selector, request, data, static_cast<uint16_t>(length)) == 0;
  }

  std::shared_ptr<chipsim::Chip> chip_;
};

class SimChipTest : public ::testing::Test {
 protected:
  static constexpr platform::thread::TimeLimits kPatientLimits{std::chrono::seconds(10), std::chrono::seconds(10)};

  void SetUp() override { Build({}); }

  void Build(chipsim::ChipConfig config) {
    chip = std::make_shared<chipsim::Chip>(config);
    transport = std::make_shared<controls::SyntheticXu>(chip);
    ASSERT_NE(Create(transport), nullptr);
    device = DeviceWithLimits(kPatientLimits);
    direct = std::make_shared<DirectChip>(chip);
    clock = std::make_shared<platform::base::SimulatedClock>();
    chip_set_clock(clock);
  }

  // The chip through the transport, each exchange bounded by `limits`.
  std::shared_ptr<Interface> DeviceWithLimits(platform::thread::TimeLimits limits) const {
    return std::make_shared<DShow>(transport, chip->config().chip_unit_id, chip->config().aux_unit_id, limits);
  }

  void TearDown() override {
    chip->ReleaseHangs();
    // Abandoned workers finish once released; wait so none outlives the test.
    WaitUntil([] { return platform::thread::AbandonedWorkers() == 0; });
    chip_set_clock(nullptr);
  }

  std::shared_ptr<chipsim::Chip> chip;
  std::shared_ptr<controls::SyntheticXu> transport;
  // Through the extension-unit transport, with time limits that a loaded
  // machine never reaches; tests of abandoned exchanges use the chip's own
  // (DeviceWithLimits(kExchangeTimeLimits)).
  std::shared_ptr<Interface> device;
  std::shared_ptr<Interface> direct;  // the same chip without the transport's workers
  // The time the chip library's pauses have taken on the simulated clock.
  platform::base::Clock::Duration slept() const { return clock->Now() - platform::base::Clock::TimePoint{}; }

  std::shared_ptr<platform::base::SimulatedClock> clock;
};

}  // namespace sonix::testing
