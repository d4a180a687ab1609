// A simulated camera image-processor chip behind a UVC extension unit: ASIC
// registers, the ROM id record, an SPI serial flash driven through the chip's
// transfer registers, the vendor selectors, and scripted faults. It answers
// UVC extension-unit requests by unit id, as a camera answers the kernel driver,
// and is the fixture of every chip test and the synthetic camera's chip.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace chipsim {

// UVC class-specific request codes the extension unit answers.
enum Request : uint8_t {
  kSetCur = 0x01,
  kGetCur = 0x81,
  kGetLen = 0x85,
  kGetInfo = 0x86,
};

struct ChipConfig {
  uint8_t chip_id = 0x90;           // read from 0x101F (old family) or 0x80F0 (0x85, 0x86)
  std::array<uint8_t, 3> jedec{0x5E, 0x60, 0x13};
  uint8_t chip_unit_id = 4;         // unit ids as the descriptors number them
  uint8_t aux_unit_id = 6;
  uint8_t aux_protection_state = 0; // byte 2 of the auxiliary selector 5
  bool flash_protected = true;      // block-protect bits set at power-on
  // Status-register write disable set at power-on: while the flash's WP# line
  // is low, the status register (and so the protection) cannot be changed.
  bool status_register_locked = false;
  // The GPIO pin (bit of 0x1006 level, 0x1007 output enable) wired to WP#, or
  // -1 for none. The board pulls the line low unless the pin drives it high.
  int wp_pin = -1;
  // Status reads for which an erase, a page program or a status-register write
  // keeps the flash busy. The simulated flash has no clock, so the busy time
  // shows only in the status register: a caller that pauses instead of polling
  // is not refused.
  int busy_polls = 0;
};

// One request as it crossed the wire (for tests of exact payloads).
struct Exchange {
  uint8_t unit = 0;
  uint8_t selector = 0;
  uint8_t request = 0;
  std::vector<uint8_t> data;  // what was sent (SET) or answered (GET)
};

class Chip {
 public:
  static constexpr uint32_t kFlashSize = 0x40000;
  static constexpr uint16_t kChipFlashWriteUnlock = 0x05FF;

  explicit Chip(ChipConfig config = {});
  Chip(const Chip&) = delete;
  Chip& operator=(const Chip&) = delete;

  // One extension-unit request. Returns 0, or an errno value (EPIPE for a stall,
  // ENODEV once the camera is gone, EINVAL for an unknown unit or selector).
  // Blocks while a scripted hang holds it. Any thread may call it.
  int Query(uint8_t unit_id, uint8_t selector, uint8_t request, uint8_t* data, uint16_t length);

  // The camera's VideoControl interface descriptors (standard interface plus its
  // class-specific units), listing both extension units with their GUIDs.
  std::vector<uint8_t> Descriptors() const;

  // The white-balance gains the sensor's red, green and blue are multiplied
  // by, 128 being one: what the last write of the gain selector gave them
  // (128 each at power-on).
  struct AwbGains {
    uint16_t red = 128, green = 128, blue = 128;
    bool operator==(const AwbGains&) const = default;
  };
  AwbGains awb_gains() const;
  // `changed` runs after each write of the gains that went through, on the
  // writer's thread, without the chip's lock held; it must not add observers.
  // Null stops it.
  void SetAwbObserver(std::function<void()> changed);

  // Direct state access for tests (no faults, no trace).
  uint8_t reg(uint16_t address) const;
  void set_reg(uint16_t address, uint8_t value);
  std::vector<uint8_t> flash() const;
  void set_flash(uint32_t address, const std::vector<uint8_t>& bytes);
  uint8_t flash_status() const;  // as a status read would answer it (without counting as one)
  void SetRomRecord(uint16_t address, const std::string& id, uint8_t version, uint8_t byte4 = '0',
                    uint8_t byte6 = '0');
  void set_rom_count_override(int count);  // answer this count in byte 2 of ROM reads (-1: off)
  const ChipConfig& config() const { return config_; }

