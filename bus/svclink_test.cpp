/*
 * Drives the bridge to the services library through its test API, which injects events and RPC
 * messages and records what the bridge sends, publishes and logs. A typical case queues all its
 * input, ends it with ui/quit_app, runs the backend loop on the test's own thread and then
 * compares the records. Time is simulated, so pauses and ticks can be counted exactly; one case
 * uses the real thread and clock instead. The API's records are shared by the whole process, so
 * the fixture resets them before it builds a new subscriber and RPC endpoint.
 */
#include "bus/svclink.h"

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bus/test_endpoint.h"
#include "platform/thread/thread.h"
#include "platform/vandrel/vandrel_testapi.h"

namespace {

using std::chrono::milliseconds;
using Json = nlohmann::json;

// The idle tick as the library records it. Cases compare whole records with it, and its empty
// source sets it apart from events that came from an endpoint or from svclink.
const platform::vandrel::testing::Event kTick{"", "master", "run", "null"};

// Simulated time that moves only when the loop sleeps (or a test advances it),
// counting the loop's sleeps and letting a test act after each.
struct LoopClock final : platform::base::Clock {
  TimePoint Now() const override { return time.Now(); }
  // Simulated time moves first and Slept runs second, so a hook sees the clock as it stands at the
  // end of the pause.
  void SleepFor(Duration d, std::stop_token stop = {}) override {
    time.SleepFor(d, stop);
    Slept();
  }
  void SleepUntil(TimePoint deadline, std::stop_token stop = {}) override {
    time.SleepUntil(deadline, stop);
    Slept();
  }
  // The count goes up before the hook runs, so a hook that tests sleeps == 4 acts in the fourth
  // pause itself.
  void Slept() {
    ++sleeps;
    if (on_sleep) on_sleep();
    // From the 1001st pause on, each pause queues a quit, which ends the loop of a case whose own
    // quit did not arrive.
    if (sleeps > 1000) platform::vandrel::testing::inject_event("ui", "quit_app", "null");  // never hang a test
  }

  platform::base::SimulatedClock time;
  int sleeps = 0;
  // Optional; runs on whichever thread runs the loop, and may inject events for the next turn.
  std::function<void()> on_sleep;
};

// Builds the bridge and its RPC endpoint afresh for each case. Cases register handlers and inject
// input before run(), because run() returns only after a quit.
struct LoopTest : ::testing::Test {
  void SetUp() override {
    // Must come before the subscriber is built: its constructor starts the library, and a later
    // reset would wipe that start from the records.
    platform::vandrel::testing::reset();
    endpoint = running_endpoint();
    sub = std::make_shared<svclink::Subscriber>(endpoint);
    // What the services library's store tells every program at its start is
    // not what these cases look at.
    for (Event::EventPtr news; endpoint->queue()->pop(news);) {
    }
    rpc = std::make_shared<svclink::RPC>(sub);
  }
  // Queues the quit behind the events injected so far, so those are handled first; an event
  // injected after it is not handled.
  void quit_later() { platform::vandrel::testing::inject_event("ui", "quit_app", "null"); }
  void run() { sub->run(rpc, clock); }
  // Makes a handler that notes its name in seen and returns the given result; false tells the bus
  // that handling failed.
  Event::Subscriber::Handler record(const std::string& name, bool result = true) {
    return [this, name, result](const Event::EventPtr&) {
      seen.push_back(name);
      return result;
    };
  }
  // Picks the published events of one source and keeps their order, so a case can check one
  // direction of the bridge by itself.
  std::vector<platform::vandrel::testing::Event> events_from(const std::string& source) {
    std::vector<platform::vandrel::testing::Event> out;
    for (auto& e : platform::vandrel::testing::published())
      if (e.source == source) out.push_back(e);
    return out;
  }

