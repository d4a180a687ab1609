/*
 * Turns bus events into bindable properties for QML and runs the onboarding state machine.
 * initPubsub() routes each subscribed event to a handler, which checks the payload and stores it
 * with storeIfChanged() or takeInt(). The state leaves Unknown on the first account, first-run or
 * refused-permission event, whichever comes first, and nextState() then walks the wizard. Requests
 * go out through publish(), and a DAL install or removal runs on a worker thread whose result is
 * handled back here.
 */
#include "controllers/auth_controller.h"

#include <string>

#include <nlohmann/json.hpp>

#include "controllers/property_write.h"
#include "controllers/qml_singleton.h"
#include "platform/log/logger.h"

using Json = nlohmann::json;
using State = QAuthState::Enum;

namespace {

// The whole payload through the JSON-to-int conversion: integers keep their
// low 32 bits, numbers with a fraction are cut toward zero, booleans are 0 or 1.
// Anything else raises the JSON library's type_error.
template <typename Cell>
void takeInt(Cell& cell, const Json& payload, const char* what) {
  // The payload is wrapped under a throwaway key because storeFromJson() reads object members. A
  // null payload therefore counts as a null member: the cell keeps its value and nothing is
  // logged.
  try {
    storeFromJson(cell, Json{{"v", payload}}, "v");
  } catch (const Json::type_error&) {
    log_error("auth", "%s is neither a number nor a boolean: %s", what, payload.type_name());
  }
}

}  // namespace

// ---- UserData ---------------------------------------------------------------

UserData::UserData(QObject* parent) : QObject(parent) {
  reserveBindingData(fullName_, email_, uid_, isAmazonUser_);
  // Reading fullName_ inside the binding registers the dependency, so update() never has to touch
  // this flag. Calling setValue() on isAmazonUser_ would drop the binding and freeze it.
  isAmazonUser_.setBinding([this] { return fullName_.value() == QStringLiteral(" "); });
}

void UserData::setUid(const QString& value) { storeIfChanged(uid_, value); }
void UserData::setEmail(const QString& value) { storeIfChanged(email_, value); }

void UserData::update(const Json& account) {
  // Each store notifies at once, so an observer of the name can run while the email and uid are
  // still those of the previous account.
  storeFromJson(fullName_, account, "full_name");
  storeFromJson(email_, account, "email");
  storeFromJson(uid_, account, "user_id");
}

// ---- AuthController ---------------------------------------------------------

AuthController::AuthController(QObject* parent) : QObject(parent) {
  reserveBindingData(cfgCreated_, connectivityAvailable_, skipConnectivityTest_, adminAccessAvailable_,
                     cleanMyMacInstalled_, shortcutCreated_, sysExtInstalled_, sysExtInstallFailed_, dalVcamInstalled_,
                     forceTutorialOnMain_, checkedDal_, state_);
  QmlSingleton<AuthController>::announce(this);
}

// Dereferences service_ without a test, so call it only after initPubsub() has found the service
// alive. The handler gets a reference into the event, good for the length of the call.
void AuthController::subscribe(const char* key, void (AuthController::*handler)(const Json&)) {
  subscriptions_ += service_->subscribe(key, [this, handler](const Event::EventPtr& e) { (this->*handler)(e->data); });
}

void AuthController::initPubsub(QPointer<Tessik::Pubsub::Service> service) {
  // The old handlers go first; otherwise a second call would leave each event handled twice.
  subscriptions_.reset();
  service_ = std::move(service);
  if (!service_) return;
  // Both account events share one handler, so an update can also take the state out of Unknown.
  subscribe("auth.user_info", &AuthController::onUserInfo);
  subscribe("auth.updated_user_info", &AuthController::onUserInfo);
  subscribe("auth.first_run", &AuthController::onFirstRun);
  subscribe("auth.force_tutorial", &AuthController::onForceTutorial);
  subscribe("raw.raw_permission", &AuthController::onRawPermission);
  subscribe("system.system_info", &AuthController::onSystemInfo);
  subscribe("ui.admin_check_result", &AuthController::onAdminCheck);
  subscribe("ui.cleanmymac_result", &AuthController::onCleanMyMac);
  subscribe("ui.connectivity_result", &AuthController::onConnectivity);
  subscribe("ui.skip_connectivity_test", &AuthController::onSkipConnectivity);
  subscribe("ui.dir_perm_result", &AuthController::onDirPerm);
  subscribe("ui.shortcut_created", &AuthController::onShortcutCreated);
  subscribe("camext.approval", &AuthController::onCamextApproval);
  subscribe("camext.fail", &AuthController::onCamextFail);
  subscribe("camext.finish", &AuthController::onCamextFinish);
  subscribe("camext.replace", &AuthController::onCamextReplace);
}

void AuthController::publish(const char* topic, const char* event) {
  // The event carries a null payload. With the service gone it is dropped silently.
  if (service_) service_->publishEvent(topic, event, nullptr);
}

