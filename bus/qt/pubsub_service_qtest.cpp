// The Qt bus service against the real hub, the backend loop and the
// services-library stand-in, with QML driving it the way the windows do.
#include <QGuiApplication>
#include <QQmlComponent>
#include <QScopeGuard>
#include <QtTest>
#include <memory>
#include <chrono>
#include <thread>
#include <utility>

#include "bus/event.h"
#include "bus/qt/pubsub_service.h"
#include "bus/qt/qml_engine.h"
#include "bus/svclink.h"
#include "platform/vandrel/vandrel_testapi.h"

using Tessik::Pubsub::Json;

namespace {
// Counts the callbacks as well as keeping the value, so that a promise settled twice does not look
// like one settled once.
struct Captured {
  int calls = 0;
  Json data;
};
}  // namespace

// All cases share one hub, one backend loop on its own thread and one service, so each has to
// clear the state it depends on. Answers cross threads and reach the service only when its poll
// timer fires; that is why most results are awaited with the QTRY macros, which keep the event
// loop turning, and not compared directly.
class PubsubServiceTest : public QObject {
  Q_OBJECT

  std::shared_ptr<Event::Endpoint> qt_;
  std::shared_ptr<svclink::Subscriber> backend_;
  std::shared_ptr<svclink::RPC> rpc_;
  std::thread loop_;
  std::unique_ptr<Tessik::Pubsub::Service> service_;
  // Written by the test.hold handler and read by the test, so it is touched only under
  // held_mutex_.
  std::shared_ptr<rpc::JsonPromise> held_;  // a request the test answers itself
  std::mutex held_mutex_;

  // The caller owns the object returned. A document that does not compile gives null, with the
  // reasons printed.
  QObject* qml(const char* body) {
    QQmlComponent component(&qmlEngine());
    // The service registers itself under this URI; the Tessik.Pubsub module that
    // brings it into the program's documents is tested with the modules.
    component.setData(QByteArray("import QtQml\nimport Tessik.Pubsub.Service\n") + body, QUrl("inline.qml"));
    QObject* object = component.create();
    if (object == nullptr) qWarning() << component.errorString();
    return object;
  }

  // What the backend handed to the services library from the user interface.
  static std::vector<vandrel_test::Event> from_ui() {
    // Selecting by source keeps the backend's own traffic out of the counts.
    std::vector<vandrel_test::Event> out;
    for (const auto& e : vandrel_test::published())
      if (e.source == "qt_app") out.push_back(e);
    return out;
  }

  // Returns a copy of the pointer, so the promise can be settled after the lock is released.
  std::shared_ptr<rpc::JsonPromise> hold() {
    std::lock_guard lock(held_mutex_);
    return held_;
  }

 private Q_SLOTS:
  void initTestCase() {
    vandrel_test::reset();
    auto backend = Event::Endpoint::create("backend");
    qt_ = Event::Endpoint::create("qt_app");
    backend_ = std::make_shared<svclink::Subscriber>(backend);
    // The three methods cover the outcomes a caller can meet: an answer, a refusal, and silence
    // until the test settles the held promise.
    backend_->assign("test.echo", [](const rpc::PromisePtr& p, const std::string&, const Json& params) {
      p->resolve(params);
    });
    backend_->assign("test.fail", [](const rpc::PromisePtr& p, const std::string&, const Json&) {
      p->reject(Json("no camera"));
    });
    backend_->assign("test.hold", [this](const rpc::PromisePtr& p, const std::string&, const Json&) {
      std::lock_guard lock(held_mutex_);
      held_ = p;
    });
    rpc_ = std::make_shared<svclink::RPC>(backend_);
    service_ = std::make_unique<Tessik::Pubsub::Service>(qt_, nullptr);
    // Dispatching starts only now, when both endpoints exist and the backend's methods are
    // assigned.
    auto center = Event::Center::instance();
    center->started.store(true);
    center->dispatch();
    svclink::start_run_thread(*backend_, loop_, rpc_);
  }

  void cleanupTestCase() {
    // Tells the backend loop to end; without it the join below would not return. The join comes
    // before anything is torn down, because the test.hold handler uses members of this object.
    Event::publish("signal", "ui", "quit_app", nullptr);
    loop_.join();
    service_.reset();
    Event::Center::instance()->started.store(false);
  }

