/*
 * Exercises the typed event and RPC clients against a recording bus, with no real transport. The
 * tests play the far side themselves: they inject JSON for a subscriber, run the assigned request
 * handler by hand, or settle the promise that an outgoing call left on the bus. Results are read
 * back from the recorded traffic, from the strings an Outcome collects and from the platform log,
 * which the fixture clears before each test. An enum number without a key is the means used to
 * make dumping a value fail.
 */
#include "bus/pubsub.h"

#include <map>
#include <tuple>

#include <gtest/gtest.h>

#include "bus/testing/recording_interface.h"
#include "platform/vandrel/vandrel_testapi.h"

namespace {

using pubsub::Json;
using schema::ColorCorrectionOptions;
using schema::ColorCorrectionStatus;
using schema::ColorCorrectionTuner;

using pubsub::testing::Published;
using pubsub::testing::RecordingInterface;

// Filters by tag and level, so that lines logged by other parts cannot upset the exact comparisons
// in the tests.
std::vector<std::string> pubsub_errors() {
  std::vector<std::string> lines;
  for (const auto& line : platform::vandrel::testing::logged())
    if (line.tag == "PubSub" && line.level == 2) lines.push_back(line.message);
  return lines;
}

// Records what reaches a JSON promise, completions included.
struct Outcome {
  std::vector<std::string> seen;
  // The callbacks point back at this Outcome, so it must live until the promise is settled. All
  // three write to one list, which makes order and repetition visible: a call settled once gives
  // two entries, such as "resolve true" and then "done".
  template <typename P>
  void watch(P& p) {
    p->resolve_callback = [this](const auto& v) { seen.push_back("resolve " + Json(v).dump()); };
    p->reject_callback = [this](const Json& e) { seen.push_back("reject " + e.dump()); };
    p->completion_callback = [this] { seen.push_back("done"); };
  }
};

struct PubsubTest : ::testing::Test {
  // The log read by pubsub_errors() lives outside the fixture, so lines from an earlier test would
  // otherwise be counted in the next.
  void SetUp() override { platform::vandrel::testing::reset(); }
  std::shared_ptr<RecordingInterface> bus = std::make_shared<RecordingInterface>();
  // Destroyed before bus, being declared after it. A client that is a local of the test body goes
  // earlier still, so these handles must cope with a client that no longer exists.
  bus::Subscriptions kept;
};

TEST_F(PubsubTest, EventRegistersOnceAndDeliversToEveryHandler) {
  pubsub::Event<ColorCorrectionStatus> status(bus, "color_correction", "status");
  // A null handler is ignored and does not cause a registration; the first real handler does.
  kept += status.subscribe(nullptr);
  EXPECT_EQ(bus->subscriptions("color_correction", "status"), 0u);
  std::vector<std::string> order;
  kept += status.subscribe([&](const ColorCorrectionStatus& s) { order.push_back("a" + std::to_string(*s.progress)); });
  kept += status.subscribe([&](const ColorCorrectionStatus& s) { order.push_back("b" + std::to_string(*s.progress)); });
  // Two handlers share one registration: the client itself passes each message on, in the order of
  // subscribing.
  ASSERT_EQ(bus->subscriptions("color_correction", "status"), 1u);

  // std::to_string writes six decimals, so 0.5 arrives in the list as "a0.500000".
  bus->inject("color_correction", "status", Json::parse(R"({"progress":0.5})"));
  EXPECT_EQ(order, (std::vector<std::string>{"a0.500000", "b0.500000"}));

  // One unknown key fails the whole message although its progress is valid. Neither handler runs,
  // so the list stays at two entries, and the error is logged once, not once per handler.
  bus->inject("color_correction", "status", Json::parse(R"({"progress":1,"x":1})"));
  EXPECT_EQ(order.size(), 2u);
  EXPECT_EQ(pubsub_errors(), (std::vector<std::string>{
                                 "failed to parse JSON of `schema::ColorCorrectionStatus`! "
                                 "INVALID_ARGUMENT: invalid key 'x' in json!."}));
}

// A typed handler ends with its handle; the client's one registration with
// the interface ends with the client, so a client may go before its bus.
TEST_F(PubsubTest, EventHandlesEndTheirHandlerAndTheClientItsRegistration) {
  // Held by pointer so that the test can end the client while the bus and the handle b are still
  // there.
  auto status = std::make_unique<pubsub::Event<ColorCorrectionStatus>>(bus, "color_correction", "status");
  std::vector<std::string> order;
  bus::Subscription a = status->subscribe([&](const ColorCorrectionStatus&) { order.push_back("a"); });
  bus::Subscription b = status->subscribe([&](const ColorCorrectionStatus&) { order.push_back("b"); });
  a.reset();
  bus->inject("color_correction", "status", Json::parse(R"({"progress":0.5})"));
  EXPECT_EQ(order, std::vector<std::string>{"b"});
  EXPECT_EQ(bus->subscriptions("color_correction", "status"), 1u);  // still registered once

  status.reset();
  EXPECT_EQ(bus->subscriptions("color_correction", "status"), 0u);
  // Nothing is reached any more, and b stays silent even though its handle is still held.
  EXPECT_EQ(bus->inject("color_correction", "status", Json::parse(R"({"progress":1})")), 0u);
  EXPECT_EQ(order, std::vector<std::string>{"b"});
}

TEST_F(PubsubTest, EventPublishSelectsKeys) {
  pubsub::Event<ColorCorrectionStatus> status(bus, "color_correction", "status");
  // started is set to false rather than left unset: a set false is written out, an unset field is
  // left out.
  const ColorCorrectionStatus full{true, false, 0.25};
  struct Case {
    ColorCorrectionStatus value;
    std::vector<std::string> keys;
    Json expected;
  };
  // No keys selects the whole value. Names that match no field are skipped, but when none match
  // the payload is null and still goes out; a value with no field set gives an empty object
  // instead.
  const Case cases[] = {
      {full, {}, Json::parse(R"({"enabled":true,"started":false,"progress":0.25})")},
      {full, {"started", "nope"}, Json::parse(R"({"started":false})")},
      {full, {"nope"}, nullptr},
      {ColorCorrectionStatus{}, {}, Json::object()},
  };
  for (const Case& c : cases) {
    status.publish(c.value, c.keys);
    // Taking the messages also empties the record, so each case sees just its own.
    EXPECT_EQ(bus->take_published(), (std::vector<Published>{{"color_correction", "status", c.expected}}));
  }
  // A value that is not an object has no keys to select from and passes through unchanged.
  EXPECT_EQ(pubsub::select_keys(Json::array({1}), {"a"}), Json::array({1}));

  pubsub::Event<ColorCorrectionOptions> options(bus, "color_correction", "options");
  // 99 has no key in the enum, so the dump fails: nothing is published and the caller sees no
  // exception, only the log line.
  options.publish(ColorCorrectionOptions{true, true, static_cast<ColorCorrectionTuner>(99)});
  EXPECT_TRUE(bus->published().empty());
  EXPECT_EQ(pubsub_errors(), (std::vector<std::string>{
                                 "failed to dump JSON of `schema::ColorCorrectionOptions`! "
                                 "INVALID_ARGUMENT: unknown key for current value!."}));
}

TEST_F(PubsubTest, ServedRequestsSettleTheRequesterOnce) {
  pubsub::Rpc<ColorCorrectionOptions, ColorCorrectionStatus> method(bus, "color_correction.set_options");
  method.assign(nullptr);
  EXPECT_EQ(bus->assignments("color_correction.set_options"), 0);
  // Replaced by the next assign, so "first" is never seen. The bus still counts one assignment,
  // since the client swaps the handler behind it.
  method.assign([](const auto& q, const ColorCorrectionOptions&) { q->reject("first"); });
  std::shared_ptr<pubsub::Rpc<ColorCorrectionOptions, ColorCorrectionStatus>::Promise> kept;
  method.assign([&](const auto& q, const ColorCorrectionOptions& o) {
    // Comparing an unset optional with true gives false, so an empty request object falls through
    // to the last branch.
    if (o.debug == true) {
      q->resolve(ColorCorrectionStatus{true, std::nullopt, std::nullopt});
    } else if (o.card_scan == true) {
      q->resolve(ColorCorrectionStatus{});
    } else {
      // Holding the promise keeps the request open after the handler has returned.
      kept = q;
    }
  });
  EXPECT_EQ(bus->assignments("color_correction.set_options"), 1);
  auto serve = bus->method("color_correction.set_options");

  struct Case {
    const char* params;
    std::vector<std::string> seen;
  };
  // The third case never gets to the handler: parsing fails first and the requester receives the
  // reason. The inner quotes come from Outcome, which dumps the reject value, here a JSON string.
  const Case cases[] = {
      {R"({"debug":true})", {R"(resolve {"enabled":true})", "done"}},
      {R"({"card_scan":true})", {"resolve {}", "done"}},
      {R"({"x":1})",
       {"reject \"failed to parse JSON of `schema::ColorCorrectionOptions` ! INVALID_ARGUMENT: invalid key "
        "'x' in json!.\"",
        "done"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params);
    Outcome out;
    auto p = promise::make_promise();
    out.watch(p);
    serve(p, Json::parse(c.params));
    EXPECT_EQ(out.seen, c.seen);
  }
  EXPECT_EQ(pubsub_errors().size(), 1u);

  // A promise kept by the handler and rejected later reaches the requester unchanged.
  Outcome later;
  auto p = promise::make_promise();
  later.watch(p);
  serve(p, Json::object());
  ASSERT_TRUE(kept);
  kept->reject(Json{{"code", 7}});
  EXPECT_EQ(later.seen, (std::vector<std::string>{R"(reject {"code":7})", "done"}));
}

TEST_F(PubsubTest, ResponseThatDoesNotDumpRejectsTheRequest) {
  pubsub::Rpc<bool, ColorCorrectionOptions> method(bus, "m");
  method.assign([](const auto& q, const bool&) {
    // The handler resolves, yet the requester must see a rejection, because 50 has no key and the
    // response cannot be turned into JSON.
    q->resolve(ColorCorrectionOptions{std::nullopt, std::nullopt, static_cast<ColorCorrectionTuner>(50)});
  });
  Outcome out;
  auto p = promise::make_promise();
  out.watch(p);
  bus->method("m")(p, true);
  EXPECT_EQ(out.seen, (std::vector<std::string>{
                          "reject \"failed to dump JSON of `schema::ColorCorrectionOptions` ! INVALID_ARGUMENT: "
                          "unknown key for current value!.\"",
                          "done"}));
}

TEST_F(PubsubTest, CallsParseTheAnswerAndCompleteOnce) {
  pubsub::Rpc<bool, bool> start(bus, "color_correction.start");
  struct Case {
    bool far_resolves;
    Json answer;
    std::vector<std::string> seen;
  };
  // An answer of the wrong type turns the far side's resolve into a local reject, here "yes" where
  // a boolean is due. A reject is passed on as it came, whatever its shape.
  const Case cases[] = {
      {true, true, {"resolve true", "done"}},
      {true, "yes",
       {"reject \"failed to parse JSON of `bool` ! INVALID_ARGUMENT: json is not a boolean! \\\"yes\\\".\"",
        "done"}},
      {false, Json{{"why", 1}}, {R"(reject {"why":1})", "done"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer.dump());
    Outcome out;
    auto q = promise::make_promise<bool, Json>();
    out.watch(q);
    start.call(q, true);
    const auto calls = bus->calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().method, "color_correction.start");
    EXPECT_EQ(calls.back().params, Json(true));
    if (c.far_resolves)
      calls.back().promise->resolve(c.answer);
    else
      calls.back().promise->reject(c.answer);
    EXPECT_EQ(out.seen, c.seen);
  }

  // The reject callback is the one set before the call.
  std::vector<std::string> seen;
  auto q = promise::make_promise<bool, Json>();
  start.call(q, false);
  // Callers must finish setting up a promise before the call: this callback comes after it and
  // stays silent.
  q->reject_callback = [&](const Json&) { seen.push_back("late reject"); };
  bus->calls().back().promise->reject("no");
  EXPECT_TRUE(seen.empty());
}

TEST_F(PubsubTest, RequestThatDoesNotDumpIsNotSent) {
  pubsub::Rpc<ColorCorrectionOptions, bool> set(bus, "color_correction.set_options");
  Outcome out;
  auto q = promise::make_promise<bool, Json>();
  out.watch(q);
  set.call(q, ColorCorrectionOptions{std::nullopt, std::nullopt, static_cast<ColorCorrectionTuner>(-1)});
  EXPECT_TRUE(bus->calls().empty());
  // Nothing was sent, so no reply can ever come; the promise has to be settled locally or the
  // caller would wait for good.
  ASSERT_EQ(out.seen.size(), 2u);
  EXPECT_EQ(out.seen[1], "done");
}

TEST_F(PubsubTest, ColourCorrectionClientNames) {
  std::shared_ptr<pubsub::Interface> base = bus;
  pubsub::ColorCorrectionClient client(base);
  schema::ColorCorrectionCard card;
  card.detected = true;
  // Only detected was set, so it is the only key expected in the payload below.
  client.card->publish(card);
  client.stop->call(promise::make_promise<bool, Json>(), true);
  EXPECT_EQ(bus->published(), (std::vector<Published>{{"color_correction", "card", Json{{"detected", true}}}}));
  EXPECT_EQ(bus->calls().at(0).method, "color_correction.stop");
  EXPECT_EQ(client.options->event(), "options");
  EXPECT_EQ(client.status->topic(), "color_correction");
  EXPECT_EQ(client.set_options->method(), "color_correction.set_options");
  EXPECT_EQ(client.start->method(), "color_correction.start");
}

}  // namespace
