// The host facts the feedback mails carry. Stand-in: tests set the values; the
// bus handlers of the real controller are not here. GUI thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QProperty>
#include <QString>

#include "bus/qt/pubsub_service.h"

namespace Tessik::System {

class SystemController : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString systemOsVersion READ systemOsVersion NOTIFY systemOsVersionChanged BINDABLE
                 bindableSystemOsVersion)
  Q_PROPERTY(QString systemArch READ systemArch NOTIFY systemArchChanged BINDABLE bindableSystemArch)
  Q_PROPERTY(QString cpuName READ cpuName NOTIFY cpuNameChanged BINDABLE bindableCpuName)
  Q_PROPERTY(QString sysModel READ sysModel NOTIFY sysModelChanged BINDABLE bindableSysModel)
  Q_PROPERTY(QString sysManufacturer READ sysManufacturer NOTIFY sysManufacturerChanged BINDABLE
                 bindableSysManufacturer)
  Q_PROPERTY(QString motherboard READ motherboard NOTIFY motherboardChanged BINDABLE bindableMotherboard)
  Q_PROPERTY(int cpuCores READ cpuCores NOTIFY cpuCoresChanged BINDABLE bindableCpuCores)
  Q_PROPERTY(int ramGb READ ramGb NOTIFY ramGbChanged BINDABLE bindableRamGb)
  Q_PROPERTY(bool assistantRunning READ assistantRunning NOTIFY assistantRunningChanged BINDABLE
                 bindableAssistantRunning)
 public:
  // Registers this object as the QML singleton "SystemController" (module
  // "Tessik.System.SystemController" 0.1).
  explicit SystemController(QObject* parent);

  void initPubsub(QPointer<Tessik::Pubsub::Service> service);

#define TESSIK_SYSTEM_PROPERTY(Type, name, Name)                  \
  Type name() const { return name##_.value(); }                   \
  QBindable<Type> bindable##Name() { return &name##_; }           \
  void set##Name(const Type& value);
  TESSIK_SYSTEM_PROPERTY(QString, systemOsVersion, SystemOsVersion)
  TESSIK_SYSTEM_PROPERTY(QString, systemArch, SystemArch)
  TESSIK_SYSTEM_PROPERTY(QString, cpuName, CpuName)
  TESSIK_SYSTEM_PROPERTY(QString, sysModel, SysModel)
  TESSIK_SYSTEM_PROPERTY(QString, sysManufacturer, SysManufacturer)
  TESSIK_SYSTEM_PROPERTY(QString, motherboard, Motherboard)
  TESSIK_SYSTEM_PROPERTY(int, cpuCores, CpuCores)
  TESSIK_SYSTEM_PROPERTY(int, ramGb, RamGb)
  // The camera's helper program runs (reported on hosts other than Windows).
  TESSIK_SYSTEM_PROPERTY(bool, assistantRunning, AssistantRunning)
#undef TESSIK_SYSTEM_PROPERTY

 Q_SIGNALS:
  void systemOsVersionChanged();
  void systemArchChanged();
  void cpuNameChanged();
  void sysModelChanged();
  void sysManufacturerChanged();
  void motherboardChanged();
  void cpuCoresChanged();
  void ramGbChanged();
  void assistantRunningChanged();

 private:
  QPointer<Tessik::Pubsub::Service> service_;
  Q_OBJECT_BINDABLE_PROPERTY(SystemController, QString, systemOsVersion_, &SystemController::systemOsVersionChanged)
  Q_OBJECT_BINDABLE_PROPERTY(SystemController, QString, systemArch_, &SystemController::systemArchChanged)
  Q_OBJECT_BINDABLE_PROPERTY(SystemController, QString, cpuName_, &SystemController::cpuNameChanged)
  Q_OBJECT_BINDABLE_PROPERTY(SystemController, QString, sysModel_, &SystemController::sysModelChanged)
  Q_OBJECT_BINDABLE_PROPERTY(SystemController, QString, sysManufacturer_, &SystemController::sysManufacturerChanged)
  Q_OBJECT_BINDABLE_PROPERTY(SystemController, QString, motherboard_, &SystemController::motherboardChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(SystemController, int, cpuCores_, 0, &SystemController::cpuCoresChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(SystemController, int, ramGb_, 0, &SystemController::ramGbChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(SystemController, bool, assistantRunning_, false,
                                       &SystemController::assistantRunningChanged)
};

}  // namespace Tessik::System
