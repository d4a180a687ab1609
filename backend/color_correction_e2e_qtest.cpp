// The colour-correction clients end to end: the backend's bus access with the
// services-library stand-in on the backend loop thread, and a client on the Qt
// side whose calls travel as "rpc" events through the stand-in's relay.
#include <QGuiApplication>
#include <QtTest>
#include <pthread.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "backend/all_subs.h"
#include "backend/pubsub_interface.h"
#include "bus/event.h"
#include "bus/lighting_client.h"
#include "bus/pubsub.h"
#include "bus/qt/pubsub_service.h"
#include "bus/svclink.h"
#include "platform/vandrel/vandrel_testapi.h"

using pubsub::Json;
namespace vt = platform::vandrel::testing;

namespace {

// Linux limits a thread name to 16 bytes with its terminating zero, so the buffer fits any name;
// "svclink-run" takes 12.
std::string thread_name() {
  char name[16] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// What the backend handlers saw, copied on the backend loop thread.
struct Seen {
  // Guards lines, which the backend loop appends to while the test thread polls the size. Readers
  // get a copy, so they compare without holding the lock.
  std::mutex mutex;
  std::vector<std::string> lines;  // "<event> on <thread>: <cache after the merge>"
  void add(const std::string& line) {
    std::lock_guard lock(mutex);
    lines.push_back(line);
  }
  size_t size() {
    std::lock_guard lock(mutex);
    return lines.size();
  }
  std::vector<std::string> copy() {
    std::lock_guard lock(mutex);
    return lines;
  }
};

template <typename T>
std::string text(const T& record) {
  // The result is dereferenced unchecked, so the record must be one that can be dumped. Fields
  // that are not set are left out and keys come out sorted, which the expected strings below
  // depend on.
  return schema::json::dump(record)->dump();
}

}  // namespace

// Qt Test runs the private slots in the order they are declared, with initTestCase first and
// cleanupTestCase last, each once. All slots share one running backend and its caches, so their
// order matters: the stop request leaves "enabled" false, and the options slot later waits for it
// to become true.
class ColorCorrectionE2E : public QObject {
  Q_OBJECT

  std::shared_ptr<AllSubs> subs_;
  std::shared_ptr<svclink::RPC> rpc_;
  // Built from raw pointers to subs_, which is declared earlier and therefore destroyed later. The
  // Qt bus stands in the same relation to qt_service_.
  std::shared_ptr<backend::PubsubInterface> backend_bus_;
  std::unique_ptr<pubsub::ColorCorrectionService> service_;
  std::unique_ptr<pubsub::UvcPubsub> uvc_;
  std::unique_ptr<pubsub::AwbGainPubsub> awb_;
  std::unique_ptr<pubsub::LightingClient> lighting_;
  std::unique_ptr<Tessik::Pubsub::Service> qt_service_;
  std::shared_ptr<Tessik::Pubsub::Interface> qt_bus_;
  std::unique_ptr<pubsub::ColorCorrectionClient> qt_client_;
  std::thread loop_;
  Seen seen_;
  // Declared last, so it is destroyed before seen_ and the clients that the subscribed callbacks
  // use.
  bus::Subscriptions kept_;

  // The colour-correction events the backend handed to the services library.
  std::vector<std::string> sent_color_correction() {
    // Filtering by source as well as topic leaves out events that did not come from the backend's
    // endpoint. An entry is the event name, a space and the data text.
    std::vector<std::string> out;
    for (const auto& e : vt::published())
      if (e.source == subs_->endpoint->name() && e.topic == "color_correction") out.push_back(e.event + " " + e.data);
    return out;
  }

