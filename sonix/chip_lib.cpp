/*
 * Identifies a camera chip through its registers and ROM records, then uses the result to restart
 * it, move sensor data and read firmware versions and parameter strings. The state is one
 * process-wide Library, which DeviceGuard locks and gives a device; most entry points return 0
 * until that has happened. IdentifyClass picks the register set that R() serves, and IdentifyKind
 * picks a row of kKinds. Flash layout, version text and restart method then follow from the chip
 * id, the row and the saved ROM record, so operations that depend on them identify the chip first.
 */
#include "sonix/chip_lib.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#include "sonix/chip_internal.h"

namespace sonix {
namespace internal {
namespace {

// Both sets are indexed by Reg, so their entries must stay in the order of that enum. kRegRestart,
// the third entry, is 0x1073 here and 0x8C00 in kNewSet.
constexpr uint16_t kOldSet[kRegCount] = {0x101F, 0x1084, 0x1073, 0x1005, 0x1006, 0x1007,
                                         0x1080, 0x1091, 0x1082, 0x1083, 0x1081, 0x10D0,
                                         0x10D9, 0x10D7, 0x10D8, 0x10D1, 0x10D2};
constexpr uint16_t kNewSet[kRegCount] = {0x80F0, 0x8E04, 0x8C00, 0x8200, 0x8201, 0x8202,
                                         0x8E00, 0x8E11, 0x8E02, 0x8E03, 0x8E01, 0x8600,
                                         0x8609, 0x8607, 0x8608, 0x8601, 0x8602};

// One match rule for a ROM record: four id characters at address `rom`, and a version byte that
// equals `version` or, with or_later, is at least that.
struct KindRow {
  uint16_t rom;
  char id[5];
  uint8_t version;
  bool or_later;
};

// The row number is the chip kind, and ProbeVariant, FallbackRegister, chip_restart and others
// compare against literal rows, so inserting or reordering rows changes their meaning. The scan
// takes the first match, so the second "288R" row (21) is reached only when ProbeVariant moves a
// chip there from row 20.
constexpr KindRow kKinds[] = {
    {0x9FF8, "220R", 1, true},  {0x9FF8, "225R", 3, true},  {0x9FF8, "250R", 1, false},
    {0x9FF8, "250R", 2, true},  {0xD2B2, "230R", 1, false}, {0xDFF8, "230R", 2, false},
    {0xDFF8, "230R", 3, true},  {0xDFF8, "231R", 1, false}, {0xDFF8, "216R", 1, true},
    {0xBFF8, "215R", 1, true},  {0xBFF8, "236R", 1, false}, {0xBFF8, "236R", 2, true},
    {0xBFF8, "256R", 1, true},  {0xBFF8, "231R", 2, true},  {0xBFF8, "266R", 1, true},
    {0xBFF8, "276R", 1, true},  {0xBFF8, "275R", 1, true},  {0xBFF8, "290R", 1, false},
    {0xBFF8, "290R", 2, true},  {0xBFF8, "286R", 1, true},  {0xBFF8, "288R", 1, true},
    {0xBFF8, "288R", 1, true},  {0xBFF8, "270R", 1, true},  {0xBFF8, "271R", 1, true},
    {0xBFF8, "280R", 1, true},  {0xBFF8, "281R", 1, true},  {0xC7F8, "232R", 1, false},
    {0xC7F8, "232R", 2, true},  {0xAFF8, "272R", 1, true},  {0xAFF8, "273R", 1, true},
    {0xAFF8, "275R", 1, true},  {0xAFF8, "283R", 1, false}, {0x9FF8, "292R", 1, false},
    {0xAFF8, "287R", 1, false}, {0xAFF8, "267R", 1, true},  {0xAFF8, "276R", 1, true},
    {0xAFF8, "285R", 1, true},  {0xAFF8, "286R", 1, true},
};
constexpr int kKindCount = sizeof(kKinds) / sizeof(kKinds[0]);
constexpr uint16_t kRomAddresses[] = {0x9FF8, 0xD2B2, 0xDFF8, 0xBFF8, 0xC7F8, 0xAFF8};

// Class 0 means the id is unknown, which IdentifyClass uses to decide whether to try the second
// register set.
int ClassOf(uint8_t id) {
  switch (id) {
    case 0x15: case 0x16: case 0x22: case 0x23: case 0x25: case 0x32: case 0x33:
    case 0x56: case 0x70: case 0x71: case 0x75: case 0x88: case 0x90:
      return 2;
    case 0x76: case 0x83: case 0x87: case 0x92: case 0x85:
      return 3;
    case 0x86: return 4;
    case 0x67: return 1;
    default: return 0;
  }
}

// GPIO pin `pin` as an input with its pull-up; the level read, or -1 on failure.
int ReadPinAsInput(int pin) {
  uint8_t mask = static_cast<uint8_t>(1u << pin);
  // The enable bit is cleared before the output bit is set, so the pin is already an input when
  // its pull-up goes on. Pin 5 gives mask 0x20. The pin is left in this state, and callers clear
  // the output bit where they want the pull-up off.
  if (!ClearBits(0x1007, mask) || !SetBits(0x1006, mask)) return -1;
  uint8_t level;
  if (!Read(0x1005, level)) return -1;
  return (level & mask) ? 1 : 0;
}

// Reads 0x101F with bit 4 of 0x100A cleared, restoring 0x100A afterwards.
bool ReadIdWithBitCleared(uint8_t& id) {
  uint8_t saved;
  if (!Read(0x100A, saved)) return false;
  if (!Write(0x100A, saved & ~0x10)) return false;
  bool ok = Read(0x101F, id);
  // The restore runs even when the id read failed, so bit 4 is not left cleared by a failed probe.
  Write(0x100A, saved);
  return ok;
}

// Refines a matched row by testing the hardware, editing the saved record and sometimes the kind.
// It writes to GPIO and other registers, so identifying a chip is not a passive read. Record byte
// 2 is the third id character and byte 4 the character after the id.
void ProbeVariant() {
  Library& L = lib();
  switch (L.kind) {
    case 15: {
      uint8_t v, again;
      // The variant is recognised by whether bits 4 to 6 can be set: they are written as ones and
      // must all read back as ones. The register keeps the written value.
      if (Read(0x1185, v) && Write(0x1185, v | 0x70) && Read(0x1185, again) && (again & 0x70) == 0x70)
        L.record[4] = '1';
      break;
    }
    case 20: {
      uint8_t id;
      if (Read(0x101F, id) && id == 0x89) {
        // Turns the record's "288R" into "289R". KindId still gives "288R" for row 21, because it
        // reads the table and not the record.
        L.record[2] = '9';
        L.kind = 21;
        break;
      }
      int level = ReadPinAsInput(5);
      if (level == 1) L.record[4] = '1';
      else if (level == 0) ClearBits(0x1006, 0x20);
      break;
    }
    case 23:
    case 25: {
      // Remembered before the kind may change to 22, because the pin 4 test below applies to chips
      // that started as row 23 even after that change.
      bool is23 = L.kind == 23;
      uint8_t id;
      if (ReadIdWithBitCleared(id) && id == (is23 ? 0x70 : 0x80)) {
        L.record[2] = '0';
        L.kind = is23 ? 22 : 24;
      }
      // Pin 3 high gives '1' at once. Otherwise a chip from row 25 gets '0', while one from row 23
      // is decided by pin 4: high gives '0', and anything else gives '2' only if the kind became
      // 22. A failed pin read returns -1 and so counts as not high.
      int pin3 = ReadPinAsInput(3);
      if (pin3 == 1) {
        L.record[4] = '1';
        ClearBits(0x1006, 0x08);
      } else if (is23) {
        int pin4 = ReadPinAsInput(4);
        if (pin4 == 1) {
          L.record[4] = '0';
        } else if (L.kind == 22) {
          L.record[4] = '2';
          ClearBits(0x1006, 0x10);
        }
      } else {
        L.record[4] = '0';
      }
      break;
    }
    default: break;
  }
}

}  // namespace

// Created on first use and kept for the life of the process. Class, kind, record and register set
// therefore outlast a DeviceGuard, until the next identification replaces them.
Library& lib() {
  static Library instance;
  return instance;
}

// Before a class has been identified `regs` is null and the old set is used, so callers that need
// the right address must run IdentifyClass first.
uint16_t R(Reg role) {
  const uint16_t* set = lib().regs ? lib().regs : kOldSet;
  return set[role];
}

bool Ready() { return lib().open != 0 && lib().device != nullptr; }

bool Read(uint16_t address, uint8_t& value) {
  return lib().device && lib().device->RegisterRead(address, value);
}

bool Write(uint16_t address, uint8_t value) {
  return lib().device && lib().device->RegisterWrite(address, value);
}

// Read-modify-write that keeps the other bits; if the read fails nothing is written.
bool SetBits(uint16_t address, uint8_t mask) {
  uint8_t v;
  return Read(address, v) && Write(address, v | mask);
}

bool ClearBits(uint16_t address, uint8_t mask) {
  uint8_t v;
  return Read(address, v) && Write(address, v & ~mask);
}

void SleepMs(int ms) { SleepUs(ms * 1000); }

// Copies the shared pointer so that the clock stays alive for the whole wait even if it is
// replaced meanwhile.
void SleepUs(int us) {
  auto clock = lib().clock;
  if (!clock) clock = platform::base::RealClock::Instance();
  clock->SleepFor(std::chrono::microseconds(us));
}

// Tries the id register of the old set, then that of the new set if the first id is unknown. The
// set is chosen by the id and not by the address that answered: 0x85 selects kNewSet, 0x75
// kOldSet. On failure the previous class, id and set stay as they were.
bool IdentifyClass() {
  Library& L = lib();
  uint8_t id;
  if (!Read(kOldSet[kRegChipId], id)) return false;
  int cls = ClassOf(id);
  if (cls == 0) {
    if (!Read(kNewSet[kRegChipId], id)) return false;
    cls = ClassOf(id);
  }
  if (cls == 0) return false;
  L.chip_class = cls;
  L.chip_id = id;
  L.regs = (id == 0x85 || id == 0x86) ? kNewSet : kOldSet;
  return true;
}

// Resets the kind first, so a failed search leaves -1, though the record keeps its earlier bytes.
// A ROM address that cannot be read is skipped and the next one tried.
bool IdentifyKind() {
  Library& L = lib();
  L.kind = -1;
  for (uint16_t rom : kRomAddresses) {
    uint8_t record[8] = {};
    if (!L.device || !L.device->ROMRead(rom, record)) continue;
    for (int row = 0; row < kKindCount; ++row) {
      const KindRow& k = kKinds[row];
      if (k.rom != rom || std::memcmp(record, k.id, 4) != 0) continue;
      uint8_t version = record[5];
      // Record byte 5 is the version. A "236R" record with version 2 fails row 10, which wants
      // exactly 1, and matches row 11, which takes 2 or later.
      if (k.or_later ? version < k.version : version != k.version) continue;
      L.kind = row;
      std::memcpy(L.record, record, 8);
      // Must follow the two assignments above, since the probe reads the kind and overwrites parts
      // of the record.
      ProbeVariant();
      return true;
    }
  }
  return false;
}

const char* KindId(int kind) { return kind >= 0 && kind < kKindCount ? kKinds[kind].id : ""; }

// Keyed by kKinds row; a kind of -1 or a row not listed gets the default.
uint16_t FallbackRegister(int kind) {
  switch (kind) {
    case 0: return 0x03C5;
    case 1: return 0x031D;
    case 2: case 4: return 0x0530;
    case 5: return 0x05E0;
    case 10: return 0x0690;
    default: return 0x05F0;
  }
}

// The upper bound 37 is the last row of kKinds, so a row added at the end is not covered until
// this range grows.
bool NeedsEngineSetup(int kind) { return kind == 8 || (kind >= 12 && kind <= 37); }

// The gaps matter: row 26, "232R" version 1, is left out while row 27, the same id from version 2,
// is in.
bool ReportsProtection(int kind) {
  return (kind >= 18 && kind <= 25) || (kind >= 27 && kind <= 34) || kind == 36 || kind == 37;
}

// Needs a successful IdentifyKind. Returns false for a negative kind, for "231R" from version 2,
// and when `read` fails. The tests run in order and return at the first match, so the fixed range
// at the end serves the chips none of them claimed.
bool LocateParamTable(const std::function<bool(uint32_t, uint8_t*, int)>& read, uint32_t* start,
                      uint32_t* end, uint32_t* crc) {
  Library& L = lib();
  if (L.kind < 0) return false;
  std::string id = KindId(L.kind);
  int version = L.record[5];
  uint8_t byte6 = L.record[6];
  auto any = [&](std::initializer_list<const char*> ids) {
    for (const char* s : ids)
      if (id == s) return true;
    return false;
  };
  auto be32 = [&](uint32_t address, uint32_t* out) {
    uint8_t b[4];
    if (!read(address, b, 4)) return false;
    *out = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
    return true;
  };
  if (id == "231R" && version >= 2) return false;
  if ((any({"232R", "276R", "290R"}) && version == 1) || (id == "275R" && version == 1 && byte6 == '0')) {
    *start = 0xC000, *end = 0xCF00, *crc = 0xCF00;
    return true;
  }
  if ((any({"289R", "270R", "271R", "280R", "288R", "281R"}) && version == 1) ||
      (any({"232R", "290R"}) && version == 2)) {
    // Header bytes count 256-byte pages: byte 0 is the start, byte 1 the length and byte 6 the
    // checksum position. Bytes 0x80, 0x08 and 0x87 give start 0x8000, end 0x8800 and checksum at
    // 0x8700.
    uint8_t h[8];
    if (!read(0x168, h, 8)) return false;
    *start = uint32_t{h[0]} * 256;
    *end = (uint32_t{h[0]} + h[1]) * 256;
    *crc = uint32_t{h[6]} * 256;
    return true;
  }
  if ((any({"272R", "273R", "292R"}) && version == 1) ||
      (any({"275R", "283R", "285R", "286R", "287R", "267R"}) && version == 1 && byte6 == 'F')) {
    // These chips store full big-endian 32-bit values: start, length and checksum position. The
    // end is computed, not stored.
    uint32_t length;
    if (!be32(0x16F, start) || !be32(0x173, &length) || !be32(0x187, crc)) return false;
    *end = *start + length;
    return true;
  }
  if (id == "216R") {
    *start = 0x5800, *end = 0x6700, *crc = 0x6700;
    return true;
  }
  *start = 0x8000, *end = 0x8800, *crc = 0;
  return true;
}

}  // namespace internal

using namespace internal;

DeviceGuard::DeviceGuard(std::shared_ptr<Interface> device) {
  Library& L = lib();
  // The lock comes before any access to the shared state, including saving `open`. A second guard
  // on the same thread would lock a non-recursive mutex again.
  L.mutex.lock();  // std::system_error when the lock fails
  saved_open_ = L.open;
  L.open = 1;
  L.device = std::move(device);
}

DeviceGuard::~DeviceGuard() {
  Library& L = lib();
  L.open = saved_open_;
  // The device reference is dropped while the lock is still held, so the next guard cannot have
  // its own device reset by this one.
  L.device.reset();
  L.mutex.unlock();
}

void chip_set_clock(std::shared_ptr<platform::base::Clock> clock) { lib().clock = std::move(clock); }

// Identifies the chip afresh, because both the register address and the method depend on it. Rows
// 0 and 1 return 0 without setting an error code. The register write's result is not checked, so 1
// means the restart was issued, not confirmed.
int chip_restart() {
  if (!Ready()) return 0;
  Library& L = lib();
  if (!IdentifyClass() || !IdentifyKind()) {
    L.error = kErrorChipKindOnRestart;
    return 0;
  }
  if (L.kind == 0 || L.kind == 1) return 0;
  // Rows 31 and 32, "283R" and "292R", have only bit 0 cleared and then get a 1 ms wait; other
  // kinds have the whole register set to zero.
  if (L.kind == 31 || L.kind == 32) {
    ClearBits(R(kRegRestart), 0x01);
    SleepMs(1);
  } else {
    Write(R(kRegRestart), 0);
  }
  return 1;
}

int chip_get_class(int* chip_class) {
  if (!Ready()) return 0;
  if (!IdentifyClass()) {
    *chip_class = 0;
    return 0;
  }
  *chip_class = lib().chip_class;
  return 1;
}

int chip_get_error() { return lib().open ? lib().error : 0; }

// Goes byte by byte, so a failure midway leaves the earlier bytes in the buffer. Addresses wrap at
// 16 bits, and a length of zero succeeds without touching the device.
int chip_asic_read(uint16_t address, uint8_t* buffer, int length) {
  if (!Ready()) return 0;
  for (int i = 0; i < length; ++i)
    if (!Read(static_cast<uint16_t>(address + i), buffer[i])) return 0;
  return 1;
}

int chip_asic_write(uint16_t address, const uint8_t* buffer, int length) {
  if (!Ready()) return 0;
  for (int i = 0; i < length; ++i)
    if (!Write(static_cast<uint16_t>(address + i), buffer[i])) return 0;
  return 1;
}

// Has no device access: it reports success with a zero-filled buffer.
int chip_sensor_xu_read(uint8_t, uint16_t, uint8_t* buffer, int length) {
  if (!Ready()) return 0;
  if (length > 0) std::memset(buffer, 0, length);
  return 1;
}

int chip_sensor_xu_write(uint8_t, uint16_t, const uint8_t*, int) { return Ready() ? 1 : 0; }

namespace {

// One sensor-bus transfer of the register address and up to two data bytes.
bool SensorTransfer(uint8_t slave, uint16_t address, const uint8_t* data, int count, int mode) {
  // At most four bytes are used: two of address, high byte first, and two of data. Addresses below
  // 256 are sent as a single byte.
  uint8_t bytes[5];
  int n = 0;
  if (address >= 256) bytes[n++] = static_cast<uint8_t>(address >> 8);
  bytes[n++] = static_cast<uint8_t>(address & 0xFF);
  for (int i = 0; i < count; ++i) bytes[n++] = data[i];
  uint8_t control;
  if (!Write(R(kRegSensorMode), mode ? 3 : 1) || !Write(R(kRegSensorEnable), 1) ||
      !Read(R(kRegSensorControl), control))
    return false;
  // The high nibble is 8 plus the byte count, and bit 0 keeps its old value. A two-byte address
  // with two data bytes gives n = 4 and a high nibble of 0xC.
  control = static_cast<uint8_t>(((8 + n) << 4) | (control & 0x01));
  if (!Write(R(kRegSensorControl), control) || !Write(R(kRegSensorSlave), slave)) return false;
  for (int i = 0; i < n; ++i)
    if (!Write(static_cast<uint16_t>(R(kRegSensorData) + i), bytes[i])) return false;
  // Start is written last, once mode, count, slave and data are all in place.
  if (!Write(R(kRegSensorStart), 0x10)) return false;
  for (int poll = 0; poll < 10; ++poll) {
    uint8_t status;
    if (!Read(R(kRegSensorControl), status)) return false;
    // Bit 2 ends the polling, and bit 3 then tells failure: 0x04 succeeds, 0x0C fails. Ten polls
    // without bit 2 also fail.
    if (status & 0x04) return (status & 0x0C) == 0x04;
    SleepUs(1);
  }
  return false;
}

}  // namespace

// Each sensor address takes two buffer bytes, so the address advances by one per pair. Five bytes
// at 0x10 go as two to 0x10, two to 0x11 and one to 0x12.
int chip_sensor_write(uint8_t slave_id, uint16_t address, const uint8_t* buffer, int length, int mode) {
  if (!Ready()) return 0;
  for (int i = 0; i < length; i += 2) {
    int count = length - i >= 2 ? 2 : 1;
    if (!SensorTransfer(slave_id, static_cast<uint16_t>(address + i / 2), buffer + i, count, mode)) return 0;
  }
  return 1;
}

int chip_sensor_read(uint8_t slave_id, uint16_t address, uint8_t* buffer, int length, int mode) {
  if (!Ready()) return 0;
  for (int i = 0; i < length; i += 2) {
    int count = length - i >= 2 ? 2 : 1;
    uint16_t reg = static_cast<uint16_t>(address + i / 2);
    // Sends only the register address; the answer is then picked up from the fourth and fifth data
    // registers, 0x10D5 and 0x10D6 in the old set.
    if (!SensorTransfer(slave_id, reg, nullptr, 0, mode)) return 0;
    for (int k = 0; k < count; ++k)
      if (!Read(static_cast<uint16_t>(R(kRegSensorData) + 3 + k), buffer[i + k])) return 0;
  }
  return 1;
}

namespace {

// Flash addresses of the four version fields. The first three are ten bytes long; `v` is five, or
// four where the layout says so.
struct VersionFields {
  uint32_t a, b, c, v;
  int v_length = 5;
};

// Returns false and leaves `f` unset for an unknown id or ROM version. An id whose case looks at
// rom_version must also be listed in NeedsRomVersion, otherwise ReadVersion passes 0 and the case
// fails.
bool VersionLayout(uint8_t chip_id, int rom_version, VersionFields* f) {
  switch (chip_id) {
    case 0x15: case 0x36: case 0x56: *f = {0x3E00, 0x3E0A, 0x3E14, 0x01F3}; return true;
    case 0x20: *f = {0x5E00, 0x5E0A, 0x5E14, 0x000B, 4}; return true;
    case 0x25: case 0x50: *f = {0x5E00, 0x5E0A, 0x5E14, 0x01F3}; return true;
    case 0x30: case 0x31:
      if (rom_version == 2) { *f = {0x7E00, 0x7E0A, 0x7E14, 0x61F3}; return true; }
      if (rom_version == 1) { *f = {0x1E00, 0x1E0A, 0x1E14, 0x01F3}; return true; }
      return false;
    case 0x32:
      if (rom_version == 2) { *f = {0x0FD0, 0x0FE2, 0x0FEC, 0x0FDA}; return true; }
      if (rom_version == 1) { *f = {0x0FD0, 0x0FDA, 0x0FE4, 0x0153}; return true; }
      return false;
    case 0x16: *f = {0x0FD0, 0x0FDA, 0x0FE4, 0x0153}; return true;
    case 0x70: case 0x71: *f = {0x3E05, 0x3E0F, 0x3E19, 0x3E00}; return true;
    case 0x75:
      if (rom_version != 1) return false;
      *f = {0x2000, 0x2012, 0x201C, 0x200A};
      return true;
    case 0x83: case 0x85: case 0x86: case 0x90: case 0x92:
      *f = {0x2000, 0x2012, 0x201C, 0x200A};
      return true;
    case 0x76:
      if (rom_version != 1) return false;
      *f = {0x3FD0, 0x3FDA, 0x3FE4, 0x0153};
      return true;
    default: return false;
  }
}

bool NeedsRomVersion(uint8_t id) { return id == 0x30 || id == 0x31 || id == 0x32 || id == 0x75 || id == 0x76; }

// Reads `length` bytes at a flash address into `out`: from the flash itself,
// or from an image as it will lie there.
using FlashReader = std::function<bool(uint32_t address, uint8_t* out, int length)>;

// Reads all four fields before touching `text`, so a failed read leaves it unchanged. On success
// it always writes 56 bytes, which the caller's buffer must hold. A four-byte `v` has a zero fifth
// byte.
int FormatVersion(const VersionFields& f, const FlashReader& read, char* text, int raw) {
  uint8_t a[10], b[10], c[10], v[5] = {};
  if (!read(f.a, a, 10) || !read(f.b, b, 10) || !read(f.c, c, 10) || !read(f.v, v, f.v_length)) return 0;
  char out[56] = {};
  int n = 0;
  auto put = [&](uint8_t ch) {
    if (n < 55) out[n++] = static_cast<char>(ch);
  };
  // Raw output is 35 field bytes in the order v, b, a, c, with no separators, and the rest zero.
  if (raw) {
    std::memcpy(out, v, 5);
    std::memcpy(out + 5, b, 10);
    std::memcpy(out + 15, a, 10);
    std::memcpy(out + 25, c, 10);
  } else {
    // The text is v[0..3], b, v[4], then V and c split 6_2_2, then a, joined by dashes. Dashes
    // inside a and b are dropped so they cannot be taken for separators. The longest result is 42
    // characters, so a terminating zero remains.
    for (int i = 0; i < 4; ++i) put(v[i]);
    put('-');
    for (uint8_t ch : b)
      if (ch != '-') put(ch);
    // A chip identified as "220R" leaves out the v[4] part; an unidentified one keeps it.
    if (std::string(KindId(lib().kind)) != "220R" || lib().kind < 0) {
      put('-');
      put(v[4]);
    }
    put('-');
    put('V');
    for (int i = 0; i < 6; ++i) put(c[i]);
    put('_');
    put(c[6]);
    put(c[7]);
    put('_');
    put(c[8]);
    put(c[9]);
    put('-');
    for (uint8_t ch : a)
      if (ch != '-') put(ch);
  }
  std::memcpy(text, out, 56);
  return 1;
}

// The version text of the chip's firmware, its fields read with `read` where
// this chip keeps them.
int ReadVersion(const FlashReader& read, char* text, int raw) {
  if (!Ready()) return 0;
  if (!IdentifyClass()) return 0;
  uint8_t id = lib().chip_id;
  int rom_version = 0;
  if (NeedsRomVersion(id)) {
    if (!IdentifyKind()) return 0;
    rom_version = lib().record[5];
  } else {
    IdentifyKind();  // the kind decides one detail of the text; none found is fine
  }
  VersionFields f;
  if (!VersionLayout(id, rom_version, &f)) return 0;
  return FormatVersion(f, read, text, raw);
}

bool ReadFlash(uint32_t address, uint8_t* out, int length) { return chip_flash_read(address, out, length) == 1; }

}  // namespace

int chip_get_fw_version(char* text, int /*length*/, int raw) { return ReadVersion(&ReadFlash, text, raw); }

// Still needs the chip connected, because its id and ROM version decide where in the image the
// fields lie.
int chip_get_image_fw_version(const uint8_t* image, int length, char* text, int raw) {
  if (!image || length <= 0) return 0;
  auto read_image = [image, length](uint32_t address, uint8_t* out, int count) {
    // The address is checked first, so the subtraction cannot go negative. With a 0x3E20-byte
    // image, a ten-byte field at 0x3E19 has only 7 bytes left and is refused.
    if (address > static_cast<uint32_t>(length) || count > length - static_cast<int>(address)) return false;
    std::memcpy(out, image + address, count);
    return true;
  };
  return ReadVersion(read_image, text, raw);
}

int chip_get_fw_version_typed(int rom_type, char* text, int raw) {
  if (!Ready()) return 0;
  if (!IdentifyClass()) return 0;
  // rom_type matters only for id 0x75; other chips take the ordinary path and ignore it.
  if (lib().chip_id != 0x75) return chip_get_fw_version(text, 56, raw);
  IdentifyKind();
  VersionFields f;
  if (rom_type == 2) {
    std::printf("dsp rom type=%s\n", "2");
    f = {0x4E00, 0x4E12, 0x4E1C, 0x4E0A};
  } else if (rom_type == 3) {
    // Borrows the layout of id 0x85, which does not depend on the ROM version.
    VersionLayout(0x85, 0, &f);
  } else {
    return 0;
  }
  return FormatVersion(f, &ReadFlash, text, raw);
}

// `offset` counts from the table start. The record there has its total length in byte 0 and
// characters in two-byte units from byte 2, of which only the first byte is kept. Length 18 gives
// (18 - 2) / 2 = 8 characters.
int chip_get_param_string(char* text, int length, int offset) {
  if (!Ready()) return 0;
  if (!IdentifyClass() || !IdentifyKind()) return 0;
  uint32_t start, end, crc;
  auto read = [](uint32_t a, uint8_t* b, int n) { return chip_flash_read(a, b, n) == 1; };
  if (!LocateParamTable(read, &start, &end, &crc)) return 0;
  uint8_t descriptor[64];
  if (!chip_flash_read(start + offset, descriptor, 64)) return 0;
  // The length byte comes from the device: never read past the 64 bytes fetched.
  int l = descriptor[0] > 64 ? 64 : descriptor[0];
  if (l < 4) {
    if (length > 0) text[0] = 0;
    return 1;
  }
  int characters = (l - 2) / 2;
  if (characters > length) return 0;
  for (int i = 0; i < characters; ++i) text[i] = static_cast<char>(descriptor[2 + 2 * i]);
  // A string that exactly fills the buffer is returned without a terminating zero, so callers must
  // allow for that.
  if (characters < length) text[characters] = 0;
  return 1;
}

int chip_get_param_value(uint32_t* value) {
  if (!Ready()) return 0;
  if (!IdentifyClass() || !IdentifyKind()) return 0;
  uint32_t start, end, crc;
  auto read = [](uint32_t a, uint8_t* b, int n) { return chip_flash_read(a, b, n) == 1; };
  if (!LocateParamTable(read, &start, &end, &crc)) return 0;
  uint8_t b[4];
  if (!chip_flash_read(start + 6, b, 4)) return 0;
  // The four bytes are copied as they lie in flash, so the value takes the host's byte order.
  std::memcpy(value, b, 4);
  return 1;
}

int chip_xu_read(uint8_t* buffer, int length, uint8_t unit, uint8_t selector) {
  if (!Ready()) return 0;
  // Ready() has already established that the device pointer is not null.
  return lib().device->XURead(unit, selector, buffer, length) ? 1 : 0;
}

int chip_xu_write(const uint8_t* buffer, int length, uint8_t unit, uint8_t selector) {
  if (!Ready()) return 0;
  return lib().device->XUWrite(unit, selector, buffer, length) ? 1 : 0;
}

// Returns a copy and needs no installed device, so it can show what the last identification left
// behind. Before any identification the restart register shown is the old set's.
ChipState chip_state() {
  Library& L = lib();
  ChipState s;
  s.open = L.open;
  s.chip_class = L.chip_class;
  s.kind = L.kind;
  std::memcpy(s.record, L.record, 8);
  s.restart_register = R(kRegRestart);
  s.xu_id = L.xu_id;
  std::memcpy(s.jedec, L.jedec, 3);
  return s;
}

}  // namespace sonix
