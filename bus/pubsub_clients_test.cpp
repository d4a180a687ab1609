// The colour-correction, UVC and AWB-gain clients over the recording bus.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bus/pubsub.h"
#include "bus/testing/recording_interface.h"
#include "platform/vandrel/vandrel_testapi.h"

namespace {

using pubsub::Json;
using pubsub::testing::Published;
using pubsub::testing::RecordingInterface;
using schema::ColorCorrectionOptions;
using schema::ColorCorrectionStatus;

namespace vt = platform::vandrel::testing;

// Every logged line as "tag: text", oldest first.
std::vector<std::string> logged_lines() {
  std::vector<std::string> out;
  for (const auto& line : vt::logged()) out.push_back(line.tag + ": " + line.message);
  return out;
}

// What the fake saw, as "event text" with the exact JSON text.
std::vector<std::string> sent(RecordingInterface& bus) {
  std::vector<std::string> out;
  // Taking empties the recording, so a call returns just what was published since the last one.
  // The JSON library keeps object keys sorted, which is why the expected texts list progress
  // before started whatever order the record had.
  for (const Published& p : bus.take_published()) out.push_back(p.topic + "/" + p.event + " " + p.data.dump());
  return out;
}

template <typename T>
T record(const char* text) {
  auto parsed = schema::json::parse<T>(Json::parse(text));
  // A text that does not parse fails the test but yields an empty record, so the step that uses it
  // still runs instead of reading a value that is not there.
  EXPECT_TRUE(parsed.ok()) << text << ": " << parsed.status();
  return parsed.ok() ? *parsed : T{};
}

// Starts each test with an empty log, since the tests compare whole lists of lines. Dropping a
// subscription handle ends the subscription, so kept holds them until the test is over; it is
// declared after bus and therefore released before it.
struct ClientsTest : ::testing::Test {
  void SetUp() override { vt::reset(); }
  std::shared_ptr<RecordingInterface> bus = std::make_shared<RecordingInterface>();
  bus::Subscriptions kept;
};

// Each case gets its own bus and service, brings it to a state with the before steps, and compares
// the exact events of one further step. An event with enabled must follow the record itself, and
// only when that record carries started, debug or card_scan.
TEST_F(ClientsTest, ServicePublishesInOrderAndComputesEnabled) {
  using Step = std::function<void(pubsub::ColorCorrectionService&)>;
  auto status = [](const char* text) -> Step {
    // Only the pointer is captured, so the text must outlive the step; the string literals below
    // do.
    return [text](pubsub::ColorCorrectionService& s) { s.publish_status(record<ColorCorrectionStatus>(text)); };
  };
  auto options = [](const char* text) -> Step {
    return [text](pubsub::ColorCorrectionService& s) { s.publish_options(record<ColorCorrectionOptions>(text)); };
  };
  struct Case {
    const char* name;
    std::vector<Step> before;
    Step act;
    std::vector<std::string> want;
  };
  // In the last case card_scan is on and started goes to false: update_enabled finds started
  // false, debug absent and card_scan true, and so still sends enabled true. In "debug off while
  // started" the flag is held up by started in the same way. A progress of 0 comes out as 0.0,
  // since the record holds it as a floating-point number.
  const Case cases[] = {
      {"start", {}, status(R"({"started":true,"progress":0})"),
       {R"(color_correction/status {"progress":0.0,"started":true})", R"(color_correction/status {"enabled":true})"}},
      {"progress alone", {}, status(R"({"progress":0.4})"), {R"(color_correction/status {"progress":0.4})"}},
      {"card scan", {}, options(R"({"card_scan":true})"),
       {R"(color_correction/options {"card_scan":true})", R"(color_correction/status {"enabled":true})"}},
      {"mode alone", {}, options(R"({"tuner_type":"green"})"), {R"(color_correction/options {"tuner_type":"green"})"}},
      {"enabled is not the caller's", {}, status(R"({"enabled":true,"started":false})"),
       {R"(color_correction/status {"started":false})", R"(color_correction/status {"enabled":false})"}},
      {"debug on", {}, options(R"({"debug":true})"),
       {R"(color_correction/options {"debug":true})", R"(color_correction/status {"enabled":true})"}},
      {"debug off after on", {options(R"({"debug":true})")}, options(R"({"debug":false})"),
       {R"(color_correction/options {"debug":false})", R"(color_correction/status {"enabled":false})"}},
      {"debug off while started", {status(R"({"started":true})")}, options(R"({"debug":false})"),
       {R"(color_correction/options {"debug":false})", R"(color_correction/status {"enabled":true})"}},
      {"stop with card scan on", {options(R"({"card_scan":true})"), status(R"({"started":true})")},
       status(R"({"started":false})"),
       {R"(color_correction/status {"started":false})", R"(color_correction/status {"enabled":true})"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto fresh = std::make_shared<RecordingInterface>();
    pubsub::ColorCorrectionService service(fresh);
    for (const Step& step : c.before) step(service);
    fresh->take_published();
    c.act(service);
    EXPECT_EQ(sent(*fresh), c.want);
    // The cache holds what went out last.
    EXPECT_EQ(service.cached_status.enabled.has_value(), c.want.size() == 2);
  }
}

TEST_F(ClientsTest, ReceivedRecordsMergeBeforeLaterHandlersAndEnabledIsOnlyTaken) {
  pubsub::ColorCorrectionClient client(bus);
  EXPECT_EQ(*schema::json::dump(client.cached_options), Json::object());
  EXPECT_EQ(*schema::json::dump(client.cached_status), Json::object());
  EXPECT_EQ(bus->subscriptions("color_correction", "options"), 1u);
  EXPECT_EQ(bus->subscriptions("color_correction", "status"), 1u);
  EXPECT_EQ(bus->subscriptions("color_correction", "card"), 0u);

  // The handlers below record the cache, not the record they receive. That shows both that the
  // merge ran first and what it made of each event.
  std::vector<std::string> seen_by_later;
  kept += client.options->subscribe([&](const ColorCorrectionOptions&) {
    seen_by_later.push_back(schema::json::dump(client.cached_options)->dump());
  });
  kept += client.status->subscribe([&](const ColorCorrectionStatus&) {
    seen_by_later.push_back(schema::json::dump(client.cached_status)->dump());
  });

  bus->inject("color_correction", "options", Json::parse(R"({"debug":true})"));
  // Adds two members and keeps debug from the event before. The null after it changes nothing, yet
  // that event still parses and runs the handlers, so the third entry repeats the second.
  bus->inject("color_correction", "options", Json::parse(R"({"card_scan":false,"tuner_type":"warmth"})"));
  bus->inject("color_correction", "options", Json::parse(R"({"tuner_type":null})"));  // absent: kept
  bus->inject("color_correction", "status", Json::parse(R"({"enabled":true})"));
  bus->inject("color_correction", "status", Json::parse(R"({"progress":0.5,"started":true})"));
  EXPECT_EQ(seen_by_later, (std::vector<std::string>{
                               R"({"debug":true})",
                               R"({"card_scan":false,"debug":true,"tuner_type":"warmth"})",
                               R"({"card_scan":false,"debug":true,"tuner_type":"warmth"})",
                               R"({"enabled":true})",
                               R"({"enabled":true,"progress":0.5,"started":true})",
                           }));
  // A client publishes nothing of its own, enabled included.
  EXPECT_TRUE(bus->published().empty());

  // Cards are not merged by a client.
  bus->inject("color_correction", "card", Json::parse(R"({"detected":true})"));
  EXPECT_FALSE(client.cached_card.detected.has_value());
}

TEST_F(ClientsTest, UnparsableEventsReachNoCacheAndNoHandler) {
  pubsub::ColorCorrectionClient client(bus);
  pubsub::UvcPubsub uvc(bus);
  pubsub::AwbGainPubsub awb(bus);
  // Good values go in before the counting handlers exist. The caches then hold something that a
  // failed event could damage, while handled stays at 0.
  bus->inject("color_correction", "status", Json::parse(R"({"progress":0.25})"));
  bus->inject("color_correction", "options", Json::parse(R"({"tuner_type":"exposure"})"));
  bus->inject("uvc", "uvc_set", Json::parse(R"({"whitebalance":4600})"));
  int handled = 0;
  kept += client.status->subscribe([&](const ColorCorrectionStatus&) { ++handled; });
  kept += client.options->subscribe([&](const ColorCorrectionOptions&) { ++handled; });
  kept += uvc.subscribe_set([&](const schema::Uvc&) { ++handled; });
  kept += uvc.subscribe_info([&](const schema::UvcInfo&) { ++handled; });
  kept += awb.subscribe_info([&](const schema::UvcInfoParameter&) { ++handled; });
  kept += awb.subscribe_gain([&](const schema::AwbGain&) { ++handled; });

  struct Case {
    const char* topic;
    const char* event;
    const char* data;
    const char* line;
  };
  // The log format puts a full stop after the status, so a status text that itself ends in "!"
  // closes with "!.". An error in a nested record gathers one "failed to parse key" per level, as
  // with zoom and max. A gain payload without g_gain fails, whereas the uvc_set event above with
  // whitebalance alone was accepted.
  const Case cases[] = {
      {"color_correction", "status", R"({"progress":"half"})",
       R"(failed to parse JSON of `schema::ColorCorrectionStatus`! INVALID_ARGUMENT: failed to parse key 'progress': json is not a number! "half".)"},
      {"color_correction", "options", R"({"tuner_type":"blue"})",
       "failed to parse JSON of `schema::ColorCorrectionOptions`! INVALID_ARGUMENT: failed to parse key "
       "'tuner_type': unknown value for key 'blue'!."},
      {"uvc", "uvc_set", R"({"whitebalance":"manual"})",
       "failed to parse JSON of `schema::Uvc`! INVALID_ARGUMENT: failed to parse key 'whitebalance': unknown value "
       "'manual' in json!."},
      {"uvc", "uvc_set", "null", "failed to parse JSON of `schema::Uvc`! INVALID_ARGUMENT: json is not an object! null."},
      {"uvc", "uvc_info", R"({"zoom":{"max":"5"}})",
       "failed to parse JSON of `schema::UvcInfo`! INVALID_ARGUMENT: failed to parse key 'zoom': failed to parse key "
       "'max': json is not a number! \"5\"."},
      {"sonix", "awb_gain_info", "null",
       "failed to parse JSON of `schema::UvcInfoParameter`! INVALID_ARGUMENT: json is not an object! null."},
      {"sonix", "awb_gain", R"({"r_gain":"100","g_gain":128,"b_gain":90})",
       "failed to parse JSON of `schema::AwbGain`! INVALID_ARGUMENT: failed to parse key 'r_gain': json is not a "
       "number! \"100\"."},
      {"sonix", "awb_gain", R"({"r_gain":100,"b_gain":90})",
       "failed to parse JSON of `schema::AwbGain`! INVALID_ARGUMENT: missing key 'g_gain' in json!."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data);
    // Cleared for each case so that exactly one line is expected. Event parses once, ahead of its
    // handlers, so one bad payload gives one line even where both a merge and a counting handler
    // are subscribed.
    vt::reset();
    bus->inject(c.topic, c.event, Json::parse(c.data));
    EXPECT_EQ(logged_lines(), (std::vector<std::string>{std::string("PubSub: ") + c.line}));
  }
  EXPECT_EQ(handled, 0);
  EXPECT_EQ(client.cached_status.progress, 0.25);
  EXPECT_EQ(client.cached_options.tuner_type, schema::ColorCorrectionTuner::exposure);
  EXPECT_EQ(schema::json::dump(uvc.cached_uvc)->dump(), R"({"whitebalance":4600})");
  EXPECT_EQ(schema::json::dump(uvc.cached_info)->dump(), "{}");
}

TEST_F(ClientsTest, ServiceCardMergeReplacesColoursWholeOrKeepsThem) {
  pubsub::ColorCorrectionService service(bus);
  schema::ColorCorrectionCard first;
  first.detected = true;
  first.colors.emplace();
  first.colors->tuna = {1, 2, 3};
  first.colors->mako = {4, 5, 6};
  first.plane = math::RectPlane2<double>{{0.1, 0.1}, {0.5, 0.1}, {0.5, 0.4}, {0.1, 0.4}};
  service.publish_card(first);

  // With colors and plane absent, the merge must change detected alone: mako.b stays 6 and the
  // plane's br.y stays 0.4.
  schema::ColorCorrectionCard without_colours;
  without_colours.detected = false;
  service.publish_card(without_colours);
  ASSERT_TRUE(service.cached_card.colors.has_value());
  EXPECT_EQ(service.cached_card.colors->mako.b, 6);
  EXPECT_EQ(service.cached_card.detected, false);
  EXPECT_EQ(service.cached_card.plane->br.y, 0.4);

  // Assigns only tuna. Since colors is replaced as one value, mako.b goes from 6 to the 0 of a
  // fresh record.
  schema::ColorCorrectionCard new_colours;
  new_colours.colors.emplace();
  new_colours.colors->tuna = {7, 8, 9};
  service.publish_card(new_colours);
  EXPECT_EQ(service.cached_card.colors->tuna.r, 7);
  EXPECT_EQ(service.cached_card.colors->mako.b, 0);  // replaced whole, not member by member

  const auto out = bus->published();
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[1], (Published{"color_correction", "card", Json{{"detected", false}}}));
  // A colours record is dumped in full: 17 keys, though tuna alone was assigned.
  EXPECT_EQ(out[2].data["colors"].size(), 17u);
}

TEST_F(ClientsTest, RecordThatDoesNotDumpIsLoggedAndNotSent) {
  pubsub::ColorCorrectionService service(bus);
  service.publish_options(record<ColorCorrectionOptions>(R"({"tuner_type":"white_balance"})"));
  vt::reset();
  bus->take_published();
  ColorCorrectionOptions bad;
  // No key exists for this value, so the dump fails. publish_options dumps twice, once in
  // merge_record and once in Event::publish, which gives the two log lines below in that order.
  bad.tuner_type = static_cast<schema::ColorCorrectionTuner>(99);
  service.publish_options(bad);
  // Not even an enabled event may go out: the record carries neither debug nor card_scan, so
  // update_enabled is not called.
  EXPECT_TRUE(bus->published().empty());
  EXPECT_EQ(logged_lines(),
            (std::vector<std::string>{
                "UNSAFE: unhandled error status: INVALID_ARGUMENT: unknown key for current value!!",
                "PubSub: failed to dump JSON of `schema::ColorCorrectionOptions`! INVALID_ARGUMENT: unknown key for "
                "current value!.",
            }));
  EXPECT_EQ(service.cached_options.tuner_type, schema::ColorCorrectionTuner::white_balance);
  bool logged_at_error = true;
  for (const auto& line : vt::logged()) logged_at_error &= line.level == 2;
  EXPECT_TRUE(logged_at_error);
}

TEST_F(ClientsTest, UvcCachesFollowTheBusAndReplaceRangesWhole) {
  // Published events wait in this bus until deliver_echoes, which lets the test look at the cache
  // between publishing and receiving.
  auto echoing = std::make_shared<RecordingInterface>(RecordingInterface::Echo::kOnDemand);
  pubsub::UvcPubsub uvc(echoing);
  EXPECT_EQ(echoing->subscriptions("uvc", "uvc_info"), 1u);
  EXPECT_EQ(echoing->subscriptions("uvc", "uvc_set"), 1u);
  std::vector<std::string> later;
  kept +=
      uvc.subscribe_info([&](const schema::UvcInfo&) { later.push_back(schema::json::dump(uvc.cached_info)->dump()); });
  kept += uvc.subscribe_set([&](const schema::Uvc&) { later.push_back(schema::json::dump(uvc.cached_uvc)->dump()); });

  // One range uses def and the other default; both are read into the same member, and the dump
  // writes both keys.
  echoing->inject("uvc", "uvc_info",
                  Json::parse(R"({"zoom":{"min":0,"max":10,"def":0,"step":1,"has_auto":false},
                                  "backlight":{"min":0,"max":2,"default":1,"step":1,"has_auto":false}})"));
  // The new zoom range replaces the old one whole, so min, def, step and has_auto are gone, while
  // backlight, absent here, is kept.
  echoing->inject("uvc", "uvc_info", Json::parse(R"({"zoom":{"max":5}})"));
  echoing->inject("uvc", "uvc_info", Json::object());  // the camera went away: nothing changes
  EXPECT_EQ(later, (std::vector<std::string>{
                       R"({"backlight":{"def":1,"default":1,"has_auto":false,"max":2,"min":0,"step":1},)"
                       R"("zoom":{"def":0,"default":0,"has_auto":false,"max":10,"min":0,"step":1}})",
                       R"({"backlight":{"def":1,"default":1,"has_auto":false,"max":2,"min":0,"step":1},)"
                       R"("zoom":{"max":5}})",
                       R"({"backlight":{"def":1,"default":1,"has_auto":false,"max":2,"min":0,"step":1},)"
                       R"("zoom":{"max":5}})",
                   }));

  // A value set through the client reaches the cache only when it comes back.
  later.clear();
  // The fraction is cut off, not rounded: 3.9 is cached as 3.
  echoing->inject("uvc", "uvc_set", Json::parse(R"({"exposure":-5,"brightness":3.9})"));
  schema::Uvc set;
  set.backlight = 9;
  // A default UvcHasAutoInt means automatic and travels as "auto"; the cache holds the manual -5
  // until the echo arrives.
  set.exposure = schema::UvcHasAutoInt{};
  uvc.publish_set(set);
  EXPECT_FALSE(uvc.cached_uvc.backlight.has_value());
  EXPECT_FALSE(uvc.cached_uvc.exposure->is_auto);
  // One publish, one echo. Its merge sets backlight and exposure and keeps brightness at 3, which
  // the published record does not carry.
  EXPECT_EQ(echoing->deliver_echoes(), 1u);
  EXPECT_EQ(uvc.cached_uvc.backlight, 9);
  EXPECT_TRUE(uvc.cached_uvc.exposure->is_auto);
  EXPECT_EQ(later, (std::vector<std::string>{R"({"brightness":3,"exposure":-5})",
                                             R"({"backlight":9,"brightness":3,"exposure":"auto"})"}));
}

TEST_F(ClientsTest, UvcPublishSetSendsOnlyTheListedKeys) {
  schema::Uvc hue_and_zoom;
  hue_and_zoom.hue = 4;
  hue_and_zoom.zoom = 7;
  schema::Uvc backlight_only;
  backlight_only.backlight = 9;
  struct Case {
    schema::Uvc record;
    std::vector<std::string> keys;
    Json want;
  };
  // pan is not set in the record, so asking for hue and pan sends hue alone, and asking for pan
  // alone sends an event whose data is null. With no keys the whole record goes out, without its
  // unset members.
  const Case cases[] = {
      {hue_and_zoom, {"hue", "pan"}, Json{{"hue", 4}}},
      {hue_and_zoom, {"pan"}, nullptr},
      {hue_and_zoom, {}, Json{{"hue", 4}, {"zoom", 7}}},
      {backlight_only, {}, Json{{"backlight", 9}}},
  };
  pubsub::UvcPubsub uvc(bus);
  for (const Case& c : cases) {
    uvc.publish_set(c.record, c.keys);
    EXPECT_EQ(bus->take_published(), (std::vector<Published>{{"uvc", "uvc_set", c.want}}));
  }
  EXPECT_EQ(*schema::json::dump(uvc.cached_uvc), Json::object());
}

TEST_F(ClientsTest, AwbGainsTravelWithAllThreeKeys) {
  pubsub::AwbGainPubsub awb(bus);
  EXPECT_EQ(bus->subscriptions("sonix", "awb_gain"), 0u);  // nothing until someone subscribes
  std::vector<std::string> seen;
  kept +=
      awb.subscribe_info([&](const schema::UvcInfoParameter& r) { seen.push_back("info " + std::to_string(*r.def)); });
  kept += awb.subscribe_gain([&](const schema::AwbGain& g) {
    seen.push_back("gain " + std::to_string(g.r_gain) + "," + std::to_string(g.g_gain) + "," +
                   std::to_string(g.b_gain));
  });
  bus->inject("sonix", "awb_gain_info",
              Json::parse(R"({"min":88,"max":168,"step":1,"default":128,"has_auto":false})"));
  bus->inject("sonix", "awb_gain", Json::parse(R"({"r_gain":100.6,"g_gain":128,"b_gain":90})"));
  // The key default is read into def, which gives 128. Gains are whole numbers, so 100.6 is cut to
  // 100.
  EXPECT_EQ(seen, (std::vector<std::string>{"info 128", "gain 100,128,90"}));

  awb.publish_gain({128, 128, 128});
  const auto out = bus->published();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].topic + "/" + out[0].event + " " + out[0].data.dump(),
            R"(sonix/awb_gain {"b_gain":128,"g_gain":128,"r_gain":128})");
}

