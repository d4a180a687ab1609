#include "controllers/config_controller.h"

#include <QQmlEngine>
#include <string>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "bus/pubsub.h"
#include "controllers/assign.h"
#include "platform/log/logger.h"

using Json = nlohmann::json;

namespace {

// One preference: its default, its stored key (none for the run-only toggle)
// and its two signals, in property order.
struct Preference {
  bool initial;
  const char* key;
  void (UxPreferences::*changed)();
  void (UxPreferences::*fromQml)();
};

const Preference kPreferences[] = {
    {true, "auto_hide_preview_enabled", &UxPreferences::autoHidePreviewEnabledChanged, &UxPreferences::autoHidePreviewEnabledChangedFromQml},
    {true, "auto_hide_preview_hint_shown", &UxPreferences::autoHidePreviewHintShownChanged, &UxPreferences::autoHidePreviewHintShownChangedFromQml},
    {false, "open_for_each_call_enabled", &UxPreferences::openForEachCallEnabledChanged, &UxPreferences::openForEachCallEnabledChangedFromQml},
    {true, "open_for_each_call_hint_shown", &UxPreferences::openForEachCallHintShownChanged, &UxPreferences::openForEachCallHintShownChangedFromQml},
    {true, "open_keyboard_for_each_call_enabled", &UxPreferences::openKeyboardForEachCallEnabledChanged, &UxPreferences::openKeyboardForEachCallEnabledChangedFromQml},
    {true, "save_profile_hint_shown", &UxPreferences::saveProfileHintShownChanged, &UxPreferences::saveProfileHintShownChangedFromQml},
    {true, "tray_hint_shown", &UxPreferences::trayHintShownChanged, &UxPreferences::trayHintShownChangedFromQml},
    {false, "background_app", &UxPreferences::backgroundAppChanged, &UxPreferences::backgroundAppChangedFromQml},
    {false, "led_off_when_used", &UxPreferences::ledOffWhenUsedChanged, &UxPreferences::ledOffWhenUsedChangedFromQml},
    {true, "first_impression_shown", &UxPreferences::firstImpressionShownChanged, &UxPreferences::firstImpressionShownChangedFromQml},
    {true, "vcam_32bit_warning_enabled", &UxPreferences::vcam32BitWarningEnabledChanged, &UxPreferences::vcam32BitWarningEnabledChangedFromQml},
    {false, "res_change_warning_enabled", &UxPreferences::resChangeWarningEnabledChanged, &UxPreferences::resChangeWarningEnabledChangedFromQml},
    {true, "disconnect_warning_enabled", &UxPreferences::disconnectWarningEnabledChanged, &UxPreferences::disconnectWarningEnabledChangedFromQml},
    {true, "enable_upload_log_on_crash_enabled", &UxPreferences::enableUploadLogOnCrashEnabledChanged, &UxPreferences::enableUploadLogOnCrashEnabledChangedFromQml},
    {false, nullptr, &UxPreferences::hiddenToggleEnabledChanged, &UxPreferences::hiddenToggleEnabledChangedFromQml},
    {true, "plus_notification_enabled", &UxPreferences::plusNotificationEnabledChanged, &UxPreferences::plusNotificationEnabledChangedFromQml},
    {true, "auto_start_app_enabled", &UxPreferences::autoStartAppEnabledChanged, &UxPreferences::autoStartAppEnabledChangedFromQml},
};

// Stored key -> the preference's place in kPreferences; built once, only read after.
const std::unordered_map<std::string, int>& keyTable() {
  static const auto* table = [] {
    auto* map = new std::unordered_map<std::string, int>;
    for (int i = 0; i < int(std::size(kPreferences)); ++i)
      if (kPreferences[i].key) map->emplace(kPreferences[i].key, i);
    return map;
  }();
  return *table;
}

}  // namespace

// ---- UxPreferences ----------------------------------------------------------

UxPreferences::UxPreferences(QObject* parent) : QObject(parent) {
  static_assert(std::size(kPreferences) == kCount);
  for (int i = 0; i < kCount; ++i) {
    cells_[i].setValue(kPreferences[i].initial);
    if (kPreferences[i].key) connect(this, kPreferences[i].changed, this, [this, i] { publish(i); }, Qt::DirectConnection);
  }
}

void UxPreferences::initPubsub(QPointer<Tessik::Pubsub::Service> service) {
  service_ = std::move(service);
  if (!service_) return;
  QPointer<UxPreferences> self(this);
  service_->subscribe("config.ux_preferences", [self](const Event::EventPtr& e) {
    if (self) self->onLoad(e->data);
  });
}

void UxPreferences::write(int index, bool value) {
  if (!storeIfChanged(cells_[index], value)) return;
  Q_EMIT(this->*kPreferences[index].changed)();
  Q_EMIT(this->*kPreferences[index].fromQml)();
}

void UxPreferences::publish(int index) {
  if (!service_) return;
  service_->publishEvent("config", "ux_preferences", Json{{kPreferences[index].key, cells_[index].value()}});
}

