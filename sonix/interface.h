// Byte-level access to the camera's image-processor chip: ASIC registers, chip
// ROM, serial flash (8 bytes per exchange) and raw extension-unit controls.
// Always owned through a shared pointer made for the concrete class.
#pragma once

#include <cstdint>
#include <memory>

namespace sonix {

class Interface {
 public:
  virtual ~Interface() = default;
  // Reads (writes) `count` registers one by one from `first` (addresses wrap at
  // 65536); the first failure stops. A count of 0 or less does nothing and succeeds.
  virtual bool RegisterReadN(uint16_t first, uint8_t* out, int count);
  virtual bool RegisterRead(uint16_t address, uint8_t& value) = 0;
  virtual bool RegisterWriteN(uint16_t first, const uint8_t* data, int count);
  virtual bool RegisterWrite(uint16_t address, uint8_t value) = 0;
  virtual bool ROMRead(uint16_t address, void* out) = 0;  // room for 8 bytes
  virtual bool FlashRead(uint32_t address, void* out, int length) = 0;         // length <= 8
  virtual bool FlashWrite(uint32_t address, const void* data, int length) = 0;  // length <= 8
  virtual bool XURead(uint8_t unit, uint8_t selector, void* buffer, int length) = 0;
  virtual bool XUWrite(uint8_t unit, uint8_t selector, const void* buffer, int length) = 0;
};

}  // namespace sonix
