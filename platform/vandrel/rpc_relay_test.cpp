#include <string>

#include <gtest/gtest.h>

#include "platform/vandrel/vandrel_testapi.h"

namespace {

struct Polled {
  uint64_t id = 0;
  std::string method, params;
};

Polled poll_request() {
  Polled out;
  char *method = nullptr, *params = nullptr, *result = nullptr, *error = nullptr;
  if (vandrel_poll_rpc(&out.id, &method, &params, &result, &error) == 0) return out;
  out.method = method;
  out.params = params ? params : "";
  for (char* text : {method, params, result, error}) vandrel_free(text);
  return out;
}

std::string poll_event_text() {
  char *topic = nullptr, *event = nullptr, *data = nullptr;
  if (vandrel_poll_event(&topic, &event, &data) == 0) return "";
  std::string out = std::string(topic) + "|" + event + "|" + data;
  vandrel_free(topic);
  vandrel_free(event);
  vandrel_free(data);
  return out;
}

TEST(RpcRelay, RpcEventBecomesRequestAndItsAnswerAnEvent) {
  platform::vandrel::testing::reset();
  vandrel_publish("qt_app", "rpc", "raw.scan", R"({"a":1})");
  vandrel_publish("qt_app", "rpc", "uvc.connect", "null");
  Polled first = poll_request(), second = poll_request();
  EXPECT_EQ(first.method, "raw.scan");
  EXPECT_EQ(first.params, R"({"a":1})");
  EXPECT_EQ(second.method, "uvc.connect");
  EXPECT_NE(first.id, second.id);

  // Answers may come in any order; each returns under its own method.
  vandrel_send_rpc(second.id, "", "null", "null", R"("session is null")");
  vandrel_send_rpc(first.id, "", "null", R"([{"id":"x"}])", "null");
  EXPECT_EQ(poll_event_text(), R"(rpc_response||{"error":"session is null","method":"uvc.connect","result":null})");
  EXPECT_EQ(poll_event_text(), R"(rpc_response||{"error":null,"method":"raw.scan","result":[{"id":"x"}]})");
  EXPECT_TRUE(platform::vandrel::testing::sent().empty());

  // Responses to anything the relay did not ask are the program's own traffic.
  vandrel_send_rpc(first.id, "", "null", "1", "null");
  EXPECT_EQ(platform::vandrel::testing::sent().size(), 1u);
  EXPECT_EQ(poll_event_text(), "");
  EXPECT_EQ(platform::vandrel::testing::outstanding_texts(), 0);
}

}  // namespace
