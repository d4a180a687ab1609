/*
 * Holds the stored yes/no preferences and the state of the settings profile, both exchanged over
 * the "config" topic. UxPreferences is driven by one table: its rows give the constructor the
 * signals to publish from and onLoad the cells to fill. ConfigController sends profile names and
 * turns events into profileChanged or profileReseted, two signals that set and clear the mark for
 * unsaved changes. Its initPubsub also serves the preferences, so one call connects both, and a
 * repeated call drops the earlier subscriptions first.
 */
#include "controllers/config_controller.h"

#include <string>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "bus/pubsub.h"
#include "controllers/property_write.h"
#include "controllers/qml_singleton.h"
#include "platform/log/logger.h"

using Json = nlohmann::json;

namespace {

// The stored preferences; each one's number is its row in the table below.
enum class UxPreferenceKey {
  // The order counts: row() uses the number as an index, from 0 here to 15 for
  // AutoStartAppEnabled. A new preference needs its key and its row at the same place in both
  // lists.
  AutoHidePreviewEnabled,
  AutoHidePreviewHintShown,
  OpenForEachCallEnabled,
  OpenForEachCallHintShown,
  OpenKeyboardForEachCallEnabled,
  SaveProfileHintShown,
  TrayHintShown,
  BackgroundApp,
  LedOffWhenUsed,
  FirstImpressionShown,
  Vcam32BitWarningEnabled,
  ResChangeWarningEnabled,
  DisconnectWarningEnabled,
  EnableUploadLogOnCrashEnabled,
  PlusNotificationEnabled,
  AutoStartAppEnabled,
};

}  // namespace

// Each stored preference: its key, its cell and its change signal. The
// run-only toggle and cfgLoaded are never stored and have no row.
struct UxPreferences::Stored {
  using Key = UxPreferenceKey;
  // One row ties together all that the generic code needs, so publishing and loading need no
  // branch per preference.
  struct Row {
    Key id;
    // The member name in the messages, used both for sending and for the lookup on load. Renaming
    // it would lose touch with values stored under the old name.
    const char* key;
    // A function instead of a pointer to member, so that cells of different property types fit
    // into one column.
    QBindable<bool> (*cell)(UxPreferences&);
    void (UxPreferences::*changed)();
  };
  // Makes one small function per cell at compile time. The result refers to the owner's cell and
  // does not copy its value, so it must not outlive the owner.
  template <auto Cell>
  static QBindable<bool> cellOf(UxPreferences& owner) {
    return &(owner.*Cell);
  }
  static constexpr Row kRows[] = {
      {Key::AutoHidePreviewEnabled, "auto_hide_preview_enabled",
       cellOf<&UxPreferences::autoHidePreviewEnabled_>, &UxPreferences::autoHidePreviewEnabledChanged},
      {Key::AutoHidePreviewHintShown, "auto_hide_preview_hint_shown",
       cellOf<&UxPreferences::autoHidePreviewHintShown_>, &UxPreferences::autoHidePreviewHintShownChanged},
      {Key::OpenForEachCallEnabled, "open_for_each_call_enabled",
       cellOf<&UxPreferences::openForEachCallEnabled_>, &UxPreferences::openForEachCallEnabledChanged},
      {Key::OpenForEachCallHintShown, "open_for_each_call_hint_shown",
       cellOf<&UxPreferences::openForEachCallHintShown_>, &UxPreferences::openForEachCallHintShownChanged},
      {Key::OpenKeyboardForEachCallEnabled, "open_keyboard_for_each_call_enabled",
       cellOf<&UxPreferences::openKeyboardForEachCallEnabled_>, &UxPreferences::openKeyboardForEachCallEnabledChanged},
      {Key::SaveProfileHintShown, "save_profile_hint_shown",
       cellOf<&UxPreferences::saveProfileHintShown_>, &UxPreferences::saveProfileHintShownChanged},
      {Key::TrayHintShown, "tray_hint_shown",
       cellOf<&UxPreferences::trayHintShown_>, &UxPreferences::trayHintShownChanged},
      {Key::BackgroundApp, "background_app",
       cellOf<&UxPreferences::backgroundApp_>, &UxPreferences::backgroundAppChanged},
      {Key::LedOffWhenUsed, "led_off_when_used",
       cellOf<&UxPreferences::ledOffWhenUsed_>, &UxPreferences::ledOffWhenUsedChanged},
      {Key::FirstImpressionShown, "first_impression_shown",
       cellOf<&UxPreferences::firstImpressionShown_>, &UxPreferences::firstImpressionShownChanged},
      {Key::Vcam32BitWarningEnabled, "vcam_32bit_warning_enabled",
       cellOf<&UxPreferences::vcam32BitWarningEnabled_>, &UxPreferences::vcam32BitWarningEnabledChanged},
      {Key::ResChangeWarningEnabled, "res_change_warning_enabled",
       cellOf<&UxPreferences::resChangeWarningEnabled_>, &UxPreferences::resChangeWarningEnabledChanged},
      {Key::DisconnectWarningEnabled, "disconnect_warning_enabled",
       cellOf<&UxPreferences::disconnectWarningEnabled_>, &UxPreferences::disconnectWarningEnabledChanged},
      {Key::EnableUploadLogOnCrashEnabled, "enable_upload_log_on_crash_enabled",
       cellOf<&UxPreferences::enableUploadLogOnCrashEnabled_>, &UxPreferences::enableUploadLogOnCrashEnabledChanged},
      {Key::PlusNotificationEnabled, "plus_notification_enabled",
       cellOf<&UxPreferences::plusNotificationEnabled_>, &UxPreferences::plusNotificationEnabledChanged},
      {Key::AutoStartAppEnabled, "auto_start_app_enabled",
       cellOf<&UxPreferences::autoStartAppEnabled_>, &UxPreferences::autoStartAppEnabledChanged},
  };
  // No bounds check: a key without a row would read past the table.
  static const Row& row(Key key) { return kRows[int(key)]; }