  std::shared_ptr<Event::Endpoint> endpoint;
  std::shared_ptr<svclink::Subscriber> sub;
  std::shared_ptr<svclink::RPC> rpc;
  LoopClock clock;
  std::vector<std::string> seen;
  // Holds the subscriptions for the length of a case. It is declared last and so destroyed first,
  // while the subscriber and the seen list that handlers write to still exist.
  bus::Subscriptions kept;
};

TEST_F(LoopTest, RpcRequestsAreAnsweredWithTheirIds) {
  // The one start is the subscriber's construction in SetUp, after the reset.
  EXPECT_EQ(platform::vandrel::testing::start_calls(), 1);
  sub->assign("echo", [](const rpc::PromisePtr& p, const std::string&, const Json& params) { p->resolve(params); });
  platform::vandrel::testing::inject_rpc({5, "echo", R"({"a":"ü"})", "", ""});
  platform::vandrel::testing::inject_rpc({6, "x", "null", "", ""});
  platform::vandrel::testing::inject_rpc({7, "echo", "{nope", "", ""});  // params that are not JSON
  quit_later();
  run();
  // Each answer repeats the request's id and leaves the method empty. Of result and error, the one
  // that does not apply is the text null; error messages are JSON strings, hence the inner quotes.
  const std::vector<platform::vandrel::testing::Rpc> want = {
      {5, "", "null", R"({"a":"ü"})", "null"},
      {6, "", "null", "null", R"("rpc: unknown method: x")"},
      {7, "", "null", "null", R"("rpc: invalid params")"},
  };
  EXPECT_EQ(platform::vandrel::testing::sent(), want);
  // An assertion that stops the case, since the next line reads the first element.
  ASSERT_FALSE(platform::vandrel::testing::published().empty());
  EXPECT_EQ(platform::vandrel::testing::published()[0], kTick);  // the loop's first act
  // Every text taken from the library must have been given back, and none given back wrongly,
  // including the params that failed to parse.
  EXPECT_EQ(platform::vandrel::testing::outstanding_texts(), 0);
  EXPECT_EQ(platform::vandrel::testing::bad_frees(), 0);
}

TEST_F(LoopTest, OutgoingCallsSettleFromResponses) {
  std::vector<std::string> outcomes;
  // Records how a promise settles and returns it, so it can be wrapped directly around the
  // argument of call(). The callbacks refer to the local outcomes list, so the calls must settle
  // before the case ends.
  auto watch = [&](rpc::PromisePtr p) {
    p->resolve_callback = [&](const Json& v) { outcomes.push_back("resolve " + v.dump()); };
    p->reject_callback = [&](const Json& e) { outcomes.push_back("reject " + e.dump()); };
    return p;
  };
  rpc->call("ask", {{"q", 1}}, watch(promise::make_promise()));
  rpc->call("ask", nullptr, watch(promise::make_promise()));
  // The endpoint chooses the ids, so the case reads them from the sent requests and uses them to
  // address its responses.
  auto sent = platform::vandrel::testing::sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].method, "ask");
  EXPECT_EQ(sent[0].params, R"({"q":1})");
  EXPECT_EQ(sent[0].result, "null");
  EXPECT_EQ(sent[0].error, "null");
  platform::vandrel::testing::inject_rpc({sent[0].id, "", "", "42", "null"});
  platform::vandrel::testing::inject_rpc({sent[1].id, "", "", "42", "{bad"});  // not JSON: the call fails
  // No loop runs here: a single poll on the test's thread takes both responses. The second carries
  // a usable result, 42, but its error text cannot be parsed, so the call is rejected.
  rpc->poll();
  EXPECT_EQ(outcomes, (std::vector<std::string>{"resolve 42", R"(reject "rpc: invalid response")"}));
}

// The first handler injects a request while the second event is already waiting. If the loop
// handled all waiting events before polling, the order would be first, second, rpc; the expected
// order shows that RPC gets its turn after each event.
TEST_F(LoopTest, OneEventPerTurnWithRpcServedBetween) {
  kept += sub->subscribe("t", "first", [this](const Event::EventPtr&) {
    seen.push_back("first");
    platform::vandrel::testing::inject_rpc({1, "mark", "null", "", ""});
    return true;
  });
  kept += sub->subscribe("t", "second", record("second"));
  sub->assign("mark", [this](const rpc::PromisePtr& p, const std::string&, const Json&) {
    seen.push_back("rpc");
    p->resolve(true);
  });
  platform::vandrel::testing::inject_event("t", "first", "null");
  platform::vandrel::testing::inject_event("t", "second", "null");
  quit_later();
  run();
  EXPECT_EQ(seen, (std::vector<std::string>{"first", "rpc", "second"}));
}

