// Profiles and UI preferences as the windows read them. Stand-in: the values
// are set by tests (and by QML where the property is writable); the bus
// handlers and the stored preferences of the real controller are not here.
// GUI thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QProperty>
#include <QString>

#include "bus/qt/pubsub_service.h"

// The user's interface preferences; reached from QML as ConfigController.ux.
class UxPreferences : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool openForEachCallEnabled READ openForEachCallEnabled WRITE setOpenForEachCallEnabled NOTIFY
                 openForEachCallEnabledChanged BINDABLE bindableOpenForEachCallEnabled)
  Q_PROPERTY(bool openKeyboardForEachCallEnabled READ openKeyboardForEachCallEnabled WRITE
                 setOpenKeyboardForEachCallEnabled NOTIFY openKeyboardForEachCallEnabledChanged BINDABLE
                     bindableOpenKeyboardForEachCallEnabled)
 public:
  using QObject::QObject;

  // The main window opens by itself when a call starts.
  bool openForEachCallEnabled() const { return openForEachCall_.value(); }
  QBindable<bool> bindableOpenForEachCallEnabled() { return &openForEachCall_; }
  void setOpenForEachCallEnabled(bool value);
  // The animation keyboard opens by itself when a call starts.
  bool openKeyboardForEachCallEnabled() const { return openKeyboardForEachCall_.value(); }
  QBindable<bool> bindableOpenKeyboardForEachCallEnabled() { return &openKeyboardForEachCall_; }
  void setOpenKeyboardForEachCallEnabled(bool value);

 Q_SIGNALS:
  void openForEachCallEnabledChanged();
  void openKeyboardForEachCallEnabledChanged();

 private:
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(UxPreferences, bool, openForEachCall_, false,
                                       &UxPreferences::openForEachCallEnabledChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(UxPreferences, bool, openKeyboardForEachCall_, true,
                                       &UxPreferences::openKeyboardForEachCallEnabledChanged)
};

class ConfigController : public QObject {
  Q_OBJECT
  Q_PROPERTY(UxPreferences* ux READ ux CONSTANT)
  Q_PROPERTY(QString profileName READ profileName NOTIFY profileNameChanged BINDABLE bindableProfileName)
  Q_PROPERTY(bool isProfileChanged READ isProfileChanged NOTIFY isProfileChangedChanged BINDABLE
                 bindableIsProfileChanged)
  Q_PROPERTY(bool profileSelectOpened READ profileSelectOpened WRITE setProfileSelectOpened NOTIFY
                 profileSelectOpenedChanged BINDABLE bindableProfileSelectOpened)
 public:
  // Registers this object as the QML singleton "ConfigController" (module
  // "Tessik.ConfigController" 0.1).
  explicit ConfigController(QObject* parent);

  void initPubsub(QPointer<Tessik::Pubsub::Service> service);

  UxPreferences* ux() { return &ux_; }

  QString profileName() const { return profileName_.value(); }
  QBindable<QString> bindableProfileName() { return &profileName_; }
  // True when the name differed and was stored.
  bool setProfileName(const QString& name);

  // The current profile has unsaved changes.
  bool isProfileChanged() const { return isProfileChanged_.value(); }
  QBindable<bool> bindableIsProfileChanged() { return &isProfileChanged_; }
  void setIsProfileChanged(bool value);

  // The main window's profile selector is open.
  bool profileSelectOpened() const { return profileSelectOpened_.value(); }
  QBindable<bool> bindableProfileSelectOpened() { return &profileSelectOpened_; }
  void setProfileSelectOpened(bool value);

 Q_SIGNALS:
  void profileNameChanged();
  void isProfileChangedChanged();
  void profileSelectOpenedChanged();

 private:
  UxPreferences ux_{this};
  QPointer<Tessik::Pubsub::Service> service_;
  Q_OBJECT_BINDABLE_PROPERTY(ConfigController, QString, profileName_, &ConfigController::profileNameChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(ConfigController, bool, isProfileChanged_, false,
                                       &ConfigController::isProfileChangedChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(ConfigController, bool, profileSelectOpened_, false,
                                       &ConfigController::profileSelectOpenedChanged)
};
