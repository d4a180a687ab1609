/*
 * Exercises the helpers on real files in a temporary home directory and on text covering each
 * UTF-8 length and several kinds of malformation. The file tests go through to_wide, so path
 * conversion is covered together with opening and reading. Thread naming is read back inside a
 * worker, leaving the test runner's own thread name alone.
 */
#include "bus/helpers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

#include "platform/base/testing/fifo_guard.h"
#include "platform/testing/test_home.h"
#include "platform/thread/thread.h"

namespace {

TEST(TextConversion, RoundTripsEveryPlane) {
  const std::string texts[] = {
      "",
      "C:/Users/plain",
      "/home/\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd/\xd0\xbf\xd0\xb0\xd0\xbf\xd0\xba\xd0\xb0",  // Cyrillic
      "emoji \xf0\x9f\x98\x80 and \xe2\x82\xac",
  };
  // Each text goes through the std::string and the C string overload, which find the length
  // differently.
  for (const auto& t : texts) {
    EXPECT_EQ(to_utf8(to_wide(t)), t);
    EXPECT_EQ(to_utf8(to_wide(t.c_str())), t);
  }
  EXPECT_EQ(to_wide("\xf0\x9f\x98\x80"), (wide_string{0xD83D, 0xDE00}));
  EXPECT_EQ(to_wide(u"copy"), u"copy");
  EXPECT_EQ(to_wide(wide_string(u"copy")), u"copy");
  EXPECT_TRUE(to_wide("").empty());
  EXPECT_TRUE(to_utf8(u"").empty());
}

TEST(TextConversion, InvalidInputThrowsBadConversion) {
  const std::string bad_utf8[] = {
      "\xff", "a\x80", "\xc3", "\xc0\xaf" /* overlong */, "\xed\xa0\x80" /* surrogate */,
      "\xf4\x90\x80\x80" /* above U+10FFFF */};
  // The first three are a byte that never occurs in UTF-8, a stray continuation byte and a
  // sequence cut short.
  for (const auto& b : bad_utf8) {
    try {
      to_wide(b);
      ADD_FAILURE() << "accepted " << testing::PrintToString(b);
    } catch (const std::range_error& e) {
      EXPECT_STREQ(e.what(), "bad conversion");
    }
  }
  const wide_string bad_utf16[] = {wide_string(1, char16_t(0xD800)),
                                   wide_string{0xDC00, u'a'}, wide_string{0xD83D, u'a'}};
  // A high half at the end, a low half with nothing before it, and a high half followed by an
  // ordinary letter.
  for (const auto& b : bad_utf16) EXPECT_THROW(to_utf8(b), std::range_error);
  EXPECT_THROW(set_thread_name("\xff"), std::range_error);
}

TEST(FileHelpers, ExistsOpenAndRead) {
  platform::testing::TempHome home;
  // The folder name is not ASCII, so the paths below depend on correct conversion to the system's
  // bytes.
  const std::string dir = home.path() + "/\xd0\x9f\xd0\xb0\xd0\xbf\xd0\xba\xd0\xb0";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  const std::string file = dir + "/data.bin";
  const std::string empty = dir + "/empty";
  { std::ofstream(file, std::ios::binary) << std::string("a\0b", 3); }
  { std::ofstream(empty, std::ios::binary); }

  EXPECT_TRUE(check_file_exists(to_wide(dir)).ok());
  EXPECT_TRUE(check_file_exists(to_wide(file)).ok());
  absl::Status missing = check_file_exists(to_wide(dir + "/missing"));
  EXPECT_TRUE(absl::IsNotFound(missing));
  EXPECT_EQ(missing.message(), "No such file or directory");

  // Another writer holding the file open does not stop a reader.
  int writer = open(file.c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(writer, 0);
  EXPECT_TRUE(can_open_file(to_wide(file)));
  close(writer);
  EXPECT_FALSE(can_open_file(to_wide(dir + "/missing")));
  // A folder passes check_file_exists but is no regular file, so opening it fails.
  EXPECT_FALSE(can_open_file(to_wide(dir)));

  auto bytes = read_file(to_wide(file));
  ASSERT_TRUE(bytes.ok());
  // The zero byte in the middle shows that the contents are not cut at a terminator.
  EXPECT_EQ(**bytes, (std::vector<uint8_t>{'a', 0, 'b'}));
  auto nothing = read_file(to_wide(empty));
  ASSERT_TRUE(nothing.ok());
  EXPECT_TRUE((*nothing)->empty());
  for (const std::string& bad : {dir + "/missing", dir}) {
    auto failed = read_file(to_wide(bad));
    EXPECT_TRUE(absl::IsNotFound(failed.status()));
    EXPECT_EQ(failed.status().message(), "could not open file");
  }
}

TEST(FileHelpers, AFifoInPlaceOfAFileIsRefusedWithoutBlocking) {
  platform::testing::TempHome home;
  const std::string fifo = home.path() + "/picture.png";
  platform::base::testing::FifoGuard guard({fifo});
  ASSERT_TRUE(guard.made());
  EXPECT_FALSE(can_open_file(to_wide(fifo)));
  auto read = read_file(to_wide(fifo));
  EXPECT_TRUE(absl::IsNotFound(read.status()));
  EXPECT_EQ(read.status().message(), "could not open file");
  // Read last so that it covers both opens above.
  EXPECT_FALSE(guard.stepped_in()) << "an open waited for a writer";
}

TEST(ThreadNameHelper, NamesTheCallingThread) {
  std::string seen;
  std::thread worker([&] {
    set_thread_name("svclink-run");
    seen = platform::thread::current_name();
  });
  // Joining first makes the write to seen visible here without a lock; the 11-byte name is under
  // Linux's 15-byte limit, so it comes back uncut.
  worker.join();
  EXPECT_EQ(seen, "svclink-run");
}

}  // namespace
