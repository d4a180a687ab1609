/*
 * Simulates a camera chip with registers, ROM and an SPI flash behind USB extension-unit requests.
 * Query is the way in: it takes the lock, applies any simulated hang, and passes the request
 * through Handle to HandleChipUnit. The flash can be reached in two ways, by the flash selector or
 * by writing the SPI engine's registers, which clock bytes into a small command interpreter. Both
 * end in the same flash array and obey the same protection bits. The remaining setters inject
 * faults, and the counters and trace let a test see what was asked. State is guarded by mutex_,
 * except the gains observer, which has its own mutex.
 */
#include "platform/chipsim/chip.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace chipsim {
namespace {

// Flash transfer register roles and their addresses in the two register families.
enum Role { kStatus, kMode, kSelect, kDataOut, kDataIn, kControl, kRoleCount };
// Both tables are indexed by Role, so their entries must keep the order of the enum. Entry
// kSelect, the third, gives 0x1091 and 0x8E11.
constexpr uint16_t kOldEngine[kRoleCount] = {0x1084, 0x1080, 0x1091, 0x1082, 0x1083, 0x1081};
constexpr uint16_t kNewEngine[kRoleCount] = {0x8E04, 0x8E00, 0x8E11, 0x8E02, 0x8E03, 0x8E01};

constexpr uint8_t kStatusBusy = 0x01;
constexpr uint8_t kStatusWriteEnable = 0x02;
// A mask of three bits. Any one of them set blocks erasing and programming of the whole flash.
constexpr uint8_t kStatusProtect = 0x1C;
constexpr uint8_t kStatusRegisterLock = 0x80;

// The GPIO registers the write-protect line hangs on (the unprotect drives it
// through the old family's addresses on every chip).
constexpr uint16_t kGpioLevel = 0x1006;
constexpr uint16_t kGpioEnable = 0x1007;

constexpr uint16_t kSelectorRegister = 1;
constexpr uint16_t kSelectorFlash = 3;
constexpr uint16_t kSelectorRom = 4;
constexpr uint16_t kSelectorAwb = 24;
constexpr uint16_t kSelectorFaceAe = 25;
constexpr uint16_t kSelectorAuxProtection = 5;

// The exact payload size of a selector on the given unit, or 0 if the unit lacks it. Selector 5
// exists on the auxiliary unit only, and the others on the chip unit only.
int SelectorLength(bool chip_unit, uint8_t selector) {
  if (chip_unit) {
    switch (selector) {
      case kSelectorRegister: return 4;
      case kSelectorFlash: return 11;
      case kSelectorRom: return 12;
      case kSelectorAwb: return 8;
      case kSelectorFaceAe: return 11;
      default: return 0;
    }
  }
  return selector == kSelectorAuxProtection ? 11 : 0;
}

bool IsNewFamily(uint8_t chip_id) { return chip_id == 0x85 || chip_id == 0x86; }

}  // namespace

// The first three GUID fields are stored low byte first, so 28F03370 becomes 70 33 F0 28. The last
// eight bytes keep their written order.
std::array<uint8_t, 16> ChipUnitGuid() {
  // {28F03370-6311-4A2E-BA2C-6890EB334016}
  return {0x70, 0x33, 0xF0, 0x28, 0x11, 0x63, 0x2E, 0x4A,
          0xBA, 0x2C, 0x68, 0x90, 0xEB, 0x33, 0x40, 0x16};
}

std::array<uint8_t, 16> AuxUnitGuid() {
  // {DDDF7394-973E-4727-BED9-04ED6426DC67}
  return {0x94, 0x73, 0xDF, 0xDD, 0x3E, 0x97, 0x27, 0x47,
          0xBE, 0xD9, 0x04, 0xED, 0x64, 0x26, 0xDC, 0x67};
}

// Flash starts erased, all 0xFF. Both engines start with their status at 1, the value
// WriteRegister leaves after a transfer, and with select at 1, which means not selected. The chip
// id always stands at 0x80F0, while 0x101F reads 0 on the new family.
Chip::Chip(ChipConfig config)
    : config_(config), regs_(0x10000, 0), rom_(0x10000, 0), flash_(kFlashSize, 0xFF) {
  status_ = (config_.flash_protected ? kStatusProtect : 0) |
            (config_.status_register_locked ? kStatusRegisterLock : 0);
  regs_[0x101F] = IsNewFamily(config_.chip_id) ? 0x00 : config_.chip_id;
  regs_[0x80F0] = config_.chip_id;
  regs_[kOldEngine[kStatus]] = 0x01;
  regs_[kNewEngine[kStatus]] = 0x01;
  regs_[kOldEngine[kSelect]] = 1;
  regs_[kNewEngine[kSelect]] = 1;
}

