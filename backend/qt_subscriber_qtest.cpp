// The Qt-side backend subscriber in an offscreen application, its requests and
// events arriving on a thread of their own as they do on the backend loop.
#include <QGuiApplication>
#include <QThread>
#include <QtTest>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "backend/qt_subscriber.h"
#include "bus/test_endpoint.h"
#include "platform/vandrel/vandrel_testapi.h"

using Json = nlohmann::json;

namespace {

// One request's answer and the thread that settled it.
struct Answer {
  std::mutex mutex;
  std::optional<Json> value, error;
  QThread* thread = nullptr;
  int settlements = 0;

  rpc::PromisePtr promise() {
    auto p = promise::make_promise();
    p->resolve_callback = [this](const Json& v) { settle(v, std::nullopt); };
    p->reject_callback = [this](const Json& e) { settle(std::nullopt, e); };
    return p;
  }
  void settle(std::optional<Json> v, std::optional<Json> e) {
    std::lock_guard lock(mutex);
    value = std::move(v);
    error = std::move(e);
    thread = QThread::currentThread();
    ++settlements;
  }
  int count() {
    std::lock_guard lock(mutex);
    return settlements;
  }
};

}  // namespace

class QtSubscriberTest : public QObject {
  Q_OBJECT

  std::shared_ptr<Event::Endpoint> endpoint_;
  std::unique_ptr<qt::Subscriber> subscriber_;

  // Runs `work` on a thread of its own, as the backend loop would, and waits for it.
  template <class Work>
  static void on_backend_thread(Work work) {
    std::thread t(std::move(work));
    t.join();
  }

  // The media device lists published since the last call.
  std::vector<Json> lists() {
    std::vector<Json> out;
    Event::EventPtr e;
    while (endpoint_->queue()->pop(e))
      if (e->topic == "raw" && e->event == "media_device_list") out.push_back(e->data);
    return out;
  }

  bool dispatch(const char* topic, const char* event, const Json& data) {
    bool handled = false;
    on_backend_thread([&] {
      handled = subscriber_->dispatch(
          std::make_shared<const Event::Event>(Event::Event{"svclink", topic, event, data}));
    });
    return handled;
  }

 private Q_SLOTS:
  void init() {
    platform::vandrel::testing::reset();
    endpoint_ = running_endpoint();
    subscriber_ = std::make_unique<qt::Subscriber>(endpoint_);
  }
  void cleanup() { subscriber_.reset(); }

  void firstListGoesOutOnceTheLoopRuns() {
    QVERIFY(lists().empty());  // built, but the loop has not turned yet
    QCoreApplication::processEvents();
    auto published = lists();
    QCOMPARE(published.size(), size_t(1));
    const Json& list = published[0];
    QCOMPARE(list.size(), size_t(3));
    for (const char* key : {"video_inputs", "audio_inputs", "audio_outputs"}) {
      QVERIFY2(list.contains(key) && list[key].is_array(), key);
      for (const auto& d : list[key]) QVERIFY(d.is_string());
    }
    QCOMPARE(list, qt::media_device_list());
  }

  // Held back (as the program does until its first frame), the devices are
  // not touched: no list at the loop's first turn nor on a republishing
  // event; the release publishes the first one, once.
  void heldMediaDevicesWaitForTheRelease() {
    subscriber_.reset();
    qt::Subscriber::hold_media_devices();
    subscriber_ = std::make_unique<qt::Subscriber>(endpoint_);
    QCoreApplication::processEvents();
    QVERIFY(dispatch("auth", "logout", Json::object()));
    QCoreApplication::processEvents();
    QVERIFY(lists().empty());
    qt::Subscriber::release_media_devices();
    QCOMPARE(lists().size(), size_t(1));
    qt::Subscriber::release_media_devices();
    QCoreApplication::processEvents();
    QVERIFY(lists().empty());
  }

  void activeDisplaysAreCountedOnTheGuiThread() {
    QCoreApplication::processEvents();
    Answer answer;
    on_backend_thread([&] { subscriber_->handle(answer.promise(), "system.get_active_displays", nullptr); });
    QCOMPARE(answer.count(), 0);  // posted to the GUI thread, not answered from the loop
    QTRY_COMPARE(answer.count(), 1);
    QCOMPARE(answer.thread, qApp->thread());
    QCOMPARE(*answer.value, Json(QGuiApplication::screens().size()));
    QCOMPARE(*answer.value, Json(1));  // the offscreen platform has one screen
  }

  void scriptsAreNeverRun() {
    const std::string marker = QDir::tempPath().toStdString() + "/tessik-script-marker";
    std::filesystem::remove(marker);
    Answer answer;
    const std::string script = "touch " + marker;
    on_backend_thread([&] { subscriber_->handle(answer.promise(), "system.execute_script", script); });
    QCOMPARE(answer.count(), 1);
    QCOMPARE(*answer.error, Json("Not supported on Windows"));
    QCoreApplication::processEvents();
    QVERIFY(!std::filesystem::exists(marker));
  }

  void eventsRepublishTheListOnTheGuiThread_data() {
    QTest::addColumn<QString>("topic");
    QTest::addColumn<QString>("event");
    QTest::addColumn<QString>("data");
    QTest::addColumn<bool>("handled");
    QTest::newRow("permission granted") << "raw" << "raw_permission" << "true" << true;
    QTest::newRow("permission refused") << "raw" << "raw_permission" << "false" << false;
    QTest::newRow("permission null") << "raw" << "raw_permission" << "null" << false;
    QTest::newRow("permission as text") << "raw" << "raw_permission" << "\"true\"" << false;
    QTest::newRow("hard reset finished") << "sonix" << "hard_reset_finished" << "null" << true;
    QTest::newRow("logout") << "auth" << "logout" << "{}" << true;
  }
  void eventsRepublishTheListOnTheGuiThread() {
    QFETCH(QString, topic);
    QFETCH(QString, event);
    QFETCH(QString, data);
    QFETCH(bool, handled);
    QCoreApplication::processEvents();
    lists();
    QCOMPARE(dispatch(topic.toUtf8().constData(), event.toUtf8().constData(), Json::parse(data.toStdString())),
             handled);
    QVERIFY(lists().empty());  // nothing from the loop's thread
    QCoreApplication::processEvents();
    QCOMPARE(lists().size(), size_t(handled ? 1 : 0));
  }

  void destructionIsLogged() {
    subscriber_.reset();
    bool logged = false;
    for (const auto& line : platform::vandrel::testing::logged())
      logged |= line.tag == "backend" && line.level == 0 && line.message == "qt subscriber is destroyed";
    QVERIFY(logged);
  }
};

QTEST_MAIN(QtSubscriberTest)
#include "qt_subscriber_qtest.moc"
