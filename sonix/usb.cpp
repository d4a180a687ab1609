// The chip library's USB open path: find the camera by port path and ids, take
// interface 0 from the kernel driver and claim it. It carries no chip traffic.
#include <libusb-1.0/libusb.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "sonix/chip_internal.h"

namespace sonix {
namespace {

class LibusbApi final : public UsbApi {
 public:
  ~LibusbApi() override {
    Close();
    FreeDeviceList();
    Exit();
  }
  int Init() override {
    if (context_) return 0;
    return libusb_init(&context_);
  }
  void Exit() override {
    if (context_) libusb_exit(context_);
    context_ = nullptr;
  }
  int ListDevices(std::vector<Device>* devices) override {
    FreeDeviceList();
    ssize_t n = libusb_get_device_list(context_, &list_);
    if (n < 0) {
      list_ = nullptr;
      return static_cast<int>(n);
    }
    count_ = n;
    for (ssize_t i = 0; i < n; ++i) {
      Device d;
      libusb_device_descriptor desc{};
      if (libusb_get_device_descriptor(list_[i], &desc) == 0) {
        d.vendor = desc.idVendor;
        d.product = desc.idProduct;
      } else {
        d.descriptor_ok = false;
      }
      int ports = libusb_get_port_numbers(list_[i], d.ports, sizeof d.ports);
      d.port_count = ports < 0 ? 0 : ports;
      devices->push_back(d);
    }
    return 0;
  }
  void FreeDeviceList() override {
    if (list_) libusb_free_device_list(list_, 1);
    list_ = nullptr;
    count_ = 0;
  }
  bool Open(int index) override {
    if (index < 0 || index >= count_) return false;
    libusb_device_handle* h = nullptr;
    if (libusb_open(list_[index], &h) != 0) return false;
    Close();
    handle_ = h;
    return true;
  }
  void Close() override {
    if (handle_) libusb_close(handle_);
    handle_ = nullptr;
  }
  int KernelDriverActive(int i) override { return handle_ ? libusb_kernel_driver_active(handle_, i) : -1; }
  int DetachKernelDriver(int i) override { return handle_ ? libusb_detach_kernel_driver(handle_, i) : -1; }
  int AttachKernelDriver(int i) override { return handle_ ? libusb_attach_kernel_driver(handle_, i) : -1; }
  int SetConfiguration(int c) override { return handle_ ? libusb_set_configuration(handle_, c) : -1; }
  int ClaimInterface(int i) override { return handle_ ? libusb_claim_interface(handle_, i) : -1; }
  int ReleaseInterface(int i) override { return handle_ ? libusb_release_interface(handle_, i) : -1; }