  // Stored key -> the preference; built once, only read after.
  static const std::unordered_map<std::string, Key>& keys() {
    // Built on the first call and never freed, so a lookup still works while other statics are
    // destroyed at exit.
    static const auto* table = [] {
      auto* map = new std::unordered_map<std::string, Key>;
      for (const Row& r : kRows) map->emplace(r.key, r.id);
      return map;
    }();
    return *table;
  }

  // Compares each row's key with its position. TrayHintShown is 6 and must be the seventh row;
  // swapped with BackgroundApp, position 6 would hold key 7 and the result would be false.
  static constexpr bool inKeyOrder() {
    for (int i = 0; i < int(std::size(kRows)); ++i)
      if (int(kRows[i].id) != i) return false;
    return true;
  }
};

// ---- UxPreferences ----------------------------------------------------------

UxPreferences::UxPreferences(QObject* parent) : QObject(parent) {
  // The check stands here because a constexpr member function cannot be evaluated at compile time
  // inside its own class, before that class is complete.
  static_assert(Stored::inKeyOrder(), "each stored preference's row is its key's number");
  reserveBindingData(autoHidePreviewEnabled_, autoHidePreviewHintShown_, openForEachCallEnabled_,
                     openForEachCallHintShown_, openKeyboardForEachCallEnabled_, saveProfileHintShown_, trayHintShown_,
                     backgroundApp_, ledOffWhenUsed_, firstImpressionShown_, vcam32BitWarningEnabled_,
                     resChangeWarningEnabled_, disconnectWarningEnabled_, enableUploadLogOnCrashEnabled_,
                     hiddenToggleEnabled_, plusNotificationEnabled_, autoStartAppEnabled_, cfgLoaded_);
  // Connected to the plain changed signals, not the FromQml ones, so a value stored by onLoad is
  // published too. Should that message come back, storeIfChanged finds the same value and the
  // exchange ends. Keeping a reference to the row is fine, as the table is static.
  for (const Stored::Row& row : Stored::kRows) {
    connect(this, row.changed, this, [this, &row] { publish(row.key, row.cell(*this).value()); },
            Qt::DirectConnection);
  }
}

