// The frame relay: every id of its table, the ids it refuses, and the way
// from the settings window's frame list (its QML read as text; no window code
// is built here) through the table to the pictures the build draws.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/base/testing/tree_path.h"
#include "platform/vandrel/poll_test_support.h"
#include "platform/vandrel/vandrel_testapi.h"

namespace {

namespace vt = platform::vandrel::testing;

using vt::poll_event_lines;

struct FrameCase {
  const char* name;
  const char* source;
  std::string data;
  std::vector<std::string> events;
  bool logged;
};

// An id of the table and the file it names under $TESSIK_FRAME_DIR.
FrameCase Picture(const char* id, const std::string& file) {
  return FrameCase{id, "qt_app", "\"" + std::string(id) + "\"",
                   {"image_pipe.set_custom_frame \"/opt/frames/" + file + "\""}, false};
}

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
  vandrel_publish(c.source, "image_pipe", "change_custom_frame", c.data.c_str());
  EXPECT_EQ(poll_event_lines(), c.events);
  size_t warnings = 0;
  for (const auto& line : vt::logged())
    if (line.tag == "vandrel" && line.message.rfind("unknown frame id: ", 0) == 0) ++warnings;
  EXPECT_EQ(warnings, c.logged ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, FrameRelayTest,
    ::testing::Values(
        // Every picture the build draws (tools/companion_files.cmake), by its id.
        Picture("Black", "black.png"),
        Picture("White", "white.png"),
        Picture("Red", "red.png"),
        Picture("Ukraine", "ukraine.png"),
        Picture("USA", "usa.png"),
        Picture("FourthJuly", "fourth_july.png"),
        Picture("MotherDay", "mother_day.png"),
        Picture("MinimalArtBlack", "minimal_art_black.png"),
        Picture("MinimalArtGold", "minimal_art_gold.png"),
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
  EXPECT_EQ(poll_event_lines(),
            std::vector<std::string>{"image_pipe.set_custom_frame \"frames/usa.png\""});
}

// The frames folder of the build this test belongs to.
std::string BuiltFrameDir() {
  const std::string build = tessik::testing::buildRoot();
  return build.empty() ? "" : build + "/app/frames";
}

// The ids of the settings window's frame list, in their order.
std::vector<std::string> SettingsFrameIds() {
  std::ifstream in(tessik::testing::treePath("qml/Tessik/Window/Setting/qml/pages/setting/FrameComboBox.qml"));
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  static const std::regex quoted_id(R"re(\bid:\s*"([^"]*)")re");
  std::vector<std::string> ids;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), quoted_id); it != std::sregex_iterator(); ++it)
    ids.push_back((*it)[1]);
  return ids;
}

// "" when the file is an 8-bit RGBA PNG, else what is wrong with it.
std::string NotAnRgbaPng(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "missing";
  // The signature, then the first chunk: length, "IHDR", width, height, bit depth, colour type.
  unsigned char head[26] = {};
  if (!in.read(reinterpret_cast<char*>(head), sizeof head)) return "shorter than a PNG header";
  if (std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) != 0) return "no PNG signature";
  if (std::memcmp(head + 12, "IHDR", 4) != 0) return "no IHDR chunk first";
  if (head[24] != 8 || head[25] != 6)
    return "bit depth " + std::to_string(head[24]) + ", colour type " + std::to_string(head[25]) +
           " (RGBA is 8, 6)";
  return "";
}

// The ids the settings window offers, through the relay's table, to the
// pictures this build drew: every id but "None" names its own file in the
// build's frames folder, and each of those is an RGBA PNG.
TEST(FrameRelayPictures, EverySettingsIdNamesABuiltRgbaPicture) {
  const std::vector<std::string> ids = SettingsFrameIds();
  ASSERT_EQ(ids.size(), 10u) << "the settings window's frame list was not read";
  EXPECT_EQ(ids.front(), "None");
  const std::string dir = BuiltFrameDir();
  ASSERT_FALSE(dir.empty()) << "no build folder above the test program";
  setenv("TESSIK_FRAME_DIR", dir.c_str(), 1);
  const std::string prefix = "image_pipe.set_custom_frame ";
  std::set<std::string> paths;
  for (const std::string& id : ids) {
    SCOPED_TRACE(id);
    vt::reset();
    vandrel_publish("qt_app", "image_pipe", "change_custom_frame", nlohmann::json(id).dump().c_str());
    const std::vector<std::string> events = poll_event_lines();
    ASSERT_EQ(events.size(), 1u);
    ASSERT_EQ(events[0].rfind(prefix, 0), 0u) << events[0];
    const std::string path = nlohmann::json::parse(events[0].substr(prefix.size())).get<std::string>();
    if (id == "None") {
      EXPECT_EQ(path, "");
      continue;
    }
    if (path.empty()) {
      ADD_FAILURE() << "the relay has no picture for this id";
      continue;
    }
    EXPECT_EQ(path.rfind(dir + "/", 0), 0u) << path;
    EXPECT_EQ(NotAnRgbaPng(path), "") << path;
    paths.insert(path);
  }
  EXPECT_EQ(paths.size(), ids.size() - 1) << "two ids share a picture";
  unsetenv("TESSIK_FRAME_DIR");
}

}  // namespace
