// Facts about the host (CPU, memory, GPUs, model, architecture, network
// address, operating system), whether the assistant runs and the virtual
// camera is installed, the GPU the frame pipeline computes on, the software
// update offer (SwUpdateInfo), a restart of the program, and which platform
// the interface runs on. GUI thread only.
#pragma once

#include <QObject>
#include <QPointer>
#include <QProperty>
#include <QString>

#include "bus/qt/pubsub_service.h"

namespace Tessik::System {

// The software-update offer; `available` when both versions are known and differ.
class SwUpdateInfo : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString currentVer READ currentVer NOTIFY currentVerChanged BINDABLE bindableCurrentVer)
  Q_PROPERTY(QString newVer READ newVer NOTIFY newVerChanged BINDABLE bindableNewVer)
  Q_PROPERTY(QString url READ url NOTIFY urlChanged BINDABLE bindableUrl)
  Q_PROPERTY(bool available READ available NOTIFY availableChanged BINDABLE bindableAvailable)
 public:
  // The parent has no default, so every creator states who owns the object; with a null parent,
  // deleting it stays with the creator.
  explicit SwUpdateInfo(QObject* parent);
  // value() also registers the property with a binding that is being evaluated, so a C++ binding
  // that calls this getter runs again when the version changes.
  QString currentVer() const { return currentVer_.value(); }
  // The Q_PROPERTY names no WRITE, yet this QBindable is made from the non-const member, so C++
  // code holding it can set a value or install a binding, not just observe.
  QBindable<QString> bindableCurrentVer() { return &currentVer_; }
  QString newVer() const { return newVer_.value(); }
  QBindable<QString> bindableNewVer() { return &newVer_; }
  QString url() const { return url_.value(); }
  QBindable<QString> bindableUrl() { return &url_; }
  // The getter compares nothing: it reads a stored property that starts false. The rule about the
  // two versions therefore has to be kept by whatever sets or binds available_.
  bool available() const { return available_.value(); }
  QBindable<bool> bindableAvailable() { return &available_; }

 Q_SIGNALS:
  // Emitted by the property macro that names it. Setting a value equal to the stored one emits
  // nothing, so a repeated update does not wake the listeners.
  void currentVerChanged();
  void newVerChanged();
  void urlChanged();
  void availableChanged();

 private:
  // The four properties are private and have no setters here; friendship lets the controller fill
  // them in directly.
  friend class SystemController;
  // The macro finds the owning object from the member's offset instead of storing a pointer to it,
  // so the class named first must be the one that holds the member. With no initial value given,
  // the string starts empty.
  Q_OBJECT_BINDABLE_PROPERTY(SwUpdateInfo, QString, currentVer_, &SwUpdateInfo::currentVerChanged)
  Q_OBJECT_BINDABLE_PROPERTY(SwUpdateInfo, QString, newVer_, &SwUpdateInfo::newVerChanged)
  Q_OBJECT_BINDABLE_PROPERTY(SwUpdateInfo, QString, url_, &SwUpdateInfo::urlChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(SwUpdateInfo, bool, available_, false, &SwUpdateInfo::availableChanged)
};