  // Faults.
  void HangNext(int count);           // the next `count` requests block until ReleaseHangs
  void HangAll(bool on);              // every request blocks until ReleaseHangs
  void ReleaseHangs();                // lets every blocked request go (and stops hanging)
  void FailNextSets(int count);       // the next `count` SET requests stall (EPIPE)
  void FailSelector(uint8_t selector, bool on);  // every request on that selector stalls
  void FlipBitOnWrite(uint32_t address, uint8_t mask);  // the flash stores that byte flipped
  void CutOffAfterFlashWrites(int count);  // the camera vanishes after that many flash writes
  void HangAfterFlashWrites(int count);  // after that many flash writes, every request blocks until ReleaseHangs
  void StayBusyAfter(uint8_t command);  // the flash never finishes that SPI command: busy ever after
  int blocked_requests() const;

  // Tracing and counters.
  void SetTrace(bool on);
  std::vector<Exchange> TakeTrace();
  int64_t requests() const;
  int64_t flash_writes() const;    // extension-unit flash writes
  int64_t spi_programs() const;    // page-program commands through the transfer registers
  int64_t spi_erases() const;
  std::vector<uint8_t> spi_erase_commands() const;  // erase opcodes in order

 private:
  struct Spi;
  int Handle(uint8_t unit_id, uint8_t selector, uint8_t request, uint8_t* data, uint16_t length);
  int HandleChipUnit(uint8_t selector, uint8_t request, uint8_t* data, uint16_t length);
  void WriteRegister(uint16_t address, uint8_t value);
  uint8_t ReadRegister(uint16_t address);
  void SpiSelect(bool selected);
  void SpiSend(uint8_t byte);
  uint8_t SpiReceive();
  void SpiExecute();
  void Erase(uint32_t address, uint32_t size);
  void Program(uint32_t address, uint8_t value);
  void StartBusy(uint8_t command);
  uint8_t StatusRead();
  bool WriteProtectAsserted() const;
  bool StatusWritable() const;
  bool IsEngineRegister(uint16_t address, int role) const;

  ChipConfig config_;
  mutable std::mutex mutex_;
  std::condition_variable hang_cv_;
  int hang_next_ = 0;
  bool hang_all_ = false;
  uint64_t release_epoch_ = 0;
  int blocked_ = 0;

  std::vector<uint8_t> regs_;
  std::vector<uint8_t> rom_;
  std::vector<uint8_t> flash_;
  // Flash status register: bit 0 busy, bit 1 write enable, bits 2-4 block
  // protection, bit 7 status-register write disable. Busy is kept apart.
  uint8_t status_;
  bool status_write_enabled_ = false;  // the one-shot enable some parts take for the status write
  int busy_left_ = 0;                  // status reads until the flash is ready; -1: never
  std::vector<uint8_t> stuck_commands_;

  std::array<uint8_t, 4> reg_answer_{};
  std::array<uint8_t, 11> flash_answer_{};
  std::array<uint8_t, 12> rom_answer_{};
  std::array<uint8_t, 8> awb_{0x00, 0x80, 0x00, 0x80, 0x00, 0x80, 0x01, 0x80};  // R, G, B, check; big-endian
  std::mutex awb_observer_mutex_;  // taken without mutex_, around the observer's calls
  std::function<void()> awb_observer_;
  std::array<uint8_t, 11> face_ae_{};
  int rom_count_override_ = -1;

  // SPI transaction in progress through the transfer registers.
  bool selected_ = false;
  std::vector<uint8_t> spi_in_;
  size_t spi_out_index_ = 0;

  int fail_sets_ = 0;
  std::vector<uint8_t> failing_selectors_;
  std::vector<std::pair<uint32_t, uint8_t>> flips_;
  int cut_off_after_ = -1;
  int hang_after_writes_ = -1;
  bool gone_ = false;

  bool trace_ = false;
  std::vector<Exchange> trace_log_;
  int64_t requests_ = 0;
  int64_t flash_writes_ = 0;
  int64_t spi_programs_ = 0;
  int64_t spi_erases_ = 0;
  std::vector<uint8_t> erase_commands_;
};

// The GUIDs of the chip's extension unit and of the auxiliary unit, in the byte
// order of the USB descriptors.
std::array<uint8_t, 16> ChipUnitGuid();
std::array<uint8_t, 16> AuxUnitGuid();

}  // namespace chipsim
