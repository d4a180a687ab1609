// tessik_studio end to end: several processes offscreen on a private HOME and
// the synthetic camera, seen through their log lines and exit codes.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pipeline/vcam/client.h"
#include "platform/vandrel/event_log.h"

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
    // A failed case shows what each program it started wrote, DEBUG lines aside.
    if (HasFailure()) {
      for (const auto& entry : fs::directory_iterator(home_)) {
        if (entry.path().extension() != ".out") continue;
        std::ifstream in(entry.path());
        std::printf("---- %s\n", entry.path().filename().c_str());
        for (std::string line; std::getline(in, line);)
          if (line.find(" DEBUG ") == std::string::npos) std::printf("%s\n", line.c_str());
      }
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
      setenv("TESSIK_FRAME_MAPPING", ("TessikFMO_studio_e2e_" + std::to_string(getppid())).c_str(), 1);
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

  // What `pid` published, from the stand-in's log, as "source topic.event data".
  std::vector<std::string> events(pid_t pid) {
    const auto log =
        platform::vandrel::testing::read_event_log((home_ / ".config/Tessik/vandrel.log").string(), pid);
    for (const std::string& line : log.malformed) ADD_FAILURE() << "not an event line: " << line;
    std::vector<std::string> out;
    for (const auto& e : log.events) out.push_back(e.source + " " + e.topic + "." + e.event + " " + e.data);
    return out;
  }
  size_t countEvents(pid_t pid, const std::string& prefix) {
    size_t n = 0;
    for (const auto& e : events(pid)) n += e.rfind(prefix, 0) == 0;
    return n;
  }
  // Until `pid` has published `prefix` at least `atLeast` times.
  bool waitForEvent(pid_t pid, const std::string& prefix, size_t atLeast = 1, std::chrono::seconds limit = 60s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (countEvents(pid, prefix) >= atLeast) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }
  // The Qt side runs once its hub has delivered the start event.
  bool waitRunning(pid_t pid) { return waitForEvent(pid, "qt_app ui.start_app "); }
  // Until a frame has come through the whole pipeline into the frame memory,
  // from the run started last: its kernels are built then. A stop while the
  // OpenCL device still compiles them ends at the stop's bound instead of in
  // order (app/exit_deadline.h), which a first start on a machine may meet.
  bool waitFrame(std::chrono::seconds limit = 240s) {
    auto client = vcam::CreateClient("TessikFMO_studio_e2e_" + std::to_string(getpid()));
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      auto got = client->GetFrame();
      if (got.ok() && got.value != nullptr) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  std::string exe_;
  fs::path home_;
  std::vector<pid_t> running_;
};

// The lines of `text` holding each of `marks`, in this order: the index of
// the first mark not found after the one before it, or marks.size().
size_t inOrder(const std::string& text, const std::vector<std::string>& marks) {
  size_t at = 0;
  for (size_t i = 0; i < marks.size(); ++i) {
    at = text.find(marks[i], at);
    if (at == std::string::npos) return i;
  }
  return marks.size();
}

TEST_F(Studio, SecondStartIsRefusedAndSigintEndsTheFirstInOrder) {
  const pid_t first = start("first");
  ASSERT_TRUE(waitFor("first", "user config dir"));
  // The lock is made after that line, before the Qt side runs.
  ASSERT_TRUE(waitRunning(first));
  EXPECT_TRUE(fs::exists(lock()));
  const pid_t second = start("second");
  EXPECT_EQ(finish(second), 0);
  EXPECT_NE(output("second").find("Another instance is already running."), std::string::npos);
  EXPECT_TRUE(events(second).empty()) << "a refused start builds no backend";
  ASSERT_TRUE(waitFrame());
  kill(first, SIGINT);
  EXPECT_EQ(finish(first), 0);
  EXPECT_EQ(count(output("first"), "SIGINT is triggered"), 1u);
  EXPECT_FALSE(fs::exists(lock()));
  EXPECT_EQ(count(output("first"), "previous lock detected"), 0u);
  EXPECT_EQ(countEvents(first, "signal ui.quit_app null"), 1u);
  EXPECT_EQ(countEvents(first, "signal ui.app_crash_reload "), 0u);

  // Start-up and teardown in their order: the guard and the working folder,
  // the crash reporter, the backend and its pipeline, the lock file, the Qt
  // side; then the Qt side gone, the lock removed, the backend joined and
  // released, the crash reporter, the guard.
  const std::string text = output("first");
  const std::vector<std::string> order{"Changing directory to ",
                                       "HOME ",
                                       "[pipeline] starting...",
                                       "[lock] user config dir ",
                                       "Initializing the QML engine instance...",
                                       "[main] SIGINT is triggered",
                                       "[qt] window controller is destroyed",
                                       "[lock] lock removed",
                                       "[backend] backend handler is destroyed",
                                       "[backend] svclink subscriber is destroyed",
                                       "[sentry] SentryGuard is destroyed",
                                       "[runGuard] Runguard is destroyed"};
  const size_t reached = inOrder(text, order);
  EXPECT_EQ(reached, order.size()) << "out of order or missing: " << (reached < order.size() ? order[reached] : "")
                                   << "\n" << text;
  EXPECT_EQ(count(text, "Failed to load model"), 0u) << "the models are beside the program";
}

// The running one looks for show requests once a second and opens its main
// window (onboarding state Main, reached on the account the services library
// sends at start).
TEST_F(Studio, ASecondStartMakesTheFirstShowItself) {
  // A user who finished the wizard before: the account leads straight to Main.
  fs::create_directories(home_ / ".config/Tessik");
  std::ofstream(home_ / ".config/Tessik/services.json")
      << R"({"profiles":{"Default":{}},"current":"Default","preferences":{},"onboarding_finished":true})" << "\n";
  const pid_t first = start("first");
  ASSERT_TRUE(waitRunning(first));
  ASSERT_TRUE(waitForEvent(first, "qt_app ui.show_app ")) << "the main window opens once the account is known";
  // The first run's survey of the system's codecs holds the GUI thread, and
  // with it the request timer, until the media back end is up.
  ASSERT_TRUE(waitForEvent(first, "backend raw.media_device_list "));
  for (int round = 0; round < 2; ++round) {
    const size_t shown = countEvents(first, "qt_app ui.show_app ");
    const pid_t second = start("second");
    EXPECT_EQ(finish(second), 0);
    // The first shows itself at its request timer's next tick (a second); how
    // soon that is seen depends on the machine's load, so the wait is long.
    ASSERT_TRUE(waitForEvent(first, "qt_app ui.show_app ", shown + 1, 10s));
  }
  kill(first, SIGINT);
  EXPECT_EQ(finish(first), 0);
}

TEST_F(Studio, ABrokenWindowDocumentEndsTheRunWithExitOneAndNoLockLeft) {
  const fs::path documents = home_ / "documents";
  fs::create_directories(documents / "Tessik/Window/Main/qml");
  std::ofstream(documents / "Tessik/Window/Main/qml/MainWindow.qml") << "import QtQuick\nWindow {\n";
  setenv("TESSIK_WINDOW_DOCUMENTS", documents.c_str(), 1);
  const pid_t broken = start("broken");
  unsetenv("TESSIK_WINDOW_DOCUMENTS");
  EXPECT_EQ(finish(broken), 1);
  const std::string text = output("broken");
  EXPECT_NE(text.find("windows are not loaded"), std::string::npos) << text;
  EXPECT_FALSE(fs::exists(lock()));
  // The backend heard the quit, so main could join and release it.
  EXPECT_EQ(countEvents(broken, "qt_app ui.quit_app null"), 1u);
  // This run ends before its first frame, so with an empty program cache the
  // device may still be compiling the first frames' kernels: then the stop's
  // bound ends the process once the lock is gone, and says so.
  const bool bounded = text.find("ending without waiting for it") != std::string::npos;
  EXPECT_EQ(inOrder(text, {"[lock] lock removed", "[backend] svclink subscriber is destroyed",
                           "[runGuard] Runguard is destroyed"}),
            bounded ? 1u : 3u)
      << text;
}

TEST_F(Studio, StaleLockIsReportedOnceAndForceReplaceEndsTheOldOneInOrder) {
  fs::create_directories(lock().parent_path());
  std::ofstream(lock()).close();
  const pid_t first = start("first");
  ASSERT_TRUE(waitFor("first", "user config dir")) << output("first");
  // The lock is looked at after that line, before the Qt side runs.
  ASSERT_TRUE(waitRunning(first));
  EXPECT_EQ(count(output("first"), "previous lock detected"), 1u);
  EXPECT_EQ(countEvents(first, "signal ui.app_crash_reload null"), 1u);

  // Replaced while its camera delivers: it ends in order on the replacing
  // run's SIGTERM, so the kill kept for one that does not never comes. Until
  // the media back end is up, the GUI thread may be in the first run's survey
  // of the system's codecs, which on a loaded machine outlasts the replacing
  // run's patience; the usual replacement (a restart) comes after start-up.
  ASSERT_TRUE(waitForEvent(first, "backend raw.raw_capture true"));
  ASSERT_TRUE(waitForEvent(first, "backend raw.media_device_list "));
  ASSERT_TRUE(waitFrame());
  const pid_t replacing = start("replacing", {"--force-replace", std::to_string(first)});
  EXPECT_EQ(finish(first), 0) << "the replaced one ends in order";
  EXPECT_EQ(inOrder(output("first"), {"[lock] lock removed", "[runGuard] Runguard is destroyed"}), 2u);
  // The replacing run reports the outcome once it sees the old one gone,
  // which on a loaded machine can come a while after the exit.
  EXPECT_TRUE(waitFor("replacing", "[main] --force-replace: ended")) << output("replacing");
  EXPECT_EQ(count(output("replacing"), "did not end in time"), 0u);
  EXPECT_EQ(countEvents(first, "signal ui.app_crash_reload "), 1u) << "reported once, never again";
  ASSERT_TRUE(waitFor("replacing", "user config dir"));
  ASSERT_TRUE(waitRunning(replacing));
  EXPECT_EQ(count(output("replacing"), "previous lock detected"), 0u) << "a replacement is no crash";
  EXPECT_EQ(countEvents(replacing, "signal ui.app_crash_reload "), 0u);
  const pid_t third = start("third");
  EXPECT_EQ(finish(third), 0);
  EXPECT_NE(output("third").find("Another instance is already running."), std::string::npos);
  kill(replacing, SIGTERM);
  EXPECT_EQ(finish(replacing), 0);
  EXPECT_FALSE(fs::exists(lock()));
}

// Five runs on one HOME, each stopped by SIGINT while its camera delivers:
// every one ends with exit 0 in the order of teardown (the frames stop before
// the pipeline goes), takes none of the ways out of a wait given up on, and
// leaves nothing that the next run would take for a crash.
TEST_F(Studio, FiveStartsAndStopsEachEndInOrder) {
  const std::vector<std::string> order{"[main] SIGINT is triggered",
                                       "[qt] window controller is destroyed",
                                       "[lock] lock removed",
                                       "[backend] backend handler is destroyed",
                                       "[capture] session stopped",
                                       "[backend] pipeline is destroyed",
                                       "[pipeline] CameraNode is destroyed",
                                       "[pipeline] VirtualCameraNode is destroyed",
                                       "[backend] svclink subscriber is destroyed",
                                       "[runGuard] Runguard is destroyed"};
  for (int run = 0; run < 5; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const std::string name = "run" + std::to_string(run);
    const pid_t pid = start(name);
    ASSERT_TRUE(waitRunning(pid));
    ASSERT_TRUE(waitForEvent(pid, "backend raw.raw_capture true"));
    ASSERT_TRUE(waitFrame());
    kill(pid, SIGINT);
    ASSERT_EQ(finish(pid), 0);
    const std::string text = output(name);
    const size_t reached = inOrder(text, order);
    EXPECT_EQ(reached, order.size()) << "out of order or missing: " << (reached < order.size() ? order[reached] : "");
    for (const char* givenUp : {"still held", "outlives", "did not end in time"}) EXPECT_EQ(count(text, givenUp), 0u) << givenUp;
    EXPECT_EQ(count(text, "previous lock detected"), 0u);
  }
  EXPECT_FALSE(fs::exists(lock()));
}

// Starting the multimedia back end can take long (on a first run it surveys
// the system's codecs; here its survey waits until the test lets it go): the
// first window opens all the same, and the media devices are listed once the
// back end is up.
TEST_F(Studio, TheFirstWindowDoesNotWaitForTheMediaBackEnd) {
  fs::create_directories(home_ / ".config/Tessik");
  std::ofstream(home_ / ".config/Tessik/services.json")
      << R"({"profiles":{"Default":{}},"current":"Default","preferences":{},"onboarding_finished":true})" << "\n";
  // GStreamer's plugin scanner, as the survey of a fresh HOME runs it; once let
  // go it fails, and the plugins are then looked at in the process itself.
  const fs::path go = home_ / "survey-go";
  const fs::path scanner = home_ / "held-scanner";
  std::ofstream(scanner) << "#!/bin/sh\ni=0\nwhile [ ! -e '" << go.string()
                         << "' ] && [ $i -lt 1800 ]; do sleep 0.1; i=$((i+1)); done\nexit 1\n";
  fs::permissions(scanner, fs::perms::owner_all);
  setenv("GST_PLUGIN_SCANNER", scanner.c_str(), 1);
  const char* cache = getenv("XDG_CACHE_HOME");
  const std::string keptCache = cache ? cache : "";
  unsetenv("XDG_CACHE_HOME");
  const pid_t pid = start("first");
  unsetenv("GST_PLUGIN_SCANNER");
  if (!keptCache.empty()) setenv("XDG_CACHE_HOME", keptCache.c_str(), 1);

  EXPECT_TRUE(waitForEvent(pid, "qt_app ui.show_app "));
  EXPECT_TRUE(waitFor("first", "[QtApp] first frame painted")) << "the main window waited for the media back end";
  EXPECT_EQ(countEvents(pid, "backend raw.media_device_list "), 0u) << "the survey was not held";
  std::ofstream(go).close();
  EXPECT_TRUE(waitForEvent(pid, "backend raw.media_device_list "));
  kill(pid, SIGINT);
  EXPECT_EQ(finish(pid), 0);
}

// Fatal signals sent by another process once the program runs (its OpenCL
// compiler loaded, its media back end up: both put their own handlers over the
// crash reporter's) end it by that signal, with one crash report each.
TEST_F(Studio, AFatalSignalFromAnotherProcessEndsTheRunWithAReport) {
  fs::create_directories(home_ / ".config/Tessik");
  std::ofstream(home_ / ".config/Tessik/services.json")
      << R"({"profiles":{"Default":{}},"current":"Default","preferences":{},"onboarding_finished":true})" << "\n";
  const fs::path reports = home_ / ".config/Tessik/.sentry-database";
  const auto crashes = [&] {
    size_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(reports, ec)) n += e.path().filename().string().rfind("crash-", 0) == 0;
    return n;
  };
  size_t expected = 0;
  for (const int sig : {SIGSEGV, SIGABRT}) {
    SCOPED_TRACE(strsignal(sig));
    const std::string name = "run" + std::to_string(sig);
    const pid_t pid = start(name);
    ASSERT_TRUE(waitFor(name, "[QtApp] first frame painted"));
    ASSERT_TRUE(waitForEvent(pid, "backend raw.media_device_list "));
    kill(pid, sig);
    EXPECT_EQ(finish(pid, 10s), 128 + sig) << "the program ran on";
    EXPECT_EQ(crashes(), ++expected);
  }
}

}  // namespace