void UxPreferences::initPubsub(QPointer<Tessik::Pubsub::Service> service) {
  subscriptions_.reset();
  service_ = std::move(service);
  if (!service_) return;
  subscriptions_ += service_->subscribe("config.ux_preferences", [this](const Event::EventPtr& e) { onLoad(e->data); });
}

// In this and the following setters the FromQml signal only tells listeners where the change came
// from; publishing hangs on the cell's own changed signal.
void UxPreferences::setAutoHidePreviewEnabled(bool value) {
  writeFromQml(autoHidePreviewEnabled_, value, this, &UxPreferences::autoHidePreviewEnabledChangedFromQml);
}
void UxPreferences::setAutoHidePreviewHintShown(bool value) {
  writeFromQml(autoHidePreviewHintShown_, value, this, &UxPreferences::autoHidePreviewHintShownChangedFromQml);
}
void UxPreferences::setOpenForEachCallEnabled(bool value) {
  writeFromQml(openForEachCallEnabled_, value, this, &UxPreferences::openForEachCallEnabledChangedFromQml);
}
void UxPreferences::setOpenForEachCallHintShown(bool value) {
  writeFromQml(openForEachCallHintShown_, value, this, &UxPreferences::openForEachCallHintShownChangedFromQml);
}
void UxPreferences::setOpenKeyboardForEachCallEnabled(bool value) {
  writeFromQml(openKeyboardForEachCallEnabled_, value, this,
               &UxPreferences::openKeyboardForEachCallEnabledChangedFromQml);
}
void UxPreferences::setSaveProfileHintShown(bool value) {
  writeFromQml(saveProfileHintShown_, value, this, &UxPreferences::saveProfileHintShownChangedFromQml);
}
void UxPreferences::setTrayHintShown(bool value) {
  writeFromQml(trayHintShown_, value, this, &UxPreferences::trayHintShownChangedFromQml);
}
void UxPreferences::setBackgroundApp(bool value) {
  writeFromQml(backgroundApp_, value, this, &UxPreferences::backgroundAppChangedFromQml);
}
void UxPreferences::setLedOffWhenUsed(bool value) {
  writeFromQml(ledOffWhenUsed_, value, this, &UxPreferences::ledOffWhenUsedChangedFromQml);
}
void UxPreferences::setFirstImpressionShown(bool value) {
  writeFromQml(firstImpressionShown_, value, this, &UxPreferences::firstImpressionShownChangedFromQml);
}
void UxPreferences::setVcam32BitWarningEnabled(bool value) {
  writeFromQml(vcam32BitWarningEnabled_, value, this, &UxPreferences::vcam32BitWarningEnabledChangedFromQml);
}
void UxPreferences::setResChangeWarningEnabled(bool value) {
  writeFromQml(resChangeWarningEnabled_, value, this, &UxPreferences::resChangeWarningEnabledChangedFromQml);
}
void UxPreferences::setDisconnectWarningEnabled(bool value) {
  writeFromQml(disconnectWarningEnabled_, value, this, &UxPreferences::disconnectWarningEnabledChangedFromQml);
}
void UxPreferences::setEnableUploadLogOnCrashEnabled(bool value) {
  writeFromQml(enableUploadLogOnCrashEnabled_, value, this,
               &UxPreferences::enableUploadLogOnCrashEnabledChangedFromQml);
}
// This toggle has no row in the table, so it is neither published nor loaded.
void UxPreferences::setHiddenToggleEnabled(bool value) {
  writeFromQml(hiddenToggleEnabled_, value, this, &UxPreferences::hiddenToggleEnabledChangedFromQml);
}
void UxPreferences::setPlusNotificationEnabled(bool value) {
  writeFromQml(plusNotificationEnabled_, value, this, &UxPreferences::plusNotificationEnabledChangedFromQml);
}
void UxPreferences::setAutoStartAppEnabled(bool value) {
  writeFromQml(autoStartAppEnabled_, value, this, &UxPreferences::autoStartAppEnabledChangedFromQml);
}

