// The serial-flash engine: flash identification, protection removal, erases
// and programming through the chip's transfer registers, and the 8-byte bulk
// reads and writes of the extension unit.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "sonix/chip_internal.h"

namespace sonix {
namespace internal {
namespace {

// Unlock values of the chip's flash-write unlock registers 0x05F8-0x05FB. The
// chip's documentation fixes them and is not at hand here: these values are
// ours, and the simulated chip does not check them.
constexpr uint8_t kFlashUnlockA = 0x5A;
constexpr uint8_t kFlashUnlockB = 0xA5;

// Serial-flash commands and the status register's busy bit.
constexpr uint8_t kCmdWriteEnable = 0x06;
constexpr uint8_t kCmdReadStatus = 0x05;
constexpr uint8_t kCmdEnableStatusWrite = 0x50;  // type 3 takes it before the status write
constexpr uint8_t kCmdWriteStatus = 0x01;
constexpr uint8_t kStatusBusy = 0x01;

struct Engine {
  uint16_t mode, select, out, in, control;
};

Engine Active() {
  return {R(kRegFlashMode), R(kRegFlashSelect), R(kRegFlashOut), R(kRegFlashIn), R(kRegFlashControl)};
}

// The identification queries address the old family's registers directly.
Engine OldFamily() { return {0x1080, 0x1091, 0x1082, 0x1083, 0x1081}; }

bool WaitDone() {
  for (int i = 0; i < 50; ++i) {
    uint8_t status;
    if (Read(R(kRegFlashStatus), status) && (status & 0x01)) return true;
    SleepMs(1);
  }
  return false;
}

bool Send(const Engine& e, uint8_t byte) {
  return Write(e.out, byte) && Write(e.control, 1) && WaitDone();
}

bool Receive(const Engine& e, uint8_t& byte) {
  return Write(e.in, 0) && Write(e.control, 2) && WaitDone() && Read(e.in, byte);
}

bool Select(const Engine& e) { return Write(e.select, 0); }
bool Release(const Engine& e) { return Write(e.select, 1); }

bool SendAddress(const Engine& e, uint32_t address) {
  return Send(e, static_cast<uint8_t>(address >> 16)) && Send(e, static_cast<uint8_t>(address >> 8)) &&
         Send(e, static_cast<uint8_t>(address));
}

bool WaitWhileBusy(const Engine& e) {
  for (int i = 0; i < 10000; ++i) {
    uint8_t status = 0xFF;
    bool ok = Select(e) && Send(e, kCmdReadStatus) && Receive(e, status);
    Release(e);
    if (ok && !(status & kStatusBusy)) return true;
    SleepMs(1);
  }
  return false;
}

bool WriteEnable(const Engine& e) { return Select(e) && Send(e, kCmdWriteEnable) && Release(e); }

int TypeOf(uint8_t manufacturer, uint8_t d1, uint8_t d2) {
  struct Row {
    uint8_t m, a, b;
    int type;
  };
  static constexpr Row kRows[] = {
      {0xC2, 0x20, 0x10, 1}, {0xC2, 0x22, 0x10, 1}, {0xC2, 0x20, 0x13, 1}, {0x1F, 0x65, 0x01, 4},
      {0x9D, 0x20, 0xFF, 8}, {0x9D, 0x7B, 0xFF, 8}, {0x9D, 0x10, 0xFF, 8}, {0xBF, 0x48, 0xFF, 3},
      {0x20, 0x20, 0x11, 2}, {0x8C, 0x30, 0x10, 12}, {0xC8, 0x40, 0x10, 13}, {0xC8, 0x40, 0x13, 13},
      {0xEF, 0x30, 0x10, 7}, {0xEF, 0x30, 0x11, 7}, {0x5E, 0x60, 0x13, 14}, {0x5E, 0x60, 0x12, 14},
      {0xC2, 0x20, 0x11, 1},
  };
  for (const Row& r : kRows) {
    if (r.m != manufacturer) continue;
    if ((r.a == 0xFF || r.a == d1) && (r.b == 0xFF || r.b == d2)) return r.type;
  }
  return 0;
}

int IdentifyFlash() {
  Engine e = OldFamily();
  struct Query {
    uint8_t command;
    int dummies, count;
  };
  static constexpr Query kQueries[] = {{0x9F, 0, 3}, {0x15, 0, 2}, {0x90, 3, 2}, {0xAB, 3, 2}};
  for (const Query& q : kQueries) {
    uint8_t id[3] = {0, 0, 0xFF};
    bool ok = Write(e.mode, 1) && Select(e) && Send(e, q.command);
    for (int i = 0; ok && i < q.dummies; ++i) ok = Send(e, 0);
    for (int i = 0; ok && i < q.count; ++i) {
      ok = Receive(e, id[i]);
      if (ok && i == 0 && id[0] == 0x7F) ok = Receive(e, id[0]);  // continuation code
    }
    Release(e);
    Write(e.mode, 0);
    if (!ok) continue;
    std::memcpy(lib().jedec, id, 3);
    int type = TypeOf(id[0], id[1], id[2]);
    if (type != 0) return type;
  }
  return 0;
}

uint16_t ProtectionConfigAddress(uint8_t chip_id) {
  switch (chip_id) {
    case 0x16: return 0x5834;
    case 0x32: case 0x76: return 0xC034;
    case 0x33: return 0x000F;
    case 0x75: return 0xB034;
    default: return 0x8034;
  }
}

}  // namespace

uint8_t SectorEraseCommand(int type) {
  if (type == 2) return 0xD8;
  if (type == 8) return 0xD7;
  return 0x20;
}

uint8_t BlockEraseCommand(int type) {
  if (type == 2 || type == 13 || type == 14) return 0xD8;
  return 0x52;
}

bool FlashErase(uint8_t command, uint32_t address, bool wait_busy) {
  Engine e = Active();
  // A failed exchange fails the erase: the caller must not take an unerased
  // flash for an erased one.
  bool ok = Write(e.mode, 1) && WriteEnable(e) && Select(e) && Send(e, command);
  if (ok && command != 0x60 && command != 0xC7) ok = SendAddress(e, address);
  ok = Release(e) && ok;
  ok = ok && WaitDone();
  if (ok && wait_busy) ok = WaitWhileBusy(e);
  ok = Write(e.mode, 0) && ok;
  return ok;
}

namespace {

// Registers the unprotect uses beside the active set. The write-protect pin's
// GPIO registers are addressed in the old family on every chip.
constexpr uint16_t kRegEngineSetup = 0x05F3;     // hardware flash engine: write set-up
constexpr uint16_t kRegEngineCommand = 0x05F5;   // hardware flash engine: write command
constexpr uint16_t kRegWriteUnlock = 0x05F8;     // four unlock registers, 0x05F8-0x05FB
constexpr uint16_t kRegWpLevel = 0x1006;         // GPIO output level
constexpr uint16_t kRegWpEnable = 0x1007;        // GPIO output enable
constexpr uint16_t kRegPinLatch[] = {0x17C1, 0x17C2};  // kind 32: bit 0 set after the pin
constexpr uint8_t kLowGpioPins = 0x1F;           // class 2 drives pins 0-4
constexpr uint8_t kPin2 = 0x04;                  // kinds 30-33 also set pin 2
constexpr uint8_t kAuxUnit = 0;
constexpr uint8_t kAuxSelectorProtection = 5;
constexpr uint8_t kProtectionStateLeftAlone = 2;  // the firmware keeps the status register itself

// GPIO lines as outputs, driven high.
bool DriveGpioHigh() {
  if (lib().chip_class == 2)
    return SetBits(R(kRegGpioOut), kLowGpioPins) && SetBits(R(kRegGpioEnable), kLowGpioPins);
  return Write(R(kRegGpioOut), 0xFF) && Write(R(kRegGpioEnable), 0xFF);
}

// The protection-configuration byte from flash (0xFF for chips without one).
bool ReadProtectionConfig(uint8_t& config) {
  uint8_t chip = lib().chip_id;
  config = 0xFF;
  if (chip == 0x71 || chip == 0x85 || chip == 0x86) return true;
  return chip_flash_read(ProtectionConfigAddress(chip), &config, 1) == 1;
}

// Byte 2 of the auxiliary unit's protection selector.
bool ReadProtectionState(uint8_t& state) {
  uint8_t aux[11] = {};
  if (!lib().device->XURead(kAuxUnit, kAuxSelectorProtection, aux, sizeof aux)) return false;
  state = aux[2];
  return true;
}

// How the configuration byte is read, and the write-protect pin's mode.
struct Protection {
  bool first_case;
  int mode;
  uint8_t pin;  // the pin's bit
};

Protection ProtectionOf(uint8_t config, int kind) {
  Protection p;
  p.first_case = (config & 0x0C) != 8 || (kind >= 30 && kind <= 33);
  if (p.first_case) {
    p.mode = config & 3;
  } else if ((config & 3) == 3) {
    p.mode = 2;
  } else if ((config & 3) == 2) {
    p.mode = 1;
  } else {
    p.mode = config;
  }
  p.pin = static_cast<uint8_t>(1u << ((config >> 4) & 7));
  return p;
}

// The hardware flash engine's write set-up and unlock.
bool SetUpHardwareEngine(const Protection& p, int flash_type) {
  uint8_t v;
  if (!Read(kRegEngineSetup, v) || !Write(kRegEngineSetup, p.first_case ? 0x06 : 0x04)) return false;
  const uint8_t unlock[4] = {kFlashUnlockA, kFlashUnlockA, kFlashUnlockB, kFlashUnlockB};
  for (int i = 0; i < 4; ++i)
    if (!Write(static_cast<uint16_t>(kRegWriteUnlock + i), unlock[i])) return false;
  if (!Read(kRegEngineCommand, v)) return false;
  uint8_t command = p.first_case ? (flash_type == 3 ? 0xAF : 0x02) : 0x03;
  return Write(kRegEngineCommand, command);
}

// The write-protect pin, as the kind wires it.
bool SetWriteProtectPin(const Protection& p, int kind) {
  if (kind == 32) {
    if (p.mode != 0) {
      if (!Write(kRegWpEnable, p.pin) || !Write(kRegWpLevel, p.mode == 1 ? static_cast<uint8_t>(~p.pin) : p.pin))
        return false;
    }
    return SetBits(kRegWpLevel, kPin2) && SetBits(kRegWpEnable, kPin2) && SetBits(kRegPinLatch[0], 0x01) &&
           SetBits(kRegPinLatch[1], 0x01);
  }
  if (kind == 31 || p.mode == 0) return true;
  uint8_t enable, level;
  if (!Read(kRegWpEnable, enable) || !Read(kRegWpLevel, level)) return false;
  if (!Write(kRegWpEnable, enable | p.pin)) return false;
  return Write(kRegWpLevel, p.mode == 1 ? (level & ~p.pin) : (level | p.pin));
}

// The status register written to 0, which clears the block protection.
bool ClearStatusRegister(int flash_type) {
  Engine e = Active();
  bool ok = Write(e.mode, 1) && WriteEnable(e) && WaitWhileBusy(e);
  if (ok && flash_type == 3) ok = Select(e) && Send(e, kCmdEnableStatusWrite) && Release(e);
  ok = ok && Select(e) && Send(e, kCmdWriteStatus) && Send(e, 0x00) && Release(e) && WaitWhileBusy(e);
  return Write(e.mode, 0) && ok;
}

// The unprotect on an identified chip; false at the first failed access.
bool UnprotectIdentified(int flash_type) {
  int kind = lib().kind;
  uint8_t config;
  if (!DriveGpioHigh() || !ReadProtectionConfig(config)) return false;
  bool reads_state = ReportsProtection(kind);
  uint8_t protection_state = 0;
  if (reads_state && !ReadProtectionState(protection_state)) return false;
  Protection p = ProtectionOf(config, kind);
  if (NeedsEngineSetup(kind) && !SetUpHardwareEngine(p, flash_type)) return false;
  if (!SetWriteProtectPin(p, kind)) return false;
  if (reads_state && protection_state == kProtectionStateLeftAlone) return true;
  if (!ClearStatusRegister(flash_type)) return false;
  // These kinds keep pin 2 high once the protection is gone.
  if (kind == 30 || kind == 31 || kind == 33) return SetBits(kRegWpLevel, kPin2) && SetBits(kRegWpEnable, kPin2);
  return true;
}

}  // namespace

// Every failure sets its own code, so none is taken for an earlier one.
bool FlashUnprotect(int flash_type) {
  Library& L = lib();
  if (flash_type == 0) {
    L.error = kErrorFlashTypeZero;
    return false;
  }
  if (!IdentifyClass() || !IdentifyKind()) {
    L.error = kErrorNotIdentified;
    return false;
  }
  if (!UnprotectIdentified(flash_type)) {
    L.error = kErrorUnprotect;
    return false;
  }
  return true;
}

void PrintSerialNumber(uint32_t address, int length) {
  std::string sn(static_cast<size_t>(length), '\0');
  chip_flash_read(address, reinterpret_cast<uint8_t*>(sn.data()), length);
  std::printf("[Inital check]SN read:%s \n", sn.c_str());
}

}  // namespace internal

using namespace internal;

int chip_get_flash_type(int* type, int fallback) {
  if (!Ready()) return 0;
  *type = IdentifyFlash();
  if (*type == 0 && fallback) {
    if (!IdentifyClass() || !IdentifyKind()) return 0;
    uint8_t v;
    if (!Read(FallbackRegister(lib().kind), v) || v >= 15) return 0;
    *type = v;
  }
  return 1;
}

int chip_flash_read(uint32_t address, uint8_t* buffer, int length) {
  if (!Ready()) return 0;
  for (int done = 0; done < length; done += 8) {
    int n = length - done < 8 ? length - done : 8;
    if (!lib().device->FlashRead(address + done, buffer + done, n)) return 0;
  }
  return 1;
}

int chip_flash_raw_write(uint32_t address, const uint8_t* data, int length) {
  if (!Ready()) return 0;
  for (int done = 0; done < length; done += 8) {
    int n = length - done < 8 ? length - done : 8;
    if (!lib().device->FlashWrite(address + done, data + done, n)) return 0;
  }
  return 1;
}

int chip_flash_write(uint32_t address, const uint8_t* data, int length, int flash_type) {
  if (!Ready()) return 0;
  if (flash_type == 0) {
    lib().error = kErrorFlashTypeZero;
    return 0;
  }
  if (!FlashUnprotect(flash_type)) return 0;
  if (!FlashErase(SectorEraseCommand(flash_type), address, false)) {
    lib().error = kErrorErase;
    return 0;
  }
  SleepMs(1000);
  return chip_flash_raw_write(address, data, length);
}

int chip_flash_unprotect(int flash_type) {
  if (!Ready()) return 0;
  if (!FlashUnprotect(flash_type)) {
    if (lib().error == kErrorNotIdentified) lib().error = kErrorUnprotect;
    return 0;
  }
  return 1;
}

namespace {
int EraseWith(uint8_t command, uint32_t address, int flash_type, bool wait_busy) {
  if (!Ready()) return 0;
  if (flash_type == 0) {
    lib().error = kErrorFlashTypeZero;
    return 0;
  }
  if (!FlashUnprotect(flash_type)) {
    lib().error = kErrorUnprotect;
    return 0;
  }
  if (!FlashErase(command, address, wait_busy)) {
    lib().error = kErrorErase;
    return 0;
  }
  return 1;
}
}  // namespace

int chip_flash_block_erase(uint32_t address, int flash_type) {
  return EraseWith(BlockEraseCommand(flash_type), address, flash_type, false);
}

int chip_flash_sector_erase(uint32_t address, int flash_type) {
  return EraseWith(SectorEraseCommand(flash_type), address, flash_type, false);
}

int chip_flash_chip_erase(int flash_type) {
  if (!Ready()) return 0;
  uint8_t command = 0x60;
  if (flash_type == 2 || flash_type == 7 || flash_type == 8 || flash_type == 10) command = 0xC7;
  if (flash_type == 3 && FlashUnprotect(flash_type)) {
    Engine e = Active();
    Write(e.mode, 1);
    Select(e), Send(e, kCmdEnableStatusWrite), Release(e);
    Select(e), Send(e, kCmdWriteStatus), Send(e, 0x00), Release(e);
    Write(e.mode, 0);
  }
  return EraseWith(command, 0, flash_type, true);
}

int chip_flash_spi_read(uint32_t address, uint8_t* buffer, int length) {
  if (!Ready()) return 0;
  Engine e = Active();
  bool ok = Write(e.mode, 1) && Select(e) && Send(e, 0x03) && SendAddress(e, address);
  for (int i = 0; ok && i < length; ++i) ok = Receive(e, buffer[i]);
  Release(e);
  Write(e.mode, 0);
  return ok ? 1 : 0;
}

int chip_flash_program(uint32_t address, const uint8_t* data, int length, int flash_type) {
  // The sector is erased first, with the same checks and error codes as an erase.
  if (!EraseWith(SectorEraseCommand(flash_type), address, flash_type, false)) return 0;
  SleepMs(1000);
  Engine e = Active();
  bool ok = Write(e.mode, 1);
  if (flash_type == 3) {
    // Auto-address-increment programming: one 0xAF command per byte.
    ok = ok && WriteEnable(e);
    for (int i = 0; ok && i < length; ++i) {
      ok = Select(e) && Send(e, 0xAF);
      if (ok && i == 0) ok = SendAddress(e, address);
      ok = ok && Send(e, data[i]) && Release(e);
    }
    ok = ok && Select(e) && Send(e, 0x04) && Release(e);
    SleepMs(100);
  } else {
    // A page program wraps inside its 256-byte page, so every page gets its own
    // write enable and program command.
    int i = 0;
    while (ok && i < length) {
      uint32_t at = address + i;
      int room = 256 - static_cast<int>(at & 0xFF);
      int n = length - i < room ? length - i : room;
      ok = WriteEnable(e) && Select(e) && Send(e, 0x02) && SendAddress(e, at);
      for (int k = 0; ok && k < n; ++k) ok = Send(e, data[i + k]);
      ok = Release(e) && ok;
      ok = ok && WaitWhileBusy(e);
      i += n;
    }
  }
  ok = Write(e.mode, 0) && ok;
  return ok ? 1 : 0;
}

int chip_sn_check(uint32_t address, int length) {
  if (!Ready()) return 0;
  if (length < 0) return 0;
  PrintSerialNumber(address, length);
  return 1;
}

}  // namespace sonix
