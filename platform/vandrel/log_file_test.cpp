// The stand-in's log as a user or a support person finds it: the file in the
// per-user folder and standard error.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/testing/test_home.h"
#include "platform/vandrel/vandrel_testapi.h"

namespace {

namespace fs = std::filesystem;
namespace vt = platform::vandrel::testing;

// The lines of a log file without their "<date> <time> " stamp.
std::vector<std::string> lines(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) out.push_back(line.size() > 24 ? line.substr(24) : line);
  return out;
}

class LogFile : public ::testing::Test {
 protected:
  void SetUp() override { vt::reset(); }
  void TearDown() override {
    vt::set_log_file_limit(0);
    unsetenv("TESSIK_LOG_DEBUG");
  }
  std::string log() const { return vt::log_file_path(); }
  platform::testing::TempHome home_;
};

// Names, e-mail and network addresses show as present, never as what they
// are (platform/base/personal_data.h), in log lines and event lines alike, in
// the file and on standard error.
TEST_F(LogFile, PersonalDataNeverReachesTheLog) {
  const char* const kAccount = R"({"email":"ann@example.org","full_name":"Ann Lee","user_id":"u-17"})";
  ::testing::internal::CaptureStderr();
  vandrel_log(0, "tag", (std::string("user ") + kAccount).c_str());
  vandrel_log(2, "tag", "no answer from 3c:22:fb:01:02:03");
  const std::string standard_error = ::testing::internal::GetCapturedStderr();
  vandrel_publish("svclink", "auth", "user_info", kAccount);
  vandrel_publish("qt_app", "image_pipe", "name_overlay", R"({"name":"Ann Lee"})");
  vandrel_publish("qt_app", "image_pipe", "name_overlay", R"({"subtitle":"Camera crew","enabled":true})");

  const std::string pid = "EVENT pid=" + std::to_string(getpid());
  const std::string hidden = R"({"email":"<present>","full_name":"<present>","user_id":"<present>"})";
  EXPECT_EQ(lines(log()),
            (std::vector<std::string>{
                "INFO  [tag] user " + hidden, "ERROR [tag] no answer from <MAC address>",
                pid + " source=svclink topic=auth event=user_info data=" + hidden,
                pid + R"( source=qt_app topic=image_pipe event=name_overlay data={"name":"<present>"})",
                pid + R"( source=qt_app topic=image_pipe event=name_overlay data={"subtitle":"<present>","enabled":true})"}));
  EXPECT_NE(standard_error.find("user " + hidden), std::string::npos) << standard_error;
  for (const char* secret : {"Ann", "ann@", "3c:22", "u-17"})
    EXPECT_EQ(standard_error.find(secret), std::string::npos) << secret << " in " << standard_error;
  // The program's own record of what it logged is what it sent.
  ASSERT_FALSE(vt::logged().empty());
  EXPECT_EQ(vt::logged()[0].message, std::string("user ") + kAccount);
}

TEST_F(LogFile, DebugLinesReachStandardErrorOnlyWhenAskedForButAlwaysTheFile) {
  for (const bool asked : {false, true}) {
    SCOPED_TRACE(asked ? "TESSIK_LOG_DEBUG=1" : "without TESSIK_LOG_DEBUG");
    if (asked) setenv("TESSIK_LOG_DEBUG", "1", 1);
    fs::remove(log());
    ::testing::internal::CaptureStderr();
    vandrel_log(3, "RPC", "id:1 method:raw.scan params:null");
    vandrel_log(7, "RPC", "any other level is debug");
    vandrel_log(0, "main", "an info line");
    const std::string standard_error = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(standard_error.find("raw.scan") != std::string::npos, asked) << standard_error;
    EXPECT_EQ(standard_error.find("any other level") != std::string::npos, asked) << standard_error;
    EXPECT_NE(standard_error.find("an info line"), std::string::npos) << standard_error;
    EXPECT_EQ(lines(log()), (std::vector<std::string>{"DEBUG [RPC] id:1 method:raw.scan params:null",
                                                      "DEBUG [RPC] any other level is debug", "INFO  [main] an info line"}));
  }
}

// Past its limit the file moves to .1 (.1 to .2, .2 to .3) and a new one
// starts; three old files are kept and none grows much past the limit.
TEST_F(LogFile, TheFileIsRotatedAtItsLimitAndThreeOldOnesAreKept) {
  constexpr int64_t kLimit = 1000;
  vt::set_log_file_limit(kLimit);
  const std::string text(70, 'x');
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 200; ++i) vandrel_log(0, "tag", (std::to_string(i) + " " + text).c_str());
  ::testing::internal::GetCapturedStderr();
  for (const char* suffix : {"", ".1", ".2", ".3"}) {
    SCOPED_TRACE(suffix);
    ASSERT_TRUE(fs::exists(log() + suffix));
    EXPECT_LE(static_cast<int64_t>(fs::file_size(log() + suffix)), kLimit);
  }
  EXPECT_FALSE(fs::exists(log() + ".4"));
  // Oldest to newest, the kept lines follow on from each other up to the last one.
  std::vector<std::string> kept;
  for (const char* suffix : {".3", ".2", ".1", ""})
    for (const std::string& line : lines(log() + suffix)) kept.push_back(line);
  ASSERT_FALSE(kept.empty());
  EXPECT_EQ(kept.back(), "INFO  [tag] 199 " + text);
  const int first = std::stoi(kept.front().substr(std::string("INFO  [tag] ").size()));
  for (size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i], "INFO  [tag] " + std::to_string(first + i) + " " + text);
}

// Another process (a second program of the user) rotated the file: the next
// line goes to the new file of that name, not to the old one.
TEST_F(LogFile, ALogMovedAwayIsFollowedByName) {
  vandrel_log(0, "tag", "before");
  fs::rename(log(), log() + ".1");
  vandrel_log(0, "tag", "after");
  EXPECT_EQ(lines(log() + ".1"), std::vector<std::string>{"INFO  [tag] before"});
  EXPECT_EQ(lines(log()), std::vector<std::string>{"INFO  [tag] after"});
  struct stat st {};
  ASSERT_EQ(::stat(log().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// A symbolic link named vandrel.log leads nowhere: what it names is not
// written, not created, and the link stays; the lines go to standard error.
TEST_F(LogFile, ALinkInThePlaceOfTheLogIsNotFollowed) {
  const fs::path folder = fs::path(log()).parent_path();
  fs::create_directories(folder);
  std::ofstream(folder / "elsewhere") << "the user's file\n";
  ::testing::internal::CaptureStderr();
  for (const char* target : {"elsewhere", "absent"}) {
    fs::remove(log());
    fs::create_symlink(folder / target, log());
    vandrel_log(0, "tag", (std::string("a line with the link to ") + target).c_str());
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(log()))) << target;
  }
  const std::string standard_error = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(standard_error.find("a line with the link to absent"), std::string::npos) << standard_error;
  EXPECT_NE(standard_error.find("symbolic link"), std::string::npos) << standard_error;
  std::ifstream kept(folder / "elsewhere");
  std::string text;
  std::getline(kept, text);
  EXPECT_EQ(text, "the user's file");
  EXPECT_EQ(fs::file_size(folder / "elsewhere"), text.size() + 1);
  EXPECT_FALSE(fs::exists(folder / "absent"));
}

}  // namespace
