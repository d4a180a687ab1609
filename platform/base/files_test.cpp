#include "platform/base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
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

TEST_F(FilesTest, TemporariesOfAKilledWriterGoAndNothingElse) {
  for (const char* name : {"store.json", "store.json.Ab12Cd", "store.json.tmp", "store.json.bad", "store.json.bad.1",
                           "store.json.lock", "store.json.bad.12", "store.json.Ab12C", "other.json.Ab12Cd"})
    write(name, "x");
  RemoveTemporaries(at("store.json"), {".tmp"});
  EXPECT_EQ(names(), (std::vector<std::string>{"other.json.Ab12Cd", "store.json", "store.json.Ab12C", "store.json.bad",
                                               "store.json.bad.1", "store.json.bad.12", "store.json.lock"}));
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
