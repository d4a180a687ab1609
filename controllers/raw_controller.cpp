/*
 * Turns camera events from the bus into property cells that QML binds to, and sends QML's
 * resolution choice and permission requests back over the same bus. initPubsub wires the incoming
 * half; a QML write of the resolution runs through resolutionChangedFromQml into
 * broadcastResolution, while a value arriving from the bus is stored without that signal and so is
 * not sent back to the camera. The open id and the device map together decide `info`, so a change
 * of either ends in updateInfo.
 */
#include "controllers/raw_controller.h"

#include <QStringList>
#include <set>
#include <utility>

#include "controllers/property_write.h"
#include "bus/subscriber.h"
#include "controllers/qml_singleton.h"
#include "platform/log/logger.h"

namespace Tessik::System {

namespace {
const char* const kTag = "RawController";
const QString kExistence = QStringLiteral("raw_existance");
const QString kAvailability = QStringLiteral("raw_availibility");

// Checks only the shape: [1280, 720, 30] passes and its third element is ignored, [1280] fails.
// The kinds of the elements are left to resolutionText.
bool isResolution(const nlohmann::json& value) { return value.is_array() && value.size() >= 2; }

// "W x H" of a resolution array; its elements must be numbers or booleans
// (anything else raises the JSON library's type error).
QString resolutionText(const nlohmann::json& value) {
  return QStringLiteral("%1 x %2").arg(intFromJson(value[0])).arg(intFromJson(value[1]));
}
}  // namespace

RawController::RawController(QObject* parent) : QObject(parent) {
  // Bound to the FromQml signal, not resolutionChanged, which also fires for values from the bus
  // and would publish them again.
  connect(this, &RawController::resolutionChangedFromQml, this, &RawController::broadcastResolution);
  QmlSingleton<RawController>::announce(this);
}

void RawController::initPubsub(QPointer<Tessik::Pubsub::Service> service) {
  // The old handlers go first, so a second call does not leave two sets running; a null service
  // leaves the controller detached.
  subscriptions_.reset();
  service_ = std::move(service);
  if (!service_) return;
  subscriptions_ += service_->subscribe("raw.raw_id", [this](const Event::EventPtr& e) { onRawId(e->data); });
  subscriptions_ += service_->subscribe("raw.raw_permission", [this](const Event::EventPtr& e) {
    // Anything but a JSON true counts as refused. Until the first event the cell holds its initial
    // true.
    storeIfChanged(permissionGranted_, e->data.is_boolean() && e->data.get<bool>());
  });
  subscriptions_ += service_->subscribe("raw.raw_available", [this](const Event::EventPtr& e) {
    // The flag is a busy reason, hence the inversion: true clears it, while false or a non-boolean
    // sets it.
    if (sonix_) sonix_->setUsage(kAvailability, !(e->data.is_boolean() && e->data.get<bool>()));
  });
  subscriptions_ += service_->subscribe("raw.raw_list", [this](const Event::EventPtr& e) { onRawList(e->data); });
  subscriptions_ += service_->subscribe("raw.resolution", [this](const Event::EventPtr& e) {
    if (isResolution(e->data)) storeIfChanged(resolution_, resolutionText(e->data));
    if (service_) service_->publish("ui.resolution", e->data);
  });
  subscriptions_ += service_->subscribe("raw.resolution_real", [this](const Event::EventPtr& e) {
    if (isResolution(e->data)) storeIfChanged(realResolution_, resolutionText(e->data));
  });
  subscriptions_ += service_->subscribe("raw.disconnect", [this](const Event::EventPtr& e) { onDisconnect(e->data); });
}

void RawController::setSonixController(QPointer<SonixController> sonix) {
  sonix_ = std::move(sonix);
  if (!sonix_) return;
  sonix_->setUsage(kExistence, true);
  sonix_->setUsage(kAvailability, true);
  // An empty id means no open camera and sets the reason again. The direct connection updates the
  // chip before the store into rawId_ returns.
  connect(this, &RawController::rawIdChanged, this,
          [this] {
            if (sonix_) sonix_->setUsage(kExistence, rawId().isEmpty());
          },
          Qt::DirectConnection);
}

void RawController::onRawId(const nlohmann::json& data) {
  const bool isString = data.is_string();
  // A payload that is not a string clears the id, and `info` then falls back to the first camera.
  // It leaves isConnect_ alone; onDisconnect is what lowers that.
  if (storeIfChanged(rawId_, isString ? QString::fromStdString(data.get<std::string>()) : QString())) updateInfo();
  if (isString) storeIfChanged(isConnect_, true);
}

void RawController::updateInfo() {
  RawInfo* found = nullptr;
  // The lookup uses the list key, not the entry's own "id". With keys "a" and "b", id "b" finds
  // the second; an unknown id gets "a", the smallest key.
  auto it = devices_.find(rawId());
  if (it != devices_.end()) {
    found = it->second;
  } else if (!devices_.empty()) {
    found = devices_.begin()->second;
  }
  if (info_.value() != found) info_.setValue(found);
}

// The new list is built aside and swapped in whole, so a bad item costs only
// itself, `info` never points at an entry of an earlier list, and the earlier
// entries are freed instead of piling up with every scan.
void RawController::onRawList(const nlohmann::json& data) {
  // Null passes this check and acts as an empty list, which clears the devices and their names.
  if (!data.is_null() && !data.is_object() && !data.is_array()) {
    log_error(kTag, "ignoring a camera list that is not an object: %s", Event::data_text(data).c_str());
    return;
  }
  std::map<QString, RawInfo*> fresh;
  QStringList names;
  std::size_t index = 0;
  // The index also advances past skipped items, so if item 1 of an array is bad, the others keep
  // keys "0" and "2".
  for (auto item = data.begin(); !data.is_null() && item != data.end(); ++item, ++index) {
    const QString key =
        data.is_object() ? QString::fromStdString(item.key()) : QString::number(static_cast<qulonglong>(index));
    const nlohmann::json& entry = item.value();
    auto* info = new RawInfo(this);
    try {
      // This throw and the JSON library's type errors end in the same catch below, so an "id" of a
      // refused kind also drops the camera.
      if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string())
        throw std::invalid_argument("a camera without a name");
      storeFromJson(info->rawId_, entry, "id");
      storeFromJson(info->name_, entry, "name");
      QString resolutions;
      std::set<QString> seen;
      if (entry.contains("resolutions_list") && entry["resolutions_list"].is_array()) {
        for (const auto& size : entry["resolutions_list"]) {
          if (!isResolution(size)) continue;
          const QString text = resolutionText(size);
          // The set finds repeats while the string keeps list order: [1280,720], [1280,720],
          // [640,480] gives "1280 x 720:640 x 480:".
          if (seen.insert(text).second) resolutions += text + QLatin1Char(':');
        }
      }
      storeIfChanged(info->resolutions_, resolutions);
    } catch (const std::exception& e) {
      log_error(kTag, "skipping camera %s of the list: %s", qUtf8Printable(key), e.what());
      delete info;
      continue;
    }
    names << info->name();
    auto [slot, inserted] = fresh.emplace(key, info);
    if (!inserted) {
      slot->second->deleteLater();
      slot->second = info;
    }
  }
  // The order matters: updateInfo must move `info` to a new entry before the old ones are
  // released, and deleteLater keeps them alive for code still running on them.
  std::map<QString, RawInfo*> old = std::exchange(devices_, std::move(fresh));
  storeIfChanged(deviceList_, names.join(QStringLiteral(", ")));
  updateInfo();
  for (auto& [key, info] : old) info->deleteLater();
}

