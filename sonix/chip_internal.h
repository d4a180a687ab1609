// Shared state and helpers of the chip library's translation units.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/base/clock.h"
#include "sonix/chip_lib.h"

namespace sonix::internal {

enum Reg {
  kRegChipId, kRegFlashStatus, kRegRestart, kRegGpioIn, kRegGpioOut, kRegGpioEnable,
  kRegFlashMode, kRegFlashSelect, kRegFlashOut, kRegFlashIn, kRegFlashControl,
  kRegSensorControl, kRegSensorMode, kRegSensorStart, kRegSensorEnable, kRegSensorSlave,
  kRegSensorData, kRegCount
};

struct Library {
  std::mutex mutex;
  std::shared_ptr<Interface> device;
  int open = 0;
  int error = 0;
  int chip_class = 0;
  uint8_t chip_id = 0;
  int kind = -1;
  uint8_t record[8] = {};
  const uint16_t* regs = nullptr;
  uint16_t xu_id = 0x0300;
  uint8_t jedec[3] = {};
  std::shared_ptr<platform::base::Clock> clock;
  std::shared_ptr<UsbApi> usb;
  bool usb_open = false;
};

Library& lib();

// Registers of the active set.
uint16_t R(Reg role);
bool Ready();
bool Read(uint16_t address, uint8_t& value);
bool Write(uint16_t address, uint8_t value);
bool SetBits(uint16_t address, uint8_t mask);
bool ClearBits(uint16_t address, uint8_t mask);
void SleepMs(int ms);
void SleepUs(int us);

// Chip class from the id register (selects the register set); false when unknown.
bool IdentifyClass();
// Chip kind from the ROM records with variant probing; false when none matches.
bool IdentifyKind();
const char* KindId(int kind);
uint16_t FallbackRegister(int kind);
bool NeedsEngineSetup(int kind);
bool ReportsProtection(int kind);

// Where the parameter table lies, from the kind and the header bytes `read`
// gives (flash or an image).
bool LocateParamTable(const std::function<bool(uint32_t, uint8_t*, int)>& read, uint32_t* start,
                      uint32_t* end, uint32_t* crc);

// Flash engine steps shared with the burn.
bool FlashUnprotect(int flash_type);
bool FlashErase(uint8_t command, uint32_t address, bool wait_busy);
uint8_t SectorEraseCommand(int type);
uint8_t BlockEraseCommand(int type);
void PrintSerialNumber(uint32_t address, int length);

}  // namespace sonix::internal
