// Inside the services-library stand-in: its built-in services, each made for
// the one host of the library, and the one list of them that the library
// runs. Not exported from libvandrel.so.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/vandrel/service.h"

namespace platform::vandrel {

// The device relay (device_relay.cpp), which the store's profile replays go
// through as well.
class DeviceRelay : public Router {
 public:
  using Router::Router;
  // Sends a device setting ("uvc.uvc_set", "audio.set_audio",
  // "sonix.awb_gain") on to the backend as it does with the user
  // interface's own.
  virtual void relay_setting(const std::string& topic, const std::string& event,
                             const std::string& data) = 0;
};

// The face-colour poller (face_color_poller.cpp), which a test may also turn
// on by hand.
class FaceColorPoller : public Router {
 public:
  using Router::Router;
  virtual void set_forced(bool on) = 0;
};

// The companion's watch on the virtual camera (vcam_poller.cpp) and the
// readers' names it reports, which only a test sets.
class VcamPoller : public Router {
 public:
  using Router::Router;
  virtual void set_user_names(std::vector<std::string> names) = 0;
};

std::shared_ptr<Router> make_animation_relay(Host& host);
std::shared_ptr<Router> make_camera_service(Host& host);
std::shared_ptr<DeviceRelay> make_device_relay(Host& host);
std::shared_ptr<FaceColorPoller> make_face_color_poller(Host& host);
std::shared_ptr<Router> make_frame_relay(Host& host);
std::shared_ptr<Router> make_install_checks(Host& host);
std::shared_ptr<Router> make_preview_relay(Host& host);
std::shared_ptr<Router> make_rpc_relay(Host& host);
std::shared_ptr<Router> make_status_relay(Host& host);
std::shared_ptr<Router> make_store(Host& host, DeviceRelay& devices);
std::shared_ptr<Router> make_system_service(Host& host);
std::shared_ptr<Router> make_user_requests(Host& host);
std::shared_ptr<VcamPoller> make_vcam_poller(Host& host);

struct Services {
  // Every service, in the order each sees every event, poll, answer and reset.
  std::vector<std::shared_ptr<Router>> in_order;
  // The ones the test API reaches.
  std::shared_ptr<FaceColorPoller> face_color_poller;
  std::shared_ptr<VcamPoller> vcam_poller;
};

// Builds every service for `host`.
Services build_services(Host& host);

}  // namespace platform::vandrel
