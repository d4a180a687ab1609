/*
 * Checks how Event::Subscriber passes events to its hook and handlers, how it treats failures and
 * what it reports about them. Handlers made by the fixture append their name to one shared list
 * and return a preset result, so a test reads from that list who ran and in what order. Events go
 * in directly through dispatch, or through publish, the endpoint's queue and dispatch_all. The
 * report test needs no endpoint, because report_failed is static; it installs a reporter that
 * collects into a local list.
 */
#include "bus/subscriber.h"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bus/test_endpoint.h"

namespace {

// The source is fixed to "svclink", which the report test expects back. Without data the event
// carries JSON null.
Event::EventPtr make_event(const std::string& topic, const std::string& event, nlohmann::json data = nullptr) {
  return std::make_shared<const Event::Event>(Event::Event{"svclink", topic, event, std::move(data)});
}

struct SubscriberTest : ::testing::Test {
  std::shared_ptr<Event::Endpoint> endpoint = running_endpoint();
  Event::Subscriber sub{endpoint};
  std::vector<std::string> ran;
  // Declared after ran, so it is destroyed first: the handlers are unsubscribed before the list
  // they append to goes.
  bus::Subscriptions kept;
  Event::Subscriber::Handler record(const std::string& name, bool result) {
    return [this, name, result](const Event::EventPtr&) {
      ran.push_back(name);
      return result;
    };
  }
};

TEST_F(SubscriberTest, HandlersRunInOrderUntilOneFails) {
  kept += sub.subscribe("raw", "resolution", record("first", true));
  kept += sub.subscribe("raw", "resolution", record("second", false));
  kept += sub.subscribe("raw", "resolution", record("third", true));
  // This key begins with the one dispatched next, yet its handler must not run: keys are compared
  // whole.
  kept += sub.subscribe("raw", "resolution_stat", record("stat", true));
  EXPECT_FALSE(sub.dispatch(make_event("raw", "resolution")));
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));

  ran.clear();
  // Keys match exactly: a prefix of a registered name, or another topic, finds nothing.
  EXPECT_TRUE(sub.dispatch(make_event("raw", "resolutio")));
  EXPECT_TRUE(sub.dispatch(make_event("raw", "resolution_stat_x")));
  // An event that nobody subscribed to counts as handled, so dispatch returns true.
  EXPECT_TRUE(sub.dispatch(make_event("nothing", "here")));
  EXPECT_TRUE(sub.dispatch(make_event("raw", "resolution_stat")));
  EXPECT_EQ(ran, (std::vector<std::string>{"stat"}));
}

TEST_F(SubscriberTest, HookSeesEveryEventFirstAndCanSuppressHandlers) {
  kept += sub.subscribe("a", "b", record("handler", true));
  bool pass = true;
  // The hook holds pass by reference, so changing the variable below changes its answer without
  // assigning a new hook.
  sub.hook = [&](const Event::EventPtr&) {
    ran.push_back("hook");
    return pass;
  };
  EXPECT_TRUE(sub.dispatch(make_event("a", "b")));
  pass = false;
  EXPECT_FALSE(sub.dispatch(make_event("a", "b")));
  EXPECT_EQ(ran, (std::vector<std::string>{"hook", "handler", "hook"}));
}

TEST_F(SubscriberTest, QuitClearsRunningAndFails) {
  EXPECT_TRUE(sub.running);
  // Nothing is subscribed here: the Subscriber constructor registers the handler for this pair.
  // Its false makes a normal quit look like a failed dispatch, which is why report_failed stays
  // silent about it.
  EXPECT_FALSE(sub.dispatch(make_event("ui", "quit_app")));
  EXPECT_FALSE(sub.running);
}

