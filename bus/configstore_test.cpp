/*
 * Exercises the store against a temporary home that each test gets anew with its fixture, so
 * values from one test do not reach the next. Most checks go through the public calls and preload
 * the outputs with marker values, which shows whether a failed read touched them. Where the
 * setters cannot produce the needed bytes, a test opens the key and writes the raw value itself.
 */
#include "bus/configstore.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/testing/test_home.h"

namespace {

class ConfigStoreTest : public ::testing::Test {
 protected:
  platform::testing::TempHome home_;
};

TEST_F(ConfigStoreTest, ReadsNeverCreateTheKey) {
  std::string text = "untouched";
  uint32_t number = 77;
  EXPECT_FALSE(configstore::get_string("OpenCL_HASH", text));
  EXPECT_FALSE(configstore::get_dword("OpenCL_HASH", number));
  std::optional<platform::registry::Key> key;
  EXPECT_FALSE(configstore::open_key(key, false));
  EXPECT_EQ(text, "untouched");
  EXPECT_EQ(number, 77u);
  // Even the home folder must still be missing, so neither the two reads nor the open without
  // create left anything on disk.
  EXPECT_FALSE(std::filesystem::exists(home_.folder()));

  // Once the key exists, a read of a missing value still changes nothing.
  ASSERT_TRUE(configstore::set_dword("other", 1));
  // The write time is taken after set_dword has made the store, so a later difference could only
  // come from the read.
  auto before = std::filesystem::last_write_time(platform::registry::store_path());
  EXPECT_FALSE(configstore::get_string("OpenCL_HASH", text));
  EXPECT_EQ(std::filesystem::last_write_time(platform::registry::store_path()), before);
}

TEST_F(ConfigStoreTest, RoundTripsTextsAndNumbers) {
  const std::string hash32 = "0123456789abcdef0123456789abcdef";
  ASSERT_TRUE(configstore::set_string("OpenCL_HASH", hash32));
  ASSERT_TRUE(configstore::set_string("empty", ""));
  // The top bit is set, so a signed or narrowed conversion along the way would show.
  ASSERT_TRUE(configstore::set_dword("count", 0xfedcba98u));
  std::string text;
  ASSERT_TRUE(configstore::get_string("OpenCL_HASH", text));
  EXPECT_EQ(text, hash32);
  ASSERT_TRUE(configstore::get_string("empty", text));
  EXPECT_EQ(text, "");
  uint32_t number = 0;
  ASSERT_TRUE(configstore::get_dword("count", number));
  EXPECT_EQ(number, 0xfedcba98u);

  ASSERT_TRUE(configstore::set_string("OpenCL_HASH", "replaced"));
  ASSERT_TRUE(configstore::get_string("opencl_hash", text));  // names ignore case
  EXPECT_EQ(text, "replaced");
}

TEST_F(ConfigStoreTest, TypeMismatchFailsAndLeavesTheOutput) {
  ASSERT_TRUE(configstore::set_dword("number", 5));
  // With its terminator this text takes 4 bytes, the size of a number, so get_dword's size check
  // lets it through and only the type check can reject it.
  ASSERT_TRUE(configstore::set_string("text", "abc"));
  std::string text = "keep";
  uint32_t number = 9;
  EXPECT_FALSE(configstore::get_string("number", text));
  EXPECT_FALSE(configstore::get_dword("text", number));
  EXPECT_EQ(text, "keep");
  EXPECT_EQ(number, 9u);
}

TEST_F(ConfigStoreTest, TextStoredWithoutItsTerminatorKeepsEveryByte) {
  std::optional<platform::registry::Key> key;
  ASSERT_TRUE(configstore::open_key(key, true));
  // Zero bytes, not even a terminator: without the length check in get_string, looking at the last
  // byte would index before the start.
  ASSERT_TRUE(key->set("zero", platform::registry::Type::kString, "", 0).ok());
  ASSERT_TRUE(key->set("bare", platform::registry::Type::kString, "ab", 2).ok());
  std::string text = "x";
  ASSERT_TRUE(configstore::get_string("zero", text));
  EXPECT_EQ(text, "");
  // The last byte is 'b', not zero, so the length stays 2 and nothing is cut.
  ASSERT_TRUE(configstore::get_string("bare", text));
  EXPECT_EQ(text, "ab");
}

}  // namespace