// Sends only the changed preference, for example {"tray_hint_shown": true}. Without a service the
// value stays local.
void UxPreferences::publish(const char* key, bool value) {
  if (!service_) return;
  service_->publishEvent("config", "ux_preferences", Json{{key, value}});
}

void UxPreferences::onLoad(const Json& data) {
  if (data.is_object()) {
    const auto& table = Stored::keys();
    for (const auto& [key, value] : data.items()) {
      auto it = table.find(key);
      // Unknown keys and values that are not booleans are skipped one by one; the rest of the
      // message still counts.
      if (it == table.end() || !value.is_boolean()) continue;
      QBindable<bool> cell = Stored::row(it->second).cell(*this);
      storeIfChanged(cell, value.get<bool>());
    }
  }
  // Set last, so whoever waits for it finds the values already stored. It is set even when the
  // message is no object, and nothing here clears it again.
  storeIfChanged(cfgLoaded_, true);
}

// ---- ConfigController -------------------------------------------------------

ConfigController::ConfigController(QObject* parent) : QObject(parent) {
  // Connected directly and before any outside listener can be, so the mark is already set when
  // later direct slots run.
  connect(this, &ConfigController::profileChanged, this, [this] { storeIfChanged(isProfileChanged_, true); },
          Qt::DirectConnection);
  connect(this, &ConfigController::profileReseted, this, [this] { storeIfChanged(isProfileChanged_, false); },
          Qt::DirectConnection);
  QmlSingleton<ConfigController>::announce(this);
}

ConfigController::~ConfigController() = default;

// Needs a living service, as it does not check for one; initPubsub tests it before the first call.
void ConfigController::subscribe(const char* key, void (ConfigController::*handler)(const Json&)) {
  subscriptions_ += service_->subscribe(key, [this, handler](const Event::EventPtr& e) { (this->*handler)(e->data); });
}

void ConfigController::initPubsub(QPointer<Tessik::Pubsub::Service> service) {
  subscriptions_.reset();
  service_ = std::move(service);
  // Stands before the null check so that the preferences also drop their old service and
  // subscriptions. It must read service_, since the parameter has been moved from.
  ux_.initPubsub(service_);
  if (!service_) return;
  // The initial name and later name changes share one handler, so both follow the same rule about
  // a pending name.
  subscribe("config.profile_init", &ConfigController::onProfileName);
  subscribe("config.profile_info", &ConfigController::onProfileInfo);
  subscribe("config.profile_name", &ConfigController::onProfileName);
  subscribe("ui.show_popup", &ConfigController::onShowPopup);
  subscribe("config.profile_edited", &ConfigController::onProfileEdited);
  interface_ = std::make_shared<Tessik::Pubsub::Interface>(service_.data());
  colorClient_ = std::make_shared<pubsub::ColorCorrectionClient>(interface_);
  // Only a flip of the started state counts, and a missing value is taken as false. After false,
  // the reports true, true, false raise profileChanged twice: at the start and at the end of the
  // run.
  subscriptions_ += colorClient_->status->subscribe([this](const schema::ColorCorrectionStatus& status) {
    const bool started = status.started.value_or(false);
    if (started == colorRunStarted_) return;
    // Stored before the signal, so a slot that causes another status report meets the new state.
    colorRunStarted_ = started;
    Q_EMIT profileChanged();
  });
}

