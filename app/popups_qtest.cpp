// The popup controller's bus requests and the native-event handler's resume
// rule, each over a bus service of its own.
#include <QGuiApplication>
#include <QSignalSpy>
#include <QtTest>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/popups.h"
#include "bus/event.h"
#include "bus/qt/pubsub_service.h"
#include "bus/test_endpoint.h"
#include "platform/vandrel/vandrel_testapi.h"

using Json = nlohmann::json;
namespace vandrel_testing = platform::vandrel::testing;

Q_DECLARE_METATYPE(Json)

namespace {

constexpr const char* kResumeLine = "Awaking from sleep. Attempting to reconnect to Tessik Camera.";

// One bus service on the endpoint "qt_app", with a second endpoint that sees what it publishes.
// The service is declared last, so it is destroyed before the endpoints.
struct Bus {
  std::shared_ptr<Event::Endpoint> qt = running_endpoint("qt_app");
  std::shared_ptr<Event::Endpoint> observer = running_endpoint("observer");
  std::unique_ptr<Tessik::Pubsub::Service> service = std::make_unique<Tessik::Pubsub::Service>(qt, nullptr);

  // Drains the observer's queue, so a second call returns only what arrived since. Events from
  // other sources are dropped; a reset with null data reads "sonix.hard_reset null".
  std::vector<std::string> published() {
    std::vector<std::string> out;
    Event::EventPtr e;
    while (observer->queue()->pop(e)) {
      if (e->source == qt->name()) out.push_back(e->topic + "." + e->event + " " + e->data.dump());
    }
    return out;
  }
};

int resumeLines() {
  int n = 0;
  for (const auto& line : vandrel_testing::logged())
    if (line.tag == "NativeEventHandler" && line.message.find(kResumeLine) != std::string::npos) ++n;
  return n;
}

// The popups raised until (and without) a marker request sent after `events`;
// the service delivers in order, so the marker's arrival bounds the wait.
QStringList popupsFor(Bus& bus, PopupController& popups, const std::vector<Json>& events) {
  QStringList ids;
  // The connection ends with this object at return, so the lambda never runs on a dead `ids` when
  // the same controller emits later.
  QObject context;
  QObject::connect(&popups, &PopupController::showPopup, &context, [&](const QString& id) { ids << id; });
  for (const Json& data : events) Event::publish("tester", "ui", "show_popup", data);
  Event::publish("tester", "ui", "show_popup", "marker");
  // On a timeout the list returned equals no expected one, so a lost delivery fails even the rows
  // that expect no popup. The events under test must not use the id "marker": it would end the
  // wait early and be removed below.
  if (!QTest::qWaitFor([&] { return ids.contains("marker"); }, 5000)) return {"no marker"};
  ids.removeAll("marker");
  (void)bus;
  return ids;
}

}  // namespace

class PopupsTest : public QObject {
  Q_OBJECT

 private Q_SLOTS:
  void initTestCase() { vandrel_testing::reset(); }

  void showPopupRequests_data() {
    QTest::addColumn<std::vector<Json>>("events");
    QTest::addColumn<QStringList>("shown");
    QTest::newRow("a text") << std::vector<Json>{"gpu_is_changed"} << QStringList{"gpu_is_changed"};
    QTest::newRow("null") << std::vector<Json>{nullptr} << QStringList{};
    QTest::newRow("an object") << std::vector<Json>{Json{{"id", "gpu_is_changed"}}} << QStringList{};
    // The braces make a list of one element, the number 3, not three null values.
    QTest::newRow("a number") << std::vector<Json>{3} << QStringList{};
    // Equal requests are not merged: each one raises its own signal.
    QTest::newRow("twice the same") << std::vector<Json>{"gpu_is_changed", "gpu_is_changed"}
                                    << QStringList{"gpu_is_changed", "gpu_is_changed"};
  }
  void showPopupRequests() {
    QFETCH(std::vector<Json>, events);
    QFETCH(QStringList, shown);
    // Declared before the controller, so the controller and its subscription go first, while the
    // service still exists.
    Bus bus;
    PopupController popups(nullptr);
    popups.initPubsub(bus.service.get());
    QCOMPARE(popupsFor(bus, popups, events), shown);
  }

