// The companion service's reports about the host and the program:
//  - at start (the first poll while the companion is on), "system.system_info"
//    with the host facts of system_info.h;
//  - each "system.sem_ver" of the interface is answered with
//    "system.sw_update" offering that same version ({"current": v, "new": v,
//    "url": ""}): this system has no update server, so nothing newer exists;
//  - "system.reboot_app" of the interface becomes "ui.restart_app", which the
//    application object answers by starting its replacement and quitting
//    (the store, seeing the same event, first hands over the settings not
//    yet saved into a profile, for the replacement to take back).
#include <atomic>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/vandrel/service_list.h"
#include "platform/vandrel/system_info.h"

namespace platform::vandrel {
namespace {

class SystemService : public Router {
 public:
  using Router::Router;

  void on_poll() override {
    if (!host().companion_on() || reported_.exchange(true)) return;
    host().queue_event("system", "system_info", text_of(read_system_info("")));
  }

  void on_publish(const Event& event) override {
    if (event.source != "qt_app" || event.topic != "system") return;
    if (event.event == "sem_ver") {
      const Json version = parse_or_null(event.data);
      if (!version.is_string()) return;
      host().queue_event("system", "sw_update",
                         text_of(Json{{"current", version}, {"new", version}, {"url", ""}}));
    } else if (event.event == "reboot_app") {
      log(0, "restarting the program");
      host().queue_event("ui", "restart_app", "null");
    }
  }

  void on_reset() override { reported_.store(false); }

 private:
  std::atomic<bool> reported_{false};
};

}  // namespace

std::shared_ptr<Router> make_system_service(Host& host) {
  return std::make_shared<SystemService>(host);
}

}  // namespace platform::vandrel
