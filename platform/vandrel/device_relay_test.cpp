/*
 * Drives the device relay through the library's own calls, with the test playing both the
 * publisher of events and the backend. Each test publishes settings or a report, takes the
 * resulting requests with poll_requests() and answers them by id through vandrel_send_rpc. It then
 * checks the log and the events handed back to the program. Each test calls vt::reset() first,
 * because the queues and the log are shared by the process.
 */
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/vandrel/poll_test_support.h"
#include "platform/vandrel/vandrel_testapi.h"

namespace {

namespace vt = platform::vandrel::testing;

using vt::poll_event_texts;
using vt::poll_requests;
using vt::Polled;
using vt::request_texts;

// Compares the whole message, so the expected text must include the prefix and the error exactly
// as the relay joins them; the log level is not checked.
bool logged(const std::string& message) {
  for (const auto& line : vt::logged())
    if (line.message == message) return true;
  return false;
}

TEST(DeviceRelay, SettingsFromTheInterfaceAndColourCorrectionBecomeBackendRequests) {
  vt::reset();
  vandrel_publish("qt_app", "uvc", "uvc_set", R"({"zoom":38,"exposure":-2,"gain":0})");
  vandrel_publish("qt_app", "uvc", "uvc_report", R"({"exposure":"manual"})");
  vandrel_publish("qt_app", "audio", "set_audio", R"({"input_volume":0.57})");
  vandrel_publish("qt_app", "sonix", "awb_gain", R"({"b_gain":128,"g_gain":128,"r_gain":150})");
  // Has no "input_volume" member, so the relay makes no request of it.
  vandrel_publish("qt_app", "audio", "set_audio", R"({"volume":0.5})");
  // Colour correction in the backend moves the camera and the chip the same way,
  // and nothing else of the backend's is taken for a setting.
  vandrel_publish("backend", "uvc", "uvc_set", R"({"whitebalance":4615,"backlight":2})");
  vandrel_publish("backend", "sonix", "awb_gain", R"({"b_gain":129,"g_gain":128,"r_gain":127})");
  // The relay drops this and the report below because of their source: the same events from
  // "qt_app" would give a request and a log line.
  vandrel_publish("backend", "audio", "set_audio", R"({"input_volume":0.2})");
  vandrel_publish("backend", "uvc", "uvc_report", R"({"exposure":"manual"})");
  // Nor is what the stand-in handed over itself, or another endpoint's.
  vandrel_publish("svclink", "uvc", "uvc_set", R"({"zoom":1})");
  vandrel_publish("svclink", "sonix", "awb_gain", R"({"b_gain":1,"g_gain":1,"r_gain":1})");
  vandrel_publish("watch", "uvc", "uvc_set", R"({"zoom":2})");
  const auto requests = poll_requests();
  // The members of one uvc_set come out in key order, not as published: zoom, exposure, gain
  // becomes exposure, gain, zoom. The gains stay together as one object.
  EXPECT_EQ(
      request_texts(requests),
      (std::vector<std::string>{R"(uvc.set ["exposure",-2])", R"(uvc.set ["gain",0])",
                                R"(uvc.set ["zoom",38])", "audio.set_input_volume 0.57",
                                R"(sonix.awb_gain {"b_gain":128,"g_gain":128,"r_gain":150})",
                                R"(uvc.set ["backlight",2])", R"(uvc.set ["whitebalance",4615])",
                                R"(sonix.awb_gain {"b_gain":129,"g_gain":128,"r_gain":127})"}));
  EXPECT_EQ(vt::logged().size(), 1u);  // the interface's report alone
  EXPECT_TRUE(logged(R"(uvc report: {"exposure":"manual"})"));

  // Answers stay inside the stand-in; a failure is logged with its error.
  for (const auto& r : requests) {
    // The last argument is the error as JSON text, and "null" there means success. Only a failed
    // "uvc.set" is read back, so this failure is logged and leads to no further request.
    if (r.method == "audio.set_input_volume") {
      vandrel_send_rpc(r.id, "", "null", "null", R"("could not find tessik input device")");
    } else {
      vandrel_send_rpc(r.id, "", "null", "true", "null");
    }
  }
  EXPECT_TRUE(logged(R"(audio.set_input_volume failed: "could not find tessik input device")"));
  EXPECT_TRUE(vt::sent().empty());
  EXPECT_TRUE(poll_event_texts().empty());
}

// A setting the camera refuses: the interface is told what the camera holds,
// so a button that changed its look at once changes it back.
TEST(DeviceRelay, ARefusedSettingIsReadBackForTheInterface) {
  vt::reset();
  vandrel_publish("qt_app", "uvc", "uvc_set", R"({"roll":2,"tilt":-3})");
  auto requests = poll_requests();
  ASSERT_EQ(request_texts(requests),
            (std::vector<std::string>{R"(uvc.set ["roll",2])", R"(uvc.set ["tilt",-3])"}));
  // Only roll fails, so only roll is read back; the key kept with the request tells the relay
  // which control to ask for.
  vandrel_send_rpc(requests[0].id, "", "null", "null", R"("unknown error")");
  vandrel_send_rpc(requests[1].id, "", "null", "true", "null");
  EXPECT_TRUE(logged(R"(uvc.set failed: "unknown error")"));
  auto reads = poll_requests();
  ASSERT_EQ(request_texts(reads), (std::vector<std::string>{R"(uvc.get "roll")"}));
  EXPECT_TRUE(poll_event_texts().empty());
  // The camera still holds 0 although 2 was asked for, so the program is handed 0.
  vandrel_send_rpc(reads[0].id, "", "null", "0", "null");
  EXPECT_EQ(poll_event_texts(), (std::vector<std::string>{R"(uvc|uvc_set|{"roll":0})"}));
  // A read-back that fails too leaves it there.
  vandrel_publish("qt_app", "uvc", "uvc_set", R"({"roll":1})");
  requests = poll_requests();
  ASSERT_EQ(requests.size(), 1u);
  vandrel_send_rpc(requests[0].id, "", "null", "null", R"("unknown error")");
  reads = poll_requests();
  ASSERT_EQ(reads.size(), 1u);
  // The failed request is now a "uvc.get", which starts no further read-back; otherwise a dead
  // camera would keep the relay asking forever.
  vandrel_send_rpc(reads[0].id, "", "null", "null", R"("unknown error")");
  EXPECT_TRUE(poll_requests().empty());
  EXPECT_TRUE(poll_event_texts().empty());
  EXPECT_EQ(vt::outstanding_texts(), 0);
}

TEST(DeviceRelay, ReportReadsItsControlsAndHandsBackOneSetting) {
  vt::reset();
  // Only the member names matter here: pan is read like the others, whatever its value says.
  vandrel_publish("backend", "uvc", "uvc_info", R"({"zoom":{"min":0,"max":500},"exposure":{"min":-11},"pan":"unsupported"})");
  auto requests = poll_requests();
  ASSERT_EQ(
      request_texts(requests),
      (std::vector<std::string>{R"(uvc.get "exposure")", R"(uvc.get "pan")", R"(uvc.get "zoom")"}));
  // Answers are matched by id, so they may arrive in any order. Three reads are awaited; these two
  // bring the count to one.
  vandrel_send_rpc(requests[2].id, "", "null", "120", "null");
  vandrel_send_rpc(requests[0].id, "", "null", R"("auto")", "null");
  EXPECT_TRUE(poll_event_texts().empty());  // not before every answer is in
  // A failed read still counts as answered, or the round would never end; pan is merely missing
  // from the values handed over.
  vandrel_send_rpc(requests[1].id, "", "null", "null", R"("not supported")");
  EXPECT_EQ(poll_event_texts(),
            (std::vector<std::string>{R"(uvc|uvc_set|{"exposure":"auto","zoom":120})"}));
  EXPECT_TRUE(logged(R"(uvc.get failed: "not supported")"));

  // A newer report replaces a round still waiting; an empty one reads nothing.
  vandrel_publish("backend", "uvc", "uvc_info", R"({"zoom":{}})");
  auto old_round = poll_requests();
  vandrel_publish("backend", "uvc", "uvc_info", R"({"gain":{}})");
  // The empty report returns before a new round is begun, so the gain round stays the current one.
  vandrel_publish("backend", "uvc", "uvc_info", "{}");
  auto new_round = poll_requests();
  ASSERT_EQ(old_round.size(), 1u);
  ASSERT_EQ(new_round.size(), 1u);
  // This answer is taken but belongs to an older round, so it is neither stored nor counted.
  // Counting it would bring the one awaited read to zero and end the gain round before its own
  // answer.
  vandrel_send_rpc(old_round[0].id, "", "null", "1", "null");
  EXPECT_TRUE(poll_event_texts().empty());
  vandrel_send_rpc(new_round[0].id, "", "null", "7", "null");
  EXPECT_EQ(poll_event_texts(), (std::vector<std::string>{R"(uvc|uvc_set|{"gain":7})"}));
  EXPECT_EQ(vt::outstanding_texts(), 0);
}

}  // namespace