  void nothingBeforeInitPubsub() {
    Bus bus;
    PopupController popups(nullptr);
    QSignalSpy spy(&popups, &PopupController::showPopup);
    // A second controller on the same service shows when the request was delivered.
    PopupController witness(nullptr);
    witness.initPubsub(bus.service.get());
    QCOMPARE(popupsFor(bus, witness, {"gpu_is_changed"}), QStringList{"gpu_is_changed"});
    QCOMPARE(spy.count(), 0);
  }

  void initPubsubWithoutService() {
    PopupController popups(nullptr);
    popups.initPubsub(nullptr);  // nothing to subscribe, nothing to fail
  }

  void nativeEvents_data() {
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<unsigned int>("message");
    QTest::addColumn<quint64>("wParam");
    QTest::addColumn<bool>("serviceGone");
    QTest::addColumn<int>("resets");
    QTest::newRow("resume") << QByteArray("windows_generic_MSG") << 0x218u << quint64(7) << false << 1;
    // The same broadcast with another wParam: the message number alone must not cause a reset.
    QTest::newRow("suspend notice") << QByteArray("windows_generic_MSG") << 0x218u << quint64(4) << false << 0;
    QTest::newRow("another message") << QByteArray("windows_generic_MSG") << 0x219u << quint64(7) << false << 0;
    QTest::newRow("another type") << QByteArray("xcb_generic_event_t") << 0x218u << quint64(7) << false << 0;
    // The type is compared as a whole, so even a matching message under this other Windows type is
    // ignored.
    QTest::newRow("windows_dispatcher_MSG") << QByteArray("windows_dispatcher_MSG") << 0x218u << quint64(7) << false
                                            << 0;
    // The message matches and reaches onResumed, which finds its QPointer null and returns before
    // the log line.
    QTest::newRow("service gone") << QByteArray("windows_generic_MSG") << 0x218u << quint64(7) << true << 0;
  }
  void nativeEvents() {
    QFETCH(QByteArray, type);
    QFETCH(unsigned int, message);
    QFETCH(quint64, wParam);
    QFETCH(bool, serviceGone);
    QFETCH(int, resets);
    // Empties the log, so that resumeLines counts this row's lines and not those of the row
    // before.
    vandrel_testing::reset();
    Bus bus;
    NativeEventHandler handler;
    handler.initPubsub(bus.service.get());
    // Destroyed after initPubsub, so the handler holds a pointer that was valid once and has since
    // become null.
    if (serviceGone) bus.service.reset();
    NativeMessage msg;
    msg.message = message;
    msg.wParam = static_cast<quintptr>(wParam);
    // An arbitrary value that must survive both calls; the second call passes a null result, which
    // the filter must not write through either.
    qintptr result = 12345;
    QCOMPARE(handler.nativeEventFilter(type, &msg, &result), false);
    QCOMPARE(handler.nativeEventFilter(type, &msg, nullptr), false);
    QCOMPARE(result, qintptr(12345));
    // The filter ran twice on the same message, so the counts double: a row with resets 1 expects
    // two events and two log lines, a row with 0 expects none.
    std::vector<std::string> expected(2 * resets, "sonix.hard_reset null");
    // Nothing is waited for here: the check relies on the broadcast being in the observer's queue
    // once the filter has returned.
    QCOMPARE(bus.published(), expected);
    QCOMPARE(resumeLines(), 2 * resets);
  }

  void nothingBeforeInitPubsubOrForANullMessage() {
    vandrel_testing::reset();
    Bus bus;
    NativeEventHandler handler;
    NativeMessage msg;
    msg.message = 0x218;
    msg.wParam = 7;
    // A full match without a service: neither an event nor a log line may follow, and the checks
    // at the end cover this call too.
    QVERIFY(!handler.nativeEventFilter("windows_generic_MSG", &msg, nullptr));
    handler.initPubsub(bus.service.get());
    // The type matches and the service is set, so only the null check keeps the filter from
    // reading through the pointer.
    QVERIFY(!handler.nativeEventFilter("windows_generic_MSG", nullptr, nullptr));
    QCOMPARE(bus.published(), std::vector<std::string>{});
    QCOMPARE(resumeLines(), 0);
  }
};

QTEST_MAIN(PopupsTest)
#include "popups_qtest.moc"
