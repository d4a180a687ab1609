#include "controllers/auth_controller.h"

#include <QQmlEngine>

#include "controllers/assign.h"

void UserData::setUid(const QString& value) { storeIfChanged(uid_, value); }
void UserData::setEmail(const QString& value) { storeIfChanged(email_, value); }

AuthController::AuthController(QObject* parent) : QObject(parent) {
  qmlRegisterSingletonInstance("Tessik.AuthController", 0, 1, "AuthController", this);
  qmlRegisterType<QAuthState>("Tessik.AuthState", 0, 1, "AuthState");
}

void AuthController::initPubsub(QPointer<Tessik::Pubsub::Service> service) { service_ = std::move(service); }

void AuthController::setState(int value) { storeIfChanged(state_, value); }
