/*
 * Exercises the per-user store through real files, processes and locks, then checks what is on
 * disk and in the captured log. Except for the passwd test, which only compares a path, each store
 * lives under a temporary HOME that must exist before store_path() is asked for. The store
 * remembers per path whether this process has used it, so a new HOME also brings back the
 * first-use behaviour. Tests that read the log reset it before the calls they judge.
 */
#include "platform/registry/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "nlohmann/json.hpp"
#include "platform/base/testing/fifo_guard.h"
#include "platform/testing/test_home.h"
#include "platform/vandrel/vandrel_testapi.h"

namespace {

constexpr char kPath[] = "SOFTWARE\\Tessik";

// Each set is a complete lock, load, change and save cycle, so two processes calling this can
// interleave between any two values. Stops at the first failure.
bool write_values(const std::string& prefix, int count) {
  auto key = platform::registry::Key::open(kPath, true);
  if (!key.ok()) return false;
  for (int i = 0; i < count; ++i) {
    uint32_t v = static_cast<uint32_t>(i);
    if (!key->set(prefix + std::to_string(i), platform::registry::Type::kDword, &v, 4).ok()) return false;
  }
  return true;
}

TEST(RegistryStore, ConcurrentWriterProcessLosesNothing) {
  platform::testing::TempHome home;
  constexpr int kCount = 40;
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child leaves through _exit so that it neither returns into the test runner nor runs the
  // TempHome destructor, which would delete the folder the parent is still writing to.
  if (child == 0) _exit(write_values("child_", kCount) ? 0 : 1);
  EXPECT_TRUE(write_values("parent_", kCount));
  int status = 0;
  // Waiting comes before the check below, so all of the child's writes have ended by then.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  auto key = platform::registry::Key::open(kPath, false);
  ASSERT_TRUE(key.ok());
  for (const char* prefix : {"child_", "parent_"}) {
    for (int i = 0; i < kCount; ++i) {
      auto value = key->query(prefix + std::to_string(i));
      ASSERT_TRUE(value.ok()) << prefix << i;
      EXPECT_EQ(value->type, platform::registry::Type::kDword);
      // The four bytes are the integer's memory on a little-endian machine: 39 is stored as 39, 0,
      // 0, 0.
      EXPECT_EQ(value->data, (std::vector<uint8_t>{uint8_t(i), 0, 0, 0}));
    }
  }
}

TEST(RegistryStore, WithoutHomeTheStoreIsInThePasswdEntrysFolder) {
  WithoutHome no_home;
  ASSERT_FALSE(WithoutHome::PasswdHome().empty());
  EXPECT_EQ(platform::registry::store_path(), WithoutHome::PasswdHome() + "/.config/Tessik/registry.json");
}

TEST(RegistryStore, FileIsReadableJsonUnderTheUserKey) {
  platform::testing::TempHome home;
  auto key = platform::registry::Key::open(kPath, true);
  ASSERT_TRUE(key.ok());
  // Size 3 counts the terminating zero, which is why the stored hex is 616200: 61 for a, 62 for b,
  // 00 for the end.
  ASSERT_TRUE(key->set("OpenCL_HASH", platform::registry::Type::kString, "ab", 3).ok());
  std::ifstream file(home.folder() + "/registry.json");
  auto store = nlohmann::json::parse(file);
  EXPECT_EQ(store["HKEY_CURRENT_USER\\SOFTWARE\\Tessik"]["OpenCL_HASH"],
            (nlohmann::json{{"type", "REG_SZ"}, {"data", "616200"}}));
}

// A damaged store is named with its reason in the log and kept aside; the
// defaults (an empty store) serve, so later writes succeed again.
TEST(RegistryStore, ADamagedFileIsNamedKeptAsideAndTheDefaultsServe) {
  struct Case {
    const char* what;
    std::string contents;  // empty: a FIFO
    // A fragment that the logged reason must contain.
    const char* reason;
  };
  // The last two contents would not parse either, so their expected reasons show that file type
  // and size are judged before parsing.
  const Case cases[] = {
      {"not JSON", "{ not json", "not JSON"},
      {"not an object", "[1, 2]", "is not a JSON object"},
      {"nested too deep", R"({"a":)" + std::string(60000, '[') + std::string(60000, ']') + "}",
       "nested deeper than 64 levels"},
      {"far too large", std::string(5 << 20, ' '), "is larger than"},
      {"a FIFO", "", "is not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder for each case gives a new store path, so every open below is a first use and no
    // earlier .bad copy is in the way.
    platform::testing::TempHome home;
    // Made by hand because a read-only open never creates the folder.
    std::filesystem::create_directories(home.folder());
    const std::string path = platform::registry::store_path();
    // Declared outside the branch so that the guard lasts until the stepped_in check at the end of
    // the case.
    std::optional<platform::base::testing::FifoGuard> fifo;
    if (c.contents.empty()) {
      fifo.emplace(std::vector<std::string>{path});
      ASSERT_TRUE(fifo->made());
    } else {
      std::ofstream(path) << c.contents;
    }
    platform::vandrel::testing::reset();
    // Not found, rather than data loss, shows that the read already moved the damage aside and
    // went on with an empty store.
    EXPECT_TRUE(absl::IsNotFound(platform::registry::Key::open(kPath, false).status()));
    bool named = false;
    for (const auto& line : platform::vandrel::testing::logged()) {
      // One error line must carry all three: the store's path, the reason and the name of the
      // copy.
      named = named || (line.level == 2 && line.tag == "configstore" && line.message.find(path) != std::string::npos &&
                        line.message.find(c.reason) != std::string::npos &&
                        line.message.find(path + ".bad") != std::string::npos);
    }
    EXPECT_TRUE(named) << "the log names the file, the reason and the copy";
    if (fifo) {
      // Only the type is checked, since opening a FIFO for reading would block with no writer.
      EXPECT_TRUE(std::filesystem::is_fifo(path + ".bad"));
    } else {
      std::ifstream file(path + ".bad");
      std::stringstream text;
      text << file.rdbuf();
      // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of contents.
      EXPECT_TRUE(text.str() == c.contents) << "the copy aside is the damaged file";
    }
    auto key = platform::registry::Key::open(kPath, true);
    ASSERT_TRUE(key.ok()) << key.status();
    ASSERT_TRUE(key->set("OpenCL_HASH", platform::registry::Type::kString, "ab", 3).ok());
    EXPECT_TRUE(key->query("OpenCL_HASH").ok());
    if (fifo) EXPECT_FALSE(fifo->stepped_in()) << "a read blocked on the FIFO";
  }
}

// Only the names our own saves use go: a user's copies beside the store stay,
// and each removal is logged.
TEST(RegistryStore, WhatAKilledWriterLeftIsRemovedAtTheFirstUse) {
  platform::testing::TempHome home;
  platform::vandrel::testing::reset();
  std::filesystem::create_directories(home.folder());
  const std::string path = platform::registry::store_path();
  std::ofstream(path) << R"({"HKEY_CURRENT_USER\\SOFTWARE\\Tessik": {}})";
  // The second name has six characters after its prefix. Among the user's names, .Ab12Cd lacks the
  // prefix and .tessik-tmp.copy has only four characters after it, so both must survive.
  const char* const kOurs[] = {".tmp", ".tessik-tmp.Ab12Cd"};
  const char* const kTheUsers[] = {".backup", ".before", ".Ab12Cd", ".tessik-tmp.copy"};
  for (const char* left : kOurs) std::ofstream(path + left) << "{";
  for (const char* left : kTheUsers) std::ofstream(path + left) << "{}";
  // The store itself is valid, so it is the first use, not damage, that sends this read through
  // the lock and the cleanup.
  EXPECT_TRUE(platform::registry::Key::open(kPath, false).ok());
  EXPECT_TRUE(std::filesystem::exists(path));
  for (const char* left : kOurs) {
    EXPECT_FALSE(std::filesystem::exists(path + left)) << left;
    bool logged = false;
    for (const auto& line : platform::vandrel::testing::logged()) {
      logged = logged || (line.tag == "configstore" && line.message.find(path + left) != std::string::npos);
    }
    EXPECT_TRUE(logged) << "the removal of " << left << " is logged";
  }
  for (const char* left : kTheUsers) EXPECT_TRUE(std::filesystem::exists(path + left)) << left;
}

// Another process that keeps the store's lock delays a start by a few seconds
// at most: the store is read without the lock, a change is refused, and
// nothing is overwritten; both are told in the log.
TEST(RegistryStore, ALockKeptByAnotherProcessNeitherBlocksNorLosesAnything) {
  platform::testing::TempHome home;
  platform::vandrel::testing::reset();
  std::filesystem::create_directories(home.folder());
  const std::string path = platform::registry::store_path();
  const std::string stored =
      R"({"HKEY_CURRENT_USER\\SOFTWARE\\Tessik": {"OpenCL_HASH": {"type": "REG_SZ", "data": "616200"}}})";
  std::ofstream(path) << stored;
  // An flock belongs to the open file description, so this descriptor shuts out the store's own
  // open of the lock file even within one process.
  const int held = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);

  auto key = platform::registry::Key::open(kPath, false);
  ASSERT_TRUE(key.ok()) << key.status();
  // This is the second read of an intact store, so it does not try the lock and adds no error
  // line.
  auto value = key->query("OpenCL_HASH");
  ASSERT_TRUE(value.ok()) << value.status();
  EXPECT_EQ(value->data, (std::vector<uint8_t>{'a', 'b', 0}));
  EXPECT_FALSE(key->set("OpenCL_HASH", platform::registry::Type::kString, "cd", 3).ok());
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  // The stored text is on one line while a save indents its output, so even rewriting the same
  // values would fail this comparison.
  EXPECT_EQ(text.str(), stored);
  int errors = 0;
  for (const auto& line : platform::vandrel::testing::logged()) {
    errors += line.level == 2 && line.tag == "configstore" && line.message.find(path + ".lock") != std::string::npos;
  }
  // The open was a first use and tried the lock, the query did not, and the set did: 1 + 0 + 1.
  EXPECT_EQ(errors, 2) << "one for the read, one for the refused change";
  ::close(held);
}

}  // namespace
