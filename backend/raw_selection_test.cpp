/*
 * Drives the raw handler with resolution events and checks three effects: the answer of
 * dispatch(), the calls that reach a fake session, and the events published on the fixture's
 * endpoint. One test runs a table over the shapes an event can have; the other walks one session
 * through a size that agrees with the chosen one, differs from it, cannot be set and cannot be
 * read. Because set_session() publishes and the fake keeps its call list, what earlier steps left
 * there is emptied before a comparison.
 */
#include "backend/raw_selection.h"

#include <memory>
#include <string>
#include <vector>

#include "backend/raw_handler_test_support.h"

namespace backend {
namespace {

using namespace backend::testing;

TEST_F(RawHandlerTest, ResolutionEvents) {
  auto session = std::make_shared<FakeSession>();
  struct Case {
    const char* name;
    Event::EventPtr event;
    bool with_session;
    bool set_ok;
    bool handled;
    std::vector<std::string> calls;
  };
  // A refused shape must not reach the camera in part: [1280, 720, 30] has to leave the call list
  // empty, not set 1280x720 from its first two values.
  const Case cases[] = {
      {"a pair", MakeEvent("raw", "resolution", Json::array({1280, 720})), true, true, true, {"set_resolution 1280x720"}},
      {"a failing set", MakeEvent("raw", "resolution", Json::array({1280, 720})), true, false, true,
       {"set_resolution 1280x720"}},
      {"three values", MakeEvent("raw", "resolution", Json::array({1280, 720, 30})), true, true, false, {}},
      {"not numbers", MakeEvent("raw", "resolution", Json::array({"1280", "720"})), true, true, false, {}},
      {"not an array", MakeEvent("raw", "resolution", Json{{"w", 1}}), true, true, false, {}},
      {"no session", MakeEvent("raw", "resolution", Json::array({1280, 720})), false, true, false, {}},
      {"its own event", MakeEvent("raw", "resolution", Json::array({1280, 720}), endpoint->name()), true, true, true,
       {}},
      {"stat of other values", MakeEvent("raw", "resolution_stat", Json::array({"a", 1})), true, true, false, {}},
      {"stat of three", MakeEvent("raw", "resolution_stat", Json::array({1, 2, 3})), true, true, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session->calls.clear();
    session->set_ok = c.set_ok;
    handler->set_session(c.with_session ? session : nullptr);
    // Discards what set_session() has just published, so the check after dispatch() sees the
    // event's own effects alone.
    TakePublished(endpoint);
    EXPECT_EQ(handler->dispatch(c.event), c.handled);
    EXPECT_EQ(session->calls, c.calls);
    EXPECT_TRUE(TakePublished(endpoint).empty());
  }
}

TEST_F(RawHandlerTest, ResolutionStatRestoresTheChosenSize) {
  auto session = std::make_shared<FakeSession>();
  handler->set_session(session);
  TakePublished(endpoint);

  session->resolution = capture::Resolution{1920, 1080};
  EXPECT_FALSE(handler->dispatch(MakeEvent("raw", "resolution_stat", Json::array({1920, 1080}))));
  EXPECT_EQ(TakePublished(endpoint), (std::vector<Published>{{"raw", "resolution_real", Json::array({1920, 1080})}}));
  EXPECT_EQ(session->calls, (std::vector<std::string>{"get_resolution"}));

  session->calls.clear();
  session->resolution = capture::Resolution{640, 480};
  EXPECT_TRUE(handler->dispatch(MakeEvent("raw", "resolution_stat", Json::array({1920, 1080}))));
  EXPECT_EQ(TakePublished(endpoint),
            (std::vector<Published>{{"ui", "resolution_changed_externally", Json::array({640, 480})}}));
  EXPECT_EQ(session->calls, (std::vector<std::string>{"get_resolution", "set_resolution 1920x1080"}));

  // Failures show in the log, not in the answer, which stays handled. First 640x480 is read,
  // differs from 1920x1080 and the set fails; then the read itself yields nothing to compare.
  session->set_ok = false;
  session->resolution = capture::Resolution{640, 480};
  EXPECT_TRUE(handler->dispatch(MakeEvent("raw", "resolution_stat", Json::array({1920, 1080}))));
  session->resolution.reset();
  EXPECT_TRUE(handler->dispatch(MakeEvent("raw", "resolution_stat", Json::array({1920, 1080}))));
  EXPECT_EQ(Logged("backend"),
            (std::vector<std::string>{"failed to set current resolution", "failed to get current resolution"}));
}

}  // namespace
}  // namespace backend
