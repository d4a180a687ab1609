/*
 * Takes two published "rpc" events the whole way round: each is polled as a request, answered by
 * its id and read back as an "rpc_response" event. A repeated answer then shows that an id is good
 * for one answer.
 */
#include <string>

#include <gtest/gtest.h>

#include "platform/vandrel/poll_test_support.h"
#include "platform/vandrel/vandrel_testapi.h"

namespace {

using platform::vandrel::testing::Polled;
using platform::vandrel::testing::poll_request;
using platform::vandrel::testing::poll_event_text;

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
  // Events come in the order of the answers, not of the requests. The keys are sorted, as
  // nlohmann::json does by default, and the empty event name leaves the two bars side by side.
  EXPECT_EQ(poll_event_text(), R"(rpc_response||{"error":"session is null","method":"uvc.connect","result":null})");
  EXPECT_EQ(poll_event_text(), R"(rpc_response||{"error":null,"method":"raw.scan","result":[{"id":"x"}]})");
  EXPECT_TRUE(platform::vandrel::testing::sent().empty());

  // Responses to anything the relay did not ask are the program's own traffic.
  vandrel_send_rpc(first.id, "", "null", "1", "null");
  // The first answer took this id out of the relay's table, so the repeat matches nothing and is
  // recorded as sent.
  EXPECT_EQ(platform::vandrel::testing::sent().size(), 1u);
  EXPECT_EQ(poll_event_text(), "");
  EXPECT_EQ(platform::vandrel::testing::outstanding_texts(), 0);
}

}  // namespace
