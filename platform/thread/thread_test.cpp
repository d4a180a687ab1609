#include "platform/thread/thread.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using platform::thread::current_name;
using platform::thread::cut_name;
using platform::thread::set_current_name;

TEST(ThreadName, CutsToFifteenBytesOnACharacterBoundary) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"svclink-run", "svclink-run"},
      {"heartbeat_watcher", "heartbeat_watch"},
      {"exactly15bytes_", "exactly15bytes_"},
      // 14 ASCII bytes then a two-byte letter: it would end at byte 16, so it goes.
      {"abcdefghijklmn\xc3\xa9z", "abcdefghijklmn"},
      // A four-byte emoji straddling the limit is dropped whole.
      {"abcdefghijkl\xf0\x9f\x98\x80", "abcdefghijkl"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(cut_name(c.in), c.out) << c.in;
}

TEST(ThreadName, NamesTheCallingThreadOnly) {
  std::string seen;
  std::thread worker([&] {
    set_current_name("heartbeat_watcher");
    seen = current_name();
  });
  worker.join();
  EXPECT_EQ(seen, "heartbeat_watch");
  EXPECT_NE(current_name(), "heartbeat_watch");
}

}  // namespace
