// "get_usb_device_list": a snapshot of every USB device libusb sees, each as
// {"port": the port numbers from the root hub down, "vidpid": "%04x%04x" of
// vendor and product id, "name": string descriptor 1 in ASCII, or "" when the
// device cannot be opened or the descriptor read}.
//
// The libusb calls go through Api, a seam over the seven calls the listing
// makes; RealApi() is libusb on its default context, tests put a fake under it.
//
// Threads: the method runs on the backend loop thread and blocks it while
// devices are opened and their descriptors read.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <libusb.h>
#include <nlohmann/json.hpp>

#include "bus/rpc.h"
#include "bus/subscriber.h"

namespace libusb {

class Api {
 public:
  virtual ~Api() = default;
  // As libusb's functions of the same names, on the seam's context.
  virtual ssize_t get_device_list(libusb_device*** list) = 0;
  virtual int get_port_numbers(libusb_device* device, uint8_t* ports, int length) = 0;
  virtual int get_device_descriptor(libusb_device* device, libusb_device_descriptor* descriptor) = 0;
  virtual int open(libusb_device* device, libusb_device_handle** handle) = 0;
  virtual int get_string_descriptor_ascii(libusb_device_handle* handle, uint8_t index, unsigned char* data,
                                          int length) = 0;
  virtual void close(libusb_device_handle* handle) = 0;
  virtual void free_device_list(libusb_device** list, int unref_devices) = 0;
};

// libusb on the default context. The seam holds a reference to that context for
// its lifetime (libusb counts them), so it works whether or not the process
// entry has already initialised libusb; when libusb cannot be initialised the
// listing fails and the method answers [].
std::shared_ptr<Api> RealApi();

class Subscriber : public virtual rpc::LookupHandler, public virtual Event::Subscriber {
 public:
  // Registers "get_usb_device_list". `endpoint` builds the shared subscriber
  // when this is the most-derived object.
  explicit Subscriber(std::shared_ptr<Event::Endpoint> endpoint, std::shared_ptr<Api> api = RealApi());
  ~Subscriber() override;

  // Resolves with the device array, or rejects "failed to get device obj" when
  // one device's port path is deeper than 8 or its descriptor cannot be read.
  // A failing listing resolves with [].
  void get_usb_device_list(const rpc::PromisePtr& promise);

  // The device's object, or null when its port path or descriptor cannot be read.
  nlohmann::json make_device_object(libusb_device* device);
  static std::string format_vidpid(const libusb_device_descriptor& descriptor);

  // Replaces the seam (tests).
  void set_api(std::shared_ptr<Api> api) { api_ = std::move(api); }

 private:
  std::shared_ptr<Api> api_;
};

}  // namespace libusb