TEST_F(LoopTest, FailuresAreReportedOnceAndQuitEndsTheTurn) {
  int reports = 0;
  // The reporter is global and refers to the local counter, so it is removed again below, before
  // the counter goes out of scope.
  Event::set_failure_reporter([&](const std::string&, const std::string&, const std::string&,
                                  const std::string&) { ++reports; });
  // Three handlers return false and one throws. The two whose event names end in _stat must fail
  // silently, which leaves two reports: raw/resolution and a/throws.
  kept += sub->subscribe("raw", "resolution", record("resolution", false));
  kept += sub->subscribe("raw", "resolution_stat", record("stat", false));
  kept += sub->subscribe("sonix", "cam_mic_stat", record("mic", false));
  kept += sub->subscribe("a", "throws", [](const Event::EventPtr&) -> bool { throw std::runtime_error("boom"); });
  kept += sub->subscribe("after", "quit", record("after quit"));
  for (const char* e : {"resolution", "resolution_stat"}) {
    platform::vandrel::testing::inject_event("raw", e, R"({"w":1})");
  }
  platform::vandrel::testing::inject_event("sonix", "cam_mic_stat", "null");
  platform::vandrel::testing::inject_event("a", "throws", "null");
  quit_later();
  // Queued behind the quit, so its handler must not run even though the event is already waiting.
  platform::vandrel::testing::inject_event("after", "quit", "null");

  testing::internal::CaptureStderr();
  run();
  std::string err = testing::internal::GetCapturedStderr();
  Event::set_failure_reporter(nullptr);

  // The stand-in writes its log lines to standard error too; keep the reports.
  std::string reports_text;
  // Cuts out each report from its first word through its newline, then searches on from that
  // newline, so other log lines in between are left out.
  for (size_t at = 0; (at = err.find("ERROR failed", at)) != std::string::npos;) {
    size_t end = err.find('\n', at);
    reports_text += err.substr(at, end - at + 1);
    at = end;
  }
  EXPECT_EQ(reports_text,
            "ERROR failed to handle event. topic: raw, event: resolution, data: {\"w\":1}\n"
            "ERROR failed to handle event. topic: a, event: throws, data: null\n");
  EXPECT_EQ(reports, 2);
  // The throwing handler records nothing, and the missing "after quit" shows that the quit ended
  // the loop at once.
  EXPECT_EQ(seen, (std::vector<std::string>{"resolution", "stat", "mic"}));
  EXPECT_FALSE(sub->running);
}

TEST_F(LoopTest, EventsAreForwardedBothWays) {
  std::vector<Event::EventPtr> got;
  kept += sub->subscribe("cam", "x", [&](const Event::EventPtr& e) {
    got.push_back(e);
    return true;
  });
  platform::vandrel::testing::inject_event("cam", "x", R"({"v":"ü"})");
  platform::vandrel::testing::inject_event("cam", "x", "{not json");  // dropped with a line; the loop goes on
  // The byte 0xff is not valid UTF-8, so the JSON library cannot write this string out. The event
  // must still be forwarded, with null as its data.
  sub->publish("cam", "bad", Json(std::string("\xff")));
  quit_later();
  run();

  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]->source, "svclink");
  EXPECT_EQ(got[0]->data, Json({{"v", "ü"}}));
  // The malformed event is missing because it was dropped before publishing. The quit is listed
  // because it reaches the loop as an ordinary event from the library.
  const std::vector<platform::vandrel::testing::Event> from_svclink = {{"svclink", "cam", "x", R"({"v":"ü"})"},
                                                         {"svclink", "ui", "quit_app", "null"}};
  EXPECT_EQ(events_from("svclink"), from_svclink);
  EXPECT_EQ(events_from(endpoint->name()),
            (std::vector<platform::vandrel::testing::Event>{{endpoint->name(), "cam", "bad", "null"}}));

  std::vector<std::string> lines;
  for (const auto& l : platform::vandrel::testing::logged())
    if (l.tag == "Subscriber" && l.level == 2) lines.push_back(l.message);
  // One line for the dropped event and two for the failed dump. The publish came before run(), yet
  // its lines come last, because the data is written out only when the loop forwards the event.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].find("not JSON"), std::string::npos);
  EXPECT_EQ(lines[1], "Failed to dump event data. Access violation.");
  EXPECT_EQ(lines[2], "Failed to dump event data. Using null as failsave.");
}

