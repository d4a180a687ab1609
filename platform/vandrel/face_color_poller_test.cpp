#include <string>

#include <gtest/gtest.h>

#include "platform/vandrel/poll_test_support.h"
#include "platform/vandrel/vandrel_testapi.h"

namespace {

namespace vt = platform::vandrel::testing;

using platform::vandrel::testing::Polled;
using platform::vandrel::testing::poll_request;
using platform::vandrel::testing::poll_event_text;

class FaceColorPollerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vt::reset();
    vt::set_face_color_poller_time(10'000);
  }
  void TearDown() override { vt::reset(); }
};

TEST_F(FaceColorPollerTest, AsksWhileARunIsStartedOneCallAtATimeAndRelaysTheAnswers) {
  EXPECT_EQ(poll_request().method, "") << "no run: no call";

  vandrel_publish("backend", "color_correction", "status", R"({"started":true,"progress":0})");
  vandrel_publish("backend", "color_correction", "status", R"({"enabled":true})");  // keeps the run
  Polled call = poll_request();
  EXPECT_EQ(call.method, "cameraman.get_face_color");
  EXPECT_EQ(call.params, "null");

  // Unanswered: no second call, however long it takes.
  vt::set_face_color_poller_time(20'000);
  EXPECT_EQ(poll_request().method, "");

  vandrel_send_rpc(call.id, "", "null", R"([{"r":200.5,"g":150,"b":90}])", "null");
  EXPECT_EQ(poll_event_text(), R"(rpc_result|cameraman.get_face_color|[{"b":90,"g":150,"r":200.5}])");
  EXPECT_TRUE(vt::sent().empty()) << "the answer is the poller's, not the program's traffic";

  // Answered long after: the next call comes at once, then 500 ms after that one.
  call = poll_request();
  EXPECT_EQ(call.method, "cameraman.get_face_color");
  vandrel_send_rpc(call.id, "", "null", "[]", "null");
  EXPECT_EQ(poll_event_text(), "rpc_result|cameraman.get_face_color|[]");
  vt::set_face_color_poller_time(20'000 + 499);
  EXPECT_EQ(poll_request().method, "");
  vt::set_face_color_poller_time(20'000 + 500);
  call = poll_request();
  EXPECT_EQ(call.method, "cameraman.get_face_color");
  // A rejected call reports nothing, and frees the poller for the next.
  vandrel_send_rpc(call.id, "", "null", "null", R"("face request timed out")");
  EXPECT_EQ(poll_event_text(), "");

  vandrel_publish("backend", "color_correction", "status", R"({"started":false})");
  vt::set_face_color_poller_time(30'000);
  EXPECT_EQ(poll_request().method, "") << "the run ended";

  vt::set_face_color_polling(true);
  EXPECT_EQ(poll_request().method, "cameraman.get_face_color") << "a test turns it on";
  EXPECT_EQ(vt::outstanding_texts(), 0);
}

// Status records and answers nested far too deep are refused as any other
// text that is not JSON: no run starts, no answer is relayed, and the poller
// goes on with its next call.
TEST_F(FaceColorPollerTest, DeeplyNestedStatusesAndAnswersAreIgnored) {
  const auto deep = [](const std::string& open, const std::string& inner, const std::string& close) {
    std::string text;
    for (int i = 0; i < 1'000'000; ++i) text += open;
    text += inner;
    for (int i = 0; i < 1'000'000; ++i) text += close;
    return text;
  };
  vandrel_publish("backend", "color_correction", "status", deep("{\"a\":", R"({"started":true})", "}").c_str());
  EXPECT_EQ(poll_request().method, "") << "no run started";

  vandrel_publish("backend", "color_correction", "status", R"({"started":true})");
  int64_t now = 10'000;
  for (const char* open : {"[", "[{\"a\":"}) {
    SCOPED_TRACE(open);
    vt::set_face_color_poller_time(now += 1000);
    const Polled call = poll_request();
    ASSERT_EQ(call.method, "cameraman.get_face_color");
    const std::string close = open[1] == 0 ? "]" : "}]";
    vandrel_send_rpc(call.id, "", "null", deep(open, "1", close).c_str(), "null");
    EXPECT_EQ(poll_event_text(), "");
  }
}

}  // namespace
