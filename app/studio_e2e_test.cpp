// tessik_studio end to end: several processes offscreen on a private HOME and
// the synthetic camera, seen through their log lines and exit codes.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Studio : public ::testing::Test {
 protected:
  void SetUp() override {
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self);
    ASSERT_GT(n, 0);
    exe_ = (fs::path(std::string(self, n)).parent_path() / "tessik_studio").string();
    ASSERT_TRUE(fs::exists(exe_)) << exe_;
    home_ = fs::temp_directory_path() / ("studio-e2e-" + std::to_string(getpid()));
    fs::remove_all(home_);
    fs::create_directories(home_);
  }
  void TearDown() override {
    for (pid_t pid : running_) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    fs::remove_all(home_);
  }

  pid_t start(const std::string& name, std::vector<std::string> args = {}) {
    const std::string out = (home_ / (name + ".out")).string();
    pid_t pid = fork();
    if (pid == 0) {
      setenv("HOME", home_.c_str(), 1);
      setenv("QT_QPA_PLATFORM", "offscreen", 1);
      setenv("QT_QUICK_BACKEND", "software", 1);
      setenv("TESSIK_CAMERA", "synthetic", 1);
      setenv("TESSIK_GUARD_SUFFIX", ("-e2e-" + std::to_string(getppid())).c_str(), 1);
      freopen(out.c_str(), "w", stdout);
      dup2(1, 2);
      std::vector<char*> argv{const_cast<char*>(exe_.c_str())};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(exe_.c_str(), argv.data());
      _exit(127);
    }
    running_.push_back(pid);
    return pid;
  }
  std::string output(const std::string& name) {
    std::ifstream in(home_ / (name + ".out"));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  bool waitFor(const std::string& name, const std::string& text, std::chrono::seconds limit = 60s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (output(name).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  int finish(pid_t pid, std::chrono::seconds limit = 60s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
      if (waitpid(pid, &status, WNOHANG) == pid) {
        std::erase(running_, pid);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(20ms);
    }
    return -1;
  }
  static size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
  fs::path lock() const { return home_ / ".config/Tessik/TessikStudio.lock"; }

  std::string exe_;
  fs::path home_;
  std::vector<pid_t> running_;
};

TEST_F(Studio, SecondStartIsRefusedAndSigintEndsTheFirstInOrder) {
  const pid_t first = start("first");
  ASSERT_TRUE(waitFor("first", "user config dir"));
  EXPECT_TRUE(fs::exists(lock()));
  const pid_t second = start("second");
  EXPECT_EQ(finish(second), 0);
  EXPECT_NE(output("second").find("Another instance is already running."), std::string::npos);
  kill(first, SIGINT);
  EXPECT_EQ(finish(first), 0);
  EXPECT_EQ(count(output("first"), "SIGINT is triggered"), 1u);
  EXPECT_FALSE(fs::exists(lock()));
  EXPECT_EQ(count(output("first"), "previous lock detected"), 0u);
}

TEST_F(Studio, StaleLockIsReportedOnceAndForceReplaceEndsTheOldOneInOrder) {
  fs::create_directories(lock().parent_path());
  std::ofstream(lock()).close();
  const pid_t first = start("first");
  ASSERT_TRUE(waitFor("first", "user config dir"));
  EXPECT_EQ(count(output("first"), "previous lock detected"), 1u);

  const pid_t replacing = start("replacing", {"--force-replace", std::to_string(first)});
  EXPECT_EQ(finish(first), 0) << "the replaced one ends in order";
  ASSERT_TRUE(waitFor("replacing", "user config dir"));
  EXPECT_EQ(count(output("replacing"), "previous lock detected"), 0u) << "a replacement is no crash";
  const pid_t third = start("third");
  EXPECT_EQ(finish(third), 0);
  EXPECT_NE(output("third").find("Another instance is already running."), std::string::npos);
  kill(replacing, SIGTERM);
  EXPECT_EQ(finish(replacing), 0);
  EXPECT_FALSE(fs::exists(lock()));
}

}  // namespace
