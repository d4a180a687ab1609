// The process-level pieces of the program: the single-instance guard across
// processes, the lock file, the replaced-instance kill and the signal pipe.
// Children are this test binary started again with "--child <role> ...".
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/interrupt.h"
#include "app/lock_file.h"
#include "platform/base/testing/fifo_guard.h"
#include "app/replace_instance.h"
#include "app/runguard.h"
#include "platform/vandrel/vandrel_testapi.h"

namespace {

namespace vt = platform::vandrel::testing;
using namespace std::chrono_literals;

std::string gSelf;

QString memKey(const std::string& tag) { return QString::fromStdString("_tessikTestMem-" + tag); }
QString lockKey(const std::string& tag) { return QString::fromStdString("_tessikTestLock-" + tag); }

// Keys of this test process alone, so parallel runs never meet.
std::string uniqueTag(const char* what) { return std::string(what) + "-" + std::to_string(getpid()); }

// A child: runs the role and writes one line per result on its stdout.
struct Child {
  pid_t pid = -1;
  FILE* out = nullptr;

  static Child start(const std::vector<std::string>& args) {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    Child child;
    child.pid = fork();
    if (child.pid == 0) {
      dup2(fds[1], 1);
      close(fds[0]);
      close(fds[1]);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(gSelf.c_str()));
      for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
      argv.push_back(nullptr);
      execv(gSelf.c_str(), argv.data());
      _exit(127);
    }
    close(fds[1]);
    child.out = fdopen(fds[0], "r");
    return child;
  }
  std::string line() {
    char buffer[256];
    if (!fgets(buffer, sizeof buffer, out)) return "<eof>";
    std::string text(buffer);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }
  int wait() {
    int status = 0;
    waitpid(pid, &status, 0);
    if (out) fclose(out);
    out = nullptr;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  void kill9() { ::kill(pid, SIGKILL); }
};

// Roles, each with the test's keys tag as argv[3]:
//   acquire-hold: acquire, print the result, then hold the guard until stdin/killed (sleeps);
//   acquire: acquire once, print, exit;
//   hold-lock: take the semaphore, print "held", sleep until killed;
//   term-wait: print "ready", wait for SIGTERM through the interrupt pipe, exit 0;
//   stuck-start: print "ready", then never run an event loop; print "undone"
//     when a signal ends it.
int childMain(int argc, char** argv) {
  const std::string role = argv[2];
  const std::string tag = argc > 3 ? argv[3] : "";
  if (role == "acquire-hold" || role == "acquire") {
    Runguard guard(memKey(tag), lockKey(tag));
    std::printf("%s\n", guard.acquire() ? "owner" : "refused");
    std::fflush(stdout);
    if (role == "acquire") return 0;
    for (;;) pause();
  }
  if (role == "hold-lock") {
    QSystemSemaphore lock(lockKey(tag), 1, QSystemSemaphore::Open);
    lock.acquire();
    std::printf("held\n");
    std::fflush(stdout);
    for (;;) pause();
  }
  if (role == "ignore-term") {
    signal(SIGTERM, SIG_IGN);
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) pause();
  }
  if (role == "stuck-start") {
    // A start that never reaches its event loop.
    InterruptPipe pipe;
    pipe.beforeForcedEnd([] {
      std::printf("undone\n");
      std::fflush(stdout);
    });
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) pause();
  }
  if (role == "term-wait") {
    InterruptPipe pipe;
    std::printf("ready\n");
    std::fflush(stdout);
    while (!pipe.take()) usleep(10000);
    return 0;
  }
  return 2;
}

