/*
 * Checks the backend aggregate without a Qt application: tests inject requests and events, run the
 * backend loop on a thread until it quits, and compare what was handed to the services library.
 * The shared fixture builds AllSubs first, then the RPC bridge and the typed publish/subscribe
 * interface on top of it. The last tests cover crash reporting, by dispatching events directly and
 * by reading the report files left in a temporary directory.
 */
#include "backend/all_subs.h"

#include <thread>

#include <gtest/gtest.h>

#include "backend/pubsub_interface.h"
#include "bus/pubsub.h"
#include "bus/test_endpoint.h"
#include "platform/vandrel/vandrel_testapi.h"

namespace {

using Json = nlohmann::json;

struct BackendTest : ::testing::Test {
  void SetUp() override {
    // Comes before the aggregate is built, because start_calls() is expected to be exactly 1 for
    // each fixture.
    platform::vandrel::testing::reset();
    subs = std::make_shared<AllSubs>(running_endpoint());
    rpc = std::make_shared<svclink::RPC>(subs);
    bus = std::make_shared<backend::PubsubInterface>(subs.get(), subs.get());
  }
  // Declared first so that it is destroyed last: bus was given plain pointers to the aggregate and
  // must go before it.
  std::shared_ptr<AllSubs> subs;
  std::shared_ptr<svclink::RPC> rpc;
  std::shared_ptr<backend::PubsubInterface> bus;
};

TEST_F(BackendTest, OneSharedSubscriberAndMethodTable) {
  AllSubs& all = *subs;
  // Each component converts to the same base address only while it inherits that base virtually. A
  // non-virtual base would bring a second copy, with its own handler or method table.
  Event::Subscriber* via_bridge = &static_cast<svclink::Subscriber&>(all);
  Event::Subscriber* via_media = &static_cast<event::Media&>(all);
  EXPECT_EQ(via_bridge, via_media);
  EXPECT_EQ(via_bridge, static_cast<Event::Subscriber*>(&static_cast<sentry::Subscriber&>(all)));
  EXPECT_EQ(via_bridge, static_cast<Event::Subscriber*>(&static_cast<libusb::Subscriber&>(all)));
  EXPECT_EQ(via_bridge, static_cast<Event::Subscriber*>(&static_cast<qt::Subscriber&>(all)));
  EXPECT_EQ(static_cast<rpc::LookupHandler*>(&static_cast<libusb::Subscriber&>(all)),
            static_cast<rpc::LookupHandler*>(&static_cast<qt::Subscriber&>(all)));
  EXPECT_EQ(static_cast<rpc::LookupHandler*>(&static_cast<svclink::Subscriber&>(all)),
            static_cast<rpc::LookupHandler*>(&all));
  EXPECT_EQ(platform::vandrel::testing::start_calls(), 1);
  EXPECT_TRUE(static_cast<bool>(subs->hook));  // the bridge forwards every event
}

TEST_F(BackendTest, TypedClientsServeAndReceiveThroughTheLoop) {
  auto start = std::make_shared<pubsub::Rpc<bool, bool>>(bus, "color_correction.start");
  // Negates its input, so the reply "false" to request 3's "true" proves that the handler ran and
  // its value was not merely echoed.
  start->assign([](const auto& q, const bool& on) { q->resolve(!on); });
  auto status = std::make_shared<pubsub::Event<schema::ColorCorrectionStatus>>(bus, "color_correction", "status");
  subs->dispatch_all();  // the colour-correction node's own records from its construction
  std::vector<double> progress;
  bus::Subscription seen =
      status->subscribe([&](const schema::ColorCorrectionStatus& s) { progress.push_back(s.progress.value_or(-1)); });

  // All of these wait until the loop starts below; quit_app goes in last because it ends the loop.
  platform::vandrel::testing::inject_rpc({3, "color_correction.start", "true", "", ""});
  platform::vandrel::testing::inject_rpc({4, "color_correction.start", R"({"x":1})", "", ""});
  platform::vandrel::testing::inject_event("color_correction", "status", R"({"progress":0.5})");
  platform::vandrel::testing::inject_event("color_correction", "status", R"({"bogus":1})");  // logged, still handled
  platform::vandrel::testing::inject_event("ui", "quit_app", "null");

  // Capturing starts before the loop thread and ends after the join, so the text holds all that
  // the loop wrote.
  testing::internal::CaptureStderr();
  std::thread loop;
  svclink::start_run_thread(*subs, loop, rpc);
  loop.join();
  std::string err = testing::internal::GetCapturedStderr();

  auto sent = platform::vandrel::testing::sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], (platform::vandrel::testing::Rpc{3, "", "null", "false", "null"}));
  EXPECT_EQ(sent[1].id, 4u);
  // The error is itself JSON, a quoted string, hence the second level of escaping around "x".
  EXPECT_EQ(sent[1].error, "\"failed to parse JSON of `bool` ! INVALID_ARGUMENT: json is not a boolean! {\\\"x\\\":1}.\"");
  // The bogus payload must not reach the subscriber: even a status without progress would have
  // added a -1 here.
  EXPECT_EQ(progress, (std::vector<double>{0.5}));
  EXPECT_EQ(err.find("ERROR failed to handle event"), std::string::npos);

  // Publishing through the interface carries the backend endpoint's name and reaches the services library.
  status->publish(schema::ColorCorrectionStatus{true, std::nullopt, std::nullopt});
  // The loop thread has ended, so the test dispatches pending events itself.
  subs->dispatch_all();
  auto published = platform::vandrel::testing::published();
  ASSERT_FALSE(published.empty());
  // The two empty optionals are left out of the JSON instead of being written as null.
  EXPECT_EQ(published.back(), (platform::vandrel::testing::Event{subs->endpoint->name(), "color_correction", "status",
                                                   R"({"enabled":true})"}));
}

