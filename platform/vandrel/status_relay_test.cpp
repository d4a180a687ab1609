/*
 * Plays both the interface and the backend to the status relay: each test publishes a device
 * action, polls the request or events it causes, and answers a request by its id. A burn spans
 * several calls and has a progress thread beside it, so the burn tests must answer what they start
 * before they end.
 */
#include <chrono>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/vandrel/poll_test_support.h"
#include "platform/vandrel/vandrel_testapi.h"

namespace {

using platform::vandrel::testing::Polled;
using platform::vandrel::testing::poll_request;
// Every queued event as "topic|event|data", dropping the progress questions.
std::vector<std::string> poll_events(bool keep_progress = false) {
  std::vector<std::string> out;
  // The returned vector lives until the loop ends, so its lines can be moved out.
  for (std::string& line : platform::vandrel::testing::poll_event_texts())
    if (keep_progress || line != "sonix|burn_fw_progress_req|null") out.push_back(std::move(line));
  return out;
}

TEST(StatusRelay, HardResetReachesTheBackendAndReportsBack) {
  platform::vandrel::testing::reset();
  vandrel_publish("qt_app", "sonix", "hard_reset", "null");
  EXPECT_EQ(poll_events(), (std::vector<std::string>{"sonix|hard_half_reset|null", "sonix|hard_reset_finished|null"}));
}

TEST(StatusRelay, GpuChoiceBecomesARequestWhoseAnswerStaysInside) {
  platform::vandrel::testing::reset();
  vandrel_publish("qt_app", "image_pipe", "set_gpu_id", R"("OpenCL_1a2b")");
  const Polled request = poll_request();
  EXPECT_EQ(request.method, "image_pipe.set_gpu_id");
  EXPECT_EQ(request.params, R"("OpenCL_1a2b")");
  vandrel_send_rpc(request.id, "", "null", "null", "null");
  // An empty list shows that the relay claimed the answer as its own; otherwise it would be
  // recorded as sent.
  EXPECT_TRUE(platform::vandrel::testing::sent().empty());
  EXPECT_TRUE(poll_events().empty());
}

TEST(StatusRelay, BurnOfTheSelectedFileReportsSuccessAndRereadsTheChip) {
  platform::vandrel::testing::reset();
  vandrel_publish("qt_app", "ui", "fw_file_selected", R"({"fw_path":"/home/u/fw 1.bin"})");
  vandrel_publish("qt_app", "system", "fw_update_trigger", "null");
  const Polled burn = poll_request();
  EXPECT_EQ(burn.method, "sonix.burn_fw");
  EXPECT_EQ(burn.params, R"({"path":"/home/u/fw 1.bin"})");
  // A second trigger mid-burn starts nothing.
  vandrel_publish("qt_app", "system", "fw_update_trigger", "null");
  // The relay's end flag for the first burn is still false, so the second trigger returns before
  // it sends a request.
  EXPECT_EQ(poll_request().method, "");
  // The progress is asked for while the burn runs (bounded wait, no fixed sleep).
  bool asked = false;
  // The first question is due after 250 ms; 400 rounds of 25 ms allow about ten seconds for it on
  // a slow machine.
  for (int i = 0; i < 400 && !asked; ++i) {
    for (const auto& line : poll_events(true)) asked = asked || line == "sonix|burn_fw_progress_req|null";
    if (!asked) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  EXPECT_TRUE(asked);
  vandrel_send_rpc(burn.id, "", "null", "null", "null");
  // The relay joins its progress thread before it queues the outcome, so both events are there
  // once the answer has been sent. How many progress questions came before them depends on timing,
  // so they are dropped here.
  EXPECT_EQ(poll_events(), (std::vector<std::string>{R"(sonix|fw_update_info|{"status":"success"})",
                                                     "sonix|get_sonix_info|null"}));
}

TEST(StatusRelay, FailedBurnCarriesTheBackendsReason) {
  platform::vandrel::testing::reset();
  vandrel_publish("qt_app", "ui", "fw_file_selected", R"({"fw_path":""})");
  vandrel_publish("qt_app", "system", "fw_update_trigger", "null");
  const Polled burn = poll_request();
  // An empty path makes the relay look for an offered image; the params stay this short because
  // there is none, as an offer would put in its own path and a "sha256".
  EXPECT_EQ(burn.params, R"({"path":""})");
  vandrel_send_rpc(burn.id, "", "null", "null", R"("fw file not found")");
  EXPECT_EQ(poll_events(), (std::vector<std::string>{
                               R"(sonix|fw_update_info|{"reason":"fw file not found","status":"failed"})",
                               "sonix|get_sonix_info|null"}));
  // The chip is free again: the next trigger burns.
  vandrel_publish("qt_app", "system", "fw_update_trigger", "null");
  const Polled again = poll_request();
  EXPECT_EQ(again.method, "sonix.burn_fw");
  // This answer ends the burn and its progress thread. The relay keeps its burn state through a
  // reset, so a burn left open would go on queuing questions into later tests and block their
  // triggers.
  vandrel_send_rpc(again.id, "", "null", "null", "null");
  poll_events();
}

}  // namespace