// Waits until `pid` has ended (we are its parent); false after `limit`.
bool reaped(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

TEST(Runguard, SecondAcquireAcrossProcessesIsRefusedAndAsksToShow) {
  const std::string tag = uniqueTag("second");
  Runguard owner(memKey(tag), lockKey(tag));
  ASSERT_TRUE(owner.acquire());
  EXPECT_FALSE(owner.takeShowRequest());

  // Several later starts before the owner's next tick: taken once.
  for (int i = 0; i < 3; ++i) {
    Child child = Child::start({"--child", "acquire", tag});
    EXPECT_EQ(child.line(), "refused");
    EXPECT_EQ(child.wait(), 0);
  }
  EXPECT_TRUE(owner.takeShowRequest());
  EXPECT_FALSE(owner.takeShowRequest());
  // The owner asking itself changes nothing.
  EXPECT_FALSE(owner.requestShow());
  EXPECT_FALSE(owner.takeShowRequest());
}

TEST(Runguard, KilledOwnersSegmentIsClearedByTheNextStart) {
  const std::string tag = uniqueTag("killed");
  Child owner = Child::start({"--child", "acquire-hold", tag});
  ASSERT_EQ(owner.line(), "owner");
  {
    Runguard later(memKey(tag), lockKey(tag));
    EXPECT_FALSE(later.acquire()) << "the live owner must refuse a second run";
  }
  owner.kill9();
  owner.wait();
  Runguard next(memKey(tag), lockKey(tag));
  EXPECT_TRUE(next.acquire());
  EXPECT_FALSE(next.takeShowRequest());
}

TEST(Runguard, ClearStaleAfterTheOwnerEndedLetsAReplacingRunOwnTheGuard) {
  const std::string tag = uniqueTag("replace");
  Child owner = Child::start({"--child", "acquire-hold", tag});
  ASSERT_EQ(owner.line(), "owner");
  Runguard replacing(memKey(tag), lockKey(tag));
  ASSERT_FALSE(replacing.acquire());
  owner.kill9();
  owner.wait();
  replacing.clearStale();
  EXPECT_TRUE(replacing.acquire());
  Child third = Child::start({"--child", "acquire", tag});
  EXPECT_EQ(third.line(), "refused");
  third.wait();
  EXPECT_TRUE(replacing.takeShowRequest());
}

TEST(Runguard, ChildKilledHoldingTheSemaphoreBlocksNoOne) {
  const std::string tag = uniqueTag("semaphore");
  Child holder = Child::start({"--child", "hold-lock", tag});
  ASSERT_EQ(holder.line(), "held");
  holder.kill9();
  holder.wait();
  // A start after the holder's death goes through; a hang here would be the fault.
  Child next = Child::start({"--child", "acquire", tag});
  EXPECT_EQ(next.line(), "owner");
  EXPECT_TRUE(reaped(next.pid, 20s));
  if (next.out) fclose(next.out);
}

class LockFile : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = std::filesystem::temp_directory_path() / ("lockfile-" + std::to_string(getpid()));
    std::filesystem::remove_all(home_);
    std::filesystem::create_directories(home_);
    oldHome_ = getenv("HOME") ? getenv("HOME") : "";
    setenv("HOME", home_.c_str(), 1);
    vt::reset();
  }
  void TearDown() override {
    setenv("HOME", oldHome_.c_str(), 1);
    std::filesystem::remove_all(home_);
  }
  std::vector<std::string> lines(const std::string& tag) {
    std::vector<std::string> out;
    for (const auto& line : vt::logged()) {
      if (line.tag == tag) out.push_back(std::to_string(line.level) + " " + line.message);
    }
    return out;
  }
  std::filesystem::path home_;
  std::string oldHome_;
};

