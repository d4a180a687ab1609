/*
 * Drives the animation relay from both ends: a test publishes a click as the interface would,
 * polls the request the relay sends out, and answers it as the backend would. What the relay
 * remembers about a name shows in whether the next click produces a load, a show or nothing. Each
 * scenario starts from a reset, and requests must be polled in the order they were sent.
 */
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/vandrel/poll_test_support.h"
#include "platform/vandrel/vandrel_testapi.h"

namespace {

namespace vt = platform::vandrel::testing;
using vt::Polled;
using vt::poll_request;

const char* const kShowThumbs = R"({"name":"thumbs_up","scale":0.5,"x":0.5,"y":0.5})";

class AnimationRelayTest : public ::testing::Test {
 protected:
  // The relay reads the variable each time it sends a load, so setting it here is enough for every
  // click in the test.
  void SetUp() override {
    setenv("TESSIK_ANIMATION_DIR", "/opt/animations", 1);
    vt::reset();
  }
  void TearDown() override { unsetenv("TESSIK_ANIMATION_DIR"); }

  // The data is JSON text, so a name must bring its own quotes.
  static void click(const std::string& data) { vandrel_publish("qt_app", "animation", "show", data.c_str()); }
  // The error is JSON text as well: "null" means success and gives the result true, while anything
  // else makes the relay treat the request as failed.
  static void answer(const Polled& request, const char* error = "null") {
    vandrel_send_rpc(request.id, "", "null", error == std::string("null") ? "true" : "null", error);
  }
  static size_t warnings(const std::string& prefix) {
    size_t n = 0;
    for (const auto& line : vt::logged())
      if (line.level == 1 && line.message.rfind(prefix, 0) == 0) ++n;
    return n;
  }
};

TEST_F(AnimationRelayTest, AKeyLoadsItsFileOnceAndShowsAfterTheLoadHasAnswered) {
  click(R"("thumbs_up")");
  const Polled load = poll_request();
  EXPECT_EQ(load.method, "animation.load");
  // The relay builds this object with the name first; the text has its keys in sorted order.
  EXPECT_EQ(load.params, R"({"location":"/opt/animations/thumbs_up.json","name":"thumbs_up"})");
  // A second click while the load is out waits for it too.
  click(R"("thumbs_up")");
  // An empty method means no request is waiting: the second click only raised the name's count of
  // waiting shows from 1 to 2.
  EXPECT_EQ(poll_request().method, "");
  answer(load);
  // One show for each of the two clicks counted during the load.
  for (int i = 0; i < 2; ++i) {
    const Polled show = poll_request();
    EXPECT_EQ(show.method, "animation.show");
    EXPECT_EQ(show.params, kShowThumbs);
    answer(show);
  }
  EXPECT_EQ(poll_request().method, "");
  // Loaded: a later click only shows.
  click(R"("thumbs_up")");
  const Polled again = poll_request();
  EXPECT_EQ(again.method, "animation.show");
  answer(again);
  EXPECT_EQ(poll_request().method, "");
  // The answers stay inside the stand-in.
  EXPECT_TRUE(vt::sent().empty());
}

TEST_F(AnimationRelayTest, AFailedLoadOrShowIsLoggedAndTheNextClickLoadsAgain) {
  click(R"("red_heart")");
  const Polled load = poll_request();
  ASSERT_EQ(load.method, "animation.load");
  answer(load, R"("failed to load")");
  // The failed load drops the waiting click as well, so nothing is left to show and the next click
  // starts afresh.
  EXPECT_EQ(poll_request().method, "");  // nothing shown
  EXPECT_EQ(warnings("cannot load animation red_heart: failed to load"), 1u);

  click(R"("red_heart")");
  const Polled retry = poll_request();
  ASSERT_EQ(retry.method, "animation.load");
  answer(retry);
  const Polled show = poll_request();
  ASSERT_EQ(show.method, "animation.show");
  answer(show, R"("failed to show")");
  EXPECT_EQ(warnings("cannot show animation red_heart: failed to show"), 1u);
  // The failed show made the relay forget that the name was loaded, so this click loads instead of
  // showing.
  click(R"("red_heart")");
  EXPECT_EQ(poll_request().method, "animation.load");
}

TEST_F(AnimationRelayTest, OnlyNamesOfTheTableFromTheInterfacePlay) {
  struct Case {
    const char* source;
    const char* data;
    bool logged;
  };
  // The lookup is exact, so a path or different capitals miss the table, and a number or broken
  // JSON counts as an empty name. The last case has a valid name but is dropped by its source
  // before the lookup, hence no warning.
  for (const Case& c : {Case{"qt_app", R"("../../etc/passwd")", true}, Case{"qt_app", R"("Thumbs_Up")", true},
                        Case{"qt_app", "7", true}, Case{"qt_app", "not json", true},
                        Case{"backend", R"("thumbs_up")", false}}) {
    SCOPED_TRACE(std::string(c.source) + " " + c.data);
    vt::reset();
    vandrel_publish(c.source, "animation", "show", c.data);
    EXPECT_EQ(poll_request().method, "");
    EXPECT_EQ(warnings("unknown animation: "), c.logged ? 1u : 0u);
  }
}

// A text nested far deeper than any animation name is refused as any other
// unknown one, without walking all of it.
TEST_F(AnimationRelayTest, DeeplyNestedDataIsAnUnknownName) {
  struct Case {
    const char* open;
    const char* close;
  };
  for (const Case& c : {Case{"[", "]"}, Case{"{\"a\":", "}"}}) {
    SCOPED_TRACE(c.open);
    vt::reset();
    std::string deep;
    for (int i = 0; i < 1'000'000; ++i) deep += c.open;
    // The innermost text is a name from the table, so a relay that dug it out would send a load
    // and fail the check below.
    deep += R"("thumbs_up")";
    for (int i = 0; i < 1'000'000; ++i) deep += c.close;
    click(deep);
    EXPECT_EQ(poll_request().method, "");
    EXPECT_EQ(warnings("unknown animation: "), 1u);
  }
}

// Stands outside the fixture, whose SetUp would set the folder variable that must be absent here.
TEST(AnimationRelayDefault, FilesUnderTheWorkingFolder) {
  unsetenv("TESSIK_ANIMATION_DIR");
  vt::reset();
  vandrel_publish("qt_app", "animation", "show", R"("mask")");
  EXPECT_EQ(poll_request().params, R"({"location":"animations/mask.json","name":"mask"})");
}

}  // namespace