// ---- QML writes -------------------------------------------------------------

void AuthController::setCfgCreated(const QString& value) {
  writeFromQml(cfgCreated_, value, this, &AuthController::cfgCreatedChangedFromQml);
}
void AuthController::setConnectivityAvailable(int value) {
  writeFromQml(connectivityAvailable_, value, this, &AuthController::connectivityAvailableChangedFromQml);
}
void AuthController::setSkipConnectivityTest(bool value) {
  writeFromQml(skipConnectivityTest_, value, this, &AuthController::skipConnectivityTestChangedFromQml);
}
void AuthController::setAdminAccessAvailable(int value) {
  writeFromQml(adminAccessAvailable_, value, this, &AuthController::adminAccessAvailableChangedFromQml);
}
void AuthController::setCleanMyMacInstalled(int value) {
  writeFromQml(cleanMyMacInstalled_, value, this, &AuthController::cleanMyMacInstalledChangedFromQml);
}
void AuthController::setShortcutCreated(int value) {
  writeFromQml(shortcutCreated_, value, this, &AuthController::shortcutCreatedChangedFromQml);
}
void AuthController::setSysExtInstalled(bool value) {
  writeFromQml(sysExtInstalled_, value, this, &AuthController::sysExtInstalledChangedFromQml);
}
void AuthController::setSysExtInstallFailed(bool value) {
  writeFromQml(sysExtInstallFailed_, value, this, &AuthController::sysExtInstallFailedChangedFromQml);
}
void AuthController::setDalVcamInstalled(bool value) {
  writeFromQml(dalVcamInstalled_, value, this, &AuthController::dalVcamInstalledChangedFromQml);
}
void AuthController::setForceTutorialOnMain(bool value) {
  writeFromQml(forceTutorialOnMain_, value, this, &AuthController::forceTutorialOnMainChangedFromQml);
}
void AuthController::setCheckedDal(bool value) {
  writeFromQml(checkedDal_, value, this, &AuthController::checkedDalChangedFromQml);
}
// Serves both QML and the handlers below, and has no FromQml signal. The number is not checked
// against the enum; one without an enumerator, such as 2, is left alone by nextState().
void AuthController::setState(int value) { storeIfChanged(state_, value); }

// ---- the state machine ------------------------------------------------------

void AuthController::onUserInfo(const Json& data) {
  try {
    user_.update(data);
  } catch (const Json::exception& e) {
    // The members before the bad one are kept; the account did arrive, so the
    // state still moves on.
    log_error("auth", "account event with a member of the wrong type: %s", e.what());
  }
  // Only an account that arrives in Unknown moves the state. Later ones just refresh the user
  // record, so they cannot pull someone out of the wizard.
  if (State(state_.value()) != State::Unknown) return;
  // The flag is read here and cleared afterwards, so it works once: with it set, Unknown (0)
  // becomes Tutorial (6) rather than Main (7). Observers of the state change still see the flag
  // set.
  setState(int(forceTutorialOnMain_.value() ? State::Tutorial : State::Main));
  storeIfChanged(forceTutorialOnMain_, false);
}

// The services library says the wizard has never been finished.
void AuthController::onFirstRun(const Json&) {
  // Arrival order matters: after an account event the state is already Main or Tutorial and this
  // does nothing.
  if (State(state_.value()) == State::Unknown) setState(int(State::Onboarding));
}

void AuthController::onForceTutorial(const Json& data) {
  // Takes effect only if it comes before the account event that ends Unknown, since onUserInfo()
  // is what reads the flag. Other payload types are ignored.
  if (data.is_boolean()) storeIfChanged(forceTutorialOnMain_, data.get<bool>());
}

void AuthController::onRawPermission(const Json& data) {
  // During Onboarding the report is dropped whole, with neither a state change nor a signal.
  if (State(state_.value()) == State::Onboarding) return;
  // Only a literal true counts as granted. False, null or a number moves any other state, even
  // Main, to PermissionCheck.
  if (!data.is_boolean() || !data.get<bool>()) setState(int(State::PermissionCheck));
  // Raised for a grant and a refusal alike, after the state is set, so a listener reads the
  // outcome from the state.
  Q_EMIT permissionChecked();
}

void AuthController::onSystemInfo(const Json& data) {
  try {
    storeFromJson(dalVcamInstalled_, data, "is_dal_vcam_installed");
  } catch (const Json::type_error& e) {
    log_error("auth", "is_dal_vcam_installed is not a boolean: %s", e.what());
  }
  log_debug("auth", "onSystemInfoEvent, dal installed: %d", dalVcamInstalled_.value() ? 1 : 0);
  // Set even when the member was missing or mistyped: it records that a report came. Being last,
  // it lets its observers read the dalVcamInstalled value from this report.
  storeIfChanged(checkedDal_, true);
}

