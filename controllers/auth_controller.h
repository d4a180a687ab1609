// The onboarding state that decides which windows may open, the results of the
// first-run checks the onboarding pages show, and the account record. Check
// results, the account and most state changes arrive as bus events; QML may
// write every property, which only changes what the windows show (nothing of
// this controller is published on a QML write). GUI thread only; the one other
// thread is the short-lived DAL worker, whose result comes back queued.
#pragma once

#include <QObject>
#include <QPointer>
#include <QProperty>
#include <QString>
#include <QThread>

#include <nlohmann/json_fwd.hpp>

#include "bus/qt/pubsub_service.h"

// The onboarding states by value; the windows compare them as numbers, so the
// values are fixed (2 is unused).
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

// The user's account as the windows show it. Changed only by update() (and by
// the C++ setters tests use); read-only for QML. `isAmazonUser` follows
// `fullName`: true exactly when the name is one space.
class UserData : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString uid READ uid NOTIFY uidChanged BINDABLE bindableUid)
  Q_PROPERTY(QString email READ email NOTIFY emailChanged BINDABLE bindableEmail)
  Q_PROPERTY(QString fullName READ fullName NOTIFY fullNameChanged BINDABLE bindableFullName)
  Q_PROPERTY(bool isAmazonUser READ isAmazonUser NOTIFY isAmazonUserChanged BINDABLE bindableIsAmazonUser)
 public:
  explicit UserData(QObject* parent);

  QString uid() const { return uid_.value(); }
  QString email() const { return email_.value(); }
  QString fullName() const { return fullName_.value(); }
  bool isAmazonUser() const { return isAmazonUser_.value(); }
  QBindable<QString> bindableUid() { return &uid_; }
  QBindable<QString> bindableEmail() { return &email_; }
  QBindable<QString> bindableFullName() { return &fullName_; }
  QBindable<bool> bindableIsAmazonUser() { return &isAmazonUser_; }
  void setUid(const QString& value);
  void setEmail(const QString& value);

  // Takes "full_name", "email" and "user_id", in that order, from an account
  // object; absent or null members and a payload that is not an object change
  // nothing. A member that is not a string raises nlohmann::json::type_error,
  // the members before it applied.
  void update(const nlohmann::json& account);

 Q_SIGNALS:
  void uidChanged();
  void emailChanged();
  void fullNameChanged();
  void isAmazonUserChanged();

 private:
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(UserData, QString, uid_, QStringLiteral("n/a"), &UserData::uidChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(UserData, QString, email_, QStringLiteral("user@example.com"),
                                       &UserData::emailChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(UserData, QString, fullName_, QStringLiteral("Tessik User"),
                                       &UserData::fullNameChanged)
  Q_OBJECT_BINDABLE_PROPERTY(UserData, bool, isAmazonUser_, &UserData::isAmazonUserChanged)
};

// Installs (true) or removes (false) the DAL plug-in. There is none on this
// platform: run() reports success at once. Deletes itself once finished when
// started by AuthController.
class DALInstallerThread : public QThread {
  Q_OBJECT
 public:
  explicit DALInstallerThread(bool install) : install_(install) {}
  bool installs() const { return install_; }

 Q_SIGNALS:
  // 0 is success.
  void done(int code);

 protected:
  void run() override { Q_EMIT done(0); }

 private:
  const bool install_;
};

class AuthController : public QObject {
  Q_OBJECT
  Q_PROPERTY(UserData* user READ user NOTIFY userChanged)
  Q_PROPERTY(QString cfgCreated READ cfgCreated WRITE setCfgCreated NOTIFY cfgCreatedChanged BINDABLE
                 bindableCfgCreated)
  Q_PROPERTY(int connectivityAvailable READ connectivityAvailable WRITE setConnectivityAvailable NOTIFY
                 connectivityAvailableChanged BINDABLE bindableConnectivityAvailable)
  Q_PROPERTY(bool skipConnectivityTest READ skipConnectivityTest WRITE setSkipConnectivityTest NOTIFY
                 skipConnectivityTestChanged BINDABLE bindableSkipConnectivityTest)
  Q_PROPERTY(int adminAccessAvailable READ adminAccessAvailable WRITE setAdminAccessAvailable NOTIFY
                 adminAccessAvailableChanged BINDABLE bindableAdminAccessAvailable)
  Q_PROPERTY(int cleanMyMacInstalled READ cleanMyMacInstalled WRITE setCleanMyMacInstalled NOTIFY
                 cleanMyMacInstalledChanged BINDABLE bindableCleanMyMacInstalled)
  Q_PROPERTY(int shortcutCreated READ shortcutCreated WRITE setShortcutCreated NOTIFY shortcutCreatedChanged
                 BINDABLE bindableShortcutCreated)
  Q_PROPERTY(bool sysExtInstalled READ sysExtInstalled WRITE setSysExtInstalled NOTIFY sysExtInstalledChanged
                 BINDABLE bindableSysExtInstalled)
  Q_PROPERTY(bool sysExtInstallFailed READ sysExtInstallFailed WRITE setSysExtInstallFailed NOTIFY
                 sysExtInstallFailedChanged BINDABLE bindableSysExtInstallFailed)
  Q_PROPERTY(bool dalVcamInstalled READ dalVcamInstalled WRITE setDalVcamInstalled NOTIFY dalVcamInstalledChanged
                 BINDABLE bindableDalVcamInstalled)
  Q_PROPERTY(bool forceTutorialOnMain READ forceTutorialOnMain WRITE setForceTutorialOnMain NOTIFY
                 forceTutorialOnMainChanged BINDABLE bindableForceTutorialOnMain)
  Q_PROPERTY(bool checkedDal READ checkedDal WRITE setCheckedDal NOTIFY checkedDalChanged BINDABLE
                 bindableCheckedDal)
  Q_PROPERTY(int state READ state WRITE setState NOTIFY stateChanged BINDABLE bindableState)
 public:
  // Announces this object as the QML singleton "AuthController" (module
  // "Tessik.AuthController" 0.1).
  explicit AuthController(QObject* parent);

  // Subscribes the account, check-result and camera-extension events when the
  // service lives; publishes go through it while it lives.
  void initPubsub(QPointer<Tessik::Pubsub::Service> service);

  UserData* user() { return &user_; }
  QString cfgCreated() const { return cfgCreated_.value(); }
  int connectivityAvailable() const { return connectivityAvailable_.value(); }
  bool skipConnectivityTest() const { return skipConnectivityTest_.value(); }
  int adminAccessAvailable() const { return adminAccessAvailable_.value(); }
  int cleanMyMacInstalled() const { return cleanMyMacInstalled_.value(); }
  int shortcutCreated() const { return shortcutCreated_.value(); }
  bool sysExtInstalled() const { return sysExtInstalled_.value(); }
  bool sysExtInstallFailed() const { return sysExtInstallFailed_.value(); }
  bool dalVcamInstalled() const { return dalVcamInstalled_.value(); }
  bool forceTutorialOnMain() const { return forceTutorialOnMain_.value(); }
  bool checkedDal() const { return checkedDal_.value(); }
  // A QAuthState::Enum value.
  int state() const { return state_.value(); }
  QBindable<QString> bindableCfgCreated() { return &cfgCreated_; }
  QBindable<int> bindableConnectivityAvailable() { return &connectivityAvailable_; }
  QBindable<bool> bindableSkipConnectivityTest() { return &skipConnectivityTest_; }
  QBindable<int> bindableAdminAccessAvailable() { return &adminAccessAvailable_; }
  QBindable<int> bindableCleanMyMacInstalled() { return &cleanMyMacInstalled_; }
  QBindable<int> bindableShortcutCreated() { return &shortcutCreated_; }
  QBindable<bool> bindableSysExtInstalled() { return &sysExtInstalled_; }
  QBindable<bool> bindableSysExtInstallFailed() { return &sysExtInstallFailed_; }
  QBindable<bool> bindableDalVcamInstalled() { return &dalVcamInstalled_; }
  QBindable<bool> bindableForceTutorialOnMain() { return &forceTutorialOnMain_; }
  QBindable<bool> bindableCheckedDal() { return &checkedDal_; }
  QBindable<int> bindableState() { return &state_; }

  // QML writes: a different value is stored and signalled (<name>Changed,
  // then <name>ChangedFromQml); nothing is published.
  void setCfgCreated(const QString& value);
  void setConnectivityAvailable(int value);
  void setSkipConnectivityTest(bool value);
  void setAdminAccessAvailable(int value);
  void setCleanMyMacInstalled(int value);
  void setShortcutCreated(int value);
  void setSysExtInstalled(bool value);
  void setSysExtInstallFailed(bool value);
  void setDalVcamInstalled(bool value);
  void setForceTutorialOnMain(bool value);
  void setCheckedDal(bool value);
  // Only a different value is stored (dropping a binding) and signalled.
  void setState(int value);

  // One step along the wizard and the tour: PermissionCheck and Tutorial to
  // Main, Onboarding to VcamInstall (announcing "auth.onboarding_start" the
  // first time), VcamInstall to Questionnaire, Questionnaire to Tutorial.
  Q_INVOKABLE void nextState();
  Q_INVOKABLE void triggerSysExtInstall();
  // `onboarding`: called from the wizard, which then hears "ui.dal_vcam_installed".
  Q_INVOKABLE void triggerDALPluginInstall(bool onboarding);
  Q_INVOKABLE void triggerDALPluginUninstall();

 Q_SIGNALS:
  void userChanged();
  void cfgCreatedChanged();
  void cfgCreatedChangedFromQml();
  void connectivityAvailableChanged();
  void connectivityAvailableChangedFromQml();
  void skipConnectivityTestChanged();
  void skipConnectivityTestChangedFromQml();
  void adminAccessAvailableChanged();
  void adminAccessAvailableChangedFromQml();
  void cleanMyMacInstalledChanged();
  void cleanMyMacInstalledChangedFromQml();
  void shortcutCreatedChanged();
  void shortcutCreatedChangedFromQml();
  void sysExtInstalledChanged();
  void sysExtInstalledChangedFromQml();
  void sysExtInstallFailedChanged();
  void sysExtInstallFailedChangedFromQml();
  void dalVcamInstalledChanged();
  void dalVcamInstalledChangedFromQml();
  void forceTutorialOnMainChanged();
  void forceTutorialOnMainChangedFromQml();
  void checkedDalChanged();
  void checkedDalChangedFromQml();
  void stateChanged();
  // A raw-permission report arrived outside Onboarding.
  void permissionChecked();

 private:
  void publish(const char* topic, const char* event);
  void subscribe(const char* key, void (AuthController::*handler)(const nlohmann::json&));
  void onUserInfo(const nlohmann::json& data);
  void onFirstRun(const nlohmann::json& data);
  void onForceTutorial(const nlohmann::json& data);
  void onRawPermission(const nlohmann::json& data);
  void onSystemInfo(const nlohmann::json& data);
  void onAdminCheck(const nlohmann::json& data);
  void onCleanMyMac(const nlohmann::json& data);
  void onConnectivity(const nlohmann::json& data);
  void onSkipConnectivity(const nlohmann::json& data);
  void onDirPerm(const nlohmann::json& data);
  void onShortcutCreated(const nlohmann::json& data);
  void onCamextApproval(const nlohmann::json& data);
  void onCamextFail(const nlohmann::json& data);
  void onCamextFinish(const nlohmann::json& data);
  void onCamextReplace(const nlohmann::json& data);
  void startDalWorker(bool install, bool onboarding);

  UserData user_{this};
  QPointer<Tessik::Pubsub::Service> service_;
  // The wizard has moved on from its first part once already.
  bool onboardingStarted_ = false;
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(AuthController, QString, cfgCreated_, QStringLiteral("..."),
                                       &AuthController::cfgCreatedChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(AuthController, int, connectivityAvailable_, -1,
                                       &AuthController::connectivityAvailableChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(AuthController, bool, skipConnectivityTest_, false,
                                       &AuthController::skipConnectivityTestChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(AuthController, int, adminAccessAvailable_, -1,
                                       &AuthController::adminAccessAvailableChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(AuthController, int, cleanMyMacInstalled_, -1,
                                       &AuthController::cleanMyMacInstalledChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(AuthController, int, shortcutCreated_, -1,
                                       &AuthController::shortcutCreatedChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(AuthController, bool, sysExtInstalled_, false,
                                       &AuthController::sysExtInstalledChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(AuthController, bool, sysExtInstallFailed_, false,
                                       &AuthController::sysExtInstallFailedChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(AuthController, bool, dalVcamInstalled_, false,
                                       &AuthController::dalVcamInstalledChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(AuthController, bool, forceTutorialOnMain_, false,
                                       &AuthController::forceTutorialOnMainChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(AuthController, bool, checkedDal_, false, &AuthController::checkedDalChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(AuthController, int, state_, 0, &AuthController::stateChanged)
  bus::Subscriptions subscriptions_;  // last: the handlers end before the rest goes
};