// Returns 0 or an errno value. The request is counted and handled only after any hang is over, so
// a blocked one shows up in blocked_requests() but not yet in requests().
int Chip::Query(uint8_t unit_id, uint8_t selector, uint8_t request, uint8_t* data,
                uint16_t length) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (hang_all_ || hang_next_ > 0) {
    if (hang_next_ > 0) --hang_next_;
    uint64_t epoch = release_epoch_;
    ++blocked_;
    // Waits for a new epoch, not for the hang flags to clear. Only ReleaseHangs changes the epoch,
    // so HangAll(false) lets later requests through but leaves those already blocked where they
    // are.
    hang_cv_.wait(lock, [&] { return release_epoch_ != epoch; });
    --blocked_;
  }
  ++requests_;
  int rc = Handle(unit_id, selector, request, data, length);
  if (trace_) {
    Exchange e{unit_id, selector, request, {}};
    // A set is logged with the bytes sent, a get with the bytes answered. A failed request is
    // logged too, with no data.
    if (data && rc == 0) e.data.assign(data, data + length);
    trace_log_.push_back(std::move(e));
  }
  const bool gains_written =
      rc == 0 && request == kSetCur && unit_id == config_.chip_unit_id && selector == kSelectorAwb;
  // The lock is dropped before the observer runs, so the observer may call awb_gains(). It must
  // not call SetAwbObserver or write the gains through Query, since awb_observer_mutex_ is held
  // during the call and would deadlock.
  lock.unlock();
  if (gains_written) {
    std::lock_guard<std::mutex> observer_lock(awb_observer_mutex_);
    if (awb_observer_) awb_observer_();
  }
  return rc;
}

Chip::AwbGains Chip::awb_gains() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Gains are stored high byte first: bytes 01 80 give 384. Only the first six of the eight stored
  // bytes are used.
  auto word = [this](int i) { return static_cast<uint16_t>(awb_[2 * i] << 8 | awb_[2 * i + 1]); };
  return {word(0), word(1), word(2)};
}

// Waits for a running observer to finish, so once this returns the previous one is no longer being
// called.
void Chip::SetAwbObserver(std::function<void()> changed) {
  std::lock_guard<std::mutex> lock(awb_observer_mutex_);
  awb_observer_ = std::move(changed);
}

// The order of the checks decides which error a caller sees. A chip that is gone answers ENODEV to
// everything, unknown units and selectors give EINVAL, and a selector set to fail gives EPIPE even
// for length and info queries.
int Chip::Handle(uint8_t unit_id, uint8_t selector, uint8_t request, uint8_t* data,
                 uint16_t length) {
  if (gone_) return ENODEV;
  bool chip_unit = unit_id == config_.chip_unit_id;
  if (!chip_unit && unit_id != config_.aux_unit_id) return EINVAL;
  int expected = SelectorLength(chip_unit, selector);
  if (expected == 0) return EINVAL;
  if (std::find(failing_selectors_.begin(), failing_selectors_.end(), selector) !=
      failing_selectors_.end())
    return EPIPE;
  if (request == kGetLen) {
    if (length != 2 || !data) return EINVAL;
    // The length is a 16-bit value, low byte first, so 11 is sent as 0B 00.
    data[0] = static_cast<uint8_t>(expected);
    data[1] = 0;
    return 0;
  }
  if (request == kGetInfo) {
    if (length != 1 || !data) return EINVAL;
    data[0] = chip_unit ? 0x03 : 0x01;  // GET and SET supported; the auxiliary unit reads only
    return 0;
  }
  if (request != kSetCur && request != kGetCur) return EINVAL;
  if (length != expected || !data) return EPIPE;
  // Only a set that passed the checks above uses up one of the planned failures. It changes
  // nothing in the chip.
  if (request == kSetCur && fail_sets_ > 0) {
    --fail_sets_;
    return EPIPE;
  }
  if (!chip_unit) {
    if (request != kGetCur) return EPIPE;
    std::memset(data, 0, length);
    data[2] = config_.aux_protection_state;
    return 0;
  }
  return HandleChipUnit(selector, request, data, length);
}