// Texts from the services library nested deeper than the limit are refused
// before anything is built from them; a value that deep once overflowed the
// loop's stack wherever it was copied or written out.
TEST_F(LoopTest, TextsNestedTooDeepAreRefusedAtTheEdge) {
  // Builds nested empty arrays: arrays(2) gives [[]], which is two levels deep.
  const auto arrays = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // A depth of exactly 64 must pass, so the limit is inclusive.
  const std::string deep = arrays(60000), at_limit = arrays(64);
  const std::string too_deep = "JSON nested deeper than 64 levels";
  std::vector<Json> got;
  kept += sub->subscribe("t", "e", [&](const Event::EventPtr& e) {
    got.push_back(e->data);
    return true;
  });
  sub->assign("echo", [](const rpc::PromisePtr& p, const std::string&, const Json& params) { p->resolve(params); });
  std::vector<std::string> outcomes;
  // Sends a request and returns its id, read from the newest sent message. Results are cut to four
  // characters, so the accepted one shows up as [[[[ in the outcomes.
  auto call = [&] {
    auto p = promise::make_promise();
    p->resolve_callback = [&](const Json& v) { outcomes.push_back("resolve " + v.dump().substr(0, 4)); };
    p->reject_callback = [&](const Json& e) { outcomes.push_back("reject " + e.dump()); };
    rpc->call("ask", nullptr, p);
    return platform::vandrel::testing::sent().back().id;
  };
  // The three declarators are evaluated from left to right, so the ids follow the order of the
  // names.
  const uint64_t deep_result = call(), deep_error = call(), fine = call();
  platform::vandrel::testing::inject_event("t", "e", deep);
  platform::vandrel::testing::inject_event("t", "e", at_limit);
  platform::vandrel::testing::inject_rpc({1, "echo", deep, "", ""});
  platform::vandrel::testing::inject_rpc({2, "echo", at_limit, "", ""});
  platform::vandrel::testing::inject_rpc({deep_result, "", "", deep, "null"});
  // Here the result is fine and only the error is too deep; either text alone is enough to fail
  // the call.
  platform::vandrel::testing::inject_rpc({deep_error, "", "", "null", deep});
  platform::vandrel::testing::inject_rpc({fine, "", "", at_limit, "null"});
  quit_later();
  run();

  EXPECT_EQ(got, std::vector<Json>{Json::parse(at_limit)});
  // The sent list also holds the three outgoing "ask" requests; answers are told apart by their
  // empty method.
  std::vector<platform::vandrel::testing::Rpc> answers;
  for (const auto& m : platform::vandrel::testing::sent())
    if (m.method.empty()) answers.push_back(m);
  const std::vector<platform::vandrel::testing::Rpc> want = {
      {1, "", "null", "null", "\"rpc: invalid params: " + too_deep + "\""},
      {2, "", "null", at_limit, "null"},
  };
  EXPECT_EQ(answers, want);
  const std::string refused = "reject \"rpc: invalid response: " + too_deep + "\"";
  EXPECT_EQ(outcomes, (std::vector<std::string>{refused, refused, "resolve [[[["}));
  std::vector<std::string> lines;
  for (const auto& l : platform::vandrel::testing::logged())
    if (l.level == 2) lines.push_back(l.tag + " " + l.message);
  // One line for each refused text, in the order injected; the texts at the limit log nothing.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Subscriber dropped an event from svclink whose data is nested too deep. Topic t, Event e",
                       "RPC id:1 method:echo: params refused (" + too_deep + "); rejected",
                       "RPC id:" + std::to_string(deep_result) + ": response refused (" + too_deep + "); the call fails",
                       "RPC id:" + std::to_string(deep_error) + ": response refused (" + too_deep + "); the call fails",
                   }));
}

