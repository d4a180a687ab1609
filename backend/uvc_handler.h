// The backend's surface for the selected camera's standard UVC controls under
// short key names ("exposure", "zoom", ..., "pan", "tilt"): "uvc.get" and
// "uvc.set", and on every attach the ranges of the controls the camera has,
// ("uvc", "uvc_info"), and their keys, ("uvc", "features").
//
// Threads: the methods and attach run on the backend loop thread, one at a
// time, so the access and the remembered pan and tilt need no lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "bus/rpc.h"
#include "bus/subscriber.h"
#include "uvc/uvc.h"

namespace backend {

// The pan and the tilt last written or read as defaults by an attach. The
// camera takes both as one pair, so each axis is written with the other's
// remembered value.
extern int32_t last_pan;
extern int32_t last_tilt;

class UVCHandler : public virtual rpc::LookupHandler, public virtual Event::Subscriber {
 public:
  // `endpoint` builds the shared subscriber when this is the most-derived object.
  explicit UVCHandler(std::shared_ptr<Event::Endpoint> endpoint);
  ~UVCHandler() override;

  // Replaces the access (empty detaches), probes the controls and publishes
  // uvc_info and then features; empty access publishes {} and [].
  void attach(std::shared_ptr<uvc::InterfaceHigh> access);

 private:
  void uvc_get(const rpc::PromisePtr& promise, const nlohmann::json& params);
  void uvc_set(const rpc::PromisePtr& promise, const nlohmann::json& params);

  std::shared_ptr<uvc::InterfaceHigh> interface_;
};

}  // namespace backend