// Register, flash and ROM access take two steps: a set names the address and prepares the answer,
// and the following get fetches it. The answer stays until another set replaces it, so repeated
// gets return the same bytes.
int Chip::HandleChipUnit(uint8_t selector, uint8_t request, uint8_t* data, uint16_t /*length*/) {
  switch (selector) {
    case kSelectorRegister: {
      if (request == kGetCur) {
        std::memcpy(data, reg_answer_.data(), 4);
        return 0;
      }
      uint16_t address = static_cast<uint16_t>(data[0] | (data[1] << 8));
      // The last byte chooses the direction. 84 10 00 FF reads register 0x1084 and places the
      // value in byte 2 of the answer; with another last byte, byte 2 is written to the register.
      if (data[3] == 0xFF) {
        reg_answer_ = {data[0], data[1], ReadRegister(address), 0xFF};
      } else {
        WriteRegister(address, data[2]);
        reg_answer_ = {data[0], data[1], data[2], data[3]};
      }
      return 0;
    }
    case kSelectorFlash: {
      if (request == kGetCur) {
        std::memcpy(data, flash_answer_.data(), 11);
        return 0;
      }
      uint8_t control = data[2];
      // The control byte packs three things: bit 7 for reading, bits 4 and 5 as address bits 16
      // and 17, and the count in the low four bits. Bytes 00 20 98 thus read 8 bytes from 0x12000.
      uint32_t address = static_cast<uint32_t>(data[0] | (data[1] << 8) | (((control >> 4) & 3) << 16));
      int count = control & 0x0F;
      // The 11-byte payload has three header bytes, which leaves room for eight data bytes.
      if (count > 8) return EPIPE;
      if (control & 0x80) {
        flash_answer_.fill(0);
        flash_answer_[0] = data[0];
        flash_answer_[1] = data[1];
        flash_answer_[2] = control;
        for (int i = 0; i < count; ++i) flash_answer_[3 + i] = flash_[(address + i) % kFlashSize];
        return 0;
      }
      // With a limit of n, n writes succeed and the next one makes the chip vanish for good. A
      // negative limit turns this off.
      if (cut_off_after_ >= 0 && flash_writes_ >= cut_off_after_) {
        gone_ = true;
        return ENODEV;
      }
      ++flash_writes_;
      // The write that reaches the limit is still carried out, and the hang begins with the next
      // request. Clearing the limit keeps later writes from starting the hang again after
      // ReleaseHangs.
      if (hang_after_writes_ >= 0 && flash_writes_ >= hang_after_writes_) {
        hang_all_ = true;
        hang_after_writes_ = -1;
      }
      // The firmware programs the bytes itself (write enable and page program);
      // protection bits still hold, and programming can only clear bits.
      if ((status_ & kStatusProtect) == 0) {
        for (int i = 0; i < count; ++i) Program((address + i) % kFlashSize, data[3 + i]);
      }
      return 0;
    }
    case kSelectorRom: {
      if (request == kGetCur) {
        std::memcpy(data, rom_answer_.data(), 12);
        return 0;
      }
      uint16_t address = static_cast<uint16_t>(data[0] | (data[1] << 8));
      int wanted = std::min<int>(data[2], 8);
      rom_answer_.fill(0);
      rom_answer_[0] = data[0];
      rom_answer_[1] = data[1];
      // The override changes only the reported count. The bytes copied still follow the requested
      // number, capped at eight.
      rom_answer_[2] = static_cast<uint8_t>(rom_count_override_ >= 0 ? rom_count_override_ : wanted);
      for (int i = 0; i < wanted; ++i) rom_answer_[3 + i] = rom_[(address + i) & 0xFFFF];
      return 0;
    }
    case kSelectorAwb:
      if (request == kGetCur) std::memcpy(data, awb_.data(), 8);
      else std::memcpy(awb_.data(), data, 8);
      return 0;
    case kSelectorFaceAe:
      if (request == kGetCur) std::memcpy(data, face_ae_.data(), 11);
      else std::memcpy(face_ae_.data(), data, 11);
      return 0;
    default:
      return EINVAL;
  }
}

bool Chip::IsEngineRegister(uint16_t address, int role) const {
  return address == kOldEngine[role] || address == kNewEngine[role];
}

uint8_t Chip::ReadRegister(uint16_t address) { return regs_[address]; }

