#include "platform/mapping/mapping.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace platform::mapping {
namespace {

std::string unique_name(const char* what) {
  return std::string("TessikMapTest-") + what + "-" + std::to_string(getpid());
}

std::string shm_path(const std::string& name) { return "/dev/shm" + SystemName(name); }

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

}  // namespace
}  // namespace platform::mapping
