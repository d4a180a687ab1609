// Profiles and UI preferences as the windows read them. The services library
// stores and applies the profiles; this controller only names them, asks for
// saves, switches and presets, and flags the current settings as edited. GUI
// thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QProperty>
#include <QString>
#include <memory>

#include <nlohmann/json_fwd.hpp>

#include "bus/qt/pubsub_service.h"

namespace pubsub {
struct ColorCorrectionClient;
}

// The user's interface preferences, kept by the services library; reached from
// QML as ConfigController.ux. Every change of a stored preference is published
// as {key: value}, whatever caused it, so a loaded value that differs from the
// one held is sent back once. `hiddenToggleEnabled` is for this run only and
// never sent or loaded; `cfgLoaded` turns true with the first stored set.
class UxPreferences : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool autoHidePreviewEnabled READ autoHidePreviewEnabled WRITE setAutoHidePreviewEnabled NOTIFY autoHidePreviewEnabledChanged)
  Q_PROPERTY(bool autoHidePreviewHintShown READ autoHidePreviewHintShown WRITE setAutoHidePreviewHintShown NOTIFY autoHidePreviewHintShownChanged)
  Q_PROPERTY(bool openForEachCallEnabled READ openForEachCallEnabled WRITE setOpenForEachCallEnabled NOTIFY openForEachCallEnabledChanged)
  Q_PROPERTY(bool openForEachCallHintShown READ openForEachCallHintShown WRITE setOpenForEachCallHintShown NOTIFY openForEachCallHintShownChanged)
  Q_PROPERTY(bool openKeyboardForEachCallEnabled READ openKeyboardForEachCallEnabled WRITE setOpenKeyboardForEachCallEnabled NOTIFY openKeyboardForEachCallEnabledChanged)
  Q_PROPERTY(bool saveProfileHintShown READ saveProfileHintShown WRITE setSaveProfileHintShown NOTIFY saveProfileHintShownChanged)
  Q_PROPERTY(bool trayHintShown READ trayHintShown WRITE setTrayHintShown NOTIFY trayHintShownChanged)
  Q_PROPERTY(bool backgroundApp READ backgroundApp WRITE setBackgroundApp NOTIFY backgroundAppChanged)
  Q_PROPERTY(bool ledOffWhenUsed READ ledOffWhenUsed WRITE setLedOffWhenUsed NOTIFY ledOffWhenUsedChanged)
  Q_PROPERTY(bool firstImpressionShown READ firstImpressionShown WRITE setFirstImpressionShown NOTIFY firstImpressionShownChanged)
  Q_PROPERTY(bool vcam32BitWarningEnabled READ vcam32BitWarningEnabled WRITE setVcam32BitWarningEnabled NOTIFY vcam32BitWarningEnabledChanged)
  Q_PROPERTY(bool resChangeWarningEnabled READ resChangeWarningEnabled WRITE setResChangeWarningEnabled NOTIFY resChangeWarningEnabledChanged)
  Q_PROPERTY(bool disconnectWarningEnabled READ disconnectWarningEnabled WRITE setDisconnectWarningEnabled NOTIFY disconnectWarningEnabledChanged)
  Q_PROPERTY(bool enableUploadLogOnCrashEnabled READ enableUploadLogOnCrashEnabled WRITE setEnableUploadLogOnCrashEnabled NOTIFY enableUploadLogOnCrashEnabledChanged)
  Q_PROPERTY(bool hiddenToggleEnabled READ hiddenToggleEnabled WRITE setHiddenToggleEnabled NOTIFY hiddenToggleEnabledChanged)
  Q_PROPERTY(bool plusNotificationEnabled READ plusNotificationEnabled WRITE setPlusNotificationEnabled NOTIFY plusNotificationEnabledChanged)
  Q_PROPERTY(bool autoStartAppEnabled READ autoStartAppEnabled WRITE setAutoStartAppEnabled NOTIFY autoStartAppEnabledChanged)
  Q_PROPERTY(bool cfgLoaded READ cfgLoaded NOTIFY cfgLoadedChanged)
 public:
  explicit UxPreferences(QObject* parent);

  // Subscribes "config.ux_preferences" when the service lives.
  void initPubsub(QPointer<Tessik::Pubsub::Service> service);

  bool autoHidePreviewEnabled() const { return autoHidePreviewEnabled_.value(); }
  void setAutoHidePreviewEnabled(bool value);
  bool autoHidePreviewHintShown() const { return autoHidePreviewHintShown_.value(); }
  void setAutoHidePreviewHintShown(bool value);
  bool openForEachCallEnabled() const { return openForEachCallEnabled_.value(); }
  void setOpenForEachCallEnabled(bool value);
  bool openForEachCallHintShown() const { return openForEachCallHintShown_.value(); }
  void setOpenForEachCallHintShown(bool value);
  bool openKeyboardForEachCallEnabled() const { return openKeyboardForEachCallEnabled_.value(); }
  void setOpenKeyboardForEachCallEnabled(bool value);
  bool saveProfileHintShown() const { return saveProfileHintShown_.value(); }
  void setSaveProfileHintShown(bool value);
  bool trayHintShown() const { return trayHintShown_.value(); }
  void setTrayHintShown(bool value);
  bool backgroundApp() const { return backgroundApp_.value(); }
  void setBackgroundApp(bool value);
  bool ledOffWhenUsed() const { return ledOffWhenUsed_.value(); }
  void setLedOffWhenUsed(bool value);
  bool firstImpressionShown() const { return firstImpressionShown_.value(); }
  void setFirstImpressionShown(bool value);
  bool vcam32BitWarningEnabled() const { return vcam32BitWarningEnabled_.value(); }
  void setVcam32BitWarningEnabled(bool value);
  bool resChangeWarningEnabled() const { return resChangeWarningEnabled_.value(); }
  void setResChangeWarningEnabled(bool value);
  bool disconnectWarningEnabled() const { return disconnectWarningEnabled_.value(); }
  void setDisconnectWarningEnabled(bool value);
  bool enableUploadLogOnCrashEnabled() const { return enableUploadLogOnCrashEnabled_.value(); }
  void setEnableUploadLogOnCrashEnabled(bool value);
  bool hiddenToggleEnabled() const { return hiddenToggleEnabled_.value(); }
  void setHiddenToggleEnabled(bool value);
  bool plusNotificationEnabled() const { return plusNotificationEnabled_.value(); }
  void setPlusNotificationEnabled(bool value);
  bool autoStartAppEnabled() const { return autoStartAppEnabled_.value(); }
  void setAutoStartAppEnabled(bool value);
  bool cfgLoaded() const { return cfgLoaded_.value(); }

 Q_SIGNALS:
  void autoHidePreviewEnabledChanged();
  void autoHidePreviewEnabledChangedFromQml();
  void autoHidePreviewHintShownChanged();
  void autoHidePreviewHintShownChangedFromQml();
  void openForEachCallEnabledChanged();
  void openForEachCallEnabledChangedFromQml();
  void openForEachCallHintShownChanged();
  void openForEachCallHintShownChangedFromQml();
  void openKeyboardForEachCallEnabledChanged();
  void openKeyboardForEachCallEnabledChangedFromQml();
  void saveProfileHintShownChanged();
  void saveProfileHintShownChangedFromQml();
  void trayHintShownChanged();
  void trayHintShownChangedFromQml();
  void backgroundAppChanged();
  void backgroundAppChangedFromQml();
  void ledOffWhenUsedChanged();
  void ledOffWhenUsedChangedFromQml();
  void firstImpressionShownChanged();
  void firstImpressionShownChangedFromQml();
  void vcam32BitWarningEnabledChanged();
  void vcam32BitWarningEnabledChangedFromQml();
  void resChangeWarningEnabledChanged();
  void resChangeWarningEnabledChangedFromQml();
  void disconnectWarningEnabledChanged();
  void disconnectWarningEnabledChangedFromQml();
  void enableUploadLogOnCrashEnabledChanged();
  void enableUploadLogOnCrashEnabledChangedFromQml();
  void hiddenToggleEnabledChanged();
  void hiddenToggleEnabledChangedFromQml();
  void plusNotificationEnabledChanged();
  void plusNotificationEnabledChangedFromQml();
  void autoStartAppEnabledChanged();
  void autoStartAppEnabledChangedFromQml();
  void cfgLoadedChanged();

 private:
  // The stored preferences' table, beside the source: each key's cell and signal.
  struct Stored;
  void publish(const char* key, bool value);
  void onLoad(const nlohmann::json& data);

  QPointer<Tessik::Pubsub::Service> service_;
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(UxPreferences, bool, autoHidePreviewEnabled_, true,
                                       &UxPreferences::autoHidePreviewEnabledChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(UxPreferences, bool, autoHidePreviewHintShown_, true,
                                       &UxPreferences::autoHidePreviewHintShownChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(UxPreferences, bool, openForEachCallEnabled_, false,
                                       &UxPreferences::openForEachCallEnabledChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(UxPreferences, bool, openForEachCallHintShown_, true,
                                       &UxPreferences::openForEachCallHintShownChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(UxPreferences, bool, openKeyboardForEachCallEnabled_, true,
                                       &UxPreferences::openKeyboardForEachCallEnabledChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(UxPreferences, bool, saveProfileHintShown_, true,
                                       &UxPreferences::saveProfileHintShownChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(UxPreferences, bool, trayHintShown_, true, &UxPreferences::trayHintShownChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(UxPreferences, bool, backgroundApp_, false, &UxPreferences::backgroundAppChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(UxPreferences, bool, ledOffWhenUsed_, false,
                                       &UxPreferences::ledOffWhenUsedChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(UxPreferences, bool, firstImpressionShown_, true,
                                       &UxPreferences::firstImpressionShownChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(UxPreferences, bool, vcam32BitWarningEnabled_, true,
                                       &UxPreferences::vcam32BitWarningEnabledChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(UxPreferences, bool, resChangeWarningEnabled_, false,
                                       &UxPreferences::resChangeWarningEnabledChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(UxPreferences, bool, disconnectWarningEnabled_, true,
                                       &UxPreferences::disconnectWarningEnabledChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(UxPreferences, bool, enableUploadLogOnCrashEnabled_, true,
                                       &UxPreferences::enableUploadLogOnCrashEnabledChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(UxPreferences, bool, hiddenToggleEnabled_, false,
                                       &UxPreferences::hiddenToggleEnabledChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(UxPreferences, bool, plusNotificationEnabled_, true,
                                       &UxPreferences::plusNotificationEnabledChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(UxPreferences, bool, autoStartAppEnabled_, true,
                                       &UxPreferences::autoStartAppEnabledChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(UxPreferences, bool, cfgLoaded_, false, &UxPreferences::cfgLoadedChanged)
  bus::Subscriptions subscriptions_;  // last: the handlers end before the rest goes
};

class ConfigController : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString profileName READ profileName WRITE setProfileName NOTIFY profileNameChanged BINDABLE
                 bindableProfileName)
  Q_PROPERTY(QString profileNameSave READ profileNameSave WRITE setProfileNameSave NOTIFY profileNameSaveChanged
                 BINDABLE bindableProfileNameSave)
  Q_PROPERTY(QString pendingNextProfileName READ pendingNextProfileName WRITE setPendingNextProfileName NOTIFY
                 pendingNextProfileNameChanged BINDABLE bindablePendingNextProfileName)
  Q_PROPERTY(bool isProfileChanged READ isProfileChanged NOTIFY isProfileChangedChanged BINDABLE
                 bindableIsProfileChanged)
  Q_PROPERTY(bool profileSelectOpened READ profileSelectOpened WRITE setProfileSelectOpened NOTIFY
                 profileSelectOpenedChanged BINDABLE bindableProfileSelectOpened)
  Q_PROPERTY(UxPreferences* ux READ ux NOTIFY uxChanged)
 public:
  // Announces this object as the QML singleton "ConfigController" (module
  // "Tessik.ConfigController" 0.1).
  explicit ConfigController(QObject* parent);
  ~ConfigController() override;

  // Hands the service to the preferences; when it lives, subscribes the
  // profile events and follows the colour-correction runs.
  void initPubsub(QPointer<Tessik::Pubsub::Service> service);

  UxPreferences* ux() { return &ux_; }

  // The current profile's name.
  QString profileName() const { return profileName_.value(); }
  QBindable<QString> bindableProfileName() { return &profileName_; }
  // The name to save the current settings under.
  QString profileNameSave() const { return profileNameSave_.value(); }
  QBindable<QString> bindableProfileNameSave() { return &profileNameSave_; }
  // The profile to switch to once unsaved edits are saved or dropped; empty when none.
  QString pendingNextProfileName() const { return pendingNextProfileName_.value(); }
  QBindable<QString> bindablePendingNextProfileName() { return &pendingNextProfileName_; }
  // The current settings differ from the saved profile.
  bool isProfileChanged() const { return isProfileChanged_.value(); }
  QBindable<bool> bindableIsProfileChanged() { return &isProfileChanged_; }
  // The main window's profile list is open.
  bool profileSelectOpened() const { return profileSelectOpened_.value(); }
  QBindable<bool> bindableProfileSelectOpened() { return &profileSelectOpened_; }

  // QML (and tray) writes: a different value is signalled twice (<name>Changed,
  // then <name>ChangedFromQml); nothing is published. True when it changed.
  bool setProfileName(const QString& name);
  void setProfileNameSave(const QString& name);
  void setPendingNextProfileName(const QString& name);
  void setProfileSelectOpened(bool value);
  // For tests and the tray's rig: sets the edited flag as the two event signals would.
  void setIsProfileChanged(bool value);

  // Saves the current settings under profileNameSave, then switches to the
  // pending profile when there is one.
  Q_INVOKABLE void saveProfile();
  // Applies the pending profile, or the current one again.
  Q_INVOKABLE void updateProfile();
  // Applies one of the ready-made presets; the settings then count as edited.
  Q_INVOKABLE void presetProfile(const QString& name);

 Q_SIGNALS:
  void profileNameChanged();
  void profileNameChangedFromQml();
  void profileNameSaveChanged();
  void profileNameSaveChangedFromQml();
  void pendingNextProfileNameChanged();
  void pendingNextProfileNameChangedFromQml();
  void isProfileChangedChanged();
  void profileSelectOpenedChanged();
  void profileSelectOpenedChangedFromQml();
  void uxChanged();
  // The settings were edited (raised here and by QML).
  void profileChanged();
  // The settings equal a stored profile again (raised here and by QML).
  void profileReseted();
  // The stored profiles as compact JSON text.
  void profileInfoEvent(const QString& data);
  // Relays between the reminder popup and the profile selector.
  void resetProfileHandler();
  void saveProfileHandler();

 private:
  void subscribe(const char* key, void (ConfigController::*handler)(const nlohmann::json&));
  void publishName(const char* event, const QString& name);
  void onProfileName(const nlohmann::json& data);
  void onProfileInfo(const nlohmann::json& data);
  void onShowPopup(const nlohmann::json& data);
  void onProfileEdited(const nlohmann::json& data);

  UxPreferences ux_{this};
  QPointer<Tessik::Pubsub::Service> service_;
  std::shared_ptr<Tessik::Pubsub::Interface> interface_;
  std::shared_ptr<pubsub::ColorCorrectionClient> colorClient_;
  // The last colour-correction run flag seen.
  bool colorRunStarted_ = false;
  Q_OBJECT_BINDABLE_PROPERTY(ConfigController, QString, profileName_, &ConfigController::profileNameChanged)
  Q_OBJECT_BINDABLE_PROPERTY(ConfigController, QString, profileNameSave_, &ConfigController::profileNameSaveChanged)
  Q_OBJECT_BINDABLE_PROPERTY(ConfigController, QString, pendingNextProfileName_,
                             &ConfigController::pendingNextProfileNameChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(ConfigController, bool, isProfileChanged_, false,
                                       &ConfigController::isProfileChangedChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(ConfigController, bool, profileSelectOpened_, false,
                                       &ConfigController::profileSelectOpenedChanged)
  bus::Subscriptions subscriptions_;  // last: the handlers end before the rest goes
};
