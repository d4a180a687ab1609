#include "platform/base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/testing/fifo_guard.h"

namespace platform::base {
namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "files-test.XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string at(const std::string& name) const { return (dir_ / name).string(); }
  void write(const std::string& name, const std::string& text) const { std::ofstream(dir_ / name) << text; }
  std::string read(const std::string& name) const {
    std::ifstream in(dir_ / name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir_)) out.push_back(entry.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path dir_;
};

// What is not a regular file is refused, and nothing blocks: a FIFO with
// nobody at its other end, opened for reading or for writing.
TEST_F(FilesTest, OnlyRegularFilesWithinTheBoundAreReadOrOpened) {
  write("small", "{\"a\":1}");
  write("big", std::string(101, 'x'));
  fs::create_directory(dir_ / "folder");
  testing::FifoGuard fifo({at("fifo")});
  ASSERT_TRUE(fifo.made());
  struct Case {
    const char* what;
    std::string path;
    absl::StatusCode code;
  };
  const Case cases[] = {
      {"regular", at("small"), absl::StatusCode::kOk},
      {"absent", at("absent"), absl::StatusCode::kNotFound},
      {"below an absent folder", at("absent/file"), absl::StatusCode::kNotFound},
      {"larger than the bound", at("big"), absl::StatusCode::kFailedPrecondition},
      {"a FIFO", at("fifo"), absl::StatusCode::kFailedPrecondition},
      {"a folder", at("folder"), absl::StatusCode::kFailedPrecondition},
      {"a device", "/dev/null", absl::StatusCode::kFailedPrecondition},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const absl::StatusOr<std::string> text = ReadRegularFile(c.path, 100);
    EXPECT_EQ(text.status().code(), c.code) << text.status();
    if (text.ok()) EXPECT_EQ(*text, "{\"a\":1}");
  }
  // For appending, as a log is opened: with and without a reader at the other end.
  EXPECT_TRUE(absl::IsFailedPrecondition(OpenRegularFile(at("fifo"), O_WRONLY | O_CREAT | O_APPEND).status()));
  const int reader = ::open(at("fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_TRUE(absl::IsFailedPrecondition(OpenRegularFile(at("fifo"), O_WRONLY | O_CREAT | O_APPEND).status()));
  ::close(reader);
  EXPECT_TRUE(absl::IsFailedPrecondition(LockFile(at("fifo")).status()));
  EXPECT_FALSE(fifo.stepped_in());
}

TEST_F(FilesTest, FilesAreReadWholeAcrossTheReadsTheyTake) {
  for (size_t size : {size_t{0}, size_t{5}, size_t{16384}, size_t{16385}, size_t{40000}}) {
    SCOPED_TRACE(size);
    std::string text(size, 'x');
    for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 23);
    write("file", text);
    const absl::StatusOr<std::string> read = ReadRegularFile(at("file"), 40000);
    ASSERT_TRUE(read.ok()) << read.status();
    EXPECT_TRUE(*read == text) << read->size() << " bytes read";
  }
  write("file", std::string(40001, 'x'));
  EXPECT_TRUE(absl::IsFailedPrecondition(ReadRegularFile(at("file"), 40000).status()));

  // Fewer bytes than asked for only at the end of the file.
  write("file", "abcde");
  const int fd = ::open(at("file").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  char buffer[8] = {};
  EXPECT_EQ(ReadFull(fd, buffer, 3, "file").value_or(99), 3u);
  EXPECT_EQ(ReadFull(fd, buffer + 3, 5, "file").value_or(99), 2u);
  EXPECT_EQ(ReadFull(fd, buffer, 5, "file").value_or(99), 0u);
  EXPECT_EQ(std::string(buffer, 5), "abcde");
  ::close(fd);
  EXPECT_EQ(ReadFull(fd, buffer, 5, "closed").status().message().substr(0, 12), "read closed:");
}

TEST_F(FilesTest, ReplaceFileLeavesTheNewFileOrTheOldOneAndNothingElse) {
  write("store.json", "old");
  ASSERT_TRUE(ReplaceFile(at("store.json"), "new", 0600).ok());
  EXPECT_EQ(read("store.json"), "new");
  struct stat st {};
  ASSERT_EQ(::stat(at("store.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(names(), std::vector<std::string>{"store.json"});

  // A folder (not empty) in the file's place: the rename fails, and says where.
  fs::create_directories(dir_ / "taken" / "inside");
  const absl::Status status = ReplaceFile(at("taken"), "new", 0600);
  EXPECT_FALSE(status.ok());
  EXPECT_NE(status.message().find(at("taken")), std::string::npos) << status;
  EXPECT_EQ(names(), (std::vector<std::string>{"store.json", "taken"})) << "no temporary file is left";
}

TEST_F(FilesTest, EveryDamagedCopyIsKeptUnderANameOfItsOwn) {
  for (const char* damage : {"first", "second", "third"}) {
    write("store.json", damage);
    const absl::StatusOr<std::string> aside = KeepAside(at("store.json"));
    ASSERT_TRUE(aside.ok()) << aside.status();
  }
  EXPECT_EQ(names(), (std::vector<std::string>{"store.json.bad", "store.json.bad.1", "store.json.bad.2"}));
  EXPECT_EQ(read("store.json.bad"), "first");
  EXPECT_EQ(read("store.json.bad.1"), "second");
  EXPECT_EQ(read("store.json.bad.2"), "third");
  EXPECT_TRUE(absl::IsNotFound(KeepAside(at("store.json")).status()));
}

// A writer killed in the middle of a save leaves its temporary file; the next
// start removes that and the fixed names of earlier versions, and leaves every
// other file alone, a user's own copies with names like ours among them.
TEST_F(FilesTest, TemporariesOfAKilledWriterGoAndNothingElse) {
  const std::vector<std::string> kept = {"other.json.tessik-tmp.Ab12Cd", "store.json", "store.json.Ab12C",
                                         "store.json.Ab12Cd", "store.json.backup", "store.json.bad",
                                         "store.json.bad.1", "store.json.bad.12", "store.json.before",
                                         "store.json.lock", "store.json.tessik-tmp.Ab12C"};
  for (const std::string& name : kept) write(name, "x");
  write("store.json.tmp", "x");
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    (void)ReplaceFileWith(at("store.json"), 0600, [](int fd, const std::string&) -> absl::Status {
      (void)!::write(fd, "{\"half", 6);
      ::_exit(0);
    });
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(writer, &status, 0), writer);
  ASSERT_EQ(names().size(), kept.size() + 2) << "the killed writer left its file";

  std::vector<std::string> removed = RemoveTemporaries(at("store.json"), {".tmp"});
  EXPECT_EQ(names(), kept);
  ASSERT_EQ(removed.size(), 2u);
  std::sort(removed.begin(), removed.end());
  EXPECT_EQ(removed[0], at("store.json.tessik-tmp.") + removed[0].substr(removed[0].size() - 6));
  EXPECT_EQ(removed[1], at("store.json.tmp"));
}

// However the filling of the temporary file ends short of the rename, the old
// file stays as it was and nothing is left beside it.
TEST_F(FilesTest, AFailedReplaceKeepsTheOldFileAndLeavesNothing) {
  struct Case {
    const char* what;
    TemporaryWriter write;
    absl::StatusCode code;
  };
  const Case cases[] = {
      {"the writer fails", [](int, const std::string&) { return absl::InternalError("encoder failed"); },
       absl::StatusCode::kInternal},
      {"the name was given to another file",
       [](int fd, const std::string& temp) {
         (void)!::write(fd, "new", 3);
         ::unlink(temp.c_str());
         std::ofstream(temp) << "someone else's";
         return absl::OkStatus();
       },
       absl::StatusCode::kAborted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write("store.json", "old");
    const absl::Status status = ReplaceFileWith(at("store.json"), 0600, c.write);
    EXPECT_EQ(status.code(), c.code) << status;
    EXPECT_EQ(read("store.json"), "old");
    EXPECT_EQ(names(), std::vector<std::string>{"store.json"});
  }
  EXPECT_THROW((void)ReplaceFileWith(at("store.json"), 0600,
                                     [](int, const std::string&) -> absl::Status { throw std::runtime_error("x"); }),
               std::runtime_error);
  EXPECT_EQ(names(), std::vector<std::string>{"store.json"});

  // A writer that goes by the name's ending gets it, and the file its mode.
  std::string seen;
  ASSERT_TRUE(ReplaceFileWith(at("shot.png"), 0640, [&](int fd, const std::string& temp) {
                seen = temp;
                return WriteAll(fd, "png", temp);
              }, ".png").ok());
  EXPECT_EQ(seen.substr(seen.size() - 4), ".png");
  EXPECT_EQ(read("shot.png"), "png");
  struct stat st {};
  ASSERT_EQ(::stat(at("shot.png").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// A lock another process keeps is waited for within a bound, never for good.
TEST_F(FilesTest, ALockHeldElsewhereIsWaitedForWithinABound) {
  const std::string path = at("store.json.lock");
  absl::StatusOr<UniqueFd> first = LockFile(path);
  ASSERT_TRUE(first.ok()) << first.status();
  // A second open file description conflicts as another process's would.
  const auto start = std::chrono::steady_clock::now();
  const absl::StatusOr<UniqueFd> second = LockFile(path, std::chrono::milliseconds(100));
  EXPECT_TRUE(absl::IsDeadlineExceeded(second.status())) << second.status();
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    *first = UniqueFd();
  });
  EXPECT_TRUE(LockFile(path, std::chrono::seconds(10)).ok()) << "taken once it is let go";
  release.join();
}

// A link in the place of a file the program writes is neither followed nor
// replaced: not for appending, truncating or locking, and not when it leads
// nowhere (it would create its target).
TEST_F(FilesTest, OwnFilesAreNeverOpenedThroughALink) {
  write("target", "the user's file");
  fs::create_symlink(at("target"), at("link"));
  fs::create_symlink(at("absent"), at("dangling"));
  for (const char* name : {"link", "dangling"}) {
    for (int flags : {O_WRONLY | O_CREAT | O_TRUNC, O_WRONLY | O_CREAT | O_APPEND}) {
      SCOPED_TRACE(std::string(name) + " " + std::to_string(flags));
      const absl::Status status = OpenOwnFile(at(name), flags).status();
      EXPECT_TRUE(absl::IsFailedPrecondition(status)) << status;
      EXPECT_NE(status.message().find("symbolic link"), std::string::npos) << status;
    }
    EXPECT_TRUE(absl::IsFailedPrecondition(LockFile(at(name)).status()));
  }
  EXPECT_EQ(read("target"), "the user's file");
  EXPECT_FALSE(fs::exists(at("absent")));
  EXPECT_TRUE(OpenOwnFile(at("own"), O_WRONLY | O_CREAT | O_TRUNC).ok());
}

TEST_F(FilesTest, MakeFoldersMakesPrivateFoldersAndRefusesAFileInTheWay) {
  ASSERT_TRUE(MakeFolders(at("a/b/c")).ok());
  struct stat st {};
  ASSERT_EQ(::stat(at("a/b/c").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(MakeFolders(at("a/b/c")).ok()) << "an existing folder is fine";
  write("file", "x");
  EXPECT_FALSE(MakeFolders(at("file")).ok());
  EXPECT_FALSE(MakeFolders(at("file/below")).ok());
}

}  // namespace
}  // namespace platform::base
