#include "platform/registry/registry.h"

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "nlohmann/json.hpp"
#include "platform/testing/test_home.h"

namespace {

constexpr char kPath[] = "SOFTWARE\\Tessik";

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
  if (child == 0) _exit(write_values("child_", kCount) ? 0 : 1);
  EXPECT_TRUE(write_values("parent_", kCount));
  int status = 0;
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
  ASSERT_TRUE(key->set("OpenCL_HASH", platform::registry::Type::kString, "ab", 3).ok());
  std::ifstream file(home.folder() + "/registry.json");
  auto store = nlohmann::json::parse(file);
  EXPECT_EQ(store["HKEY_CURRENT_USER\\SOFTWARE\\Tessik"]["OpenCL_HASH"],
            (nlohmann::json{{"type", "REG_SZ"}, {"data", "616200"}}));
}

TEST(RegistryStore, DamagedFileIsNeitherReadNorOverwritten) {
  platform::testing::TempHome home;
  ASSERT_TRUE(platform::registry::Key::open(kPath, true).ok());
  const std::string path = platform::registry::store_path();
  { std::ofstream(path) << "{ not json"; }
  EXPECT_FALSE(platform::registry::Key::open(kPath, false).ok());
  auto key = platform::registry::Key::open(kPath, true);
  EXPECT_FALSE(key.ok());
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_EQ(text.str(), "{ not json");
}

}  // namespace
