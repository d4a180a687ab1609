/*
 * Checks both ends of the logging. Messages sent through the level operations and tagged loggers
 * are read back from the services library's test record and from its log file, while console lines
 * are checked as returned strings or captured standard output. The fixture clears that record
 * before each of its tests, so the exact record counts hold. The console tests need neither the
 * record nor a home folder, so they run without the fixture.
 */
#include "platform/log/logger.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/testing/test_home.h"
#include "platform/vandrel/vandrel_testapi.h"

namespace {

class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::vandrel::testing::reset(); }
  // Constructed with the fixture, so the temporary home already exists when SetUp calls reset().
  platform::testing::TempHome home_;
};

TEST_F(LoggerTest, LevelOperationsHandTheWholeMessageToTheServicesLibrary) {
  const std::string big(10000, 'x');
  log_info("cameraman", "%s", big.c_str());
  log_warn("w", "no newline %d", 7);
  log_error("e", "keeps\nits newline\n");
  // The "%n" travels as an argument; it must come out as plain text, which a second round of
  // formatting would break.
  log_debug("d", "%s", "%n is only text here");
  BaseLogger tagged("ColorCorrection");
  tagged.warn("value %d", 3);

  auto lines = platform::vandrel::testing::logged();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0].level, 0);
  EXPECT_EQ(lines[0].tag, "cameraman");
  EXPECT_EQ(lines[0].message, big);
  EXPECT_EQ(lines[1].level, 1);
  EXPECT_EQ(lines[1].message, "no newline 7");
  EXPECT_EQ(lines[2].level, 2);
  EXPECT_EQ(lines[2].message, "keeps\nits newline\n");
  EXPECT_EQ(lines[3].level, 3);
  EXPECT_EQ(lines[3].message, "%n is only text here");
  EXPECT_EQ(lines[4].tag, "ColorCorrection");
  EXPECT_EQ(lines[4].level, 1);
  EXPECT_EQ(lines[4].message, "value 3");
}

TEST_F(LoggerTest, ServicesLibraryWritesTheLineToTheUserLogFile) {
  const std::string big(10000, 'y');
  log_info("tag", "%s", big.c_str());
  std::ifstream file(platform::vandrel::testing::log_file_path());
  ASSERT_TRUE(file.good()) << platform::vandrel::testing::log_file_path();
  // rfind with position 0 can match only at the start, so this is a prefix test: the log path
  // begins with the temporary home.
  EXPECT_EQ(platform::vandrel::testing::log_file_path().rfind(home_.folder(), 0), 0u);
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_NE(text.str().find("INFO  [tag] " + big + "\n"), std::string::npos);
}

TEST_F(LoggerTest, ChangedLogsOnlyWhenTheValueFlips) {
  Logger logger("cameraman");
  Logger other("other");
  EXPECT_EQ(&logger.changed("zoomout", true), &logger);  // first sight always logs
  EXPECT_EQ(&logger.changed("zoomout", true), &empty_logger);
  EXPECT_EQ(&logger.changed("zoomout", false), &logger);
  EXPECT_EQ(&logger.changed("zoomout", false), &empty_logger);
  EXPECT_EQ(&logger.changed("faces", false), &logger);     // keys are independent
  // The literal 0 is an int, so its slot differs from the bool one and counts as first seen,
  // although false == 0.
  EXPECT_EQ(&logger.changed("zoomout", 0), &logger);       // so are value types
  EXPECT_EQ(&other.changed("zoomout", false), &other);     // and loggers

  logger.changed("kalman", true).debug("inner box kalman is reached");
  logger.changed("kalman", true).debug("inner box kalman is reached");
  empty_logger.error("%s", "swallowed");
  auto lines = platform::vandrel::testing::logged();
  // Three log calls leave one record: the repeated "kalman" state gets empty_logger, and the
  // changed() calls further up only return a logger without writing.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].message, "inner box kalman is reached");
  EXPECT_EQ(lines[0].level, 3);
}

TEST(ConsoleLine, LevelNamesAndColours) {
  struct Case {
    int level;
    std::string coloured;
  } cases[] = {
      {0, "T [\033[32mINFO \033[0m] (tag) msg\033[0m"},
      {1, "T [\033[31mWARN \033[0m] (tag) msg\033[0m"},
      {2, "T [\033[33mERROR\033[0m] (tag) msg\033[0m"},
      {3, "T [\033[36mDEBUG\033[0m] (tag) msg\033[0m"},
      {7, "T [\033[36mDEBUG\033[0m] (tag) msg\033[0m"},
      {-1, "T [\033[36mDEBUG\033[0m] (tag) msg\033[0m"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(logger_detail::console_line(c.level, "tag", "msg", true, "T"), c.coloured) << c.level;
  }
  // Without colour the name is still padded to five characters, so WARN keeps its trailing space.
  EXPECT_EQ(logger_detail::console_line(1, "tag", "msg", false, "T"), "T [WARN ] (tag) msg");
}

TEST(ConsoleLine, RedirectedOutputCarriesNoColourCodes) {
  // gtest's standard output is a pipe or file here, never a terminal.
  testing::internal::CaptureStdout();
  console_debug("tag", "value %d", 5);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find('\033'), std::string::npos);
  // The search starts at the space before the level because the time text ahead of it varies from
  // run to run.
  EXPECT_NE(out.find(" [DEBUG] (tag) value 5\n"), std::string::npos) << out;
}

}  // namespace