TEST_F(LoopTest, IdleTicksEveryIntervalAndNeverDuringAStream) {
  // A stream of events, each taking 40 ms of (fake) time: no tick while it lasts,
  // and the first idle turn after it ticks at once since the last tick is old.
  for (int i = 0; i < 3; ++i) platform::vandrel::testing::inject_event("busy", "e", "null");
  kept += sub->subscribe("busy", "e", [this](const Event::EventPtr&) {
    // Each event moves time by more than the 30 ms interval, so a loop that checked the time
    // between events would tick in the middle of the stream.
    clock.time.Advance(milliseconds(40));
    return true;
  });
  clock.on_sleep = [&] {
    // Quits in the fourth pause; the tick that follows the pause still goes out ahead of the quit.
    if (clock.sleeps == 4) quit_later();
  };
  kept += sub->subscribe("master", "run", record("never"));  // ticks are not bus events
  run();
  auto published = platform::vandrel::testing::published();
  std::vector<std::string> kinds;
  for (const auto& e : published) kinds.push_back(e == kTick ? "tick" : e.topic);
  // The first tick opens the loop. The stream then takes 3 x 40 = 120 ms, so the next tick is
  // overdue and comes without a pause; the other four each follow one pause, and the last of them
  // is followed by the quit.
  EXPECT_EQ(kinds, (std::vector<std::string>{"tick", "busy", "busy", "busy", "tick", "tick", "tick", "tick",
                                             "tick", "ui"}));
  EXPECT_EQ(clock.sleeps, 4);  // the tick right after the stream needed no sleep
  EXPECT_TRUE(seen.empty());
}

TEST_F(LoopTest, RunThreadTicksAboutEveryIntervalOnTheRealClock) {
  std::string thread_name;
  // Runs on the loop's thread and writes a local of the test's thread; that local is read only
  // after join(), so it needs no lock.
  sub->assign("name", [&](const rpc::PromisePtr& p, const std::string&, const Json&) {
    thread_name = platform::thread::current_name();
    p->resolve(true);
  });
  platform::vandrel::testing::inject_rpc({1, "name", "null", "", ""});
  std::thread loop;
  auto started = std::chrono::steady_clock::now();
  svclink::start_run_thread(*sub, loop, rpc);
  std::this_thread::sleep_for(milliseconds(300));
  quit_later();
  loop.join();
  auto elapsed = std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - started);
  auto published = platform::vandrel::testing::published();
  auto ticks = std::count(published.begin(), published.end(), kTick);
  // Each idle tick but the first follows a 30 ms pause.
  EXPECT_GE(ticks, 3);
  // The upper bound follows from the time really spent: 300 ms allow 300 / 30 + 1 = 11 ticks. The
  // lower bound is loose because a busy machine may stretch the pauses.
  EXPECT_LE(ticks, elapsed.count() / 30 + 1);
  EXPECT_EQ(thread_name, "svclink-run");
}

TEST_F(LoopTest, RpcEventsAreRelayedAndAnsweredToThePublisher) {
  // A second endpoint plays the publisher. Its name gets a serial number, so the case asks for
  // name() instead of using the prefix.
  auto ui = running_endpoint("qt_app");
  sub->assign("echo", [](const rpc::PromisePtr& p, const std::string&, const Json& params) { p->resolve(params); });
  // On the topic "rpc" the event names the method and the data holds its params.
  Event::publish(ui->name(), "rpc", "echo", {{"a", 1}});
  Event::publish(ui->name(), "rpc", "missing", nullptr);
  // The quit is sent from the first pause, once the loop has run out of work, so it cannot
  // overtake the two requests.
  clock.on_sleep = [this] { quit_later(); };
  run();

  std::vector<Json> replies;
  Event::EventPtr e;
  // Empties the publisher's queue and looks only at the replies; other topics may be waiting there
  // too.
  while (ui->queue()->pop(e))
    if (e->topic == "rpc_response") {
      EXPECT_EQ(e->event, "");
      EXPECT_EQ(e->source, "svclink");
      replies.push_back(e->data);
    }
  // Replies come in request order and name the method, as they carry no id to match them by.
  EXPECT_EQ(replies, (std::vector<Json>{
                         Json::parse(R"({"method":"echo","result":{"a":1},"error":null})"),
                         Json::parse(R"({"method":"missing","result":null,"error":"rpc: unknown method: missing"})"),
                     }));
}

}  // namespace
