/*
 * Drives the C operations the way the program does, while the test API plays the services library
 * on the other side. Injected events and RPC messages go into in-process queues that the poll
 * operations drain, and whatever is published, sent or logged is read back from records. Those
 * queues and records are one state for the whole process, so the fixture resets it before each of
 * its tests. Polled texts belong to the caller until vandrel_free, and several tests end by
 * checking that none is left outstanding.
 */
#include "platform/vandrel/vandrel.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/testing/test_home.h"
#include "platform/vandrel/poll_test_support.h"
#include "platform/vandrel/vandrel_testapi.h"

namespace {

class VandrelTest : public ::testing::Test {
 protected:
  // Without this reset recording would be off and published(), sent() and logged() would stay
  // empty. It does not forget outstanding texts, so a text leaked by one test still counts in
  // later tests of the same process.
  void SetUp() override { platform::vandrel::testing::reset(); }
  // Constructed before SetUp() runs. The log sink compares its path on each write and reopens when
  // the folder has changed.
  platform::testing::TempHome home_;
};

TEST_F(VandrelTest, EventsInjectedAreHandedOutOnceAndFreedThroughFree) {
  platform::vandrel::testing::inject_event("auth", "user_info", R"({"name":"x"})");
  platform::vandrel::testing::inject_event("ui", "quit_app", "null");
  char *topic = nullptr, *event = nullptr, *data = nullptr;
  ASSERT_EQ(vandrel_poll_event(&topic, &event, &data), 1);
  EXPECT_STREQ(topic, "auth");
  EXPECT_STREQ(event, "user_info");
  EXPECT_STREQ(data, R"({"name":"x"})");
  EXPECT_EQ(platform::vandrel::testing::outstanding_texts(), 3);
  vandrel_free(topic);
  vandrel_free(event);
  vandrel_free(data);
  // Has to come before the next poll: a new text could be allocated at the same address, and this
  // call would then free it as a valid one.
  vandrel_free(data);  // a second free is caught, not performed
  EXPECT_EQ(platform::vandrel::testing::bad_frees(), 1);
  ASSERT_EQ(vandrel_poll_event(&topic, &event, &data), 1);
  EXPECT_STREQ(topic, "ui");
  for (char* t : {topic, event, data}) vandrel_free(t);

  // A marker address that is never dereferenced. With the queue empty the poll returns before it
  // writes through its arguments, so one variable can stand for all three.
  char* untouched = reinterpret_cast<char*>(0x1);
  EXPECT_EQ(vandrel_poll_event(&untouched, &untouched, &untouched), 0);
  EXPECT_EQ(untouched, reinterpret_cast<char*>(0x1));
  EXPECT_EQ(platform::vandrel::testing::outstanding_texts(), 0);
}

TEST_F(VandrelTest, RpcRequestsAndResponsesCarryOnlyTheirTexts) {
  platform::vandrel::testing::inject_rpc({7, "raw.scan", R"({"a":1})", "", ""});
  // The empty method makes this a response, so params comes back null while result and error are
  // set.
  platform::vandrel::testing::inject_rpc({8, "", "", "true", "null"});
  uint64_t id = 0;
  char *method, *params, *result, *error;
  ASSERT_EQ(vandrel_poll_rpc(&id, &method, &params, &result, &error), 1);
  EXPECT_EQ(id, 7u);
  EXPECT_STREQ(method, "raw.scan");
  EXPECT_STREQ(params, R"({"a":1})");
  EXPECT_EQ(result, nullptr);
  EXPECT_EQ(error, nullptr);
  vandrel_free(method);
  vandrel_free(params);
  ASSERT_EQ(vandrel_poll_rpc(&id, &method, &params, &result, &error), 1);
  EXPECT_EQ(id, 8u);
  EXPECT_STREQ(method, "");
  EXPECT_EQ(params, nullptr);
  EXPECT_STREQ(result, "true");
  EXPECT_STREQ(error, "null");
  // The empty method is still an allocated text of one byte, its terminator, and must be freed
  // like the others.
  for (char* t : {method, result, error}) vandrel_free(t);
  EXPECT_EQ(vandrel_poll_rpc(&id, &method, &params, &result, &error), 0);
  EXPECT_EQ(platform::vandrel::testing::outstanding_texts(), 0);
  EXPECT_EQ(platform::vandrel::testing::bad_frees(), 0);
}

TEST_F(VandrelTest, RecordsWhatTheProgramHandsOverWithoutEchoingIt) {
  vandrel_start();
  // What the store tells every program at its start.
  while (!platform::vandrel::testing::poll_event_text().empty()) {
  }
  // The idle tick is kept out of the log file only; the record of published events still holds it.
  vandrel_publish("", "master", "run", "null");
  vandrel_publish("backend", "raw", "raw_info", R"({"id":"x"})");
  vandrel_send_rpc(3, "", "null", "[1]", "null");
  EXPECT_EQ(platform::vandrel::testing::start_calls(), 1);
  EXPECT_EQ(platform::vandrel::testing::published(),
            (std::vector<platform::vandrel::testing::Event>{{"", "master", "run", "null"},
                                              {"backend", "raw", "raw_info", R"({"id":"x"})"}}));
  EXPECT_EQ(platform::vandrel::testing::sent(),
            (std::vector<platform::vandrel::testing::Rpc>{{3, "", "null", "[1]", "null"}}));
  char *topic, *event, *data;
  // The queue was drained after the start, so an event here would mean that a published one came
  // back.
  EXPECT_EQ(vandrel_poll_event(&topic, &event, &data), 0);
}

TEST_F(VandrelTest, AcceptsConcurrentCallers) {
  constexpr int kThreads = 4, kEach = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) {
        // Gives each message its own id, from 0 to 3 * 200 + 199 = 799.
        vandrel_send_rpc(uint64_t(t * kEach + i), "", "null", "null", "null");
        vandrel_publish("backend", "t", "e", "null");
        platform::vandrel::testing::inject_event("x", "y", "null");
        vandrel_log(t % 4, "tag", "line");
      }
    });
  }
  int polled = 0;
  std::thread poller([&] {
    // Only this thread touches the counter until the join. It stops after 800 events, so a lost
    // event would show as a hang, not as a failed check.
    while (polled < kThreads * kEach) {
      char *topic, *event, *data;
      if (vandrel_poll_event(&topic, &event, &data)) {
        for (char* text : {topic, event, data}) vandrel_free(text);
        ++polled;
      }
    }
  });
  for (auto& t : threads) t.join();
  poller.join();
  // The senders have been joined, so the count is already reached and this returns without
  // waiting.
  EXPECT_TRUE(platform::vandrel::testing::wait_sent(kThreads * kEach, 1000));
  EXPECT_EQ(platform::vandrel::testing::published().size(), size_t(kThreads * kEach));
  EXPECT_EQ(platform::vandrel::testing::logged().size(), size_t(kThreads * kEach));
  EXPECT_EQ(platform::vandrel::testing::outstanding_texts(), 0);
}