TEST_F(LockFile, FreshProfileGetsItsFolderAndAStaleLockIsReportedOnce) {
  const std::string folder = userConfigDir();
  EXPECT_EQ(folder, home_.string() + "/.config/Tessik/");
  auto perms = std::filesystem::status(home_ / ".config/Tessik").permissions();
  EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_all);

  const std::string path = folder + "TessikStudio.lock";
  int stale = 0;
  EXPECT_EQ(touchLockFile(path, [&] { ++stale; }), path);
  EXPECT_EQ(stale, 0);
  EXPECT_TRUE(std::filesystem::exists(path));
  // The run ended without removing it: the next start reports it once.
  EXPECT_EQ(touchLockFile(path, [&] { ++stale; }), path);
  EXPECT_EQ(stale, 1);
  removeLockFile(path);
  EXPECT_FALSE(std::filesystem::exists(path));
  removeLockFile(path);
  EXPECT_THAT(lines("lock"), ::testing::ElementsAre("0 user config dir " + folder, "0 previous lock detected",
                                                    "0 lock removed", "2 failed to remove lock"));
}

TEST_F(LockFile, UnwritablePlaceLogsTouchFailAndGoesOn) {
  const std::string path = (home_ / "no-such-folder" / "TessikStudio.lock").string();
  int stale = 0;
  EXPECT_EQ(touchLockFile(path, [&] { ++stale; }), path);
  EXPECT_EQ(stale, 0);
  EXPECT_THAT(lines("lock"), ::testing::ElementsAre("2 touch fail"));
}

TEST_F(LockFile, AFifoInItsPlaceNeverBlocksTheStart) {
  const std::string folder = userConfigDir();
  const std::string path = folder + "TessikStudio.lock";
  platform::base::testing::FifoGuard fifo({path});
  ASSERT_TRUE(fifo.made());
  int stale = 0;
  EXPECT_EQ(touchLockFile(path, [&] { ++stale; }), path);
  EXPECT_FALSE(fifo.stepped_in()) << "an open blocked on the FIFO";
  EXPECT_EQ(stale, 0);
  EXPECT_THAT(lines("lock"), ::testing::ElementsAre("0 user config dir " + folder, "2 touch fail"));
}

// A link named TessikStudio.lock is not our lock: its target is neither
// emptied nor created, and the link outlives the run.
TEST_F(LockFile, ALinkInItsPlaceIsNeitherFollowedNorRemoved) {
  const std::string folder = userConfigDir();
  const std::string path = folder + "TessikStudio.lock";
  std::ofstream(home_ / "precious") << "the user's file";
  for (const char* target : {"precious", "absent"}) {
    SCOPED_TRACE(target);
    std::filesystem::remove(path);
    std::filesystem::create_symlink(home_ / target, path);
    int stale = 0;
    EXPECT_EQ(touchLockFile(path, [&] { ++stale; }), path);
    removeLockFile(path);
    EXPECT_EQ(stale, 0);
    EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status(path)));
  }
  EXPECT_EQ(std::filesystem::file_size(home_ / "precious"), std::string("the user's file").size());
  EXPECT_FALSE(std::filesystem::exists(home_ / "absent"));
  EXPECT_THAT(lines("lock"), ::testing::Contains(::testing::HasSubstr("is a symbolic link")));
  EXPECT_THAT(lines("lock"), ::testing::Not(::testing::Contains("0 lock removed")));
}

// Ctrl-C or SIGTERM during a start that never reaches its event loop (held
// up by whatever) ends it, by that signal, within a few seconds, once what an
// orderly end would undo is undone.
TEST(InterruptPipe, ASignalEndsAStartThatNeverReachesItsLoop) {
  for (int number : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(number);
    Child stuck = Child::start({"--child", "stuck-start"});
    ASSERT_EQ(stuck.line(), "ready");
    ::kill(stuck.pid, number);
    int status = 0;
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (waitpid(stuck.pid, &status, WNOHANG) != stuck.pid && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(5ms);
    }
    if (std::chrono::steady_clock::now() >= end) {
      ADD_FAILURE() << "the signal was swallowed";
      stuck.kill9();
      stuck.wait();
      continue;
    }
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == number) << "status " << status;
    EXPECT_EQ(stuck.line(), "undone") << "what an orderly end undoes is undone first";
    fclose(stuck.out);
  }
}