// Keeps each host fact in one bindable member that serves the getter, the QBindable and the change
// signal, so QML and C++ bindings follow the same stored value. Readers can arrive before any data
// has: facts start as "n/a", 0, false or an empty string. The GPU id and GPU list differ from the
// facts, as QML may write them and each has a second signal for that route.
class SystemController : public QObject {
  Q_OBJECT
  Q_PROPERTY(Tessik::System::SwUpdateInfo* swUpdate READ swUpdate NOTIFY swUpdateChanged)
  Q_PROPERTY(QString cpuName READ cpuName NOTIFY cpuNameChanged BINDABLE bindableCpuName)
  Q_PROPERTY(int cpuCores READ cpuCores NOTIFY cpuCoresChanged BINDABLE bindableCpuCores)
  Q_PROPERTY(int ramGb READ ramGb NOTIFY ramGbChanged BINDABLE bindableRamGb)
  Q_PROPERTY(int cpuScore READ cpuScore NOTIFY cpuScoreChanged BINDABLE bindableCpuScore)
  Q_PROPERTY(QString cpuBenchmarkURL READ cpuBenchmarkURL NOTIFY cpuBenchmarkURLChanged BINDABLE
                 bindableCpuBenchmarkURL)
  Q_PROPERTY(QString sysModel READ sysModel NOTIFY sysModelChanged BINDABLE bindableSysModel)
  Q_PROPERTY(QString sysManufacturer READ sysManufacturer NOTIFY sysManufacturerChanged BINDABLE
                 bindableSysManufacturer)
  Q_PROPERTY(QString motherboard READ motherboard NOTIFY motherboardChanged BINDABLE bindableMotherboard)
  Q_PROPERTY(QString systemIgpu READ systemIgpu NOTIFY systemIgpuChanged BINDABLE bindableSystemIgpu)
  Q_PROPERTY(QString systemDgpu READ systemDgpu NOTIFY systemDgpuChanged BINDABLE bindableSystemDgpu)
  Q_PROPERTY(QString systemArch READ systemArch NOTIFY systemArchChanged BINDABLE bindableSystemArch)
  Q_PROPERTY(QString systemMacAddr READ systemMacAddr NOTIFY systemMacAddrChanged BINDABLE bindableSystemMacAddr)
  Q_PROPERTY(QString systemOsVersion READ systemOsVersion NOTIFY systemOsVersionChanged BINDABLE
                 bindableSystemOsVersion)
  Q_PROPERTY(QString gpuId READ gpuId WRITE writeGpuId NOTIFY gpuIdChanged)
  Q_PROPERTY(QString gpusJson READ gpusJson WRITE writeGpusJson NOTIFY gpusJsonChanged)
  Q_PROPERTY(bool assistantRunning READ assistantRunning NOTIFY assistantRunningChanged BINDABLE
                 bindableAssistantRunning)
  Q_PROPERTY(bool vcamInstalled READ vcamInstalled NOTIFY vcamInstalledChanged BINDABLE bindableVcamInstalled)
 public:
  // Announces this object as the QML singleton "SystemController" (module
  // "Tessik.System.SystemController" 0.1).
  explicit SystemController(QObject* parent);

  // Subscribes, then asks the pipeline once for the GPU in use and the GPU list.
  void initPubsub(QPointer<Tessik::Pubsub::Service> service);

