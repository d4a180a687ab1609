#include "controllers/system_controller.h"

#include <QQmlEngine>

#include "controllers/assign.h"

namespace Tessik::System {

SystemController::SystemController(QObject* parent) : QObject(parent) {
  qmlRegisterSingletonInstance("Tessik.System.SystemController", 0, 1, "SystemController", this);
}

void SystemController::initPubsub(QPointer<Tessik::Pubsub::Service> service) { service_ = std::move(service); }

void SystemController::setSystemOsVersion(const QString& value) { storeIfChanged(systemOsVersion_, value); }
void SystemController::setSystemArch(const QString& value) { storeIfChanged(systemArch_, value); }
void SystemController::setCpuName(const QString& value) { storeIfChanged(cpuName_, value); }
void SystemController::setSysModel(const QString& value) { storeIfChanged(sysModel_, value); }
void SystemController::setSysManufacturer(const QString& value) { storeIfChanged(sysManufacturer_, value); }
void SystemController::setMotherboard(const QString& value) { storeIfChanged(motherboard_, value); }
void SystemController::setCpuCores(const int& value) { storeIfChanged(cpuCores_, value); }
void SystemController::setRamGb(const int& value) { storeIfChanged(ramGb_, value); }
void SystemController::setAssistantRunning(const bool& value) { storeIfChanged(assistantRunning_, value); }

}  // namespace Tessik::System
