// The C-style camera-chip library: one process-wide state (chip class and kind,
// active register set, serial-flash identification, last error), reached only
// inside a DeviceGuard that installs the chip interface for one operation.
// Results are 1 (done) or 0 (failed, with chip_get_error telling why).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/base/clock.h"
#include "sonix/interface.h"

namespace sonix {

// Error codes of chip_get_error.
enum ChipError : int {
  kErrorNone = 0,
  kErrorUnprotect = 2,
  kErrorErase = 3,
  kErrorChipKindOnRestart = 6,
  kErrorNotIdentified = 7,
  kErrorFlashTypeZero = 10,
  kErrorVerify = 11,
  kErrorUsbNotOpened = 13,
  kErrorOutOfMemory = 14,
  kErrorImageTooShort = 15,  // the image ends before the chip's fixed header offsets
};

// Locks the library for the whole of one operation and makes `device` its current
// device; not re-entrant. Throws std::system_error when the lock fails.
class DeviceGuard {
 public:
  explicit DeviceGuard(std::shared_ptr<Interface> device);
  ~DeviceGuard();
  DeviceGuard(const DeviceGuard&) = delete;
  DeviceGuard& operator=(const DeviceGuard&) = delete;

 private:
  int saved_open_;
};

// The clock every library wait sleeps on (erase settle times, polling); null
// restores the real one.
void chip_set_clock(std::shared_ptr<platform::base::Clock> clock);

// USB open path (kept out of normal start-up: it takes the camera from its driver).
int chip_init(const char* vid_pid, const uint8_t* port_path, int port_path_length);
int chip_uninit();

int chip_restart();
int chip_get_class(int* chip_class);
int chip_get_error();
int chip_asic_read(uint16_t address, uint8_t* buffer, int length);
int chip_asic_write(uint16_t address, const uint8_t* buffer, int length);
int chip_sensor_xu_read(uint8_t slave_id, uint16_t address, uint8_t* buffer, int length);
int chip_sensor_xu_write(uint8_t slave_id, uint16_t address, const uint8_t* buffer, int length);
int chip_sensor_read(uint8_t slave_id, uint16_t address, uint8_t* buffer, int length, int mode);
int chip_sensor_write(uint8_t slave_id, uint16_t address, const uint8_t* buffer, int length, int mode);
int chip_get_fw_version(char* text, int length, int raw);
// The version chip_get_fw_version will report once `image` (`length` bytes) is
// in the flash: its fields read from the image where this chip keeps them.
// Fails, like the read, for a chip it does not know, and for an image that
// ends before the fields.
int chip_get_image_fw_version(const uint8_t* image, int length, char* text, int raw);
int chip_get_fw_version_typed(int rom_type, char* text, int raw);
int chip_get_param_string(char* text, int length, int offset);
int chip_get_param_value(uint32_t* value);
int chip_xu_read(uint8_t* buffer, int length, uint8_t unit, uint8_t selector);
int chip_xu_write(const uint8_t* buffer, int length, uint8_t unit, uint8_t selector);

// Serial flash.
int chip_get_flash_type(int* type, int fallback);
int chip_flash_read(uint32_t address, uint8_t* buffer, int length);
int chip_flash_raw_write(uint32_t address, const uint8_t* data, int length);
int chip_flash_write(uint32_t address, const uint8_t* data, int length, int flash_type);
int chip_flash_unprotect(int flash_type);
int chip_flash_block_erase(uint32_t address, int flash_type);
int chip_flash_sector_erase(uint32_t address, int flash_type);
int chip_flash_chip_erase(int flash_type);
int chip_flash_spi_read(uint32_t address, uint8_t* buffer, int length);
int chip_flash_program(uint32_t address, const uint8_t* data, int length, int flash_type);
int chip_sn_check(uint32_t address, int length);

// Firmware images.
using ProgressCallback = void (*)(void* context, float fraction);
// The flash the burn rewrites, all but the serial-number sector: the largest
// image, and the size of a whole one.
constexpr int kMaxFirmwareLength = 0x40000;
// The image's boot header. The burn blanks its first kImageHeaderMarkBytes in
// the main pass and writes the header last, so that only a whole image is
// marked valid: an image whose mark is blank (0xFF) is never a bootable one.
constexpr uint32_t kImageHeaderOffset = 0x160;
constexpr int kImageHeaderMarkBytes = 4;
int chip_burn_firmware(const uint8_t* image, int length, ProgressCallback callback, void* context,
                       int flash_type, int verify_mode);
int chip_write_image(const uint8_t* image, int length, ProgressCallback callback, void* context,
                     int verify_mode);
int chip_read_image(uint8_t* buffer, int length);
int chip_build_string_descriptor(uint8_t* image, int offset, const char* text, int length);
int chip_param_crc(uint8_t* image, uint32_t start, uint32_t length, uint32_t crc_position);

// The string record the parameter-table operations write: an optional value at
// table start + 6 and up to five strings at table start + 64, 128, 192, 256, 320.
struct ParamStrings {
  bool has_value = false;
  uint32_t value = 0;
  const char* text[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
  int length[5] = {0, 0, 0, 0, 0};
};
int chip_burn_firmware_with_params(const uint8_t* image, int length, const ParamStrings& strings,
                                   int flash_type, ProgressCallback callback, void* context,
                                   int verify_mode);
int chip_update_param_table(const uint8_t* image, int length, const ParamStrings& strings,
                            int flash_type, ProgressCallback callback, void* context);

// The seam under the USB open path (libusb on a real machine).
class UsbApi {
 public:
  struct Device {
    uint16_t vendor = 0, product = 0;
    bool descriptor_ok = true;
    uint8_t ports[8] = {};
    int port_count = 0;
  };
  virtual ~UsbApi() = default;
  virtual int Init() = 0;  // 0 on success
  virtual void Exit() = 0;
  virtual int ListDevices(std::vector<Device>* devices) = 0;  // 0 on success
  virtual void FreeDeviceList() = 0;
  virtual bool Open(int index) = 0;  // opens device `index`; replaces any open one
  virtual void Close() = 0;
  virtual int KernelDriverActive(int interface) = 0;
  virtual int DetachKernelDriver(int interface) = 0;
  virtual int AttachKernelDriver(int interface) = 0;
  virtual int SetConfiguration(int configuration) = 0;
  virtual int ClaimInterface(int interface) = 0;
  virtual int ReleaseInterface(int interface) = 0;
};
// Replaces the USB seam (null restores libusb).
void chip_set_usb_api(std::shared_ptr<UsbApi> api);
std::shared_ptr<UsbApi> MakeLibusbApi();

// Library state for tests and diagnostics.
struct ChipState {
  int open = 0;
  int chip_class = 0;
  int kind = -1;        // row of the chip-kind table, -1 when not found
  uint8_t record[8] = {};
  uint16_t restart_register = 0;
  uint16_t xu_id = 0x0300;
  uint8_t jedec[3] = {};
};
ChipState chip_state();

}  // namespace sonix