 private Q_SLOTS:
  void initTestCase() {
    vt::reset();
    auto backend = Event::Endpoint::create("backend");
    auto qt = Event::Endpoint::create("qt_app");
    subs_ = std::make_shared<AllSubs>(backend);
    rpc_ = std::make_shared<svclink::RPC>(subs_);
    backend_bus_ = std::make_shared<backend::PubsubInterface>(subs_.get(), subs_.get());

    // The backend side, as the colour-correction node holds it.
    service_ = std::make_unique<pubsub::ColorCorrectionService>(backend_bus_);
    uvc_ = std::make_unique<pubsub::UvcPubsub>(backend_bus_);
    awb_ = std::make_unique<pubsub::AwbGainPubsub>(backend_bus_);
    lighting_ = std::make_unique<pubsub::LightingClient>(backend_bus_);
    // Prints the cache and not the argument, so a recorded line also shows that the cache was
    // updated before the subscriber ran. The white-balance gain callback below is different: it
    // prints the record it was given.
    kept_ += service_->status->subscribe([this](const schema::ColorCorrectionStatus&) {
      seen_.add("status on " + thread_name() + ": " + text(service_->cached_status));
    });
    kept_ += uvc_->subscribe_info([this](const schema::UvcInfo&) {
      seen_.add("uvc_info on " + thread_name() + ": " + text(uvc_->cached_info));
    });
    kept_ += uvc_->subscribe_set([this](const schema::Uvc&) {
      seen_.add("uvc_set on " + thread_name() + ": " + text(uvc_->cached_uvc));
    });
    kept_ += awb_->subscribe_gain([this](const schema::AwbGain& g) {
      seen_.add("awb_gain on " + thread_name() + ": " + text(g));
    });
    kept_ += lighting_->face_color->subscribe([this](const std::vector<math::Color<unsigned char>>&) {
      seen_.add("face on " + thread_name() + ": " + text(lighting_->face_color_state().last_color));
    });
    // A test server of the three methods, on the backend loop.
    service_->set_options->assign([this](const auto& q, const schema::ColorCorrectionOptions& options) {
      // The event goes out before the answer, so a caller that has its answer may still have to
      // wait for its own cache to catch up.
      service_->publish_options(options);
      q->resolve(true);
    });
    service_->start->assign([this](const auto& q, const bool&) {
      // "enabled" stays unset and is left out of the event, so a client merging this record keeps
      // the value it already had.
      service_->publish_status(schema::ColorCorrectionStatus{std::nullopt, true, 0.0});
      q->resolve(true);
    });
    service_->stop->assign([this](const auto& q, const bool&) {
      // Progress is unset and not zero, so the 0.0 published by start survives the merge. That is
      // why the Qt cache ends as enabled false, progress 0.0, started false.
      service_->publish_status(schema::ColorCorrectionStatus{std::nullopt, false, std::nullopt});
      q->resolve(true);
    });

    qt_service_ = std::make_unique<Tessik::Pubsub::Service>(qt, nullptr);
    qt_bus_ = std::make_shared<Tessik::Pubsub::Interface>(qt_service_.get());
    qt_client_ = std::make_unique<pubsub::ColorCorrectionClient>(qt_bus_);

    auto center = Event::Center::instance();
    center->started.store(true);
    center->dispatch();
    // The loop thread starts last, once the subscriptions and method handlers are in place, so it
    // never runs while this function is still changing them.
    svclink::start_run_thread(*subs_, loop_, rpc_);
  }

  void cleanupTestCase() {
    // The quit event ends the loop and the join waits for it. Without the join, destroying loop_
    // while it is joinable would terminate the program, and callbacks could still be using
    // members.
    Event::publish("signal", "ui", "quit_app", nullptr);
    loop_.join();
    Event::Center::instance()->started.store(false);
  }

  void injectedEventsReachTheCachesOnTheBackendLoop() {
    vt::inject_event("uvc", "uvc_info", R"({"zoom":{"min":0,"max":10,"def":0,"step":1,"has_auto":false}})");
    // Merging replaces a whole field and does not look inside it: after this event the cached zoom
    // is just max 5, with the earlier min, def and step gone.
    vt::inject_event("uvc", "uvc_info", R"({"zoom":{"max":5}})");
    // Fractions are cut and not rounded: brightness 3.9 becomes 3, a gain of 100.6 becomes 100 and
    // a red of 200.7 becomes 200.
    vt::inject_event("uvc", "uvc_set", R"({"exposure":"auto","brightness":3.9})");
    vt::inject_event("uvc", "uvc_set", R"({"whitebalance":"manual"})");  // dropped
    vt::inject_event("sonix", "awb_gain", R"({"r_gain":100.6,"g_gain":128})");  // dropped: no blue gain
    vt::inject_event("sonix", "awb_gain", R"({"r_gain":100.6,"g_gain":128,"b_gain":90})");
    // Face colours arrive as the result of a method call and not as a topic of their own; the
    // lighting client picks them up by the method's name.
    vt::inject_event("rpc_result", "cameraman.get_face_color", R"([{"r":200.7,"g":150.2,"b":90.9}])");
    // Seven events are injected and two are dropped, which leaves five lines; the three status
    // records from construction make eight.
    QTRY_COMPARE_WITH_TIMEOUT(seen_.size(), size_t(8), 10000);
    // Gives a wrongly accepted event time to add a ninth line, which the full comparison would
    // then catch.
    QTest::qWait(50);
    const std::vector<std::string> want = {
        // The pipeline's colour-correction node publishes its status records when it is built.
        R"(status on svclink-run: {"enabled":false})",
        R"(status on svclink-run: {"enabled":false,"started":false})",
        R"(status on svclink-run: {"enabled":false,"started":false})",
        R"(uvc_info on svclink-run: {"zoom":{"def":0,"default":0,"has_auto":false,"max":10,"min":0,"step":1}})",
        R"(uvc_info on svclink-run: {"zoom":{"max":5}})",
        R"(uvc_set on svclink-run: {"brightness":3,"exposure":"auto"})",
        R"(awb_gain on svclink-run: {"b_gain":90,"g_gain":128,"r_gain":100})",
        R"(face on svclink-run: {"b":90,"g":150,"r":200})",
    };
    QCOMPARE(seen_.copy(), want);
  }

