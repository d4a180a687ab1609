#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/vandrel/vandrel_testapi.h"

namespace {

struct Request {
  uint64_t id = 0;
  std::string method, params;
  bool operator==(const Request& o) const { return method == o.method && params == o.params; }
};
void PrintTo(const Request& r, std::ostream* os) { *os << r.method << " " << r.params; }

std::vector<Request> poll_requests() {
  std::vector<Request> out;
  for (;;) {
    Request r;
    char *method = nullptr, *params = nullptr, *result = nullptr, *error = nullptr;
    if (vandrel_poll_rpc(&r.id, &method, &params, &result, &error) == 0) return out;
    r.method = method;
    r.params = params ? params : "";
    for (char* text : {method, params, result, error}) vandrel_free(text);
    out.push_back(r);
  }
}

TEST(DeviceRelay, CameraSettingsBecomeTheBackendsRequests) {
  struct Case {
    const char* topic;
    const char* event;
    const char* data;
    std::vector<Request> requests;
  };
  const Case cases[] = {
      {"uvc", "uvc_set", R"({"exposure":"auto","backlight":9,"zoom":7})",
       {{0, "uvc.set", R"(["backlight",9])"}, {0, "uvc.set", R"(["exposure","auto"])"},
        {0, "uvc.set", R"(["zoom",7])"}}},
      {"uvc", "uvc_set", R"({})", {}},
      {"uvc", "uvc_set", "null", {}},
      {"uvc", "uvc_set", "not json", {}},
      {"uvc", "uvc_info", R"({"backlight":{"min":0}})", {}},
      {"sonix", "awb_gain", R"({"r_gain":127,"g_gain":128,"b_gain":129})",
       {{0, "sonix.awb_gain", R"({"b_gain":129,"g_gain":128,"r_gain":127})"}}},
      {"sonix", "awb_gain", "[1,2]", {}},
      {"sonix", "awb_gain_info", R"({"min":88})", {}},
  };
  for (const Case& c : cases) {
    platform::vandrel::testing::reset();
    vandrel_publish("qt_app", c.topic, c.event, c.data);
    EXPECT_EQ(poll_requests(), c.requests) << c.topic << "/" << c.event << " " << c.data;
    EXPECT_EQ(platform::vandrel::testing::outstanding_texts(), 0);
  }
}

TEST(DeviceRelay, AnswersToItsOwnRequestsStayInside) {
  platform::vandrel::testing::reset();
  vandrel_publish("qt_app", "uvc", "uvc_set", R"({"hue":1})");
  vandrel_publish("qt_app", "sonix", "awb_gain", R"({"r_gain":1,"g_gain":2,"b_gain":3})");
  std::vector<Request> requests = poll_requests();
  ASSERT_EQ(requests.size(), 2u);
  vandrel_send_rpc(requests[0].id, "", "null", "true", "null");
  vandrel_send_rpc(requests[1].id, "", "null", "null", R"("not available")");
  EXPECT_TRUE(platform::vandrel::testing::sent().empty());
  char *topic = nullptr, *event = nullptr, *data = nullptr;
  EXPECT_EQ(vandrel_poll_event(&topic, &event, &data), 0);
  // A second answer to the same request is the program's own traffic.
  vandrel_send_rpc(requests[0].id, "", "null", "true", "null");
  EXPECT_EQ(platform::vandrel::testing::sent().size(), 1u);
}

}  // namespace
