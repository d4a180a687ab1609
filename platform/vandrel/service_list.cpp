#include "platform/vandrel/service_list.h"

namespace platform::vandrel {

Services build_services(Host& host) {
  Services services;
  const std::shared_ptr<DeviceRelay> devices = make_device_relay(host);
  services.face_color_poller = make_face_color_poller(host);
  services.vcam_poller = make_vcam_poller(host);
  // What several services queue in answer to one call comes in this order
  // (the camera service's report of a camera reset before the status relay's
  // events; on a poll, the camera start-up's request before the virtual
  // camera watch's), so the order stays as it is; a new service goes where
  // its answers belong.
  services.in_order = {
      make_animation_relay(host),  // the animation keyboard's loads and shows
      make_camera_service(host),   // the camera start-up, its status and losses
      devices,                     // device settings to the backend
      services.face_color_poller,  // colour correction's face colours
      make_frame_relay(host),      // video frames for the overlay
      make_install_checks(host),   // the first-run checks
      make_preview_relay(host),    // the preview's state, to the log
      make_rpc_relay(host),        // "rpc" events as requests
      make_status_relay(host),     // device actions: resets, GPU choice, firmware burns
      make_store(host, *devices),  // profiles and preferences
      make_system_service(host),   // the host report, version offers, restarts
      make_user_requests(host),    // the tray's and the help page's requests
      services.vcam_poller,        // the virtual camera's readers
  };
  return services;
}

}  // namespace platform::vandrel
