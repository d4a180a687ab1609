/*
 * Answers "get_usb_device_list" by taking the device list from the seam, turning each device into
 * a JSON object and freeing the list on every way out once it was obtained. Unreadable ports or an
 * unreadable descriptor make a device's object null, and one null rejects the whole request; an
 * unreadable name merely stays empty. The real seam forwards to libusb's default context.
 */
#include "backend/libusb_subscriber.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

namespace libusb {
namespace {

using Json = nlohmann::json;

constexpr int kMaxPortDepth = 8;
constexpr int kNameBuffer = 128;

class DefaultContext final : public Api {
 public:
  // The result is kept because libusb_exit may only balance an init that succeeded.
  DefaultContext() : initialised_(libusb_init(nullptr) == LIBUSB_SUCCESS) {}
  ~DefaultContext() override {
    if (initialised_) libusb_exit(nullptr);
  }
  ssize_t get_device_list(libusb_device*** list) override {
    // The one call that needs the check: the others take a device or handle, which can only come
    // from a listing that worked.
    if (!initialised_) return LIBUSB_ERROR_OTHER;
    return libusb_get_device_list(nullptr, list);
  }
  int get_port_numbers(libusb_device* device, uint8_t* ports, int length) override {
    return libusb_get_port_numbers(device, ports, length);
  }
  int get_device_descriptor(libusb_device* device, libusb_device_descriptor* descriptor) override {
    return libusb_get_device_descriptor(device, descriptor);
  }
  int open(libusb_device* device, libusb_device_handle** handle) override { return libusb_open(device, handle); }
  int get_string_descriptor_ascii(libusb_device_handle* handle, uint8_t index, unsigned char* data,
                                  int length) override {
    return libusb_get_string_descriptor_ascii(handle, index, data, length);
  }
  void close(libusb_device_handle* handle) override { libusb_close(handle); }
  void free_device_list(libusb_device** list, int unref_devices) override {
    libusb_free_device_list(list, unref_devices);
  }

 private:
  bool initialised_;
};

}  // namespace

std::shared_ptr<Api> RealApi() { return std::make_shared<DefaultContext>(); }

Subscriber::Subscriber(std::shared_ptr<Event::Endpoint> endpoint, std::shared_ptr<Api> api)
    : Event::Subscriber(std::move(endpoint)), api_(std::move(api)) {
  assign("get_usb_device_list",
         [this](const rpc::PromisePtr& p, const std::string&, const Json&) { get_usb_device_list(p); });
}

Subscriber::~Subscriber() = default;

std::string Subscriber::format_vidpid(const libusb_device_descriptor& descriptor) {
  // Eight hex digits and the terminator. Both ids are 16 bits wide, so neither outgrows its four
  // digits: 0x0001 and 0x00a0 give "000100a0".
  char text[9];
  std::snprintf(text, sizeof text, "%04x%04x", descriptor.idVendor, descriptor.idProduct);
  return text;
}

Json Subscriber::make_device_object(libusb_device* device) {
  uint8_t ports[kMaxPortDepth] = {};
  const int depth = api_->get_port_numbers(device, ports, kMaxPortDepth);
  // libusb reports a path longer than the array as a negative error. The upper bound keeps the
  // loop below inside ports for any seam. Depth 0, a root hub, is valid and gives [].
  if (depth < 0 || depth > kMaxPortDepth) return nullptr;
  Json port = Json::array();
  for (int i = 0; i < depth; ++i) port.push_back(ports[i]);

  libusb_device_descriptor descriptor{};
  if (api_->get_device_descriptor(device, &descriptor) != LIBUSB_SUCCESS) return nullptr;

  std::string name;
  libusb_device_handle* handle = nullptr;
  if (api_->open(device, &handle) == LIBUSB_SUCCESS && handle) {
    unsigned char text[kNameBuffer] = {};
    const int length = api_->get_string_descriptor_ascii(handle, 1, text, kNameBuffer);
    // Closed before the length is looked at, so a failed read does not leak the handle.
    api_->close(handle);
    if (length > 0) {
      // At most the buffer's text, and ASCII only: the answer must serialise as JSON.
      const size_t kept = strnlen(reinterpret_cast<const char*>(text), std::min(length, kNameBuffer - 1));
      name.assign(reinterpret_cast<const char*>(text), kept);
      for (char& c : name)
        if (static_cast<unsigned char>(c) >= 0x80) c = '?';
    }
  }
  return Json{{"port", std::move(port)}, {"vidpid", format_vidpid(descriptor)}, {"name", std::move(name)}};
}

void Subscriber::get_usb_device_list(const rpc::PromisePtr& promise) {
  Json devices = Json::array();
  libusb_device** list = nullptr;
  const ssize_t count = api_->get_device_list(&list);
  // A negative count means no list was handed out, so there is nothing to free.
  if (count < 0) return promise->resolve(devices);
  for (ssize_t i = 0; i < count; ++i) {
    Json object = make_device_object(list[i]);
    if (object.is_null()) {
      // The 1 also drops the reference the list holds on each device. Objects already built are
      // discarded with the array.
      api_->free_device_list(list, 1);
      return promise->reject(Json("failed to get device obj"));
    }
    devices.push_back(std::move(object));
  }
  api_->free_device_list(list, 1);
  promise->resolve(devices);
}

}  // namespace libusb
