#include "platform/crashreport/sentry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/mapping/mapping.h"
#include "platform/thread/thread.h"

namespace fs = std::filesystem;

namespace {

class CrashReport : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("crashreport-" + std::to_string(getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    sentry_options_t* o = sentry_options_new();
    sentry_options_set_release(o, "0.2.6");
    sentry_options_set_environment(o, "beta");
    sentry_options_set_database_path(o, (dir_ / ".sentry-database").c_str());
    ASSERT_EQ(sentry_init(o), 0);
  }
  void TearDown() override {
    sentry_close();
    fs::remove_all(dir_);
  }
  std::vector<nlohmann::json> reports() const {
    std::vector<nlohmann::json> out;
    for (const auto& e : fs::directory_iterator(dir_ / ".sentry-database")) {
      if (e.path().extension() != ".json") continue;
      std::ifstream in(e.path());
      out.push_back(nlohmann::json::parse(in));
    }
    return out;
  }
  fs::path dir_;
};

TEST_F(CrashReport, CapturedEventBecomesOneFileWithUserAndTags) {
  sentry_value_t user = sentry_value_new_object();
  sentry_value_set_by_key(user, "username", sentry_value_new_string("Ann"));
  sentry_set_user(user);
  sentry_set_tag("camera", "raw");

  sentry_value_t event = sentry_value_new_event();
  sentry_value_set_by_key(event, "message", sentry_value_new_string("event handler failed"));
  sentry_value_t contexts = sentry_value_new_object();
  sentry_value_set_by_key(event, "contexts", contexts);
  sentry_value_t info = sentry_value_new_object();
  // Filled in after being added: handles share their node.
  sentry_value_set_by_key(contexts, "event_info", info);
  sentry_value_set_by_key(info, "topic", sentry_value_new_string("raw"));
  sentry_value_set_by_key(info, "data", sentry_value_new_string("bad \xff utf8"));
  const std::string id = sentry_capture_event(event);
  ASSERT_FALSE(id.empty());

  auto all = reports();
  ASSERT_EQ(all.size(), 1u);
  const auto& r = all[0];
  EXPECT_EQ(r["event_id"], id);
  EXPECT_EQ(r["message"], "event handler failed");
  EXPECT_EQ(r["contexts"]["event_info"]["topic"], "raw");
  EXPECT_EQ(r["release"], "0.2.6");
  EXPECT_EQ(r["environment"], "beta");
  EXPECT_EQ(r["user"]["username"], "Ann");
  EXPECT_EQ(r["tags"]["camera"], "raw");

  sentry_remove_user();
  sentry_capture_event(sentry_value_new_event());
  int without_user = 0;
  for (const auto& rep : reports()) without_user += rep["user"].is_null();
  EXPECT_EQ(without_user, 1);
}

TEST_F(CrashReport, ValueKindsAndWrongTargets) {
  sentry_value_t list = sentry_value_new_list();
  EXPECT_EQ(sentry_value_append(list, sentry_value_new_double(3)), 0);
  EXPECT_EQ(sentry_value_append(list, sentry_value_new_bool(1)), 0);
  EXPECT_EQ(sentry_value_append(list, sentry_value_new_null()), 0);
  EXPECT_EQ(platform::crashreport::to_json_text(list), "[3.0,true,null]");
  EXPECT_EQ(sentry_value_set_by_key(list, "k", sentry_value_new_null()), 1);
  EXPECT_EQ(sentry_value_append(sentry_value_new_object(), list), 1);
}

// A fatal signal leaves a report, then goes to the action that was there
// before: the default one ends the process by the signal, a handler of its own
// runs (here it exits 42).
void ExitWithMark(int) { _exit(42); }

// The crash under test: a store through a null pointer, kept from the
// undefined-behaviour checker (g++'s stops the program at it) so that the
// fault itself is what happens.
__attribute__((no_sanitize("undefined"))) void StoreThroughNull() {
  volatile int* p = nullptr;
  *p = 1;
}

TEST_F(CrashReport, FatalSignalLeavesReportWithBacktraceThenGoesToTheEarlierAction) {
  sentry_set_tag("build", "test");
  for (const bool own_handler : {false, true}) {
    SCOPED_TRACE(own_handler ? "earlier handler" : "default action");
    fs::remove_all(dir_ / ".sentry-database");
    fs::create_directories(dir_ / ".sentry-database");
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The action our handlers find when they are installed.
      sentry_close();
      signal(SIGSEGV, own_handler ? ExitWithMark : SIG_DFL);
      sentry_options_t* o = sentry_options_new();
      sentry_options_set_database_path(o, (dir_ / ".sentry-database").c_str());
      if (sentry_init(o) != 0) _exit(3);
      sentry_set_tag("build", "test");
      StoreThroughNull();
      _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (own_handler) {
      ASSERT_TRUE(WIFEXITED(status));
      EXPECT_EQ(WEXITSTATUS(status), 42);
    } else {
      ASSERT_TRUE(WIFSIGNALED(status));
      EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    }
    auto all = reports();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0]["level"], "fatal");
    EXPECT_EQ(all[0]["message"], "fatal signal SIGSEGV");
    EXPECT_EQ(all[0]["tags"]["build"], "test");
    EXPECT_GT(all[0]["backtrace"].size(), 0u);
  }
}

