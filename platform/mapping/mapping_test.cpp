#include "platform/mapping/mapping.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace platform::mapping {
namespace {

std::string unique_name(const char* what) {
  return std::string("TessikMapTest-") + what + "-" + std::to_string(getpid());
}

std::string shm_path(const std::string& name) { return "/dev/shm" + SystemName(name); }

bool name_exists(const std::string& name) {
  struct stat st {};
  return stat(shm_path(name).c_str(), &st) == 0;
}

// What another process of the same user can do to the object behind a name.
void resize_object(const std::string& name, off_t size) {
  const int fd = shm_open(SystemName(name).c_str(), O_RDWR, 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(ftruncate(fd, size), 0);
  close(fd);
}

void replace_object(const std::string& name, off_t size) {
  ASSERT_EQ(shm_unlink(SystemName(name).c_str()), 0);
  const int fd = shm_open(SystemName(name).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(ftruncate(fd, size), 0);
  close(fd);
}

// A writer's view of a new object filled with 'q', and a reader's view of it.
struct WriterAndReader {
  WriterAndReader(const std::string& name, size_t size) : writer(SharedMemory::Create(name, size)) {
    if (writer == nullptr) return;
    std::memset(writer->data(), 'q', size);
    reader = SharedMemory::Open(name, size);
  }
  bool ok() const { return writer != nullptr && reader != nullptr; }
  SharedMemory& view(bool writer_view) { return writer_view ? *writer : *reader; }

  std::unique_ptr<SharedMemory> writer;
  std::unique_ptr<SharedMemory> reader;
};

char byte_at(const SharedMemory& m, size_t offset) {
  return static_cast<const char*>(m.data())[offset];
}

TEST(SharedMemory, WriterAndReaderShareBytesAndTheNameGoesWithTheWriter) {
  const std::string name = unique_name("share");
  Error error = Error::kOpen;
  auto writer = SharedMemory::Create(name, 1 << 20, &error);
  ASSERT_NE(writer, nullptr);
  EXPECT_EQ(error, Error::kNone);

  struct stat st {};
  ASSERT_EQ(stat(shm_path(name).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 1 << 20);

  std::memcpy(static_cast<char*>(writer->data()) + 1000, "frame", 5);
  auto reader = SharedMemory::Open(name, 1 << 20, &error);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(std::memcmp(static_cast<char*>(reader->data()) + 1000, "frame", 5), 0);

  writer.reset();
  // A reader that still holds its view keeps reading; new readers find nothing.
  EXPECT_EQ(std::memcmp(static_cast<char*>(reader->data()) + 1000, "frame", 5), 0);
  EXPECT_EQ(SharedMemory::Open(name, 1 << 20, &error), nullptr);
  EXPECT_EQ(error, Error::kOpen);
}

TEST(SharedMemory, ReaderRefusesMissingUndersizedAndForeignObjects) {
  Error error = Error::kNone;
  EXPECT_EQ(SharedMemory::Open(unique_name("missing"), 4096, &error), nullptr);
  EXPECT_EQ(error, Error::kOpen);

  const std::string name = unique_name("small");
  auto writer = SharedMemory::Create(name, 4096);
  ASSERT_NE(writer, nullptr);
  EXPECT_EQ(SharedMemory::Open(name, 8192, &error), nullptr);
  EXPECT_EQ(error, Error::kView);
  EXPECT_NE(SharedMemory::Open(name, 4096, &error), nullptr);

  if (geteuid() == 0) {
    // Only root can hand the object to another user to show the owner check.
    ASSERT_EQ(chown(shm_path(name).c_str(), 12345, 12345), 0);
    EXPECT_EQ(SharedMemory::Open(name, 4096, &error), nullptr);
    EXPECT_EQ(error, Error::kOpen);
    EXPECT_EQ(SharedMemory::Create(name, 4096, &error), nullptr);
    EXPECT_EQ(error, Error::kOpen);
    ASSERT_EQ(chown(shm_path(name).c_str(), 0, 0), 0);
  }
}

TEST(SharedMemory, WriterReopensAndResizesAnExistingObject) {
  const std::string name = unique_name("resize");
  auto first = SharedMemory::Create(name, 4096);
  ASSERT_NE(first, nullptr);
  std::memcpy(first->data(), "old", 3);
  auto second = SharedMemory::Create(name, 3 * 4096);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(std::memcmp(second->data(), "old", 3), 0);
  struct stat st {};
  ASSERT_EQ(stat(shm_path(name).c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 3 * 4096);
}

// Writers of one name share one object, as a named file mapping's creators
// do, whichever of them goes first: the name stays while any of them runs.
TEST(SharedMemory, NameStaysUntilTheLastOfSeveralWritersGoes) {
  constexpr size_t kSize = 4 * 4096;
  for (const bool earlier_goes_first : {false, true}) {
    SCOPED_TRACE(earlier_goes_first ? "earlier writer goes first" : "later writer goes first");
    const std::string name = unique_name("writers");
    auto earlier = SharedMemory::Create(name, kSize);
    ASSERT_NE(earlier, nullptr);
    auto later = SharedMemory::Create(name, kSize);
    ASSERT_NE(later, nullptr);
    std::unique_ptr<SharedMemory>& stays = earlier_goes_first ? later : earlier;
    (earlier_goes_first ? earlier : later).reset();

    EXPECT_TRUE(stays->Intact());
    std::memcpy(static_cast<char*>(stays->data()) + 100, "still", 5);
    auto reader = SharedMemory::Open(name, kSize);
    ASSERT_NE(reader, nullptr) << "the writer that runs on lost its name";
    EXPECT_EQ(std::memcmp(static_cast<char*>(reader->data()) + 100, "still", 5), 0);

    stays.reset();
    EXPECT_FALSE(name_exists(name)) << "the last writer removes the name";
  }
}

// A writer joining an object that others map never pulls pages from under them.
TEST(SharedMemory, WriterAskingForLessLeavesALargerObjectWhole) {
  const std::string name = unique_name("smaller");
  auto first = SharedMemory::Create(name, 3 * 4096);
  ASSERT_NE(first, nullptr);
  static_cast<char*>(first->data())[3 * 4096 - 1] = 'z';
  auto second = SharedMemory::Create(name, 4096);
  ASSERT_NE(second, nullptr);
  struct stat st {};
  ASSERT_EQ(stat(shm_path(name).c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 3 * 4096);
  EXPECT_TRUE(first->Intact());
  EXPECT_EQ(byte_at(*first, 3 * 4096 - 1), 'z');
}

// A writer whose name was taken over by another object leaves that object be.
TEST(SharedMemory, WriterNeverRemovesANameThatLeadsToAnotherObject) {
  const std::string name = unique_name("taken");
  auto writer = SharedMemory::Create(name, 4096);
  ASSERT_NE(writer, nullptr);
  replace_object(name, 8192);
  writer.reset();
  EXPECT_TRUE(name_exists(name));
  shm_unlink(SystemName(name).c_str());
}

// What a holder of a view learns about the object after another process of
// the same user touched it, for the writer's view and a reader's alike; a
// copy through ReadAt never faults, whatever happened.
TEST(SharedMemory, HolderNoticesAShrunkRemovedOrReplacedObject) {
  constexpr size_t kSize = 4 * 4096;
  struct Case {
    const char* what;
    std::function<void(const std::string&)> disturb;
    bool intact;
    bool last_page_readable;
  } cases[] = {
      {"untouched", [](const std::string&) {}, true, true},
      {"grown", [](const std::string& n) { resize_object(n, 2 * kSize); }, true, true},
      {"truncated to nothing", [](const std::string& n) { resize_object(n, 0); }, false, false},
      {"cut to half", [](const std::string& n) { resize_object(n, kSize / 2); }, false, false},
      {"name removed", [](const std::string& n) { shm_unlink(SystemName(n).c_str()); }, false, true},
      {"name replaced", [](const std::string& n) { replace_object(n, kSize); }, false, true},
  };
  for (const Case& c : cases) {
    for (const bool writer_view : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (writer_view ? ", writer's view" : ", reader's view"));
      const std::string name = unique_name("holder");
      WriterAndReader views(name, kSize);
      ASSERT_TRUE(views.ok());
      const SharedMemory& held = views.view(writer_view);
      EXPECT_TRUE(held.Intact());

      c.disturb(name);
      EXPECT_EQ(held.Intact(), c.intact);
      char page[4096] = {};
      EXPECT_EQ(held.ReadAt(kSize - sizeof page, page, sizeof page), c.last_page_readable);
      if (c.last_page_readable) {
        EXPECT_EQ(page[sizeof page - 1], 'q');
      }
      EXPECT_FALSE(held.ReadAt(kSize - 1, page, 2)) << "never past the view";
      views.reader.reset();
      views.writer.reset();
      shm_unlink(SystemName(name).c_str());
    }
  }
}

// Another process may cut the object short after the holder checked it and
// while it copies through the view: the copy finishes over private pages
// instead of faulting, the holder learns of it, and a new view is whole again.
TEST(SharedMemory, TouchOfAViewCutShortUnderItDoesNotFault) {
  constexpr size_t kSize = 8 * 4096;
  struct Case {
    const char* what;
    off_t left;
  } cases[] = {{"truncated to nothing", 0}, {"cut to one page", 4096}};
  for (const Case& c : cases) {
    for (const bool writer_view : {true, false}) {
      for (const bool writing : {true, false}) {
        SCOPED_TRACE(std::string(c.what) + (writer_view ? ", writer's view" : ", reader's view") +
                     (writing ? ", writing" : ", reading"));
        const std::string name = unique_name("cut");
        WriterAndReader views(name, kSize);
        ASSERT_TRUE(views.ok());
        SharedMemory& held = views.view(writer_view);
        ASSERT_TRUE(held.Intact());

        resize_object(name, c.left);
        auto* bytes = static_cast<volatile char*>(held.data());
        for (int round = 0; round < 2; ++round) {  // the second round finds private pages
          for (size_t i = 0; i < kSize; ++i) {
            if (writing) {
              bytes[i] = 'w';
            } else {
              (void)bytes[i];  // a volatile read is made all the same
            }
          }
        }
        EXPECT_FALSE(held.Intact());
        if (writing) {
          EXPECT_EQ(byte_at(held, kSize - 1), 'w') << "private pages take the rest of the copy";
        }

        auto fresh = SharedMemory::Create(name, kSize);
        ASSERT_NE(fresh, nullptr);
        EXPECT_TRUE(fresh->Intact());
        std::memset(fresh->data(), 'n', kSize);
        EXPECT_EQ(byte_at(*fresh, kSize - 1), 'n');
        fresh.reset();
        views.reader.reset();
        views.writer.reset();
        shm_unlink(SystemName(name).c_str());
      }
    }
  }
}

// What a SIGBUS that is not a touch of one of our views meets when it comes:
// the handler that was there before the first view was made.
void previous_handler(int, siginfo_t*, void*) {
  constexpr char kLine[] = "previous handler got SIGBUS\n";
  (void)!write(2, kLine, sizeof kLine - 1);
  _exit(7);
}

// Touches a page past the end of a file of our own (a fault no view of the
// mapping layer has anything to do with), with a view of the layer made first
// over `previous_handler` or the default action (whatever a sanitizer put).
void fault_elsewhere(bool with_previous_handler) {
  struct sigaction sa {};
  if (with_previous_handler) {
    sa.sa_sigaction = previous_handler;
    sa.sa_flags = SA_SIGINFO;
  } else {
    sa.sa_handler = SIG_DFL;
  }
  sigemptyset(&sa.sa_mask);
  sigaction(SIGBUS, &sa, nullptr);
  const std::string name = unique_name("elsewhere");
  auto held = SharedMemory::Create(name, 4096);
  if (held == nullptr) std::abort();
  // The view stays guarded without its name, which a process that dies
  // here could never remove.
  shm_unlink(SystemName(name).c_str());
  char path[] = "/tmp/tessik-map-test-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0 || unlink(path) != 0 || ftruncate(fd, 4096) != 0) std::abort();
  auto* page = static_cast<volatile char*>(
      mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
  if (page == MAP_FAILED || ftruncate(fd, 0) != 0) std::abort();
  page[0] = 1;
  std::abort();  // not reached: the touch above faults
}

TEST(SharedMemoryDeathTest, OtherFaultsStillReachThePreviousHandler) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process: no handler of ours yet
  EXPECT_EXIT(fault_elsewhere(true), ::testing::ExitedWithCode(7), "previous handler got SIGBUS");
  EXPECT_EXIT(fault_elsewhere(false), ::testing::KilledBySignal(SIGBUS), "");
}

// A writer killed before it could remove its name leaves the object behind;
// the next writer of the family removes it, and leaves alone what a running
// writer holds and what is of another family.
TEST(SharedMemory, AbandonedObjectsOfTheFamilyAreRemoved) {
  const std::string family = "TessikMapTestFamily" + std::to_string(getpid());
  struct Case {
    std::string name;
    bool killed_writer;  // else a writer of this process holds it
    bool removed;
  } cases[] = {
      {family, true, true},
      {family + "_e2e_1", true, true},
      {family + "_live", false, false},
      {family + "x_other", true, false},
      {family + "x", true, false},
  };
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::vector<std::unique_ptr<SharedMemory>> held;
    for (const Case& c : cases)
      if (c.killed_writer) held.push_back(SharedMemory::Create(c.name, 4096));
    for (const auto& h : held)
      if (h == nullptr) _exit(1);
    (void)!write(ready[1], "r", 1);
    for (;;) pause();
  }
  close(ready[1]);
  char r = 0;
  ASSERT_EQ(read(ready[0], &r, 1), 1);
  close(ready[0]);
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
  std::vector<std::unique_ptr<SharedMemory>> live;
  for (const Case& c : cases) {
    if (!c.killed_writer) live.push_back(SharedMemory::Create(c.name, 4096));
  }
  for (const Case& c : cases) ASSERT_TRUE(name_exists(c.name)) << c.name;

  RemoveAbandoned(family);
  for (const Case& c : cases) EXPECT_EQ(name_exists(c.name), !c.removed) << c.name;
  for (const auto& h : live) EXPECT_TRUE(h->Intact());
  live.clear();
  for (const Case& c : cases) shm_unlink(SystemName(c.name).c_str());
}

}  // namespace
}  // namespace platform::mapping
