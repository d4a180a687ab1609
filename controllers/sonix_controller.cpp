/*
 * Bus events feed the bindable properties, while a set of named busy reasons decides whether the
 * chip counts as available. A hard reset adds its own reason, starts a timer and publishes the
 * request. The finish event and the time-out both end in the same clean-up, which withdraws that
 * reason.
 */
#include "controllers/sonix_controller.h"


#include "controllers/assign.h"
#include "controllers/qml_singleton.h"
#include "platform/log/logger.h"

namespace Tessik::System {

namespace {
const char* const kTag = "SonixController";
const QString kHardReset = QStringLiteral("hard_reset");
}  // namespace

SonixController::SonixController(QObject* parent) : QObject(parent) {
  resetTimer_.setSingleShot(true);
  connect(&resetTimer_, &QTimer::timeout, this, &SonixController::onHardResetTimeout);
  QmlSingleton<SonixController>::announce(this);
}

void SonixController::initPubsub(QPointer<Tessik::Pubsub::Service> service) {
  // Dropping the old handlers first keeps a second call from handling each event twice; a null
  // service leaves the controller unsubscribed.
  subscriptions_.reset();
  service_ = std::move(service);
  if (!service_) return;
  subscriptions_ += service_->subscribe("sonix.sonix_info", [this](const Event::EventPtr& e) { onSonixInfo(e->data); });
  subscriptions_ += service_->subscribe("sonix.cam_used", [this](const Event::EventPtr& e) {
    if (e->data.is_boolean()) storeIfChanged(camUsed_, e->data.get<bool>());
  });
  subscriptions_ += service_->subscribe("sonix.mic_used", [this](const Event::EventPtr& e) {
    if (e->data.is_boolean()) storeIfChanged(micUsed_, e->data.get<bool>());
  });
  subscriptions_ +=
      service_->subscribe("sonix.hard_reset_finished", [this](const Event::EventPtr&) { finishHardReset(); });
  subscriptions_ += service_->subscribe("sonix.mic_gain", [this](const Event::EventPtr& e) { onMicGain(e->data); });
}

void SonixController::setUsage(const QString& user, bool usage) {
  if (usage) {
    busy_.insert(user);
  } else {
    busy_.remove(user);
  }
  // Reasons are a set, not a count: adding "fw_update" twice and removing it once clears it. With
  // "fw_update" and "hard_reset" both held, removing one leaves the chip unavailable.
  storeIfChanged(available_, busy_.isEmpty());
}

void SonixController::hardReset() {
  storeIfChanged(hardResetOnProgress_, true);
  setUsage(kHardReset, true);
  // Starting a running QTimer restarts it, so a repeated request gets the full time-out again. It
  // also runs without a service, which lets the progress flag clear in that case too.
  resetTimer_.start(resetTimeout_);
  if (service_) service_->publish("sonix.hard_reset", nullptr);
}

void SonixController::finishHardReset() {
  resetTimer_.stop();
  setUsage(kHardReset, false);
  storeIfChanged(hardResetOnProgress_, false);
}

void SonixController::onHardResetTimeout() {
  if (!hardResetOnProgress()) return;
  log_warn(kTag, "the hard reset did not report back within %lld ms; the chip is given free",
           static_cast<long long>(resetTimeout_.count()));
  finishHardReset();
}

void SonixController::onSonixInfo(const nlohmann::json& data) {
  requireObject(data, "sonix.sonix_info");
  // An explicit null empties both strings, whatever "fw_version" says. The contains test must come
  // first, because operator[] on a const JSON object requires the key to exist.
  if (data.contains("serial_number") && data["serial_number"].is_null()) {
    storeIfChanged(serialNumber_, QString());
    storeIfChanged(fwVersion_, QString());
    return;
  }
  storeFromJson(serialNumber_, data, "serial_number");
  storeFromJson(fwVersion_, data, "fw_version");
}

void SonixController::onMicGain(const nlohmann::json& data) {
  requireObject(data, "sonix.mic_gain");
  storeFromJson(gain_, data, "gain");
  storeFromJson(gainEnabled_, data, "gain_ena");
  storeFromJson(dcCompEnabled_, data, "dc_comp_ena");
}

void SonixController::setSerialNumber(const QString& value) { storeIfChanged(serialNumber_, value); }
void SonixController::setFwVersion(const QString& value) { storeIfChanged(fwVersion_, value); }
void SonixController::setCamUsed(bool value) { storeIfChanged(camUsed_, value); }

}  // namespace Tessik::System