// Writes to engine registers have side effects. To exchange a byte, a caller selects with 0, puts
// a byte in data-out, writes control 1 to send it, then control 2 to fetch a reply into data-in.
// Writing 1 to select ends the command.
void Chip::WriteRegister(uint16_t address, uint8_t value) {
  regs_[address] = value;
  if (IsEngineRegister(address, kSelect)) {
    SpiSelect(value == 0);
  } else if (IsEngineRegister(address, kControl)) {
    // The engine answers at both families' addresses: the identification query
    // uses the old family's directly.
    bool old = address == kOldEngine[kControl];
    const uint16_t* engine = old ? kOldEngine : kNewEngine;
    if (value == 1) SpiSend(regs_[engine[kDataOut]]);
    if (value == 2) regs_[engine[kDataIn]] = SpiReceive();
    // A transfer completes at once, so polling the engine status ends on the first read. The
    // flash's own busy bit is separate and comes from StatusRead.
    regs_[engine[kStatus]] = 0x01;
  }
}

// Acts on changes only. Selecting starts a new command with an empty buffer, deselecting executes
// what was collected, and repeating the current state does nothing.
void Chip::SpiSelect(bool selected) {
  if (selected && !selected_) {
    spi_in_.clear();
    spi_out_index_ = 0;
  } else if (!selected && selected_) {
    SpiExecute();
  }
  selected_ = selected;
}

void Chip::SpiSend(uint8_t byte) {
  if (selected_) spi_in_.push_back(byte);
}

// Produces the next reply byte for the opcode sent first, counting from the moment of selection.
// 0xFF stands for no answer: not selected, unknown opcode, incomplete address, or past the end of
// an id.
uint8_t Chip::SpiReceive() {
  if (!selected_ || spi_in_.empty()) return 0xFF;
  size_t i = spi_out_index_++;
  switch (spi_in_[0]) {
    case 0x9F: return i < 3 ? config_.jedec[i] : 0xFF;
    case 0x15: return i < 2 ? config_.jedec[i] : 0xFF;
    case 0x90:
    case 0xAB: return i < 2 ? config_.jedec[i] : 0xFF;
    // Each byte fetched is a fresh status read, so polling within one command also counts the busy
    // time down.
    case 0x05: return StatusRead();
    case 0x03: {
      if (spi_in_.size() < 4) return 0xFF;
      uint32_t address = (spi_in_[1] << 16) | (spi_in_[2] << 8) | spi_in_[3];
      return flash_[(address + i) % kFlashSize];
    }
    default: return 0xFF;
  }
}

// Runs when the flash is deselected, with the whole command in spi_in_. Write enable lasts for one
// command: a status write, erase or program clears it even if it was refused. Read opcodes end in
// the default case, as SpiReceive has already answered them.
void Chip::SpiExecute() {
  if (spi_in_.empty()) return;
  uint8_t op = spi_in_[0];
  bool enabled = status_ & kStatusWriteEnable;
  bool unprotected = (status_ & kStatusProtect) == 0;
  auto address24 = [&]() -> uint32_t {
    return spi_in_.size() >= 4 ? ((spi_in_[1] << 16) | (spi_in_[2] << 8) | spi_in_[3]) : 0;
  };
  switch (op) {
    case 0x06: status_ |= kStatusWriteEnable; break;
    // Kept apart from the normal write enable, because it permits a status write but neither
    // erasing nor programming.
    case 0x50: status_write_enabled_ = true; break;  // enables the next status write only
    case 0x04: status_ &= ~kStatusWriteEnable; break;
    case 0x01:
      if (StatusWritable() && spi_in_.size() >= 2) {
        // Only the protection and lock bits are stored, so writing 0xFF leaves 0x9C.
        status_ = spi_in_[1] & (kStatusProtect | kStatusRegisterLock);
        StartBusy(op);
      }
      status_ &= ~kStatusWriteEnable;
      status_write_enabled_ = false;
      break;
    case 0x20: case 0xD7: case 0x52: case 0xD8: case 0x60: case 0xC7: {
      // Counted before the checks, so refused erases appear in the counter and the command list
      // too.
      ++spi_erases_;
      erase_commands_.push_back(op);
      if (enabled && unprotected) {
        uint32_t a = address24();
        // The address is rounded down to the start of its block. For 0x12345, opcode 0x20 erases 4
        // KiB from 0x12000, while 0x52 erases 32 KiB from 0x10000.
        if (op == 0x20 || op == 0xD7) Erase(a & ~0xFFFu, 0x1000);
        else if (op == 0x52) Erase(a & ~0x7FFFu, 0x8000);
        else if (op == 0xD8) Erase(a & ~0xFFFFu, 0x10000);
        else Erase(0, kFlashSize);
        StartBusy(op);
      }
      status_ &= ~kStatusWriteEnable;
      break;
    }
    case 0x02: {
      ++spi_programs_;
      if (enabled && unprotected && spi_in_.size() > 4) {
        uint32_t a = address24();
        uint32_t page = a & ~0xFFu;
        for (size_t i = 4; i < spi_in_.size(); ++i) {
          // Programming wraps within its 256-byte page. Four bytes sent to 0x1FE land at 0x1FE,
          // 0x1FF, 0x100 and 0x101.
          Program((page | ((a + (i - 4)) & 0xFF)) % kFlashSize, spi_in_[i]);
        }
        StartBusy(op);
      }
      status_ &= ~kStatusWriteEnable;
      break;
    }
    default: break;
  }
  spi_in_.clear();
}

