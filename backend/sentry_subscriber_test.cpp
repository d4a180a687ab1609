#include "backend/sentry_subscriber.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "bus/test_endpoint.h"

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
  EXPECT_EQ(capture()["user"], (json{{"id", 5.0}, {"plan", "pro"}}));
  ASSERT_TRUE(subscriber.dispatch(ev("user", nullptr)));
  EXPECT_TRUE(capture()["user"].is_null());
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

TEST(SentryToValue, NumbersBecomeDoublesAndTheTreeIsKept) {
  EXPECT_EQ(platform::crashreport::to_json_text(sentry::to_value(json{{"n", 3}, {"o", {{"l", {true, nullptr, "t"}}}}})),
            std::string(R"({"n":3.0,"o":{"l":[true,null,"t"]}})"));
}

}  // namespace