TEST_F(SubscriberTest, ThrowingHandlerCountsAsFailed) {
  kept += sub.subscribe("a", "b", [](const Event::EventPtr&) -> bool { throw std::runtime_error("boom"); });
  kept += sub.subscribe("a", "b", record("after", true));
  // Starts as true, so the check below passes only if dispatch really returned false.
  bool ok = true;
  EXPECT_NO_THROW(ok = sub.dispatch(make_event("a", "b")));
  EXPECT_FALSE(ok);
  EXPECT_TRUE(ran.empty());
}

TEST_F(SubscriberTest, DispatchAllStopsAtTheFirstFailure) {
  kept += sub.subscribe("t", "bad", record("bad", false));
  kept += sub.subscribe("t", "good", record("good", true));
  sub.publish("t", "good", 1);
  sub.publish("t", "bad", 2);
  sub.publish("t", "good", 3);
  EXPECT_FALSE(sub.dispatch_all());
  EXPECT_EQ(ran, (std::vector<std::string>{"good", "bad"}));
  Event::EventPtr left;
  // The failed event 2 had already left the queue, so the next one popped is 3.
  ASSERT_TRUE(endpoint->queue()->pop(left));
  EXPECT_EQ(left->data, 3);
  EXPECT_EQ(left->source, endpoint->name());  // publishes carry the endpoint's name
  EXPECT_TRUE(sub.dispatch_all());
}

TEST(SubscriberReport, FailuresAreReportedExceptTheExpectedOnes) {
  struct Report {
    std::string topic, event, source, data;
  };
  std::vector<Report> reports;
  Event::set_failure_reporter([&](const std::string& t, const std::string& e, const std::string& s,
                                  const std::string& d) { reports.push_back({t, e, s, d}); });
  struct Case {
    const char* topic;
    const char* event;
    bool reported;
  };
  // Both "_stat" pairs differ from a reported pair only in that ending, so the exception must
  // match the full event name.
  const Case cases[] = {{"raw", "resolution", true},
                        {"raw", "resolution_stat", false},
                        {"sonix", "cam_mic_stat", false},
                        {"ui", "quit_app", false},
                        {"sonix", "cam_mic", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.topic) + "::" + c.event);
    reports.clear();
    testing::internal::CaptureStderr();
    Event::Subscriber::report_failed(make_event(c.topic, c.event, {{"name", "Kamera ü"}, {"n", 1}}));
    std::string err = testing::internal::GetCapturedStderr();
    if (c.reported) {
      // The object is built with "name" first but printed with "n" first, because nlohmann::json
      // keeps object keys sorted.
      EXPECT_EQ(err, std::string("ERROR failed to handle event. topic: ") + c.topic + ", event: " + c.event +
                         R"(, data: {"n":1,"name":"Kamera ü"})" + "\n");
      ASSERT_EQ(reports.size(), 1u);
      EXPECT_EQ(reports[0].source, "svclink");
      EXPECT_EQ(reports[0].data, R"({"n":1,"name":"Kamera ü"})");
    } else {
      EXPECT_EQ(err, "");
      EXPECT_TRUE(reports.empty());
    }
  }

  // The line on standard error is a log: personal members show as present.
  testing::internal::CaptureStderr();
  Event::Subscriber::report_failed(make_event("sentry", "user", {{"email", "ann@example.org"}, {"plan", "pro"}}));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ERROR failed to handle event. topic: sentry, event: user, data: {\"email\":\"<present>\",\"plan\":\"pro\"}\n");

  // Data that is not valid UTF-8 is still reported, never thrown.
  reports.clear();
  testing::internal::CaptureStderr();
  EXPECT_NO_THROW(Event::Subscriber::report_failed(make_event("raw", "resolution", std::string("\xff"))));
  // The byte FF cannot occur in UTF-8; it comes out as U+FFFD, whose UTF-8 bytes are EF BF BD.
  EXPECT_NE(testing::internal::GetCapturedStderr().find("data: \"\xEF\xBF\xBD\""), std::string::npos);
  EXPECT_EQ(reports.size(), 1u);
  // The reporter refers to the local list, so it has to be removed before that list goes.
  Event::set_failure_reporter(nullptr);
}

}  // namespace
