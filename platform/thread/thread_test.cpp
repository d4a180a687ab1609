#include "platform/thread/thread.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <thread>
#include <vector>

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

// A thread we start names itself and so has a signal stack of its own; one
// that already has a stack (a sanitizer's, say) keeps it.
TEST(ThreadName, ANamedThreadHasASignalStack) {
  const auto stack_of = [] {
    stack_t current{};
    EXPECT_EQ(sigaltstack(nullptr, &current), 0);
    return current;
  };
  const auto drop_stack = [] {
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    sigaltstack(&off, nullptr);
  };
  stack_t after{};
  std::thread([&] {
    drop_stack();
    set_current_name("camera");
    after = stack_of();
  }).join();
  EXPECT_EQ(after.ss_flags & SS_DISABLE, 0);
  EXPECT_GE(after.ss_size, 64u * 1024);

  std::vector<char> given(128 * 1024);
  stack_t kept{};
  std::thread([&] {
    stack_t mine{};
    mine.ss_sp = given.data();
    mine.ss_size = given.size();
    ASSERT_EQ(sigaltstack(&mine, nullptr), 0);
    set_current_name("bus");
    kept = stack_of();
    drop_stack();
  }).join();
  EXPECT_EQ(kept.ss_sp, given.data());
}

}  // namespace
