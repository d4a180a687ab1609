// The onboarding state that decides which windows may open, and the account
// record. Stand-in: the state and the account fields are set by tests (and by
// QML for the state); the bus handlers of the real controller are not here.
// GUI thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QProperty>
#include <QString>

#include "bus/qt/pubsub_service.h"

// The onboarding states by value; the windows compare them as numbers.
class QAuthState : public QObject {
  Q_OBJECT
 public:
  enum class Enum {
    Unknown = 0,
    Onboarding = 1,
    PermissionCheck = 3,
    VcamInstall = 4,
    Questionnaire = 5,
    Tutorial = 6,
    Main = 7,
  };
  Q_ENUM(Enum)
  using QObject::QObject;
};

// The user's account: empty until the account is known.
class UserData : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString uid READ uid NOTIFY uidChanged BINDABLE bindableUid)
  Q_PROPERTY(QString email READ email NOTIFY emailChanged BINDABLE bindableEmail)
 public:
  using QObject::QObject;

  QString uid() const { return uid_.value(); }
  QString email() const { return email_.value(); }
  QBindable<QString> bindableUid() { return &uid_; }
  QBindable<QString> bindableEmail() { return &email_; }
  void setUid(const QString& value);
  void setEmail(const QString& value);

 Q_SIGNALS:
  void uidChanged();
  void emailChanged();

 private:
  Q_OBJECT_BINDABLE_PROPERTY(UserData, QString, uid_, &UserData::uidChanged)
  Q_OBJECT_BINDABLE_PROPERTY(UserData, QString, email_, &UserData::emailChanged)
};

class AuthController : public QObject {
  Q_OBJECT
  Q_PROPERTY(UserData* user READ user CONSTANT)
  Q_PROPERTY(int state READ state WRITE setState NOTIFY stateChanged BINDABLE bindableState)
 public:
  // Registers this object as the QML singleton "AuthController" (module
  // "Tessik.AuthController" 0.1) and QAuthState as "AuthState"
  // ("Tessik.AuthState" 0.1).
  explicit AuthController(QObject* parent);

  void initPubsub(QPointer<Tessik::Pubsub::Service> service);

  UserData* user() { return &user_; }
  // A QAuthState::Enum value.
  int state() const { return state_.value(); }
  QBindable<int> bindableState() { return &state_; }
  // Only a different value is stored (dropping a binding) and signalled.
  void setState(int value);

 Q_SIGNALS:
  void stateChanged();

 private:
  UserData user_{this};
  QPointer<Tessik::Pubsub::Service> service_;
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(AuthController, int, state_, 0, &AuthController::stateChanged)
};