// Busy time is measured in status reads, not in time. A value of -1 means busy for good, and later
// commands cannot shorten it.
void Chip::StartBusy(uint8_t command) {
  bool stuck = std::find(stuck_commands_.begin(), stuck_commands_.end(), command) != stuck_commands_.end();
  if (stuck || busy_left_ < 0) {
    busy_left_ = -1;
  } else {
    busy_left_ = std::max(busy_left_, config_.busy_polls);
  }
}

// With busy_left_ at 3, three reads show the busy bit and the fourth does not.
uint8_t Chip::StatusRead() {
  uint8_t status = status_ | (busy_left_ != 0 ? kStatusBusy : 0);
  if (busy_left_ > 0) --busy_left_;
  return status;
}

// The line is active low and counts as asserted unless the chip drives it high, which takes both
// the enable and the level bit: for pin 2, bit 0x04 in each register. A pin outside 0 to 7 means
// no such line, so the status lock has no effect.
bool Chip::WriteProtectAsserted() const {
  if (config_.wp_pin < 0 || config_.wp_pin > 7) return false;
  uint8_t bit = static_cast<uint8_t>(1u << config_.wp_pin);
  bool driven_high = (regs_[kGpioEnable] & bit) && (regs_[kGpioLevel] & bit);
  return !driven_high;
}

// A status write needs its enable, and a locked status register also needs WP# high.
bool Chip::StatusWritable() const {
  bool enabled = (status_ & kStatusWriteEnable) || status_write_enabled_;
  bool locked = (status_ & kStatusRegisterLock) && WriteProtectAsserted();
  return enabled && !locked;
}

void Chip::Erase(uint32_t address, uint32_t size) {
  for (uint32_t i = 0; i < size && address + i < kFlashSize; ++i) flash_[address + i] = 0xFF;
}

// Programming can clear bits but not set them: 0xF0 programmed with 0x3C leaves 0x30. Injected
// flips are applied afterwards and stay registered, so they strike again each time the address is
// programmed. Callers pass an address already reduced to the flash size.
void Chip::Program(uint32_t address, uint8_t value) {
  uint8_t stored = flash_[address] & value;
  for (const auto& [a, mask] : flips_) {
    if (a == address) stored ^= mask;
  }
  flash_[address] = stored;
}

std::vector<uint8_t> Chip::Descriptors() const {
  std::vector<uint8_t> d;
  // Standard VideoControl interface descriptor (class 0x0E, subclass 0x01).
  d.insert(d.end(), {9, 0x04, 0, 0, 1, 0x0E, 0x01, 0x00, 0});
  // Class-specific header.
  d.insert(d.end(), {13, 0x24, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x6C, 0xDC, 0x02, 1, 1});
  // Camera input terminal (id 1) and processing unit (id 2).
  d.insert(d.end(), {18, 0x24, 0x02, 1, 0x01, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0x0A, 0x20});
  d.insert(d.end(), {11, 0x24, 0x05, 2, 1, 0, 0, 2, 0x7F, 0x15, 0});
  // Appends one extension unit descriptor. Its first byte is provisional, and the caller
  // overwrites it with the real length.
  auto unit = [&](uint8_t id, const std::array<uint8_t, 16>& guid, uint8_t source) {
    d.insert(d.end(), {static_cast<uint8_t>(24 + 2 + 2), 0x24, 0x06, id});
    d.insert(d.end(), guid.begin(), guid.end());
    d.insert(d.end(), {uint8_t{16}, uint8_t{1}, source, uint8_t{2}, uint8_t{0xFF}, uint8_t{0xFF}, uint8_t{0}});
  };
  // bLength above counts: 4 + 16 + bNumControls, bNrInPins, source, bControlSize,
  // two control bytes, iExtension = 27; fix it up after insertion.
  size_t first = d.size();
  // The units form a chain: the chip unit takes its input from processing unit 2, the auxiliary
  // unit from the chip unit. Positions are kept as indexes, because inserting may move the
  // vector's storage.
  unit(config_.chip_unit_id, ChipUnitGuid(), 2);
  d[first] = static_cast<uint8_t>(d.size() - first);
  size_t second = d.size();
  unit(config_.aux_unit_id, AuxUnitGuid(), config_.chip_unit_id);
  d[second] = static_cast<uint8_t>(d.size() - second);
  return d;
}

