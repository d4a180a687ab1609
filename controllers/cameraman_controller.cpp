/*
 * Keeps the framing settings in step between QML and "image_pipe", one key per message. A setter's
 * FromQml signal runs a lambda that publishes that key alone, and onSet takes the same keys from
 * the bus without raising that signal. onInfo passes on limits only. Apart from this, a timer
 * started by initPubsub asks for statistics through a service call, while the text shown arrives
 * as an event of its own in onDebugStats.
 */
#include "controllers/cameraman_controller.h"

#include <cstdio>
#include <memory>

#include "controllers/property_write.h"
#include "controllers/qml_singleton.h"
#include "platform/log/logger.h"

namespace Tessik::Controls {

using Json = nlohmann::json;
using C = CameramanController;

CameramanController::CameramanController(QObject* parent)
    : QObject(parent),
      zoomRange_(0, 10, 1, this),
      speedRange_(0, 1, 0.1, this),
      offsetXRange_(-10, 10, 0.1, this),
      offsetYRange_(-10, 10, 0.1, this) {
  reserveBindingData(zoom_, speed_, offsetX_, offsetY_, toggle_, toggleDebugStatsUpdate_, debugStats_);
  // The four numbers are tied to their ranges here, so onInfo hands new limits to the ranges and
  // writes no cell itself.
  followRange(&zoomRange_, this, QBindable<double>(&zoom_));
  followRange(&speedRange_, this, QBindable<double>(&speed_));
  followRange(&offsetXRange_, this, QBindable<double>(&offsetX_));
  followRange(&offsetYRange_, this, QBindable<double>(&offsetY_));
  // Each lambda names its own key, which one shared slot could not do. The statistics switch and
  // text have no such connection, so edits to them stay local.
  connect(this, &C::zoomChangedFromQml, this, [this] { publish("zoom", zoom_.value()); });
  connect(this, &C::speedChangedFromQml, this, [this] { publish("speed", speed_.value()); });
  connect(this, &C::offsetXChangedFromQml, this, [this] { publish("offset_x", offsetX_.value()); });
  connect(this, &C::offsetYChangedFromQml, this, [this] { publish("offset_y", offsetY_.value()); });
  connect(this, &C::toggleChangedFromQml, this, [this] { publish("toggle", toggle_.value()); });
  QmlSingleton<CameramanController>::announce(this);
}

void CameramanController::initPubsub(const QPointer<Tessik::Pubsub::Service>& service) {
  subscriptions_.reset();
  service_ = service;
  if (!service_) return;
  subscriptions_ += service_->subscribe("image_pipe.cameraman_info", [this](const Event::EventPtr& e) { onInfo(e); });
  subscriptions_ += service_->subscribe("image_pipe.set_cameraman", [this](const Event::EventPtr& e) { onSet(e); });
  subscriptions_ +=
      service_->subscribe("image_pipe.cameraman_debug_stats", [this](const Event::EventPtr& e) { onDebugStats(e); });
  // The timer is made once, so a second initPubsub does not connect its timeout twice.
  if (!debugStatsTimer_) {
    debugStatsTimer_ = new QTimer(this);
    debugStatsTimer_->setObjectName(QStringLiteral("cameramanDebugStatsTimer"));
    connect(debugStatsTimer_, &QTimer::timeout, this, &C::updateCameramanDebugStats);
  }
  // Starting a running timer begins its interval again, so the first request goes out 5 s after
  // the latest initPubsub, not at once.
  debugStatsTimer_->start(5000);
}

void C::setZoom(double v) { writeFromQml(zoom_, v, this, &C::zoomChangedFromQml); }
void C::setSpeed(double v) { writeFromQml(speed_, v, this, &C::speedChangedFromQml); }
void C::setOffsetX(double v) { writeFromQml(offsetX_, v, this, &C::offsetXChangedFromQml); }
void C::setOffsetY(double v) { writeFromQml(offsetY_, v, this, &C::offsetYChangedFromQml); }
void C::setToggle(bool v) { writeFromQml(toggle_, v, this, &C::toggleChangedFromQml); }
void C::setToggleDebugStatsUpdate(bool v) {
  writeFromQml(toggleDebugStatsUpdate_, v, this, &C::toggleDebugStatsUpdateChangedFromQml);
}
void C::setDebugStats(const QString& v) {
  writeFromQml(debugStats_, v, this, &C::debugStatsChangedFromQml);
}

// Sends an object with a single member, such as {"zoom": 3.0}. Without a service the edit stays in
// its cell and is not sent.
void CameramanController::publish(const char* key, const Json& value) {
  if (!service_) return;
  service_->publishEvent("image_pipe", "set_cameraman", Json{{key, value}});
}

void CameramanController::onInfo(const Event::EventPtr& event) {
  const Json& data = event->data;
  if (!data.is_object()) return;
  for (const auto& [key, value] : data.items()) {
    if (key == "offset_x") offsetXRange_.updateFromJson(value);
    else if (key == "offset_y") offsetYRange_.updateFromJson(value);
    else if (key == "speed") speedRange_.updateFromJson(value);
    else if (key == "toggle") log_error("qt", "unable to set cameraman info event");
    else if (key == "zoom") zoomRange_.updateFromJson(value);
  }
}

void CameramanController::onSet(const Event::EventPtr& event) {
  const Json& data = event->data;
  if (!data.is_object()) return;
  for (const auto& [key, value] : data.items()) {
    if (!value.is_boolean() && !value.is_number()) continue;
    if (key == "offset_x") takeMember(offsetX_, data, "offset_x");
    else if (key == "offset_y") takeMember(offsetY_, data, "offset_y");
    else if (key == "speed") takeMember(speed_, data, "speed");
    else if (key == "toggle") takeMember(toggle_, data, "toggle");
    else if (key == "zoom") takeMember(zoom_, data, "zoom");
  }
}

void CameramanController::onDebugStats(const Event::EventPtr& event) {
  QString text;
  try {
    // Compact text on one line, with non-ASCII characters kept as they are. The strict handler
    // throws on invalid UTF-8 instead of replacing it.
    text = QString::fromStdString(event->data.dump(-1, ' ', false, Json::error_handler_t::strict));
  } catch (const Json::exception&) {
    // Text that is no UTF-8 cannot be shown; the last statistics stay.
    Q_EMIT debugStatsUpdated();
    return;
  }
  // debugStatsChanged follows only a different text, while debugStatsUpdated goes out for each
  // event, so a listener also notices statistics that repeat.
  storeIfChanged(debugStats_, text);
  Q_EMIT debugStatsUpdated();
}

void CameramanController::updateCameramanDebugStats() {
  // Switching the updates off does not stop the timer; its ticks simply end here.
  if (!toggleDebugStatsUpdate_.value()) return;
  auto promise = std::make_shared<Tessik::Pubsub::JsonPromise>();
  // The reply itself is dropped, because the text to show comes through onDebugStats.
  promise->resolve_callback = [](const Json&) {};
  promise->reject_callback = [](const Json&) {
    std::fputs("error to get cameraman debug stats\n", stdout);
    std::fflush(stdout);
  };
  if (!service_) return;
  service_->call(promise, "cameraman.get_debug_stats", nullptr);
}

}  // namespace Tessik::Controls
