#include "bus/subscription.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Table = bus::HandlerTable<void(int)>;

// Runs every handler under key with n and returns how many ran.
int dispatch(const Table& table, const std::string& key, int n = 0) {
  int ran = 0;
  table.each(key, [&](const Table::Handler& handler) {
    handler(n);
    ++ran;
    return true;
  });
  return ran;
}

void spin_until(const std::function<bool()>& done) {
  while (!done()) std::this_thread::yield();
}

TEST(Subscription, EveryWayOfLettingGoEndsOnlyThatHandler) {
  struct Case {
    const char* name;
    std::function<void(std::unique_ptr<bus::Subscription>&)> let_go;
  };
  const Case cases[] = {
      {"reset", [](auto& handle) { handle->reset(); }},
      {"destroyed", [](auto& handle) { handle.reset(); }},
      {"assigned over", [](auto& handle) { *handle = bus::Subscription(); }},
      {"moved into a handle that goes", [](auto& handle) { bus::Subscription taken(std::move(*handle)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Table table;
    std::vector<std::string> ran;
    auto first = std::make_unique<bus::Subscription>(table.add("k", [&](int) { ran.push_back("first"); }));
    auto second = std::make_unique<bus::Subscription>(table.add("k", [&](int) { ran.push_back("second"); }));
    auto third = std::make_unique<bus::Subscription>(table.add("k", [&](int) { ran.push_back("third"); }));
    c.let_go(second);
    EXPECT_EQ(dispatch(table, "k"), 2);
    EXPECT_EQ(ran, (std::vector<std::string>{"first", "third"}));
    EXPECT_EQ(table.size("k"), 2u);
  }
}

TEST(Subscription, MovedFromAndEmptyHandlesOwnNothing) {
  Table table;
  int calls = 0;
  bus::Subscription original = table.add("k", [&](int) { ++calls; });
  bus::Subscription moved = std::move(original);
  EXPECT_FALSE(original);  // NOLINT(bugprone-use-after-move): what is left must be empty
  EXPECT_TRUE(moved);
  original.reset();
  original = bus::Subscription();
  EXPECT_EQ(dispatch(table, "k"), 1);
  EXPECT_EQ(calls, 1);

  EXPECT_FALSE(table.add("k", nullptr));  // an empty handler subscribes nothing
  EXPECT_EQ(table.size("k"), 1u);

  moved.reset();
  EXPECT_EQ(dispatch(table, "k"), 0);
  EXPECT_EQ(table.size("k"), 0u);
}

// A dispatch works on the handlers as they were when it began: one added
// meanwhile waits for the next, one let go meanwhile is not called again.
TEST(Subscription, ChangesDuringADispatchApplyFromTheNextCall) {
  Table table;
  std::vector<std::string> ran;
  bus::Subscription added, later;
  bus::Subscription first = table.add("k", [&](int n) {
    ran.push_back("first " + std::to_string(n));
    if (n == 1) {
      later.reset();
      added = table.add("k", [&](int m) { ran.push_back("added " + std::to_string(m)); });
    }
  });
  later = table.add("k", [&](int n) { ran.push_back("later " + std::to_string(n)); });
  dispatch(table, "k", 1);
  dispatch(table, "k", 2);
  EXPECT_EQ(ran, (std::vector<std::string>{"first 1", "first 2", "added 2"}));
}

// Letting go from inside the handler itself must not wait for that call; the
// call finishes with its captures intact, and they go when it returns.
TEST(Subscription, ResetFromInsideItsOwnHandlerReturnsAndEndsIt) {
  Table table;
  auto token = std::make_shared<int>(7);
  std::weak_ptr<int> watched = token;
  bus::Subscription self;
  int calls = 0;
  bool captures_alive_after_reset = false;
  self = table.add("k", [&, token = std::move(token)](int) {
    ++calls;
    self.reset();
    captures_alive_after_reset = !watched.expired() && *token == 7;
  });
  EXPECT_EQ(dispatch(table, "k"), 1);
  EXPECT_TRUE(captures_alive_after_reset);
  EXPECT_TRUE(watched.expired());
  EXPECT_EQ(dispatch(table, "k"), 0);
  EXPECT_EQ(calls, 1);
}

// The owner's members are safe to destroy once its handle is gone: a reset on
// one thread returns only after the handler's call on another has finished.
TEST(Subscription, ResetWaitsForTheCallRunningOnAnotherThread) {
  Table table;
  std::atomic<bool> entered{false}, release{false}, finished{false};
  bus::Subscription handle = table.add("k", [&](int) {
    entered = true;
    spin_until([&] { return release.load(); });
    finished = true;
  });
  std::thread dispatcher([&] { dispatch(table, "k"); });
  spin_until([&] { return entered.load(); });

  bool finished_when_reset_returned = false;
  std::thread owner([&] {
    handle.reset();
    finished_when_reset_returned = finished.load();
  });
  // The handler leaves the table as the reset begins, before it waits.
  spin_until([&] { return table.size("k") == 0; });
  release = true;
  owner.join();
  dispatcher.join();
  EXPECT_TRUE(finished_when_reset_returned);
  EXPECT_EQ(dispatch(table, "k"), 0);
}

// Dispatching threads run against subscribes and resets on another thread; a
// handler never runs once its reset has returned.
TEST(Subscription, DispatchRunsConcurrentlyWithSubscribeAndReset) {
  Table table;
  std::atomic<bool> stop{false};
  std::vector<std::thread> dispatchers;
  for (int t = 0; t < 2; ++t) {
    dispatchers.emplace_back([&] {
      while (!stop.load()) dispatch(table, "k");
    });
  }
  bus::Subscription steady = table.add("k", [](int) {});
  for (int round = 0; round < 200; ++round) {
    auto calls = std::make_shared<std::atomic<int>>(0);
    bus::Subscription handle = table.add("k", [calls](int) { calls->fetch_add(1); });
    if (round % 2 == 0) spin_until([&] { return calls->load() > 0; });
    handle.reset();
    const int at_reset = calls->load();
    dispatch(table, "k");
    ASSERT_EQ(calls->load(), at_reset) << "round " << round;
  }
  stop = true;
  for (std::thread& t : dispatchers) t.join();
}

TEST(Subscriptions, AllGoWithTheirOwner) {
  Table table;
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> watched = token;
  {
    bus::Subscriptions all;
    all += table.add("a", [token](int) {});
    all += table.add("b", [token = std::move(token)](int) {});
    all += table.add("a", nullptr);  // empty handles are not kept
    EXPECT_EQ(all.size(), 2u);
    EXPECT_EQ(dispatch(table, "a") + dispatch(table, "b"), 2);
  }
  EXPECT_TRUE(watched.expired());
  EXPECT_EQ(dispatch(table, "a") + dispatch(table, "b"), 0);
}

}  // namespace