TEST(ReplaceInstance, OnlyAChildRunningOurExecutableIsEnded) {
  struct Case {
    const char* text;
    ReplaceOutcome want;
  };
  const std::string ours = std::to_string(getpid());
  for (const Case& c : {Case{"", ReplaceOutcome::kNotAPid}, Case{"12a", ReplaceOutcome::kNotAPid},
                        Case{"12345678901234567890", ReplaceOutcome::kNotAPid}, Case{"1", ReplaceOutcome::kNotAPid},
                        Case{"0", ReplaceOutcome::kNotAPid}, Case{ours.c_str(), ReplaceOutcome::kNotAPid},
                        Case{"2147483646", ReplaceOutcome::kNoSuchProcess}}) {
    EXPECT_EQ(replaceInstance(c.text), c.want) << "\"" << c.text << "\"";
  }

  // Another program of ours (same uid): left alone.
  pid_t sleeper = fork();
  if (sleeper == 0) {
    execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Wait for the exec to happen, so the exe link names sleep.
  for (int i = 0; i < 400; ++i) {
    char buffer[PATH_MAX];
    ssize_t n = readlink(("/proc/" + std::to_string(sleeper) + "/exe").c_str(), buffer, sizeof buffer);
    if (n > 0 && std::string(buffer, n).find("sleep") != std::string::npos) break;
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(replaceInstance(std::to_string(sleeper)), ReplaceOutcome::kNotOurs);
  EXPECT_FALSE(reaped(sleeper, 100ms)) << "the sleep child must still run";
  kill(sleeper, SIGKILL);
  waitpid(sleeper, nullptr, 0);

  // Our own executable: asked to end, and it ends in order (exit 0).
  Child same = Child::start({"--child", "term-wait"});
  ASSERT_EQ(same.line(), "ready");
  EXPECT_EQ(replaceInstance(std::to_string(same.pid)), ReplaceOutcome::kEnded);
  EXPECT_EQ(same.wait(), 0);
}

TEST(ReplaceInstance, OneThatIgnoresSigtermIsKilledAfterTheGrace) {
  Child stubborn = Child::start({"--child", "ignore-term"});
  ASSERT_EQ(stubborn.line(), "ready");
  EXPECT_EQ(replaceInstance(std::to_string(stubborn.pid), {std::chrono::milliseconds(200), std::chrono::seconds(20)}),
            ReplaceOutcome::kKilled);
  EXPECT_EQ(stubborn.wait(), 128 + SIGKILL);
}

TEST(InterruptPipe, SignalBeforeTheLoopIsTakenAtItsFirstTurn) {
  int argc = 1;
  char name[] = "process_test";
  char* argv[] = {name, nullptr};
  InterruptPipe pipe;
  raise(SIGINT);  // before the application exists: must neither end the process nor be lost
  QCoreApplication app(argc, argv);
  int runs = 0;
  pipe.attach(&app, [&] {
    ++runs;
    QCoreApplication::quit();
  });
  QTimer::singleShot(20000, &app, [] { QCoreApplication::exit(3); });
  EXPECT_EQ(app.exec(), 0);
  EXPECT_EQ(runs, 1);
  // A later SIGTERM runs the task once more.
  QTimer::singleShot(0, [] { raise(SIGTERM); });
  QTimer bound;
  bound.setSingleShot(true);
  QObject::connect(&bound, &QTimer::timeout, [] { QCoreApplication::exit(3); });
  bound.start(20000);
  EXPECT_EQ(app.exec(), 0);
  EXPECT_EQ(runs, 2);
  pipe.detach();
}

}  // namespace

int main(int argc, char** argv) {
  gSelf = argv[0];
  char buffer[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
  if (n > 0) gSelf.assign(buffer, static_cast<size_t>(n));
  if (argc > 2 && std::strcmp(argv[1], "--child") == 0) return childMain(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