 private:
  libusb_context* context_ = nullptr;
  libusb_device** list_ = nullptr;
  ssize_t count_ = 0;
  libusb_device_handle* handle_ = nullptr;
};

bool ParseIds(const char* text, uint16_t* vendor, uint16_t* product) {
  if (std::strlen(text) != 8) return false;
  for (int i = 0; i < 8; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  std::string s(text);
  *vendor = static_cast<uint16_t>(std::stoul(s.substr(0, 4), nullptr, 16));
  *product = static_cast<uint16_t>(std::stoul(s.substr(4, 4), nullptr, 16));
  return true;
}

std::shared_ptr<UsbApi> Usb() {
  auto& L = internal::lib();
  if (!L.usb) L.usb = MakeLibusbApi();
  return L.usb;
}

void CloseAll(UsbApi& usb) {
  usb.Close();
  usb.FreeDeviceList();
  usb.Exit();
}

constexpr int kInterface = 0;
constexpr int kConfiguration = 1;
constexpr int kMaxPortPath = 8;
constexpr int kClaimAttempts = 3;
// The two numbers the chip's extension unit answers on, tried in this order.
constexpr uint16_t kExtensionUnitIds[] = {0x0300, 0x0400};

// Which camera chip_init looks for: a port path prefix and, when given, its ids.
struct Wanted {
  const uint8_t* port_path = nullptr;
  int port_path_length = 0;
  bool by_ids = false;
  uint16_t vendor = 0, product = 0;
};

bool ParseWanted(const char* vid_pid, const uint8_t* port_path, int port_path_length, Wanted* wanted) {
  if (port_path_length < 0 || port_path_length > kMaxPortPath) return false;
  wanted->port_path = port_path;
  wanted->port_path_length = port_path_length;
  wanted->by_ids = vid_pid != nullptr;
  return !wanted->by_ids || ParseIds(vid_pid, &wanted->vendor, &wanted->product);
}

bool Matches(const UsbApi::Device& d, const Wanted& wanted) {
  if (d.port_count < wanted.port_path_length) return false;
  if (wanted.port_path_length > 0 && std::memcmp(d.ports, wanted.port_path, wanted.port_path_length) != 0)
    return false;
  return !wanted.by_ids || (d.vendor == wanted.vendor && d.product == wanted.product);
}

// Opens every match in turn; the last one opened is the one kept.
bool OpenLastMatch(UsbApi& usb, const std::vector<UsbApi::Device>& devices, const Wanted& wanted) {
  bool opened = false;
  for (size_t i = 0; i < devices.size(); ++i) {
    if (!devices[i].descriptor_ok) std::fprintf(stderr, "failed to get device descriptor\n");
    if (Matches(devices[i], wanted) && usb.Open(static_cast<int>(i))) opened = true;
  }
  return opened;
}

// Takes the interface from the kernel driver: a failed claim is retried after
// detaching and setting the configuration again; after the last, setting the
// configuration once more counts as claimed when it succeeds.
bool ClaimInterface(UsbApi& usb) {
  if (usb.KernelDriverActive(kInterface) == 1) usb.DetachKernelDriver(kInterface);
  for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
    if (usb.ClaimInterface(kInterface) == 0) return true;
    if (attempt < kClaimAttempts - 1) {
      usb.DetachKernelDriver(kInterface);
      usb.SetConfiguration(kConfiguration);
    }
  }
  usb.DetachKernelDriver(kInterface);
  if (usb.SetConfiguration(kConfiguration) == 0) return true;
  std::printf("usb claim interface failed");
  return false;
}

// The extension-unit id that the chip answers on: the chip class proves it.
// Without a device guard there is no register path, so this fails then.
bool ProbeExtensionUnitId() {
  int chip_class = 0;
  for (uint16_t id : kExtensionUnitIds) {
    internal::lib().xu_id = id;
    if (chip_get_class(&chip_class) == 1) return true;
  }
  return false;
}

}  // namespace

std::shared_ptr<UsbApi> MakeLibusbApi() { return std::make_shared<LibusbApi>(); }

void chip_set_usb_api(std::shared_ptr<UsbApi> api) { internal::lib().usb = std::move(api); }

int chip_init(const char* vid_pid, const uint8_t* port_path, int port_path_length) {
  auto& L = internal::lib();
  if (L.open) return 1;
  auto usb = Usb();
  if (usb->Init() != 0) {
    std::fprintf(stderr, "failed to initialise libusb\n");
    return 0;
  }
  std::vector<UsbApi::Device> devices;
  Wanted wanted;
  bool listed = usb->ListDevices(&devices) == 0 && ParseWanted(vid_pid, port_path, port_path_length, &wanted);
  if (!listed || !OpenLastMatch(*usb, devices, wanted) || !ClaimInterface(*usb)) {
    CloseAll(*usb);
    L.error = kErrorUsbNotOpened;
    return 0;
  }
  L.open = 1;  // the chip-class reads below need the library open
  if (!ProbeExtensionUnitId()) {
    std::printf("Get uvc extend unit id fail");
    L.open = 0;
    L.usb_open = true;
    chip_uninit();
    L.error = kErrorUsbNotOpened;
    return 0;
  }
  int chip_class = 0;
  bool identified = chip_get_class(&chip_class) == 1 && chip_class != 0;
  L.open = identified ? 1 : 0;
  L.usb_open = identified;
  if (!identified) {
    usb->ReleaseInterface(kInterface);
    CloseAll(*usb);
    L.error = kErrorUsbNotOpened;
  }
  return identified ? 1 : 0;
}

int chip_uninit() {
  auto& L = internal::lib();
  if (!L.open && !L.usb_open) return 1;
  if (L.usb_open && L.usb) {
    L.usb->ReleaseInterface(kInterface);
    if (L.usb->KernelDriverActive(kInterface) != 1) L.usb->AttachKernelDriver(kInterface);
    CloseAll(*L.usb);
  }
  L.usb_open = false;
  L.open = 0;
  return 1;
}

}  // namespace sonix