  void servicePublishesReachTheStandInInOrder() {
    vt::reset();
    // The request's "true" is its parameter. The reply carries the same id, 41, with "true" in the
    // result's place and no error.
    vt::inject_rpc({41, "color_correction.start", "true", "", ""});
    QVERIFY(vt::wait_sent(1, 10000));
    QVERIFY(vt::wait_published(2, 10000));
    // The wait before this one names no topic, so the filtered count is awaited too. Of the two
    // records, the handler assigned above publishes only the "started" one; the "enabled" one
    // follows from elsewhere in the backend.
    QTRY_COMPARE_WITH_TIMEOUT(sent_color_correction().size(), size_t(2), 10000);
    QCOMPARE(vt::sent().front(), (vt::Rpc{41, "", "null", "true", "null"}));
    const std::vector<std::string> want = {R"(status {"progress":0.0,"started":true})", R"(status {"enabled":true})"};
    QCOMPARE(sent_color_correction(), want);

    vt::reset();
    vt::inject_rpc({42, "color_correction.stop", "true", "", ""});
    QTRY_COMPARE_WITH_TIMEOUT(sent_color_correction().size(), size_t(2), 10000);
    QCOMPARE(sent_color_correction(), (std::vector<std::string>{R"(status {"started":false})",
                                                                 R"(status {"enabled":false})"}));
    // The Qt side's client merges what the backend published, "enabled" included.
    QTRY_COMPARE_WITH_TIMEOUT(text(qt_client_->cached_status), std::string(R"({"enabled":false,"progress":0.0,"started":false})"), 10000);
  }

  void qtClientCallsSetOptionsThroughTheRelay() {
    bool answered = false;
    bool answer = false;
    auto q = promise::make_promise<bool, Json>();
    q->resolve_callback = [&](const bool& v) { answered = true, answer = v; };
    // A rejection also sets answered, so the wait ends at once and the check of answer fails,
    // instead of the full ten seconds running out.
    q->reject_callback = [&](const Json& e) { answered = true, qWarning() << e.dump().c_str(); };
    schema::ColorCorrectionOptions options;
    options.card_scan = true;
    options.tuner_type = schema::ColorCorrectionTuner::warmth;
    qt_client_->set_options->call(q, options);
    QTRY_VERIFY_WITH_TIMEOUT(answered, 10000);
    QVERIFY(answer);
    // The options event the server published comes back to the Qt side's cache.
    // Merged over the node's construction record, which carries "debug" false.
    QTRY_COMPARE_WITH_TIMEOUT(text(qt_client_->cached_options),
                              std::string(R"({"card_scan":true,"debug":false,"tuner_type":"warmth"})"), 10000);
    // The stop request left this false, so true must come from a status published since then.
    QTRY_VERIFY_WITH_TIMEOUT(qt_client_->cached_status.enabled == true, 10000);
  }

  void requestThatDoesNotParseIsRejected() {
    bool rejected = false;
    Json error;
    auto p = std::make_shared<pubsub::JsonPromise>();
    p->resolve_callback = [&](const Json&) { QFAIL("resolved"); };
    p->reject_callback = [&](const Json& e) { rejected = true, error = e; };
    // Goes through the bus directly because the typed client takes an options record, whose
    // card_scan could not carry the number 1 as such. The parser wants a boolean and does not
    // convert.
    qt_bus_->call("color_correction.set_options", p, Json{{"card_scan", 1}});
    QTRY_VERIFY_WITH_TIMEOUT(rejected, 10000);
    QVERIFY(error.is_string());
    const std::string message = error.get<std::string>();
    // Searching backwards from position 0 can match only at the start, so this is a prefix test;
    // the parser's own detail after the prefix is not compared.
    QVERIFY2(message.rfind("failed to parse JSON of `schema::ColorCorrectionOptions` ! ", 0) == 0, message.c_str());
  }
};

int main(int argc, char** argv) {
  // Must exist before the test runs, since the waiting macros process this application's events,
  // and Qt-side deliveries depend on them. Being declared first, it also outlives the test object.
  QGuiApplication app(argc, argv);
  ColorCorrectionE2E test;
  return QTest::qExec(&test, argc, argv);
}

#include "color_correction_e2e_qtest.moc"
