/*
 * Bus reports are copied member by member into bindable properties, while a GPU chosen in QML goes
 * the other way as a published event. Wiring a service also sends two calls to image_pipe, for the
 * current GPU id and for the GPU list, whose answers arrive through callbacks. The software update
 * record derives its availability from two version strings. The plain setters at the end store
 * values without publishing them.
 */
#include "controllers/system_controller.h"

#include <cstdio>

#include "bus/subscriber.h"
#include "controllers/property_write.h"
#include "controllers/qml_singleton.h"
#include "platform/log/logger.h"

namespace Tessik::System {

namespace {
const char* const kTag = "SystemController";
}  // namespace

SwUpdateInfo::SwUpdateInfo(QObject* parent) : QObject(parent) {
  // Reading through value() makes both versions dependencies, so the result is worked out again
  // when either changes. It tests for difference, not for order: current "2.1" with offered "2.0"
  // counts as available, while an empty string on either side gives false.
  available_.setBinding([this] {
    const QString current = currentVer_.value();
    const QString offered = newVer_.value();
    return !current.isEmpty() && !offered.isEmpty() && current != offered;
  });
}

SystemController::SystemController(QObject* parent) : QObject(parent), swUpdate_(new SwUpdateInfo(this)) {
  // Only the signal for QML writes leads to a broadcast; a plain store of the id does not publish
  // it.
  connect(this, &SystemController::gpuIdChangedFromQml, this, &SystemController::broadcastGpu);
  QmlSingleton<SystemController>::announce(this);
}

void SystemController::initPubsub(QPointer<Tessik::Pubsub::Service> service) {
  subscriptions_.reset();
  service_ = std::move(service);
  if (!service_) return;
  subscriptions_ +=
      service_->subscribe("system.system_info", [this](const Event::EventPtr& e) { onSystemInfo(e->data); });
  subscriptions_ += service_->subscribe("system.sw_update", [this](const Event::EventPtr& e) { onSwUpdate(e->data); });
  // Either event marks the camera as installed; their payloads are not read.
  subscriptions_ +=
      service_->subscribe("camext.finish", [this](const Event::EventPtr&) { storeIfChanged(vcamInstalled_, true); });
  subscriptions_ +=
      service_->subscribe("camext.replace", [this](const Event::EventPtr&) { storeIfChanged(vcamInstalled_, true); });

  // The promises are not tied to subscriptions_, so an answer may come after this controller is
  // gone. The guarded pointer turns null then, and the callbacks do nothing.
  QPointer<SystemController> self(this);
  auto gpuIdPromise = std::make_shared<Tessik::Pubsub::JsonPromise>();
  gpuIdPromise->resolve_callback = [self](const nlohmann::json& result) {
    if (!self || !result.is_string()) return;
    storeIfChanged(self->gpuId_, QString::fromStdString(result.get<std::string>()));
    // Called directly because storing the id does not raise the FromQml signal. The id is sent
    // back even when it equals the stored one.
    self->broadcastGpu();
  };
  gpuIdPromise->reject_callback = [](const nlohmann::json&) {
    std::puts("error to get gpu id");
    std::fflush(stdout);
  };
  service_->call(gpuIdPromise, "image_pipe.get_gpu_id", nullptr);

  auto gpusPromise = std::make_shared<Tessik::Pubsub::JsonPromise>();
  gpusPromise->resolve_callback = [self](const nlohmann::json& result) {
    // The answer is kept as JSON text whatever its shape; a null result becomes the string "null".
    if (self) storeIfChanged(self->gpusJson_, QString::fromStdString(result.dump()));
  };
  gpusPromise->reject_callback = [](const nlohmann::json& error) {
    log_error(kTag, "failed to get GPU infos: %s", error.dump().c_str());
  };
  service_->call(gpusPromise, "image_pipe.get_gpu_infos", nullptr);
}

void SystemController::onSystemInfo(const nlohmann::json& data) {
  // Throws before any property is touched when the payload is not an object.
  requireObject(data, "system.system_info");
  storeFromJson(cpuName_, data, "cpu_name");
  storeFromJson(cpuCores_, data, "cpu_cores");
  storeFromJson(ramGb_, data, "ram_gb");
  storeFromJson(cpuScore_, data, "cpu_score");
  storeFromJson(cpuBenchmarkURL_, data, "cpu_benchmark_url");
  storeFromJson(sysModel_, data, "sys_model");
  storeFromJson(sysManufacturer_, data, "sys_manufacturer");
  storeFromJson(motherboard_, data, "motherboard");
  storeFromJson(systemIgpu_, data, "system_igpu");
  storeFromJson(systemDgpu_, data, "system_dgpu");
  storeFromJson(systemArch_, data, "system_arch");
  storeFromJson(systemMacAddr_, data, "system_mac_addr");
  storeFromJson(systemOsVersion_, data, "system_os_version");
  storeFromJson(assistantRunning_, data, "is_assistant_running");
  // Installed stays installed: a later report cannot take it back.
  if (!vcamInstalled()) storeFromJson(vcamInstalled_, data, "is_vcam_installed");
}

void SystemController::onSwUpdate(const nlohmann::json& data) {
  requireObject(data, "system.sw_update");
  // Just the inputs are stored; available_ follows through its binding, which a direct write to it
  // would remove.
  storeFromJson(swUpdate_->currentVer_, data, "current");
  storeFromJson(swUpdate_->newVer_, data, "new");
  storeFromJson(swUpdate_->url_, data, "url");
}

void SystemController::broadcastGpu() {
  // The service pointer clears itself when the service is destroyed, and the id is then not sent.
  if (service_) service_->publishEvent("image_pipe", "set_gpu_id", gpuId().toStdString());
}

void SystemController::rebootApp() {
  if (service_) service_->publish("system.reboot_app", nullptr);
}

// The popup that offers it belongs to another platform's camera extension;
// should it ever show, the user learns what to do instead.
void SystemController::rebootSystem() {
  log_info(kTag, "this build does not reboot the system: restart the computer yourself to finish");
}

void SystemController::writeGpuId(const QString& value) {
  // The signal passed here is the one the constructor connects to broadcastGpu, which is how a
  // choice made in a window reaches image_pipe.
  writeFromQml(gpuId_, value, this, &SystemController::gpuIdChangedFromQml);
}

void SystemController::writeGpusJson(const QString& value) {
  // The constructor connects nothing to this signal, so unlike the GPU id the list is not
  // broadcast.
  writeFromQml(gpusJson_, value, this, &SystemController::gpusJsonChangedFromQml);
}

// The arguments are pasted into names: (int, ramGb, RamGb) yields setRamGb(const int& value),
// which stores into ramGb_. Setting vcamInstalled this way can also take it back to false, which a
// system report cannot.
#define TESSIK_SYSTEM_SETTER(Type, name, Name) \
  void SystemController::set##Name(const Type& value) { storeIfChanged(name##_, value); }
TESSIK_SYSTEM_SETTER(QString, cpuName, CpuName)
TESSIK_SYSTEM_SETTER(int, cpuCores, CpuCores)
TESSIK_SYSTEM_SETTER(int, ramGb, RamGb)
TESSIK_SYSTEM_SETTER(int, cpuScore, CpuScore)
TESSIK_SYSTEM_SETTER(QString, cpuBenchmarkURL, CpuBenchmarkURL)
TESSIK_SYSTEM_SETTER(QString, sysModel, SysModel)
TESSIK_SYSTEM_SETTER(QString, sysManufacturer, SysManufacturer)
TESSIK_SYSTEM_SETTER(QString, motherboard, Motherboard)
TESSIK_SYSTEM_SETTER(QString, systemIgpu, SystemIgpu)
TESSIK_SYSTEM_SETTER(QString, systemDgpu, SystemDgpu)
TESSIK_SYSTEM_SETTER(QString, systemArch, SystemArch)
TESSIK_SYSTEM_SETTER(QString, systemMacAddr, SystemMacAddr)
TESSIK_SYSTEM_SETTER(QString, systemOsVersion, SystemOsVersion)
TESSIK_SYSTEM_SETTER(bool, assistantRunning, AssistantRunning)
TESSIK_SYSTEM_SETTER(bool, vcamInstalled, VcamInstalled)
#undef TESSIK_SYSTEM_SETTER

}  // namespace Tessik::System