// Changes only the cell and raises the signals; the name goes out when updateProfile is called.
// The result of writeFromQml is passed on to the caller.
bool ConfigController::setProfileName(const QString& name) {
  return writeFromQml(profileName_, name, this, &ConfigController::profileNameChangedFromQml);
}
void ConfigController::setProfileNameSave(const QString& name) {
  writeFromQml(profileNameSave_, name, this, &ConfigController::profileNameSaveChangedFromQml);
}
void ConfigController::setPendingNextProfileName(const QString& name) {
  writeFromQml(pendingNextProfileName_, name, this, &ConfigController::pendingNextProfileNameChangedFromQml);
}
void ConfigController::setProfileSelectOpened(bool value) {
  writeFromQml(profileSelectOpened_, value, this, &ConfigController::profileSelectOpenedChangedFromQml);
}
// Writes the mark directly, without raising profileChanged or profileReseted.
void ConfigController::setIsProfileChanged(bool value) { storeIfChanged(isProfileChanged_, value); }

// The payload is a bare JSON string, not an object. The callers check service_ first, as it is
// used here without a test.
void ConfigController::publishName(const char* event, const QString& name) {
  service_->publishEvent("config", event, Json(name.toStdString()));
}

void ConfigController::saveProfile() {
  if (!service_) return;
  // The save goes out before any switch of profile. With save name "A" and pending name "B", the
  // messages are save_profile "A", then profile_name "B".
  publishName("save_profile", profileNameSave_.value());
  if (!pendingNextProfileName_.value().isEmpty()) updateProfile();
  Q_EMIT profileReseted();
}

void ConfigController::updateProfile() {
  if (!service_) return;
  const QString pending = pendingNextProfileName_.value();
  // A pending name wins over the current one. It is not cleared here but in onProfileName, when
  // the next name event arrives.
  publishName("profile_name", pending.isEmpty() ? profileName_.value() : pending);
  Q_EMIT profileReseted();
}

void ConfigController::presetProfile(const QString& name) {
  if (!service_) return;
  publishName("default_profile", name);
  // Unlike updateProfile, choosing a preset marks the profile as changed.
  Q_EMIT profileChanged();
}

void ConfigController::onProfileName(const Json& data) {
  // While a name is pending, the next name event only clears it and leaves profileName_ alone.
  // With "B" pending, an event "B" empties the pending name, and a following "C" becomes the
  // profile name.
  if (!pendingNextProfileName_.value().isEmpty()) {
    storeIfChanged(pendingNextProfileName_, QString());
    return;
  }
  // Anything but a string gives an empty name; without the type test, get would throw.
  storeIfChanged(profileName_, data.is_string() ? QString::fromStdString(data.get<std::string>()) : QString());
}

void ConfigController::onProfileInfo(const Json& data) {
  std::string text;
  try {
    // dump throws on invalid UTF-8. In that case neither signal below is sent, so the mark for
    // unsaved changes stays as it was.
    text = data.dump();
  } catch (const Json::type_error& e) {
    log_error("config", "profile list with text that is not UTF-8: %s", e.what());
    return;
  }
  Q_EMIT profileInfoEvent(QString::fromStdString(text));
  Q_EMIT profileReseted();
}

void ConfigController::onShowPopup(const Json& data) {
  // Only this one popup matters here: a failed read or write sets the mark again. The type test
  // comes first because get throws on other types.
  if (data.is_string() && data.get<std::string>() == "profile_config_read_write_failed") Q_EMIT profileChanged();
}

// After a restart the services tell us the settings they took back were not
// saved yet; this comes after the profile list, which marks them saved.
void ConfigController::onProfileEdited(const Json& data) {
  // A false is ignored and does not clear the mark; that is left to profileReseted or
  // setIsProfileChanged.
  if (data.is_boolean() && data.get<bool>()) Q_EMIT profileChanged();
}