TEST_F(VandrelTest, EachPublishedEventIsOneLineOfTheLogFileButNotTheIdleTick) {
  vandrel_publish("qt_app", "ui", "show_app", "null");
  vandrel_publish("", "master", "run", "null");
  vandrel_publish("", "auth", "user_info", "{\"name\":\"a b\",\n\"x\":1}");
  // Same topic and event as the idle tick, but the non-empty source makes it an ordinary event
  // that is logged.
  vandrel_publish("signal", "master", "run", "null");
  vandrel_log(0, "tag", "a log line");
  std::ifstream in(platform::vandrel::testing::log_file_path());
  std::vector<std::string> events;
  bool logLine = false;
  for (std::string line; std::getline(in, line);) {
    // "<date> <time> " comes first on every line.
    ASSERT_GT(line.size(), 24u) << line;
    // The stamp is 10 characters of date, a blank and 12 of time with milliseconds; the blank
    // after it makes 24.
    const std::string rest = line.substr(24);
    if (rest.rfind("EVENT ", 0) == 0) events.push_back(rest);
    // Level names are padded to five characters, hence the two blanks after INFO.
    if (rest == "INFO  [tag] a log line") logLine = true;
  }
  const std::string pid = "EVENT pid=" + std::to_string(getpid());
  EXPECT_EQ(events, (std::vector<std::string>{
                        pid + " source=qt_app topic=ui event=show_app data=null",
                        pid + " source=- topic=auth event=user_info data={\"name\":\"a b\", \"x\":1}",
                        pid + " source=signal topic=master event=run data=null",
                    }));
  EXPECT_TRUE(logLine);
}

TEST(VandrelLog, WithoutHomeTheLogIsInThePasswdEntrysFolder) {
  WithoutHome no_home;
  ASSERT_FALSE(WithoutHome::PasswdHome().empty());
  // Asking for the path only builds the string; it neither creates nor opens the log there.
  EXPECT_EQ(platform::vandrel::testing::log_file_path(), WithoutHome::PasswdHome() + "/.config/Tessik/vandrel.log");
}

}  // namespace