// The handlers run on a signal stack of their own while they are in; closing
// puts back the thread's stack from before (a sanitizer's, say), and the
// handlers' stack is never freed under a late signal.
TEST_F(CrashReport, ClosingPutsTheThreadsSignalStackBack) {
  sentry_close();
  stack_t original{};
  ASSERT_EQ(sigaltstack(nullptr, &original), 0);
  std::vector<char> earlier(64 * 1024);
  stack_t mine{};
  mine.ss_sp = earlier.data();
  mine.ss_size = earlier.size();
  ASSERT_EQ(sigaltstack(&mine, nullptr), 0);
  sentry_options_t* o = sentry_options_new();
  sentry_options_set_database_path(o, (dir_ / ".sentry-database").c_str());
  ASSERT_EQ(sentry_init(o), 0);
  stack_t during{};
  ASSERT_EQ(sigaltstack(nullptr, &during), 0);
  EXPECT_NE(during.ss_sp, mine.ss_sp);
  sentry_close();
  stack_t after{};
  ASSERT_EQ(sigaltstack(nullptr, &after), 0);
  EXPECT_EQ(after.ss_sp, mine.ss_sp);
  EXPECT_EQ(after.ss_size, mine.ss_size);
  sigaltstack(&original, nullptr);
}

// Whatever floods it, the database stays within its bounds: the oldest
// reports go first (also those found at the next start), the newest stays.
TEST_F(CrashReport, TheDatabaseKeepsItsBoundsTheOldestReportsGoFirst) {
  struct Case {
    const char* what;
    size_t max_files;
    uint64_t max_bytes;
    size_t payload_bytes;
    std::vector<int> kept;  // of reports 0 to 5
  };
  const Case cases[] = {
      {"in files", 3, 0, 10, {3, 4, 5}},
      {"in bytes", 0, 5000, 2000, {4, 5}},
      {"the newest alone, larger than the bound", 0, 100, 2000, {5}},
  };
  const auto capture = [](int n, size_t payload_bytes) {
    sentry_value_t event = sentry_value_new_event();
    sentry_value_set_by_key(event, "message", sentry_value_new_string(("report " + std::to_string(n)).c_str()));
    sentry_value_set_by_key(event, "extra", sentry_value_new_string(std::string(payload_bytes, 'x').c_str()));
    return !sentry_capture_event(event).empty();
  };
  const auto kept = [this] {
    std::vector<int> out;
    for (const auto& r : reports()) out.push_back(std::stoi(r["message"].get<std::string>().substr(7)));
    std::sort(out.begin(), out.end());
    return out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_ / ".sentry-database");
    fs::create_directories(dir_ / ".sentry-database");
    platform::crashreport::set_database_limits(c.max_files, c.max_bytes);
    for (int n = 0; n < 6; ++n) ASSERT_TRUE(capture(n, c.payload_bytes));
    EXPECT_EQ(kept(), c.kept);
  }

  // Reports of an earlier run beyond the bounds go at the start.
  platform::crashreport::set_database_limits(0, 0);
  fs::remove_all(dir_ / ".sentry-database");
  fs::create_directories(dir_ / ".sentry-database");
  for (int n = 0; n < 6; ++n) ASSERT_TRUE(capture(n, 10));
  sentry_close();
  platform::crashreport::set_database_limits(2, 0);
  sentry_options_t* o = sentry_options_new();
  sentry_options_set_database_path(o, (dir_ / ".sentry-database").c_str());
  ASSERT_EQ(sentry_init(o), 0);
  EXPECT_EQ(kept(), (std::vector<int>{4, 5}));
  platform::crashreport::set_database_limits(0, 0);
}

// A library's own fatal-signal handler as a compiler's is: put on top of the
// reporter's after the start, it marks that it ran, gives back the actions it
// found and returns, leaving the process to run on after a sent signal.
int g_foreign_mark_fd = -1;
constexpr int kForeignSignals[] = {SIGSEGV, SIGBUS, SIGABRT};
struct sigaction g_found[std::size(kForeignSignals)];

void ForeignHandler(int, siginfo_t*, void*) {
  (void)!write(g_foreign_mark_fd, "f", 1);
  for (size_t i = 0; i < std::size(kForeignSignals); ++i) sigaction(kForeignSignals[i], &g_found[i], nullptr);
}

void InstallForeignHandlers() {
  struct sigaction sa {};
  sa.sa_sigaction = ForeignHandler;
  sa.sa_flags = SA_SIGINFO;
  sigemptyset(&sa.sa_mask);
  for (size_t i = 0; i < std::size(kForeignSignals); ++i) sigaction(kForeignSignals[i], &sa, &g_found[i]);
}

volatile bool g_keep_recursing = true;

// Runs a thread's stack out.
__attribute__((noinline)) int Recurse(int depth) {
  volatile char frame[1024];
  frame[0] = static_cast<char>(depth);
  if (!g_keep_recursing) return frame[0];
  return Recurse(depth + 1) + frame[0];
}