  void broadcastFromQmlReachesTheBackend() {
    vandrel_test::reset();
    std::unique_ptr<QObject> object(qml(R"(QtObject {
      function send() {
        Pubsub.broadcast("ui", "hello", {"a": 1});
        Pubsub.broadcast("ui", "nothing", undefined);
        Pubsub.broadcast("ui", "empty", {});
        Pubsub.broadcast("ui", "function", function() {});
      }
    })"));
    QVERIFY(object);
    QMetaObject::invokeMethod(object.get(), "send");
    QTRY_VERIFY(from_ui().size() >= 3);
    // Three events have arrived; the extra wait gives a wrong fourth one time to show up before
    // the exact count is checked.
    QTest::qWait(50);
    const auto seen = from_ui();
    QCOMPARE(seen.size(), size_t(3));  // the function has no JSON form: nothing goes out
    QCOMPARE(seen[0], (vandrel_test::Event{"qt_app", "ui", "hello", R"({"a":1})"}));
    // undefined still publishes, as null, unlike the function, which fails to convert and is only
    // logged.
    QCOMPARE(seen[1], (vandrel_test::Event{"qt_app", "ui", "nothing", "null"}));
    QCOMPARE(seen[2], (vandrel_test::Event{"qt_app", "ui", "empty", "{}"}));
  }

  void handlersGetOtherSourcesOnlyInOrder() {
    std::vector<std::string> order;
    Captured exact;
    bus::Subscriptions kept;
    kept += service_->subscribe("cam.state", [&](const Event::EventPtr& e) {
      order.push_back("first:" + e->source);
      exact.data = e->data;
    });
    // Placed between two recording handlers to show that an exception stops neither the later
    // handler nor the service.
    kept += service_->subscribe("cam.state", [&](const Event::EventPtr&) { throw std::runtime_error("boom"); });
    kept += service_->subscribe("cam.state", [&](const Event::EventPtr& e) { order.push_back("third:" + e->source); });
    // Keys are compared whole: "cam" does not catch "cam.state", nor does "cam.state" catch the
    // "cam.state_extra" published below.
    kept += service_->subscribe("cam", [&](const Event::EventPtr&) { order.push_back("bare topic"); });
    // Carries the service's own source name, so poll() must skip it; otherwise the list would hold
    // four entries and not two.
    service_->publishEvent("cam", "state", Json{{"from", "ui"}});
    Event::publish("backend", "cam", "state", Json{{"from", "backend"}});
    Event::publish("svclink", "cam", "state_extra", Json{{"from", "svclink"}});
    QTRY_COMPARE(order.size(), size_t(2));
    QTest::qWait(50);
    QCOMPARE(order, (std::vector<std::string>{"first:backend", "third:backend"}));
    QCOMPARE(exact.data, (Json{{"from", "backend"}}));
  }

