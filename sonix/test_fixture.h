// A simulated camera chip behind the synthetic extension-unit transport, with
// the chip library's pauses on a simulated clock.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "platform/capture/controls/synthetic_xu.h"
#include "platform/chipsim/chip.h"
#include "platform/thread/sleeper.h"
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

class SimChipTest : public ::testing::Test {
 protected:
  void SetUp() override { Build({}); }

  void Build(chipsim::ChipConfig config) {
    chip = std::make_shared<chipsim::Chip>(config);
    transport = std::make_shared<controls::SyntheticXu>(chip);
    device = Create(transport);
    ASSERT_NE(device, nullptr);
    sleeper = std::make_shared<platform::thread::SimulatedSleeper>();
    chip_set_sleeper(sleeper);
  }

  void TearDown() override {
    chip->ReleaseHangs();
    // Abandoned workers finish once released; wait so none outlives the test.
    WaitUntil([] { return platform::thread::AbandonedWorkers() == 0; });
    chip_set_sleeper(nullptr);
  }

  std::shared_ptr<chipsim::Chip> chip;
  std::shared_ptr<controls::SyntheticXu> transport;
  std::shared_ptr<Interface> device;
  std::shared_ptr<platform::thread::SimulatedSleeper> sleeper;
};

}  // namespace sonix::testing
