#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/vandrel/vandrel_testapi.h"

namespace {

namespace vt = platform::vandrel::testing;

std::vector<std::string> poll_events() {
  std::vector<std::string> out;
  char *topic = nullptr, *event = nullptr, *data = nullptr;
  while (vandrel_poll_event(&topic, &event, &data) != 0) {
    out.push_back(std::string(topic) + "." + event + " " + data);
    vandrel_free(topic);
    vandrel_free(event);
    vandrel_free(data);
  }
  return out;
}

struct FrameCase {
  const char* name;
  const char* source;
  const char* data;
  std::vector<std::string> events;
  bool logged;
};

class FrameRelayTest : public ::testing::TestWithParam<FrameCase> {
 protected:
  void SetUp() override {
    setenv("TESSIK_FRAME_DIR", "/opt/frames", 1);
    vt::reset();
  }
  void TearDown() override { unsetenv("TESSIK_FRAME_DIR"); }
};

TEST_P(FrameRelayTest, IdsMapThroughTheTable) {
  const FrameCase& c = GetParam();
  vandrel_publish(c.source, "image_pipe", "change_custom_frame", c.data);
  EXPECT_EQ(poll_events(), c.events);
  size_t warnings = 0;
  for (const auto& line : vt::logged())
    if (line.tag == "vandrel" && line.message.rfind("unknown frame id: ", 0) == 0) ++warnings;
  EXPECT_EQ(warnings, c.logged ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, FrameRelayTest,
    ::testing::Values(
        FrameCase{"Black", "qt_app", "\"Black\"", {"image_pipe.set_custom_frame \"/opt/frames/black.png\""}, false},
        FrameCase{"MinimalArtGold", "qt_app", "\"MinimalArtGold\"",
                  {"image_pipe.set_custom_frame \"/opt/frames/minimal_art_gold.png\""}, false},
        FrameCase{"None", "qt_app", "\"None\"", {"image_pipe.set_custom_frame \"\""}, false},
        FrameCase{"Empty", "qt_app", "\"\"", {"image_pipe.set_custom_frame \"\""}, false},
        // A path-like id must not reach the file system.
        FrameCase{"PathLikeId", "qt_app", "\"../../etc/passwd\"", {"image_pipe.set_custom_frame \"\""}, true},
        FrameCase{"CaseMatters", "qt_app", "\"black\"", {"image_pipe.set_custom_frame \"\""}, true},
        FrameCase{"NotAString", "qt_app", "7", {"image_pipe.set_custom_frame \"\""}, false},
        FrameCase{"FromTheBackend", "backend", "\"Black\"", {}, false}),
    [](const ::testing::TestParamInfo<FrameCase>& info) { return std::string(info.param.name); });

TEST(FrameRelayDefault, PicturesUnderTheWorkingFolder) {
  unsetenv("TESSIK_FRAME_DIR");
  vt::reset();
  vandrel_publish("qt_app", "image_pipe", "change_custom_frame", "\"USA\"");
  EXPECT_EQ(poll_events(), std::vector<std::string>{"image_pipe.set_custom_frame \"frames/usa.png\""});
}

}  // namespace