void AuthController::onAdminCheck(const Json& data) { takeInt(adminAccessAvailable_, data, "ui.admin_check_result"); }
void AuthController::onCleanMyMac(const Json& data) { takeInt(cleanMyMacInstalled_, data, "ui.cleanmymac_result"); }
void AuthController::onConnectivity(const Json& data) { takeInt(connectivityAvailable_, data, "ui.connectivity_result"); }
void AuthController::onShortcutCreated(const Json& data) { takeInt(shortcutCreated_, data, "ui.shortcut_created"); }
// The event alone is the message, whatever it carries; no bus event handled here turns the flag
// off again.
void AuthController::onSkipConnectivity(const Json&) { storeIfChanged(skipConnectivityTest_, true); }

void AuthController::onDirPerm(const Json& data) {
  // Anything but a string, null included, becomes the fixed error text.
  storeIfChanged(cfgCreated_, data.is_string() ? QString::fromStdString(data.get<std::string>())
                                     : QStringLiteral("error while creating config files"));
}

void AuthController::onCamextApproval(const Json&) { log_debug("camext", "approval event"); }

void AuthController::onCamextFail(const Json& data) {
  // Without a text nothing is published and both flags keep their values.
  if (!data.is_string()) {
    log_error("camext", "fail event without a text: %s", data.type_name());
    return;
  }
  const std::string text = data.get<std::string>();
  log_debug("camext", "fail event, data: %s", text.c_str());
  if (service_) {
    service_->publishEvent("ui", "system_extension_installation_failed", text);
    service_->publishEvent("ui", "check_cleanmymac", nullptr);
  }
  storeIfChanged(sysExtInstalled_, false);
  // Stored last, so an observer of the failure already reads sysExtInstalled as false.
  storeIfChanged(sysExtInstallFailed_, true);
}

void AuthController::onCamextFinish(const Json& data) {
  if (!data.is_boolean()) {
    log_error("camext", "finish event without a boolean: %s", data.type_name());
    return;
  }
  log_debug("camext", "finish event, data: %d", data.get<bool>() ? 1 : 0);
  publish("ui", "uninstall_old_vcam");
  storeIfChanged(sysExtInstalled_, true);
}

void AuthController::onCamextReplace(const Json& data) {
  if (!data.is_boolean()) {
    log_error("camext", "replace event without a boolean: %s", data.type_name());
    return;
  }
  log_debug("camext", "replace event, data: %d", data.get<bool>() ? 1 : 0);
  // Unlike a finish, a replacement does not ask for the old camera to be uninstalled.
  storeIfChanged(sysExtInstalled_, true);
}

void AuthController::nextState() {
  // From Onboarding, four calls reach the end: 1 to 4, 4 to 5, 5 to 6, 6 to 7.
  switch (State(state_.value())) {
    case State::PermissionCheck:
    case State::Tutorial: setState(int(State::Main)); break;
    case State::Onboarding:
      setState(int(State::VcamInstall));
      // QML can set the state back to Onboarding, so this latch keeps the announcement to one per
      // controller. It is set even if publish() finds no service.
      if (!onboardingStarted_) {
        onboardingStarted_ = true;
        publish("auth", "onboarding_start");
      }
      break;
    case State::VcamInstall: setState(int(State::Questionnaire)); break;
    case State::Questionnaire: setState(int(State::Tutorial)); break;
    // Unknown and Main stay put; Unknown is left through the bus handlers or a direct setState().
    default: break;
  }
}

// Only sends the request; the install flags change later, when a camext event arrives.
void AuthController::triggerSysExtInstall() { publish("camext", "install"); }

void AuthController::triggerDALPluginInstall(bool onboarding) { startDalWorker(true, onboarding); }
void AuthController::triggerDALPluginUninstall() { startDalWorker(false, false); }

void AuthController::startDalWorker(bool install, bool onboarding) {
  // The worker has no parent, so destroying the controller does not delete a running thread.
  auto* worker = new DALInstallerThread(install);
  // Queued to this object's thread: the result touches the controller only on the GUI thread.
  connect(worker, &DALInstallerThread::done, this, [this, install, onboarding](int code) {
    // A failure leaves dalVcamInstalled as it was and only reports on the bus.
    if (code != 0) {
      log_debug("dal", "failed");
      publish("ui", install ? "dal_vcam_install_failed" : "dal_vcam_uninstall_failed");
      return;
    }
    // The request is also the resulting value: true after an install, false after a removal. It is
    // stored before the event goes out.
    storeIfChanged(dalVcamInstalled_, install);
    if (install && onboarding) publish("ui", "dal_vcam_installed");
  }, Qt::QueuedConnection);
  // This is what frees the worker. It is connected before start() because run() can end at once,
  // and a later connection could miss the signal.
  connect(worker, &QThread::finished, worker, &QObject::deleteLater);
  worker->start(QThread::InheritPriority);
}