TEST_F(ClientsTest, RecordingBusEchoesAtOnceInSubscriptionOrder) {
  auto echoing = std::make_shared<RecordingInterface>(RecordingInterface::Echo::kAtOnce);
  pubsub::ColorCorrectionService service(echoing);
  std::vector<std::string> order;
  kept += service.status->subscribe([&](const ColorCorrectionStatus& s) {
    order.push_back("first " + schema::json::dump(s)->dump());
  });
  kept += service.status->subscribe([&](const ColorCorrectionStatus&) { order.push_back("second"); });
  service.publish_status(record<ColorCorrectionStatus>(R"({"started":true})"));
  // publish_status sends started, which runs both handlers inside the publish, and then
  // update_enabled sends enabled, which runs both again; hence the alternation.
  EXPECT_EQ(order, (std::vector<std::string>{R"(first {"started":true})", "second", R"(first {"enabled":true})",
                                             "second"}));
  // Merging its own events a second time changes nothing.
  EXPECT_EQ(schema::json::dump(service.cached_status)->dump(), R"({"enabled":true,"started":true})");

  // Assigned methods are served with a promise that reports what became of it.
  service.set_options->assign([&](const auto& q, const ColorCorrectionOptions& o) {
    // Publishing comes before the answer, so the cache is up to date once the requester hears
    // true.
    service.publish_options(o);
    q->resolve(true);
  });
  auto served = echoing->serve("color_correction.set_options", Json{{"card_scan", true}});
  // The handler settles its promise before it returns, so the result can be read at once.
  // q->resolve turns true into JSON and settles the promise beneath, whose completion callback
  // must run exactly once.
  ASSERT_TRUE(served);
  EXPECT_EQ(served->result, Json(true));
  EXPECT_EQ(served->completions, 1);
  EXPECT_EQ(service.cached_options.card_scan, true);
  // The number 1 is not accepted as a boolean. Rpc::serve rejects the request itself and the
  // handler does not run.
  auto refused = echoing->serve("color_correction.set_options", Json{{"card_scan", 1}});
  ASSERT_TRUE(refused->error.has_value());
  EXPECT_EQ(refused->error->get<std::string>().rfind("failed to parse JSON of `", 0), 0u);
  // A method without a handler gives a null pointer, not a rejected promise.
  EXPECT_EQ(echoing->serve("color_correction.nothing", nullptr), nullptr);
}

}  // namespace
