#include "ai/facedetector/detector.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "ai/facedetector/testing/scripted_model.h"
#include "platform/vandrel/vandrel_testapi.h"

namespace ai::facedetector {
namespace {

using testing::ScriptedDetector;
namespace vt = platform::vandrel::testing;

std::vector<std::string> Logged(int level) {
  std::vector<std::string> out;
  for (const auto& l : vt::logged())
    if (l.level == level && l.tag == "facedetector") out.push_back(l.message);
  return out;
}

TEST(DetectorConstruction, ChecksTheModelInputAgainstTheExpectedSizeWidthFirst) {
  struct Case {
    uint64_t width, height;
    const char* error;  // nullptr: built
  };
  const Case cases[] = {
      {128, 128, nullptr},
      {128, 160, "wrong tensor image height"},
      {160, 128, "wrong tensor image width"},
      {160, 160, "wrong tensor image width"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    vt::reset();
    if (!c.error) {
      ScriptedDetector detector(c.width, c.height);
      EXPECT_TRUE(detector.runnable());
      EXPECT_EQ(Logged(0), std::vector<std::string>{"detector initialized successfully"});
      continue;
    }
    try {
      ScriptedDetector detector(c.width, c.height);
      ADD_FAILURE() << "built";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.error);
    }
    EXPECT_TRUE(Logged(0).empty());
  }
}

}  // namespace
}  // namespace ai::facedetector
