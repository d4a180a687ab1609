/*
 * Runs the subscriber and the failure throttle against a started reporter and reads back the JSON
 * files it writes. User and tag events are dispatched first, then capture() writes one blank
 * report whose user and tags show what the events left in the reporter. The throttle test counts
 * files instead, moving a simulated clock so that a minute passes without waiting. The database
 * folder is shared by these steps and carries the process id, so parallel runs keep apart.
 */
#include "backend/sentry_subscriber.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "bus/test_endpoint.h"
#include "platform/base/clock.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The backend bus's user and tag events, seen in the reports the reporter writes.
class SentrySubscriberTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = fs::temp_directory_path() / ("sentry-subscriber-" + std::to_string(getpid()));
    fs::remove_all(db_);
    sentry_options_t* options = sentry_options_new();
    sentry_options_set_database_path(options, db_.c_str());
    ASSERT_EQ(sentry_init(options), 0);
  }
  void TearDown() override {
    sentry_close();
    fs::remove_all(db_);
  }
  // Captures one report and returns it.
  json capture() const {
    // Clearing the folder first makes the new report the only one there; it is created again
    // because iterating a missing directory throws. Anything but exactly one report comes back as
    // a null JSON.
    fs::remove_all(db_);
    fs::create_directories(db_);
    sentry_capture_event(sentry_value_new_event());
    std::vector<json> all;
    for (const auto& e : fs::directory_iterator(db_))
      if (e.path().extension() == ".json") all.push_back(json::parse(std::ifstream(e.path())));
    return all.size() == 1 ? all[0] : json();
  }
  static Event::EventPtr ev(const char* event, json data) {
    return std::make_shared<Event::Event>(Event::Event{"svclink", "sentry", event, std::move(data)});
  }
  fs::path db_;
};

TEST_F(SentrySubscriberTest, BackendBusSetsUserAndTags) {
  sentry::Subscriber subscriber(running_endpoint());
  ASSERT_TRUE(subscriber.dispatch(ev("user", json{{"id", 5}, {"plan", "pro"}})));
  // The id went in as the integer 5 and comes back as a double, since to_value() has a single
  // number type.
  EXPECT_EQ(capture()["user"], (json{{"id", 5.0}, {"plan", "pro"}}));
  ASSERT_TRUE(subscriber.dispatch(ev("user", nullptr)));
  EXPECT_TRUE(capture()["user"].is_null());
  // An empty array is neither an object nor null, so it does not count as a request to clear the
  // user.
  EXPECT_FALSE(subscriber.dispatch(ev("user", json::array())));

  // Key order: "a" is set, "b" is no text and stops the event.
  EXPECT_FALSE(subscriber.dispatch(ev("tag", json{{"b", 2}, {"a", "x"}, {"c", "y"}})));
  const json tags = capture()["tags"];
  EXPECT_EQ(tags.value("a", json()), json("x"));
  EXPECT_FALSE(tags.contains("b"));
  EXPECT_FALSE(tags.contains("c"));
  EXPECT_FALSE(subscriber.dispatch(ev("tag", json("x"))));
  ASSERT_TRUE(subscriber.dispatch(ev("tag", json{{"camera", "raw"}})));
  EXPECT_EQ(capture()["tags"]["camera"], json("raw"));
}

// A peer that keeps sending what a handler refuses gets one report of it a
// minute, each kind of event its own.
TEST_F(SentrySubscriberTest, TheSameFailedEventIsReportedAtMostOnceAMinute) {
  // files() iterates this folder after every step, so it has to exist before the first report.
  fs::create_directories(db_);
  const auto clock = std::make_shared<platform::base::SimulatedClock>();
  sentry::FailureReports reports(clock);
  const auto files = [this] {
    size_t n = 0;
    for (const auto& e : fs::directory_iterator(db_)) n += e.path().extension() == ".json";
    return n;
  };
  struct Step {
    const char* what;
    std::chrono::seconds advance;
    const char* event;
    bool reported;
  };
  // Tag is reported at 0 s, refused at 59 s and reported again at 60 s, as the limit is a strict
  // "less than 60". The refused tries must not renew the stored time, or the one at 59 s would
  // push the next report to 119 s. User keeps its own time, also 0 s, and so is due at 60 s as
  // well.
  const Step steps[] = {
      {"the first", std::chrono::seconds(0), "tag", true},
      {"the same at once", std::chrono::seconds(0), "tag", false},
      {"another event", std::chrono::seconds(0), "user", true},
      {"the same 59 s later", std::chrono::seconds(59), "tag", false},
      {"the same a minute later", std::chrono::seconds(1), "tag", true},
      {"the other, a minute after its report", std::chrono::seconds(0), "user", true},
      {"the same again at once", std::chrono::seconds(0), "tag", false},
  };
  size_t expected = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    clock->Advance(step.advance);
    // A refused step is tried 1000 times to imitate a peer that keeps sending; the file count
    // after it must not have moved.
    for (int i = 0; i < 1000 && !step.reported; ++i) EXPECT_FALSE(reports.report("sentry", step.event, "svclink", "5"));
    if (step.reported) EXPECT_TRUE(reports.report("sentry", step.event, "svclink", "5"));
    expected += step.reported;
    EXPECT_EQ(files(), expected);
  }
  // Whichever file the iterator yields first will do, because all of them carry the same message
  // and topic.
  const json report = json::parse(std::ifstream(fs::directory_iterator(db_)->path()));
  EXPECT_EQ(report["message"], "event handler failed");
  EXPECT_EQ(report["contexts"]["event_info"]["topic"], "sentry");
}

TEST(SentryToValue, NumbersBecomeDoublesAndTheTreeIsKept) {
  // The nested list keeps its order and its null, while 3 is written as 3.0.
  EXPECT_EQ(platform::crashreport::to_json_text(sentry::to_value(json{{"n", 3}, {"o", {{"l", {true, nullptr, "t"}}}}})),
            std::string(R"({"n":3.0,"o":{"l":[true,null,"t"]}})"));
}

}  // namespace
