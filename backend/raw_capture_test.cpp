/*
 * Drives "raw.capture" through the handler with a fake session, checking each answer together with
 * the events it puts on the bus. The steps build on one another: the session's state and the
 * events not yet taken carry over from one to the next.
 */
#include "backend/raw_capture.h"

#include <memory>
#include <string>
#include <vector>

#include "backend/raw_handler_test_support.h"

namespace backend {
namespace {

using namespace backend::testing;

TEST_F(RawHandlerTest, CaptureRequestsWithoutAStartOrStop) {
  EXPECT_EQ(Call(*handler, "raw.capture", 1), Rejected("wrong input"));
  EXPECT_EQ(Call(*handler, "raw.capture", "true"), Rejected("wrong input"));
  EXPECT_EQ(Call(*handler, "raw.capture", true), Rejected("session is null"));

  auto session = std::make_shared<FakeSession>();
  handler->set_session(session);
  EXPECT_EQ(TakePublished(endpoint), (std::vector<Published>{{"raw", "raw_capture", false}}));
  EXPECT_EQ(Call(*handler, "raw.capture", false), Rejected("already stopped"));
  session->running = true;
  EXPECT_EQ(Call(*handler, "raw.capture", true), Rejected("already started"));
  session->stop_ok = false;
  EXPECT_EQ(Call(*handler, "raw.capture", false), Rejected("failed to stop the camera"));
  EXPECT_TRUE(TakePublished(endpoint).empty());
  // One "stop" is the whole record: the "already stopped" and "already started" refusals never
  // reached the session, and the failed stop published nothing.
  EXPECT_EQ(session->calls, (std::vector<std::string>{"stop"}));

  session->stop_ok = true;
  EXPECT_EQ(Call(*handler, "raw.capture", false), Resolved(true));
  EXPECT_EQ(TakePublished(endpoint), (std::vector<Published>{{"raw", "raw_capture", false}}));
  // Accepted only because the stop before it left the session idle; otherwise the answer would be
  // "already started".
  EXPECT_EQ(Call(*handler, "raw.capture", true), Resolved(true));
  EXPECT_EQ(TakePublished(endpoint), (std::vector<Published>{{"raw", "raw_capture", true}}));

  handler->set_session(nullptr);
  EXPECT_EQ(TakePublished(endpoint), (std::vector<Published>{{"raw", "raw_capture", false}}));
}

}  // namespace
}  // namespace backend