  // The pointer is a plain member, so a C++ binding that calls this tracks the properties it reads
  // through the object, but not a replacement of the object itself; that is what swUpdateChanged
  // is for.
  SwUpdateInfo* swUpdate() const { return swUpdate_; }

// For (int, ramGb, RamGb) this yields ramGb(), bindableRamGb() and the declaration of
// setRamGb(const int&). It creates neither the ramGb_ member nor the ramGbChanged signal, and the
// setter still needs a definition. A new fact therefore takes a Q_PROPERTY, a line here, a signal,
// a member and a setter body, all with matching names.
#define TESSIK_SYSTEM_PROPERTY(Type, name, Name)                  \
  Type name() const { return name##_.value(); }                   \
  QBindable<Type> bindable##Name() { return &name##_; }           \
  void set##Name(const Type& value);
  // The setters let tests of the windows set what the bus would bring.
  TESSIK_SYSTEM_PROPERTY(QString, cpuName, CpuName)
  TESSIK_SYSTEM_PROPERTY(int, cpuCores, CpuCores)
  TESSIK_SYSTEM_PROPERTY(int, ramGb, RamGb)
  TESSIK_SYSTEM_PROPERTY(int, cpuScore, CpuScore)
  TESSIK_SYSTEM_PROPERTY(QString, cpuBenchmarkURL, CpuBenchmarkURL)
  TESSIK_SYSTEM_PROPERTY(QString, sysModel, SysModel)
  TESSIK_SYSTEM_PROPERTY(QString, sysManufacturer, SysManufacturer)
  TESSIK_SYSTEM_PROPERTY(QString, motherboard, Motherboard)
  TESSIK_SYSTEM_PROPERTY(QString, systemIgpu, SystemIgpu)
  TESSIK_SYSTEM_PROPERTY(QString, systemDgpu, SystemDgpu)
  TESSIK_SYSTEM_PROPERTY(QString, systemArch, SystemArch)
  TESSIK_SYSTEM_PROPERTY(QString, systemMacAddr, SystemMacAddr)
  TESSIK_SYSTEM_PROPERTY(QString, systemOsVersion, SystemOsVersion)
  // The camera's helper program runs (reported on hosts other than Windows).
  TESSIK_SYSTEM_PROPERTY(bool, assistantRunning, AssistantRunning)
  TESSIK_SYSTEM_PROPERTY(bool, vcamInstalled, VcamInstalled)
#undef TESSIK_SYSTEM_PROPERTY

  QString gpuId() const { return gpuId_.value(); }
  // The property has WRITE but no BINDABLE, so assignments and bindings from QML pass through this
  // function instead of being installed on gpuId_ directly. Adding BINDABLE would let QML bindings
  // go round it.
  void writeGpuId(const QString& value);
  // Starts as "[]", so a reader that parses the text before a list has come gets an empty array;
  // an empty string would not be valid JSON.
  QString gpusJson() const { return gpusJson_.value(); }
  void writeGpusJson(const QString& value);

  Q_INVOKABLE bool isMacOs() const { return false; }
  // A constant that has to agree with isMacOs(): a narrower platform test must not be true while
  // the broader one is false.
  Q_INVOKABLE bool isMacOsVentura() const { return false; }
  // The interface takes its Windows branches on this platform.
  Q_INVOKABLE bool isWindows() const { return true; }
  Q_INVOKABLE void rebootApp();
  // This build never reboots the system; the call says so in the log.
  Q_INVOKABLE void rebootSystem();

 public Q_SLOTS:
  // Tells the pipeline to compute on `gpuId`.
  void broadcastGpu();

 Q_SIGNALS:
  // No property macro names this signal, because swUpdate_ is a plain pointer. Code that replaces
  // the object must emit it by hand, or QML keeps using the old one.
  void swUpdateChanged();
  // Carries no value, like the other signals here; listeners read the new one through the getter.
  // The member declared below emits it, so a setter that assigns to the member needs no emit of
  // its own.
  void cpuNameChanged();
  void cpuCoresChanged();
  void ramGbChanged();
  void cpuScoreChanged();
  void cpuBenchmarkURLChanged();
  void sysModelChanged();
  void sysManufacturerChanged();
  void motherboardChanged();
  void systemIgpuChanged();
  void systemDgpuChanged();
  void systemArchChanged();
  void systemMacAddrChanged();
  void systemOsVersionChanged();
  // Tied to gpuId_, so it follows a change of the stored id wherever the change came from.
  void gpuIdChanged();
  // Not tied to a property, so it fires just where code emits it explicitly. Assigning to gpuId_
  // alone raises gpuIdChanged and not this one.
  void gpuIdChangedFromQml();
  void gpusJsonChanged();
  void gpusJsonChangedFromQml();
  void assistantRunningChanged();
  void vcamInstalledChanged();

 private:
  // Private and not a slot, so QML cannot call it. This header includes no JSON header itself; the
  // type has to be declared by the bus service header or an earlier include.
  void onSystemInfo(const nlohmann::json& data);
  void onSwUpdate(const nlohmann::json& data);

  // Does not own the service and turns null by itself when the service is destroyed. The tests
  // drop the service before the controllers, so this can be null while the controller still lives;
  // check it before use.
  QPointer<Tessik::Pubsub::Service> service_;
  // Has no initial value here, so the constructor must set it; swUpdate() returns it unchecked.
  SwUpdateInfo* swUpdate_;
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(SystemController, QString, cpuName_, QStringLiteral("n/a"),
                                       &SystemController::cpuNameChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(SystemController, int, cpuCores_, 0, &SystemController::cpuCoresChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(SystemController, int, ramGb_, 0, &SystemController::ramGbChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(SystemController, int, cpuScore_, 0, &SystemController::cpuScoreChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(SystemController, QString, cpuBenchmarkURL_, QStringLiteral("n/a"),
                                       &SystemController::cpuBenchmarkURLChanged)
  Q_OBJECT_BINDABLE_PROPERTY(SystemController, QString, sysModel_, &SystemController::sysModelChanged)
  Q_OBJECT_BINDABLE_PROPERTY(SystemController, QString, sysManufacturer_, &SystemController::sysManufacturerChanged)
  Q_OBJECT_BINDABLE_PROPERTY(SystemController, QString, motherboard_, &SystemController::motherboardChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(SystemController, QString, systemIgpu_, QStringLiteral("n/a"),
                                       &SystemController::systemIgpuChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(SystemController, QString, systemDgpu_, QStringLiteral("n/a"),
                                       &SystemController::systemDgpuChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(SystemController, QString, systemArch_, QStringLiteral("n/a"),
                                       &SystemController::systemArchChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(SystemController, QString, systemMacAddr_, QStringLiteral("n/a"),
                                       &SystemController::systemMacAddrChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(SystemController, QString, systemOsVersion_, QStringLiteral("n/a"),
                                       &SystemController::systemOsVersionChanged)
  Q_OBJECT_BINDABLE_PROPERTY(SystemController, QString, gpuId_, &SystemController::gpuIdChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(SystemController, QString, gpusJson_, QStringLiteral("[]"),
                                       &SystemController::gpusJsonChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(SystemController, bool, assistantRunning_, false,
                                       &SystemController::assistantRunningChanged)
  Q_OBJECT_BINDABLE_PROPERTY_WITH_ARGS(SystemController, bool, vcamInstalled_, false,
                                       &SystemController::vcamInstalledChanged)
  bus::Subscriptions subscriptions_;  // last: the handlers end before the rest goes
};

}  // namespace Tessik::System
