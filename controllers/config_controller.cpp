#include "controllers/config_controller.h"

#include <QQmlEngine>

#include "controllers/assign.h"

void UxPreferences::setOpenForEachCallEnabled(bool value) { storeIfChanged(openForEachCall_, value); }
void UxPreferences::setOpenKeyboardForEachCallEnabled(bool value) {
  storeIfChanged(openKeyboardForEachCall_, value);
}

ConfigController::ConfigController(QObject* parent) : QObject(parent) {
  qmlRegisterSingletonInstance("Tessik.ConfigController", 0, 1, "ConfigController", this);
}

void ConfigController::initPubsub(QPointer<Tessik::Pubsub::Service> service) { service_ = std::move(service); }

bool ConfigController::setProfileName(const QString& name) { return storeIfChanged(profileName_, name); }
void ConfigController::setIsProfileChanged(bool value) { storeIfChanged(isProfileChanged_, value); }
void ConfigController::setProfileSelectOpened(bool value) { storeIfChanged(profileSelectOpened_, value); }