void UxPreferences::onLoad(const Json& data) {
  if (data.is_object()) {
    const auto& table = keyTable();
    for (const auto& [key, value] : data.items()) {
      auto it = table.find(key);
      if (it == table.end() || !value.is_boolean()) continue;
      if (storeIfChanged(cells_[it->second], value.get<bool>())) Q_EMIT(this->*kPreferences[it->second].changed)();
    }
  }
  if (storeIfChanged(cfgLoaded_, true)) Q_EMIT cfgLoadedChanged();
}

// ---- ConfigController -------------------------------------------------------

ConfigController::ConfigController(QObject* parent) : QObject(parent) {
  connect(this, &ConfigController::profileChanged, this, [this] { storeIfChanged(isProfileChanged_, true); },
          Qt::DirectConnection);
  connect(this, &ConfigController::profileReseted, this, [this] { storeIfChanged(isProfileChanged_, false); },
          Qt::DirectConnection);
  qmlRegisterSingletonInstance("Tessik.ConfigController", 0, 1, "ConfigController", this);
}

ConfigController::~ConfigController() = default;

void ConfigController::subscribe(const char* key, void (ConfigController::*handler)(const Json&)) {
  QPointer<ConfigController> self(this);
  service_->subscribe(key, [self, handler](const Event::EventPtr& e) {
    if (self) (self.data()->*handler)(e->data);
  });
}

void ConfigController::initPubsub(QPointer<Tessik::Pubsub::Service> service) {
  service_ = std::move(service);
  ux_.initPubsub(service_);
  if (!service_) return;
  subscribe("config.profile_init", &ConfigController::onProfileName);
  subscribe("config.profile_info", &ConfigController::onProfileInfo);
  subscribe("config.profile_name", &ConfigController::onProfileName);
  subscribe("ui.show_popup", &ConfigController::onShowPopup);
  interface_ = std::make_shared<Tessik::Pubsub::Interface>(service_.data());
  colorClient_ = std::make_shared<pubsub::ColorCorrectionClient>(interface_);
  // The client's handler stays with the service after we are gone.
  QPointer<ConfigController> self(this);
  colorClient_->status->subscribe([self](const schema::ColorCorrectionStatus& status) {
    if (!self) return;
    const bool started = status.started.value_or(false);
    if (started == self->colorRunStarted_) return;
    self->colorRunStarted_ = started;
    Q_EMIT self->profileChanged();
  });
}

bool ConfigController::setProfileName(const QString& name) {
  if (!storeIfChanged(profileName_, name)) return false;
  Q_EMIT profileNameChangedFromQml();
  return true;
}
void ConfigController::setProfileNameSave(const QString& name) {
  if (storeIfChanged(profileNameSave_, name)) Q_EMIT profileNameSaveChangedFromQml();
}
void ConfigController::setPendingNextProfileName(const QString& name) {
  if (storeIfChanged(pendingNextProfileName_, name)) Q_EMIT pendingNextProfileNameChangedFromQml();
}
void ConfigController::setProfileSelectOpened(bool value) {
  if (storeIfChanged(profileSelectOpened_, value)) Q_EMIT profileSelectOpenedChangedFromQml();
}
void ConfigController::setIsProfileChanged(bool value) { storeIfChanged(isProfileChanged_, value); }

void ConfigController::publishName(const char* event, const QString& name) {
  service_->publishEvent("config", event, Json(name.toStdString()));
}

void ConfigController::saveProfile() {
  if (!service_) return;
  publishName("save_profile", profileNameSave_.value());
  if (!pendingNextProfileName_.value().isEmpty()) updateProfile();
  Q_EMIT profileReseted();
}

void ConfigController::updateProfile() {
  if (!service_) return;
  const QString pending = pendingNextProfileName_.value();
  publishName("profile_name", pending.isEmpty() ? profileName_.value() : pending);
  Q_EMIT profileReseted();
}

void ConfigController::presetProfile(const QString& name) {
  if (!service_) return;
  publishName("default_profile", name);
  Q_EMIT profileChanged();
}

void ConfigController::onProfileName(const Json& data) {
  if (!pendingNextProfileName_.value().isEmpty()) {
    storeIfChanged(pendingNextProfileName_, QString());
    return;
  }
  storeIfChanged(profileName_, data.is_string() ? QString::fromStdString(data.get<std::string>()) : QString());
}

void ConfigController::onProfileInfo(const Json& data) {
  std::string text;
  try {
    text = data.dump();
  } catch (const Json::type_error& e) {
    log_error("config", "profile list with text that is not UTF-8: %s", e.what());
    return;
  }
  Q_EMIT profileInfoEvent(QString::fromStdString(text));
  Q_EMIT profileReseted();
}

void ConfigController::onShowPopup(const Json& data) {
  if (data.is_string() && data.get<std::string>() == "profile_config_read_write_failed") Q_EMIT profileChanged();
}
