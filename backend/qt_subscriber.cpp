/*
 * Answers display queries and publishes the media device list, moving the Qt work from the backend
 * loop to the GUI thread. A subscriber built before the application waits in a file-wide list
 * until the application's constructor posts begin_on_gui; that starts the device watch, unless it
 * is held back, and then runs the requests kept so far. Two locks divide the shared state:
 * waiting_mutex covers the file-wide lists and the hold flag, mutex_ covers one subscriber's kept
 * work.
 */
#include "backend/qt_subscriber.h"

#include <QAudioDevice>
#include <QCameraDevice>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMediaDevices>
#include <QMetaObject>
#include <QScreen>
#include <algorithm>
#include <mutex>
#include <utility>

#include "platform/crashreport/sentry.h"
#include "platform/log/logger.h"

namespace qt {
namespace {

using Json = nlohmann::json;

// Subscribers built before the application exists, started when it is made;
// and while the media devices are held back, those waiting for them.
std::mutex waiting_mutex;
std::vector<Subscriber*> waiting_subscribers;
bool media_held = false;
std::vector<Subscriber*> waiting_for_media;

void forget(std::vector<Subscriber*>& subscribers, Subscriber* s) {
  subscribers.erase(std::remove(subscribers.begin(), subscribers.end(), s), subscribers.end());
}

// Starting from Json::array() makes a machine without devices give [] and not null.
template <class Devices>
Json Descriptions(const Devices& devices) {
  Json out = Json::array();
  for (const auto& device : devices) out.push_back(device.description().toStdString());
  return out;
}

}  // namespace

Json media_device_list() {
  return Json{{"video_inputs", Descriptions(QMediaDevices::videoInputs())},
              {"audio_inputs", Descriptions(QMediaDevices::audioInputs())},
              {"audio_outputs", Descriptions(QMediaDevices::audioOutputs())}};
}

Subscriber::Subscriber(std::shared_ptr<Event::Endpoint> endpoint) : Event::Subscriber(std::move(endpoint)) {
  assign("system.get_active_displays",
         [this](const rpc::PromisePtr& p, const std::string&, const Json&) { get_active_displays(p); });
  assign("system.execute_script",
         [](const rpc::PromisePtr& p, const std::string&, const Json&) { p->reject(Json("Not supported on Windows")); });
  subscriptions_ +=
      subscribe("raw", "raw_permission", [this](const Event::EventPtr& e) { return on_raw_permission(e); });
  subscriptions_ +=
      subscribe("sonix", "hard_reset_finished", [this](const Event::EventPtr&) { return on_republish(); });
  subscriptions_ += subscribe("auth", "logout", [this](const Event::EventPtr&) { return on_republish(); });
  if (QCoreApplication::instance()) {
    // Queued even when already on the GUI thread, so the start runs from the event loop after
    // construction. Qt drops the posted call if this object is destroyed first.
    QMetaObject::invokeMethod(this, [this] { begin_on_gui(); }, Qt::QueuedConnection);
    return;
  }
  {
    std::lock_guard lock(waiting_mutex);
    waiting_subscribers.push_back(this);
  }
  static std::once_flag registered;
  std::call_once(registered, [] { qAddPreRoutine(&Subscriber::start_waiting); });
}

Subscriber::~Subscriber() {
  log_info("backend", "qt subscriber is destroyed");
  {
    std::lock_guard lock(waiting_mutex);
    // Both lists hold raw pointers, so a destroyed subscriber must leave them before a start or a
    // release walks them.
    forget(waiting_subscribers, this);
    forget(waiting_for_media, this);
  }
  delete media_devices;
}

void Subscriber::hold_media_devices() {
  std::lock_guard lock(waiting_mutex);
  media_held = true;
}

void Subscriber::release_media_devices() {
  std::vector<Subscriber*> subscribers;
  {
    std::lock_guard lock(waiting_mutex);
    media_held = false;
    // Taking the list empties it, so a second release finds nobody to start. The subscribers then
    // begin outside the lock.
    subscribers.swap(waiting_for_media);
  }
  for (Subscriber* s : subscribers) s->begin_media();
}

// Called from the application's constructor: the loop does not run yet, so
// the start is posted to its first turn.
void Subscriber::start_waiting() {
  std::vector<Subscriber*> subscribers;
  {
    std::lock_guard lock(waiting_mutex);
    subscribers.swap(waiting_subscribers);
  }
  for (Subscriber* s : subscribers) QMetaObject::invokeMethod(s, [s] { s->begin_on_gui(); }, Qt::QueuedConnection);
}

void Subscriber::begin_on_gui() {
  // The devices go while Qt's multimedia layer is still there.
  QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &Subscriber::stop_watching);
  bool held;
  {
    std::lock_guard lock(waiting_mutex);
    held = media_held;
    // The flag is read and the list joined under one lock. A release therefore either comes first
    // and is seen here, or comes later and finds this subscriber in the list.
    if (held) waiting_for_media.push_back(this);
  }
  if (!held) begin_media();
  std::vector<std::function<void()>> kept;
  {
    platform::MutexLock lock(mutex_);
    // Setting started_ and taking the kept work under one lock leaves no gap in which on_gui could
    // add work that nobody runs: a request lands in waiting_ before the swap or is posted after
    // it.
    started_ = true;
    kept.swap(waiting_);
  }
  for (auto& work : kept) work();
}

void Subscriber::begin_media() {
  if (media_begun_ || media_stopped_) return;
  // Set before the first publish below, which would otherwise return without sending anything.
  media_begun_ = true;
  media_devices = new QMediaDevices();
  QObject::connect(media_devices, &QMediaDevices::videoInputsChanged, this, &Subscriber::publish_media_device_list);
  publish_media_device_list();
  platform::crashreport::reinstall_signal_handlers();  // the media back end's plugin scan swapped them
}

void Subscriber::stop_watching() {
  {
    std::lock_guard lock(waiting_mutex);
    forget(waiting_for_media, this);
  }
  media_stopped_ = true;
  delete media_devices;
  // Cleared because the destructor deletes the pointer too; deleting null does nothing.
  media_devices = nullptr;
}

void Subscriber::on_gui(std::function<void()> work) {
  {
    platform::MutexLock lock(mutex_);
    if (!started_) {
      waiting_.push_back(std::move(work));
      return;
    }
  }
  QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
}

void Subscriber::publish_media_device_list() {
  // With the devices held, a logout event still counts as handled and its work still runs here,
  // but it ends at this check without touching Qt's devices.
  if (!media_begun_) return;
  publish("raw", "media_device_list", media_device_list());
}

void Subscriber::get_active_displays(const rpc::PromisePtr& promise) {
  on_gui([promise] {
    // Under a plain QCoreApplication there are no screens to query, so the answer is 0.
    const bool gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
    promise->resolve(Json(gui ? QGuiApplication::screens().size() : 0));
  });
}

bool Subscriber::on_raw_permission(const Event::EventPtr& event) {
  // The type is tested first because get<bool>() throws on other JSON types. The text "true" and
  // null are thus unhandled, just like false.
  if (!event->data.is_boolean() || !event->data.get<bool>()) return false;
  return on_republish();
}

bool Subscriber::on_republish() {
  on_gui([this] { publish_media_device_list(); });
  return true;
}

}  // namespace qt