// Whatever a library put over the reporter's handlers while it loaded, once
// they are put back every fatal signal writes one report, on any thread and
// from any sender, and the process ends by that signal after the library's
// handler had its turn.
TEST_F(CrashReport, PutBackOverAForeignHandlerEveryFatalSignalWritesOneReport) {
  enum class How { kAbort, kSentByAnotherProcess, kStackOverflowOnAWorker };
  struct Case {
    const char* what;
    How how;
    int sig;
  } cases[] = {
      {"abort", How::kAbort, SIGABRT},
      {"kill -SEGV", How::kSentByAnotherProcess, SIGSEGV},
      {"kill -ABRT", How::kSentByAnotherProcess, SIGABRT},
      {"a worker thread's stack overflow", How::kStackOverflowOnAWorker, SIGSEGV},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_ / ".sentry-database");
    fs::create_directories(dir_ / ".sentry-database");
    int marks[2], ready[2];
    ASSERT_EQ(pipe(marks), 0);
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(marks[0]);
      close(ready[0]);
      g_foreign_mark_fd = marks[1];
      InstallForeignHandlers();
      platform::crashreport::reinstall_signal_handlers();
      switch (c.how) {
        case How::kAbort:
          std::abort();
        case How::kSentByAnotherProcess:
          (void)!write(ready[1], "r", 1);
          for (int i = 0; i < 100; ++i) usleep(100 * 1000);
          _exit(0);
        case How::kStackOverflowOnAWorker:
          std::thread([] {
            platform::thread::set_current_name("worker");
            Recurse(0);
          }).join();
          _exit(0);
      }
    }
    close(marks[1]);
    close(ready[1]);
    if (c.how == How::kSentByAnotherProcess) {
      char r = 0;
      ASSERT_EQ(read(ready[0], &r, 1), 1);
      kill(child, c.sig);
    }
    int status = 0;
    waitpid(child, &status, 0);
    char mark = 0;
    const bool foreign_ran = read(marks[0], &mark, 1) == 1;
    close(marks[0]);
    close(ready[0]);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.sig) << "the process ran on, or ended otherwise";
    EXPECT_TRUE(foreign_ran) << "the library's handler was passed over";
    const auto all = reports();
    EXPECT_EQ(all.size(), 1u);
    if (!all.empty()) EXPECT_EQ(all[0]["signal"], c.sig);
  }
}

// The reporter and the frame memory's guard both want SIGBUS. Whichever came
// first, and whether or not the reporter has closed since, a touch of a view
// that another process cut short is absorbed (the holder runs on and learns of
// it) and writes no report.
TEST_F(CrashReport, AViewCutShortIsNoCrashWhicheverOfTheTwoCameFirst) {
  enum class Step { kStart, kView, kClose, kPutBack };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  } cases[] = {
      {"reporter, then view", {Step::kStart, Step::kView}},
      {"view, then reporter", {Step::kView, Step::kStart}},
      {"reporter, view, reporter closed", {Step::kStart, Step::kView, Step::kClose}},
      {"view, reporter, reporter closed", {Step::kView, Step::kStart, Step::kClose}},
      {"reporter, view, handlers put back", {Step::kStart, Step::kView, Step::kPutBack}},
  };
  sentry_close();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_ / ".sentry-database");
    fs::create_directories(dir_ / ".sentry-database");
    const std::string name = "TessikCrashTest-" + std::to_string(getpid());
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::unique_ptr<platform::mapping::SharedMemory> view;
      for (const Step step : c.steps) {
        switch (step) {
          case Step::kStart: {
            sentry_options_t* o = sentry_options_new();
            sentry_options_set_database_path(o, (dir_ / ".sentry-database").c_str());
            if (sentry_init(o) != 0) _exit(3);
            break;
          }
          case Step::kView:
            view = platform::mapping::SharedMemory::Create(name, 4 * 4096);
            if (view == nullptr) _exit(4);
            break;
          case Step::kClose:
            sentry_close();
            break;
          case Step::kPutBack:
            platform::crashreport::reinstall_signal_handlers();
            break;
        }
      }
      const int fd = shm_open(platform::mapping::SystemName(name).c_str(), O_RDWR, 0);
      if (fd < 0 || ftruncate(fd, 0) != 0) _exit(5);
      close(fd);
      static_cast<volatile char*>(view->data())[3 * 4096] = 'x';
      _exit(view->Intact() ? 6 : 0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    shm_unlink(platform::mapping::SystemName(name).c_str());
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_TRUE(reports().empty());
  }
  sentry_options_t* o = sentry_options_new();
  sentry_options_set_database_path(o, (dir_ / ".sentry-database").c_str());
  ASSERT_EQ(sentry_init(o), 0);
}

TEST(CrashReportOff, NothingIsWrittenBeforeInit) {
  EXPECT_TRUE(sentry_capture_event(sentry_value_new_event()).empty());
  EXPECT_TRUE(platform::crashreport::database_path().empty());
}

}  // namespace