void RawController::onDisconnect(const nlohmann::json& data) {
  storeIfChanged(showDisconnectPopUp_, true);
  storeIfChanged(isConnect_, false);
  // Last because it can throw on a count of a refused kind; the popup and connection state are set
  // by then.
  storeFromJson(todayDisconnectNumber_, data, "today_disconnect_number");
}

void RawController::broadcastResolution() {
  if (!service_) return;
  // "1920 x 1080" splits into "1920 " and " 1080"; "1920x1080" works too. "1920 x" leaves an empty
  // height, which toInt reads as 0.
  const QStringList parts = resolution().split(QLatin1Char('x'));
  if (parts.size() < 2) return;
  const int width = parts[0].trimmed().toInt(nullptr, 10);
  const int height = parts[1].trimmed().toInt(nullptr, 10);
  // A half-typed text would otherwise send a zero size to the camera.
  if (width <= 0 || height <= 0) return;
  const nlohmann::json size = {width, height};
  service_->publish("raw.resolution", size);
  service_->publish("ui.resolution", size);
}

void RawController::askPermission(const char* method, void (RawController::*result)(bool)) {
  if (!service_) return;
  auto promise = std::make_shared<Tessik::Pubsub::JsonPromise>();
  // The reply may come after this object is gone; the guarded pointer then drops it. A rejection
  // is reported as false, but without a service no result signal is raised.
  QPointer<RawController> self(this);
  promise->resolve_callback = [self, result](const nlohmann::json& value) {
    if (self) Q_EMIT(self->*result)(value.is_boolean() && value.get<bool>());
  };
  promise->reject_callback = [self, result](const nlohmann::json&) {
    if (self) Q_EMIT(self->*result)(false);
  };
  service_->call(promise, method, nullptr);
}

void RawController::callCamPerm() { askPermission("raw.cam_perm", &RawController::callCamPermResults); }
void RawController::callMicPerm() { askPermission("raw.mic_perm", &RawController::callMicPermResults); }
// Shares its result signal with callCamPerm, so a listener cannot tell which of the two was
// answered.
void RawController::checkCamPerm() { askPermission("raw.check_cam_perm", &RawController::callCamPermResults); }
void RawController::checkMicPerm() { askPermission("raw.check_mic_perm", &RawController::callMicPermResults); }

// The broadcast runs inside this call, after resolutionChanged; writing the same text again sends
// nothing.
void RawController::writeResolution(const QString& value) {
  writeFromQml(resolution_, value, this, &RawController::resolutionChangedFromQml);
}
void RawController::writePendingResolution(const QString& value) {
  writeFromQml(pendingResolution_, value, this, &RawController::pendingResolutionChangedFromQml);
}
void RawController::writeIsConnect(bool value) {
  writeFromQml(isConnect_, value, this, &RawController::isConnectChangedFromQml);
}
void RawController::writeShowDisconnectPopUp(bool value) {
  writeFromQml(showDisconnectPopUp_, value, this, &RawController::showDisconnectPopUpChangedFromQml);
}
void RawController::writeShowSysExtInstallGuide(bool value) {
  writeFromQml(showSysExtInstallGuide_, value, this, &RawController::showSysExtInstallGuideChangedFromQml);
}
void RawController::setIsConnect(bool value) { storeIfChanged(isConnect_, value); }

}  // namespace Tessik::System