  void publishSplitsAtTheFirstDot_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("topic");
    QTest::addColumn<QString>("event");
    // Each row gives a name and the two parts expected. With a leading or trailing dot one part is
    // empty, which is allowed: ".x" has its dot at 0, so the topic is "" and the event "x".
    QTest::newRow("plain") << "raw.resolution" << "raw" << "resolution";
    QTest::newRow("two dots") << "a.b.c" << "a" << "b.c";
    QTest::newRow("leading dot") << ".x" << "" << "x";
    QTest::newRow("trailing dot") << "x." << "x" << "";
  }
  void publishSplitsAtTheFirstDot() {
    QFETCH(QString, name);
    QFETCH(QString, topic);
    QFETCH(QString, event);
    // Clears what earlier rows published, so that exactly one event from the service can be
    // awaited.
    vandrel_test::reset();
    service_->publish(name.toStdString(), Json(7));
    QTRY_VERIFY(from_ui().size() == 1);
    const auto first = from_ui().front();
    QCOMPARE(QString::fromStdString(first.topic), topic);
    QCOMPARE(QString::fromStdString(first.event), event);
  }

  void publishWithoutDotThrows() {
    // The empty name has no dot either; its message then simply starts with the space that follows
    // the name.
    for (const std::string name : {"raw", ""}) {
      try {
        service_->publish(name, nullptr);
        QFAIL("no exception");
      } catch (const std::runtime_error& e) {
        QCOMPARE(std::string(e.what()), name + " is not a doman-name style `topic.event` string");
      }
    }
  }

  void rpcRoundTripsThroughTheStandIn() {
    Tessik::Pubsub::Interface iface(service_.get());
    Captured ok, failed;
    auto p = std::make_shared<pubsub::JsonPromise>();
    p->resolve_callback = [&](const Json& v) { ok.calls++, ok.data = v; };
    auto q = std::make_shared<pubsub::JsonPromise>();
    q->reject_callback = [&](const Json& v) { failed.calls++, failed.data = v; };
    // Calls of different methods may be open at the same time; only a second call of the same one
    // is refused.
    iface.call("test.echo", p, Json{{"x", 1}});
    iface.call("test.fail", q, nullptr);
    QTRY_COMPARE(ok.calls, 1);
    QTRY_COMPARE(failed.calls, 1);
    QCOMPARE(ok.data, (Json{{"x", 1}}));
    QCOMPARE(failed.data, Json("no camera"));

    Captured unknown;
    auto u = std::make_shared<pubsub::JsonPromise>();
    u->reject_callback = [&](const Json& v) { unknown.calls++, unknown.data = v; };
    iface.call("test.nothing", u, nullptr);
    QTRY_COMPARE(unknown.calls, 1);
    // The backend answers an unknown method with an error, so the caller need not wait for the
    // time-out.
    QCOMPARE(unknown.data, Json("rpc: unknown method: test.nothing"));
  }

  void secondCallOfAPendingMethodIsRejected() {
    Captured first, second, third;
    int completions = 0;
    auto make = [&](Captured& into) {
      auto p = std::make_shared<pubsub::JsonPromise>();
      p->resolve_callback = [&into](const Json& v) { into.calls++, into.data = v; };
      p->reject_callback = [&into](const Json& v) { into.calls++, into.data = v; };
      p->completion_callback = [&] { completions++; };
      return p;
    };
    service_->call(make(first), "test.hold", nullptr);
    service_->call(make(second), "test.hold", nullptr);
    // Compared without waiting: the refusal happens inside call() itself, before any event is
    // exchanged.
    QCOMPARE(second.calls, 1);
    QCOMPARE(second.data, Json("cannot send multiple RPC request"));
    // This completion belongs to the refused call; the first one is still open.
    QCOMPARE(completions, 1);
    QTRY_VERIFY(hold() != nullptr);
    hold()->resolve(Json(5));
    QTRY_COMPARE(first.calls, 1);
    QCOMPARE(first.data, Json(5));
    QCOMPARE(completions, 2);
    // The method is free again.
    { std::lock_guard lock(held_mutex_); held_.reset(); }
    service_->call(make(third), "test.hold", nullptr);
    QTRY_VERIFY(hold() != nullptr);
    QCOMPARE(third.calls, 0);
    hold()->reject(Json("late"));
    QTRY_COMPARE(third.calls, 1);
  }

  // A lost reply must not block its method for the run: the call is rejected
  // after the time-out and the method is free; a reply that comes later settles
  // only a call of that method still waiting, else it is logged and dropped.
  void unansweredCallTimesOut() {
    using namespace std::chrono_literals;
    Captured first, second, third;
    int completions = 0;
    auto make = [&](Captured& into) {
      auto p = std::make_shared<pubsub::JsonPromise>();
      p->resolve_callback = [&into](const Json& v) { into.calls++, into.data = v; };
      // Rejections are wrapped in an object, so a reject with "late" cannot pass for a resolve
      // with "late".
      p->reject_callback = [&into](const Json& v) { into.calls++, into.data = Json{{"rejected", v}}; };
      p->completion_callback = [&] { completions++; };
      return p;
    };
    auto take_held = [&] {
      std::lock_guard lock(held_mutex_);
      return std::exchange(held_, nullptr);
    };
    // Discards a promise that an earlier case may have left, which would end the first wait too
    // soon.
    take_held();
    vandrel_test::reset();
    QCOMPARE(service_->timeout().count(), std::chrono::milliseconds(30s).count());
    // A failed QCOMPARE returns from the function at once; the guard restores the time-out even
    // then, as later cases use the same service.
    auto restore = qScopeGuard([this] { service_->setTimeout(30s); });
    service_->setTimeout(50ms);
    service_->call(make(first), "test.hold", nullptr);
    QTRY_VERIFY(hold() != nullptr);
    // Keeps the unanswered promise alive past the time-out, so that its reply can still be sent
    // afterwards.
    auto lost = take_held();
    QTRY_COMPARE(first.calls, 1);
    QCOMPARE(first.data, (Json{{"rejected", "rpc timed out"}}));
    QCOMPARE(completions, 1);

    // Free again: the next call goes out instead of being refused.
    service_->setTimeout(60s);
    service_->call(make(second), "test.hold", nullptr);
    QTRY_VERIFY(hold() != nullptr);
    auto answered = take_held();
    QCOMPARE(second.calls, 0);
    // Replies are matched by method name alone, so the answer meant for the first call is taken by
    // the second, which is the one in the map.
    lost->resolve(Json("late"));  // the first call's reply settles the call now waiting
    QTRY_COMPARE(second.calls, 1);
    QCOMPARE(second.data, Json("late"));
    // The second call is already settled, so the reply to its own request finds no entry.
    answered->resolve(Json("very late"));  // nothing waits: dropped
    auto dropped = [] {
      for (const auto& line : vandrel_test::logged())
        if (line.message == "dropping a reply of test.hold, which has no call waiting") return true;
      return false;
    };
    QTRY_VERIFY(dropped());
    QCOMPARE(second.calls, 1);
    QCOMPARE(completions, 2);

    // A call answered in time is not rejected by its timer afterwards: the
    // timer goes with the answer. (A short time-out here would make "in time"
    // depend on how fast a loaded machine relays the answer.)
    service_->setTimeout(60s);
    // The service's children include its poll timer, so the check is made against this count and
    // not against zero.
    const qsizetype timers = service_->findChildren<QTimer*>().size();
    service_->call(make(third), "test.echo", Json(3));
    QCOMPARE(service_->findChildren<QTimer*>().size(), timers + 1);
    QTRY_COMPARE(third.calls, 1);
    QCOMPARE(third.data, Json(3));
    // Awaited, because the timer is removed with deleteLater() and so disappears only when the
    // event loop gets to it.
    QTRY_COMPARE(service_->findChildren<QTimer*>().size(), timers);
    QCOMPARE(third.calls, 1);
    QCOMPARE(completions, 3);
  }

  void malformedRepliesAreIgnored() {
    Captured pending;
    auto p = std::make_shared<pubsub::JsonPromise>();
    p->resolve_callback = [&](const Json& v) { pending.calls++, pending.data = v; };
    { std::lock_guard lock(held_mutex_); held_.reset(); }
    service_->call(p, "test.hold", nullptr);
    QTRY_VERIFY(hold() != nullptr);
    // Replies that name no method as a text, or no pending method, change nothing.
    for (const Json& reply : {Json{{"method", 3}, {"result", 1}, {"error", nullptr}}, Json("text"),
                              Json{{"result", 1}}, Json{{"method", "other"}, {"result", 1}, {"error", nullptr}}}) {
      // Sent with the topic and the empty event name of a real reply, so that each one gets to
      // onResponse() and is turned away there.
      Event::publish("svclink", "rpc_response", "", reply);
    }
    // With a poll every 16 ms, 60 ms leaves room for about three, enough for the four replies to
    // be handled before the check.
    QTest::qWait(60);
    QCOMPARE(pending.calls, 0);
    // The proper answer must still settle the call, which shows that the bad replies did not
    // remove its entry.
    hold()->resolve(Json("done"));
    QTRY_COMPARE(pending.calls, 1);
    QCOMPARE(pending.data, Json("done"));
  }
};

int main(int argc, char** argv) {
  // Must exist before the QML engine and the timers, which need an application object. The test
  // object is declared after it and is therefore destroyed first.
  QGuiApplication app(argc, argv);
  PubsubServiceTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "pubsub_service_qtest.moc"