uint8_t Chip::reg(uint16_t address) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return regs_[address];
}

// Stores the value directly, without the SPI side effects that a register write through Query has.
void Chip::set_reg(uint16_t address, uint8_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  regs_[address] = value;
}

std::vector<uint8_t> Chip::flash() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return flash_;
}

// Bypasses protection and can set bits as well as clear them. Bytes past the end of the flash are
// dropped, not wrapped.
void Chip::set_flash(uint32_t address, const std::vector<uint8_t>& bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (size_t i = 0; i < bytes.size() && address + i < kFlashSize; ++i) flash_[address + i] = bytes[i];
}

// Shows the busy bit without using up a poll, unlike a status read over SPI.
uint8_t Chip::flash_status() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return status_ | (busy_left_ != 0 ? kStatusBusy : 0);
}

// The record has eight bytes: four for the id, then byte4, version, byte6 and a zero. A longer id
// is cut to four characters, a shorter one is filled with zeros.
void Chip::SetRomRecord(uint16_t address, const std::string& id, uint8_t version, uint8_t byte4,
                        uint8_t byte6) {
  std::lock_guard<std::mutex> lock(mutex_);
  uint8_t record[8] = {0, 0, 0, 0, byte4, version, byte6, 0};
  for (size_t i = 0; i < 4 && i < id.size(); ++i) record[i] = static_cast<uint8_t>(id[i]);
  for (int i = 0; i < 8; ++i) rom_[(address + i) & 0xFFFF] = record[i];
}

void Chip::set_rom_count_override(int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  rom_count_override_ = count;
}

void Chip::HangNext(int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  hang_next_ = count;
}

void Chip::HangAll(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  hang_all_ = on;
}

// Frees the requests now blocked and cancels hangs still planned. The epoch must change under the
// lock, or a waiter could miss it between testing and sleeping.
void Chip::ReleaseHangs() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    hang_all_ = false;
    hang_next_ = 0;
    ++release_epoch_;
  }
  hang_cv_.notify_all();
}

// Can be called while requests hang, since waiting gives up the mutex. A test can use it to learn
// that a request has really blocked.
int Chip::blocked_requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return blocked_;
}

void Chip::FailNextSets(int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  fail_sets_ = count;
}

// Compares the selector number alone, so it would apply to either unit. Turning it on twice keeps
// one entry, and one call turns it off.
void Chip::FailSelector(uint8_t selector, bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = std::find(failing_selectors_.begin(), failing_selectors_.end(), selector);
  if (on && it == failing_selectors_.end()) failing_selectors_.push_back(selector);
  if (!on && it != failing_selectors_.end()) failing_selectors_.erase(it);
}

void Chip::FlipBitOnWrite(uint32_t address, uint8_t mask) {
  std::lock_guard<std::mutex> lock(mutex_);
  flips_.emplace_back(address, mask);
}

void Chip::CutOffAfterFlashWrites(int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  cut_off_after_ = count;
}

void Chip::HangAfterFlashWrites(int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  hang_after_writes_ = count;
}

// Takes effect when the command is next accepted. A refused erase or program does not start the
// busy state.
void Chip::StayBusyAfter(uint8_t command) {
  std::lock_guard<std::mutex> lock(mutex_);
  stuck_commands_.push_back(command);
}

void Chip::SetTrace(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  trace_ = on;
}

// Hands over the log and leaves it empty, so each call returns only what came since the last.
std::vector<Exchange> Chip::TakeTrace() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Exchange> out;
  out.swap(trace_log_);
  return out;
}

int64_t Chip::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

// Counts writes through the flash selector, including those that protection turned into nothing.
// Page programs over SPI are counted by spi_programs().
int64_t Chip::flash_writes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return flash_writes_;
}

int64_t Chip::spi_programs() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return spi_programs_;
}

int64_t Chip::spi_erases() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return spi_erases_;
}

std::vector<uint8_t> Chip::spi_erase_commands() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return erase_commands_;
}

}  // namespace chipsim