TEST_F(BackendTest, CallsFromTheBackendAreUnimplemented) {
  pubsub::Rpc<bool, bool> stop(bus, "color_correction.stop");
  std::vector<std::string> seen;
  auto q = promise::make_promise<bool, Json>();
  q->resolve_callback = [&](const bool&) { seen.push_back("resolve"); };
  q->reject_callback = [&](const Json& e) { seen.push_back("reject " + e.dump()); };
  q->completion_callback = [&] { seen.push_back("done"); };
  stop.call(q, true);
  // The rejection arrives during call() itself, with no loop or dispatch, and the completion
  // callback follows it.
  EXPECT_EQ(seen, (std::vector<std::string>{"reject \"unimplemented\"", "done"}));
  EXPECT_TRUE(platform::vandrel::testing::sent().empty());
}

TEST_F(BackendTest, DestructionIsLogged) {
  // The bridge was given a shared pointer to the aggregate, so it is released before subs.
  rpc.reset();
  bus.reset();
  subs.reset();
  bool logged = false;
  for (const auto& line : platform::vandrel::testing::logged())
    logged |= line.tag == "backend" && line.level == 0 && line.message == "svclink subscriber is destroyed";
  EXPECT_TRUE(logged);
}

}  // namespace

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "platform/crashreport/sentry.h"

namespace {

TEST_F(BackendTest, CrashReportEventsAreHandledByTheAggregate) {
  auto event = [](const char* name, Json data) {
    return std::make_shared<const Event::Event>(Event::Event{"svclink", "sentry", name, std::move(data)});
  };
  // The result of dispatch tells whether the handler accepted the data: a tag event takes an
  // object but not an array, a user event takes null but not a number.
  EXPECT_TRUE(subs->dispatch(event("tag", Json{{"build", "ci"}})));
  EXPECT_FALSE(subs->dispatch(event("tag", Json::array())));
  EXPECT_TRUE(subs->dispatch(event("user", nullptr)));
  EXPECT_FALSE(subs->dispatch(event("user", Json(3))));
}

TEST_F(BackendTest, FailedEventBecomesOneCrashReport) {
  namespace fs = std::filesystem;
  // The process id keeps concurrent test processes apart, and the removal clears leftovers from an
  // earlier process with the same id.
  const fs::path db = fs::temp_directory_path() / ("backend-crash-" + std::to_string(getpid()));
  fs::remove_all(db);
  sentry_options_t* options = sentry_options_new();
  sentry_options_set_database_path(options, db.c_str());
  ASSERT_EQ(sentry_init(options), 0);

  testing::internal::CaptureStderr();
  // Goes through the reporter that the fixture's AllSubs constructor installed; no handler is run.
  Event::Subscriber::report_failed(std::make_shared<const Event::Event>(
      Event::Event{"svclink", "raw", "resolution", Json{{"w", 1}}}));
  // Must add no report: one file is expected in total, and its contents belong to the event above.
  Event::Subscriber::report_failed(std::make_shared<const Event::Event>(
      Event::Event{"svclink", "raw", "resolution_stat", nullptr}));
  testing::internal::GetCapturedStderr();
  sentry_close();

  std::vector<Json> reports;
  for (const auto& entry : fs::directory_iterator(db))
    if (entry.path().extension() == ".json") reports.push_back(Json::parse(std::ifstream(entry.path())));
  // Cleaned up before the assertion, which would leave the test early on failure.
  fs::remove_all(db);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0]["message"], "event handler failed");
  // The payload is stored as serialised text, not as a nested object.
  EXPECT_EQ(reports[0]["contexts"]["event_info"],
            Json({{"topic", "raw"}, {"event", "resolution"}, {"source", "svclink"}, {"data", R"({"w":1})"}}));
}

}  // namespace
