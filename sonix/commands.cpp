/*
 * Translates camera settings to and from the chip's registers, extension-unit transfers and flash.
 * Commands that talk to the chip pass the Usable check first, directly or through InLibrary or
 * another command. Register and extension-unit commands then call the Interface themselves, while
 * firmware, flash, parameter-string and restart commands call the chip_* functions inside a
 * DeviceGuard. A command stops at the first exchange that fails, so a false result can leave a
 * group of registers partly written. Several group writes finish with a write to a control
 * register such as 0xC0B0, 0xC0B1 or 0xCA93, which must stay after the values.
 */
#include "sonix/commands.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>

#include "sonix/transport_gate.h"

namespace sonix {
namespace {

// The extension unit addressed by the white-balance (selector 24) and face exposure (selector 25)
// transfers.
constexpr uint8_t kChipUnit = 3;

// Float to integer by truncation toward zero, saturating instead of overflowing.
int32_t Truncate(float v) {
  // NaN and both infinities become 0; an infinity does not saturate.
  if (!std::isfinite(v)) return 0;
  // As a float this constant is 2^31, so the test catches each value an int32_t cannot hold;
  // casting such a value would be undefined behaviour.
  if (v >= 2147483647.0f) return INT32_MAX;
  if (v <= -2147483648.0f) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// False for a null pointer as well, so callers may dereference the chip once this has returned
// true.
bool Usable(const Chip& chip) { return chip && !internal::BurnActiveElsewhere(); }

// Runs `body` inside the chip library's device guard.
bool InLibrary(const Chip& chip, const std::function<bool()>& body) {
  // Checked before the guard is made, so a null chip never reaches DeviceGuard.
  if (!Usable(chip)) return false;
  // The guard lives until `body` has returned, which is why all chip_* calls of a command belong
  // inside the lambda.
  DeviceGuard guard(chip);
  return body();
}

// High byte first: 300 is stored as 0x01, 0x2C.
void PutBe16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v & 0xFF);
}
uint16_t GetBe16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// Reads a big-endian pair: the high byte is at the lower address. The outputs count only when the
// result is true, because the second read can fail after the first has filled `high`.
bool ReadPair(Interface& c, uint16_t address, uint8_t& high, uint8_t& low) {
  return c.RegisterRead(address, high) && c.RegisterRead(static_cast<uint16_t>(address + 1), low);
}

// The two writes are separate exchanges; if the second fails, the high byte has already been
// changed.
bool WritePair(Interface& c, uint16_t address, uint8_t high, uint8_t low) {
  return c.RegisterWrite(address, high) && c.RegisterWrite(static_cast<uint16_t>(address + 1), low);
}

}  // namespace

// Reads the three gains with their check word and tries again, up to three times in all, when the
// check does not match. A failed transfer ends the command at once. `gains` is changed only on
// success.
bool AwbGainRead(Chip chip, AwbGains& gains) {
  if (!Usable(chip)) return false;
  for (int attempt = 0; attempt < 3; ++attempt) {
    uint8_t b[8] = {};
    if (!chip->XURead(kChipUnit, 24, b, 8)) return false;
    // The words are widened to 32 bits so that the sum cannot wrap: 65535 + 2 + 3 is 65540 and
    // does not match a check word of 4.
    uint32_t r = GetBe16(b), g = GetBe16(b + 2), bl = GetBe16(b + 4), check = GetBe16(b + 6);
    if (r + g + bl != check) continue;
    gains = {static_cast<float>(r), static_cast<float>(g), static_cast<float>(bl)};
    return true;
  }
  return false;
}

bool AwbGainWrite(Chip chip, const AwbGains& gains) {
  if (!Usable(chip)) return false;
  // Fractions are dropped before the cast to 16 bits, so 256.9 is sent as 256. Gains are expected
  // to lie in 0 to 65535.
  uint16_t r = static_cast<uint16_t>(Truncate(gains.r)), g = static_cast<uint16_t>(Truncate(gains.g)),
           b = static_cast<uint16_t>(Truncate(gains.b));
  uint8_t out[8];
  PutBe16(out, r);
  PutBe16(out + 2, g);
  PutBe16(out + 4, b);
  // For gains 256, 512 and 300 the check word is 1068, sent as 0x04, 0x2C.
  PutBe16(out + 6, static_cast<uint16_t>(r + g + b));
  return chip->XUWrite(kChipUnit, 24, out, 8);
}

// The transfer is 11 bytes: the enable byte, then five big-endian words starting at offset 1. The
// check word is handed to the caller without being compared.
bool FaceAutoExposureRead(Chip chip, FaceAutoExposure& w) {
  if (!Usable(chip)) return false;
  uint8_t b[11] = {};
  if (!chip->XURead(kChipUnit, 25, b, 11)) return false;
  // Bit 0 alone counts; the other bits of the byte are ignored.
  w.enable = b[0] & 1;
  w.start_x = GetBe16(b + 1);
  w.start_y = GetBe16(b + 3);
  w.width_x = GetBe16(b + 5);
  w.width_y = GetBe16(b + 7);
  w.check = GetBe16(b + 9);
  return true;
}

bool FaceAutoExposureWrite(Chip chip, const FaceAutoExposure& w) {
  if (!Usable(chip)) return false;
  uint8_t b[11];
  b[0] = w.enable;
  PutBe16(b + 1, w.start_x);
  PutBe16(b + 3, w.start_y);
  PutBe16(b + 5, w.width_x);
  PutBe16(b + 7, w.width_y);
  // Sent as given: the caller has to fill in `check` for the window it passes.
  PutBe16(b + 9, w.check);
  return chip->XUWrite(kChipUnit, 25, b, 11);
}

// The text is appended, so whatever `serial` already holds stays in front of it.
bool SerialNumberRead(Chip chip, std::string& serial) {
  return FlashBytesRead(std::move(chip), kSerialNumberAddress, kSerialNumberLength, serial);
}

// Needs at least 16 bytes of `serial` and writes the first 16; a shorter one is refused before the
// flash is touched.
bool SerialNumberWrite(Chip chip, const std::string& serial) {
  return FlashBytesWrite(std::move(chip), kSerialNumberAddress, kSerialNumberLength, serial);
}

// Writes zero to the register that ResetStateRead tests for zero.
bool HardHalfReset(Chip chip) { return Usable(chip) && chip->RegisterWrite(0x8C00, 0); }

// The flag is stored inverted: true as 0 and false as 1. ControlFlagRead accordingly takes 0 as
// true and anything else as false.
bool ControlFlagWrite(Chip chip, bool flag) { return Usable(chip) && chip->RegisterWrite(0x0D0D, flag ? 0 : 1); }

bool ControlFlagRead(Chip chip, bool& flag) {
  uint8_t v;
  if (!Usable(chip) || !chip->RegisterRead(0x0D0D, v)) return false;
  flag = v == 0;
  return true;
}

// Reads the camera register, then the microphone register, and accepts 0 or 1 from each.
// `cam_used` is stored before the second read, so it may have changed even when the result is
// false.
bool CamMicStatusRead(Chip chip, CamMicStatus& status) {
  if (!Usable(chip)) return false;
  uint8_t v;
  if (!chip->RegisterRead(0x16DA, v)) return false;
  std::printf("cam stat data=0x%x\n", v);
  if (v > 1) return false;
  status.cam_used = v;
  if (!chip->RegisterRead(0x16D9, v)) return false;
  std::printf("mic stat data=0x%x\n", v);
  if (v > 1) return false;
  status.mic_used = v;
  return true;
}

// Bits 7-3 hold the gain in steps of 0.5, bit 2 the gain enable and bit 1 the DC compensation
// enable. For example 0x3C is 7 * 0.5 = 3.5 with the gain enabled and compensation off.
bool MicGainRead(Chip chip, MicGain& gain) {
  uint8_t v;
  if (!Usable(chip) || !chip->RegisterRead(0x922A, v)) return false;
  gain.gain = (v >> 3) * 0.5f;
  gain.gain_ena = (v >> 2) & 1;
  gain.dc_comp_ena = (v >> 1) & 1;
  return true;
}

bool MicGainWrite(Chip chip, MicGain gain) {
  if (!Usable(chip)) return false;
  // Five bits are left for the gain, so 15.5 is the largest it can hold. A gain of 3.5 becomes 7,
  // shifted to 0x38; the enable bit then makes it 0x3C.
  uint8_t v = static_cast<uint8_t>((Truncate(gain.gain * 2) << 3) & 0xFF);
  v |= (gain.gain_ena ? 1 : 0) << 2;
  v |= (gain.dc_comp_ena ? 1 : 0) << 1;
  return chip->RegisterWrite(0x922A, v);
}

namespace {

// The raw version text `read` fills, up to its first zero byte.
bool VersionText(const std::function<int(char* buffer, int length)>& read, std::string& version) {
  // Zero-filled, so a text shorter than the buffer ends at a zero; strnlen bounds the search when
  // the buffer is full.
  char buffer[128] = {};
  // `version` keeps its old value when the read fails.
  if (!read(buffer, sizeof buffer)) return false;
  version.assign(buffer, strnlen(buffer, sizeof buffer));
  return true;
}

}  // namespace

bool FirmwareVersionRead(Chip chip, std::string& version) {
  return InLibrary(chip, [&] {
    // The final 1 asks for the fields joined as stored, the same form FirmwareImageVersionRead
    // asks for, so that the two texts can be compared.
    return VersionText([](char* buffer, int length) { return chip_get_fw_version(buffer, length, 1); }, version);
  });
}

// Runs inside the guard although the image is in memory, because the place of the version fields
// depends on the connected chip.
bool FirmwareImageVersionRead(Chip chip, const uint8_t* image, int length, std::string& version) {
  return InLibrary(chip, [&] {
    return VersionText([&](char* buffer, int) { return chip_get_image_fw_version(image, length, buffer, 1); },
                       version);
  });
}

bool FirmwareImageHeaderMarked(const uint8_t* image, int length) {
  // The length has to cover the whole mark, or the scan below would read past the image.
  if (!image || length < static_cast<int>(kImageHeaderOffset) + kImageHeaderMarkBytes) return false;
  const uint8_t* mark = image + kImageHeaderOffset;
  // One byte other than 0xFF, the value of erased flash, is enough to count as marked.
  return std::any_of(mark, mark + kImageHeaderMarkBytes, [](uint8_t b) { return b != 0xFF; });
}

bool FirmwareBurn(Chip chip, const uint8_t* image, int length, ProgressCallback callback, void* context) {
  // Success is exactly 1; any other result of the burn is reported as false.
  return InLibrary(chip, [&] { return chip_burn_firmware(image, length, callback, context, 14, 0) == 1; });
}

// Entries are in units of 1/64. The first row takes one unsigned byte per entry at 0xC080 to
// 0xC082; the other rows take a sign and low byte pair per entry, from 0xC083 on.
bool ColorMatrixRead(Chip chip, ColorMatrix& m) {
  if (!Usable(chip)) return false;
  for (int i = 0; i < 3; ++i) {
    uint8_t v;
    if (!chip->RegisterRead(static_cast<uint16_t>(0xC080 + i), v)) return false;
    m[0][i] = v / 64.0f;
  }
  for (int row = 1; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      // Three pairs make a row of 6 registers: row 2, column 1 is at 0xC083 + 6 + 2 = 0xC08B.
      uint16_t address = static_cast<uint16_t>(0xC083 + (row - 1) * 6 + col * 2);
      uint8_t sign, low;
      if (!ReadPair(*chip, address, sign, low)) return false;
      // Sign and low byte form a nine-bit two's complement number: sign 1 with 0xE0 is 224 - 256 =
      // -32, which is -0.5.
      m[row][col] = (sign ? low - 256 : low) / 64.0f;
    }
  }
  return true;
}

bool ColorMatrixWrite(Chip chip, const ColorMatrix& m) {
  if (!Usable(chip)) return false;
  for (int i = 0; i < 3; ++i) {
    // This row has no sign register, so it can represent 0 to 255/64, about 3.98.
    if (!chip->RegisterWrite(static_cast<uint16_t>(0xC080 + i), static_cast<uint8_t>(Truncate(m[0][i] * 64) & 0xFF)))
      return false;
  }
  for (int row = 1; row < 3; ++row) {
    for (int col = 0; col < 3; ++col) {
      uint16_t address = static_cast<uint16_t>(0xC083 + (row - 1) * 6 + col * 2);
      // A pair holds -256..255 units of 1/64: a sign flag and the low byte,
      // the way ColorMatrixRead decodes it.
      int32_t units = std::clamp(Truncate(m[row][col] * 64), -256, 255);
      uint8_t sign = units < 0 ? 1 : 0;
      if (!WritePair(*chip, address, sign, static_cast<uint8_t>(units & 0xFF))) return false;
    }
  }
  // Reached only after all nine entries have been written.
  return chip->RegisterWrite(0xC0B1, 2);
}

// Sets the bits of the listed pins in 0x8202, one read and one write per pin, and leaves the bits
// of other pins as they were. An empty list succeeds without an exchange.
bool GpioOutputEnable(Chip chip, const int* pins, int count) {
  if (!Usable(chip)) return false;
  for (int i = 0; i < count; ++i) {
    uint8_t v;
    if (!chip->RegisterRead(0x8202, v)) return false;
    // The modulo keeps the shift count below 32, beyond which the shift would be undefined.
    uint32_t bit = 1u << (static_cast<unsigned>(pins[i]) % 32);
    if (!chip->RegisterWrite(0x8202, static_cast<uint8_t>((v | bit) & 0xFF))) return false;
  }
  return true;
}

bool GpioWrite(Chip chip, int pin, bool level) {
  if (!Usable(chip)) return false;
  uint8_t v;
  if (!chip->RegisterRead(0x8201, v)) return false;
  uint32_t bit = 1u << (static_cast<unsigned>(pin) % 32);
  uint8_t next = static_cast<uint8_t>((level ? (v | bit) : (v & ~bit)) & 0xFF);
  // When the pin already has the wanted level nothing is written and the command still succeeds.
  return next == v || chip->RegisterWrite(0x8201, next);
}

// Replaces the levels of all eight bits at once, without the read that GpioWrite needs to keep its
// neighbours.
bool GpioWriteAll(Chip chip, uint8_t levels) { return Usable(chip) && chip->RegisterWrite(0x8201, levels); }

bool LimitedWordWrite(Chip chip, uint16_t value) {
  if (!Usable(chip) || value > 1000) return false;
  // The low byte goes to the lower address, the reverse of WritePair: 1000 is 0x03E8, so 0x9103
  // gets 0xE8 and 0x9104 gets 0x03.
  return chip->RegisterWrite(0x9103, value & 0xFF) && chip->RegisterWrite(0x9104, value >> 8);
}

bool ResetStateRead(Chip chip, bool& reset) {
  uint8_t v;
  if (!Usable(chip) || !chip->RegisterRead(0x8C00, v)) return false;
  reset = v == 0;
  return true;
}

bool CamStatusWrite(Chip chip, uint8_t value) {
  // The subtraction wraps within a byte, which flips bit 7: 0x81 is written as 0x01.
  return Usable(chip) && chip->RegisterWrite(0x16DA, static_cast<uint8_t>(value - 0x80));
}

bool CamStatusRead(Chip chip, bool& used) {
  uint8_t v;
  if (!Usable(chip) || !chip->RegisterRead(0x16DA, v)) return false;
  // Takes bit 0 and ignores the rest, where CamMicStatusRead refuses a value above 1.
  used = v & 1;
  return true;
}

bool MicStatusWrite(Chip chip, uint8_t value) {
  // The value is placed from bit 2 upwards over a fixed 9: 0 gives 9 and 1 gives 13, the value
  // MicStatusRead takes as used.
  return Usable(chip) && chip->RegisterWrite(0x16D9, static_cast<uint8_t>((value << 2) | 9));
}

bool MicStatusRead(Chip chip, bool& used) {
  uint8_t v;
  if (!Usable(chip) || !chip->RegisterRead(0x16D9, v)) return false;
  used = v == 13;
  return true;
}

namespace {
// Reads an unsigned number of `bits` bits, from 9 to 16, out of a pair. Bits of the high byte
// above the number are masked off: for 14 bits the mask is 0x3F.
bool ReadWide(Interface& c, uint16_t address, int bits, float& out) {
  uint8_t high, low;
  if (!ReadPair(c, address, high, low)) return false;
  out = static_cast<float>(((high & ((1 << (bits - 8)) - 1)) << 8) | low);
  return true;
}
// The fraction and any bits beyond `bits` are dropped. The bits of the high register above the
// number are written as zero, not preserved.
bool WriteWide(Interface& c, uint16_t address, int bits, float value) {
  int32_t v = Truncate(value);
  return WritePair(c, address, static_cast<uint8_t>((v >> 8) & ((1 << (bits - 8)) - 1)),
                   static_cast<uint8_t>(v & 0xFF));
}
}  // namespace

bool QuadRead(Chip chip, std::array<float, 4>& values) {
  if (!Usable(chip)) return false;
  for (int i = 0; i < 4; ++i)
    if (!ReadWide(*chip, static_cast<uint16_t>(0xC020 + 2 * i), 14, values[i])) return false;
  return true;
}

bool QuadWrite(Chip chip, const std::array<float, 4>& values) {
  if (!Usable(chip)) return false;
  for (int i = 0; i < 4; ++i)
    if (!WriteWide(*chip, static_cast<uint16_t>(0xC020 + 2 * i), 14, values[i])) return false;
  // Follows the four pairs, so it is skipped if one of them could not be written.
  return chip->RegisterWrite(0xC0B0, 1);
}

bool TripleRead(Chip chip, std::array<float, 3>& values) {
  if (!Usable(chip)) return false;
  // The first value is 9 bits wide and the other two are 14, in adjacent pairs at 0xC040, 0xC042
  // and 0xC044.
  for (int i = 0; i < 3; ++i)
    if (!ReadWide(*chip, static_cast<uint16_t>(0xC040 + 2 * i), i == 0 ? 9 : 14, values[i])) return false;
  return true;
}

bool TripleWrite(Chip chip, const std::array<float, 3>& values) {
  if (!Usable(chip)) return false;
  for (int i = 0; i < 3; ++i)
    if (!WriteWide(*chip, static_cast<uint16_t>(0xC040 + 2 * i), i == 0 ? 9 : 14, values[i])) return false;
  return chip->RegisterWrite(0xC0B0, 0x10);
}

// The table is seen through a window: 0xC050 selects a bank and the pairs from 0xC051 on show its
// values. Seven banks of four and a last one of two make up the 30 entries.
bool BankedTableRead(Chip chip, std::array<uint16_t, 30>& values) {
  if (!Usable(chip)) return false;
  for (int bank = 0; bank < 8; ++bank) {
    // The bank number sits in bits 6-4, so bank 3 is written as 0x30. It has to be selected before
    // the pairs are read.
    if (!chip->RegisterWrite(0xC050, static_cast<uint8_t>(bank * 16))) return false;
    int count = bank == 7 ? 2 : 4;
    for (int k = 0; k < count; ++k) {
      uint8_t high, low;
      if (!ReadPair(*chip, static_cast<uint16_t>(0xC051 + 2 * k), high, low)) return false;
      // Entries are 10 bits wide, so two bits of the high byte count. The second value of bank 7
      // goes to index 29.
      values[bank * 4 + k] = static_cast<uint16_t>(((high & 3) << 8) | low);
    }
  }
  return true;
}

bool BankedTableWrite(Chip chip, const std::array<uint16_t, 30>& values) {
  if (!Usable(chip)) return false;
  for (int bank = 0; bank < 8; ++bank) {
    // Unlike the read, this changes just the bank bits and keeps the rest of 0xC050.
    if (!RegisterBitsWrite(chip, 0xC050, 4, 6, static_cast<uint8_t>(bank))) return false;
    int count = bank == 7 ? 2 : 4;
    for (int k = 0; k < count; ++k)
      if (!RegisterFieldWrite(chip, static_cast<uint16_t>(0xC051 + 2 * k), 10, values[bank * 4 + k])) return false;
  }
  // Sets bit 0 after the last bank and keeps the other bits of the register.
  return RegisterBitsWrite(chip, 0xC0B1, 0, 0, 1);
}

// Replaces bits `low_bit` to `high_bit` of a register by reading it, merging and writing it back.
// Invalid bit ranges are refused before any exchange, and bits of `value` that do not fit are
// dropped.
bool RegisterBitsWrite(Chip chip, uint16_t address, int low_bit, int high_bit, uint8_t value) {
  if (!Usable(chip) || low_bit < 0 || low_bit > high_bit || high_bit > 7) return false;
  uint8_t v;
  if (!chip->RegisterRead(address, v)) return false;
  // Bits 4 to 6 give 7 << 4 = 0x70. Writing 0x0D there into 0x8F keeps 0x8F, adds 0x50 and results
  // in 0xDF.
  uint8_t mask = static_cast<uint8_t>(((1u << (high_bit - low_bit + 1)) - 1) << low_bit);
  uint8_t next = static_cast<uint8_t>((v & ~mask) | ((value << low_bit) & mask));
  return chip->RegisterWrite(address, next);
}

// Replaces the lowest `width_bits` bits of a big-endian group of registers and keeps the bits
// above them.
bool RegisterFieldWrite(Chip chip, uint16_t first, int width_bits, uint32_t value) {
  if (!Usable(chip) || width_bits < 1 || width_bits > 32) return false;
  // Rounded up to whole registers: 10 bits take 2, and the limit of 32 bits fills the four-byte
  // buffer.
  int n = (width_bits + 7) / 8;
  uint8_t bytes[4] = {};
  if (!chip->RegisterReadN(first, bytes, n)) return false;
  uint32_t group = 0;
  for (int i = 0; i < n; ++i) group = (group << 8) | bytes[i];
  // Width 32 is handled apart because shifting a 32-bit number by 32 is undefined.
  uint32_t mask = width_bits == 32 ? 0xFFFFFFFFu : ((1u << width_bits) - 1);
  // With registers 0xFC, 0x00 and a 10-bit value 0x2AB, the group 0xFC00 becomes 0xFEAB.
  group = (group & ~mask) | (value & mask);
  // Unpacks from the last byte back, since the lowest byte of the group belongs to the highest
  // address.
  for (int i = n - 1; i >= 0; --i, group >>= 8) bytes[i] = static_cast<uint8_t>(group & 0xFF);
  return chip->RegisterWriteN(first, bytes, n);
}

namespace {
struct TuningField {
  uint16_t address;
  uint8_t mask;
};
// The position in this table is the index in the record, so reordering it would change the meaning
// of records that callers hold.
constexpr TuningField kTuning[13] = {
    {0xC377, 0x7F}, {0xC378, 0x7F}, {0xC379, 0x3F}, {0xC37A, 0x3F}, {0xC37B, 0x3F},
    {0xC37C, 0x7F}, {0xC37D, 0x7F}, {0xC610, 0xFF}, {0xC611, 0xFF}, {0xC612, 0xFF},
    {0xC60D, 0xFF}, {0xC60E, 0xFF}, {0xC60F, 0x1F},
};
}  // namespace

bool TuningRecordRead(Chip chip, std::array<uint8_t, 13>& record) {
  if (!Usable(chip)) return false;
  for (int i = 0; i < 13; ++i) {
    uint8_t v;
    if (!chip->RegisterRead(kTuning[i].address, v)) return false;
    record[i] = v & kTuning[i].mask;
  }
  return true;
}

bool TuningRecordWrite(Chip chip, const std::array<uint8_t, 13>& record) {
  if (!Usable(chip)) return false;
  for (int i = 0; i < 13; ++i)
    if (!chip->RegisterWrite(kTuning[i].address, record[i] & kTuning[i].mask)) return false;
  return chip->RegisterWrite(0xCA93, 8);
}

bool SignedPairRead(Chip chip, int& value, uint8_t& byte) {
  if (!Usable(chip)) return false;
  uint8_t v, b;
  if (!chip->RegisterRead(0xCA56, v) || !chip->RegisterRead(0xCA57, b)) return false;
  // Sign and magnitude: bit 6 is the sign and bits 5-0 the size, so 0x45 is -5.
  value = (v & 0x40) ? -(v & 0x3F) : (v & 0x3F);
  byte = b;
  return true;
}

bool SignedPairWrite(Chip chip, int value, uint8_t byte) {
  if (!Usable(chip)) return false;
  int magnitude = value < 0 ? -value : value;
  // Six bits hold the size, so the range is -63 to 63.
  uint8_t v = static_cast<uint8_t>((value < 0 ? 0x40 : 0) | (magnitude & 0x3F));
  return chip->RegisterWrite(0xCA56, v) && chip->RegisterWrite(0xCA57, byte) && chip->RegisterWrite(0xCA93, 6);
}

bool Block18Read(Chip chip, std::array<uint8_t, 19>& block) {
  if (!Usable(chip)) return false;
  if (!chip->RegisterReadN(0xCA44, block.data(), 18)) return false;
  uint8_t mode;
  if (!chip->RegisterRead(0xCA92, mode)) return false;
  // Block18Write stores the flag times 4, so a flag of 1 comes back here as mode 4.
  if (mode >= 4) block[18] = 1;
  return true;
}

bool Block18Write(Chip chip, const std::array<uint8_t, 19>& block) {
  if (!Usable(chip)) return false;
  // The block, the mode and the closing write go out in this order, and each is sent only if the
  // one before succeeded.
  return chip->RegisterWriteN(0xCA44, block.data(), 18) &&
         chip->RegisterWrite(0xCA92, static_cast<uint8_t>(block[18] * 4)) && chip->RegisterWrite(0xCA93, 2);
}

bool SignedWordRead(Chip chip, uint16_t address, std::vector<std::vector<int>>& matrix, int column, int row) {
  // `row` picks the inner vector and `column` the entry in it. Both are checked before any
  // exchange, the sign first, since a negative index would turn into a huge size_t.
  if (!Usable(chip) || row < 0 || column < 0 || static_cast<size_t>(row) >= matrix.size() ||
      static_cast<size_t>(column) >= matrix[row].size())
    return false;
  uint8_t high, low;
  if (!ReadPair(*chip, address, high, low)) return false;
  // Bit 0 of the high byte is the ninth bit of the size and bit 1 the sign: 0x03 with 0x2C is
  // -(256 + 44) = -300.
  int magnitude = ((high & 1) << 8) | low;
  matrix[row][column] = (high & 2) ? -magnitude : magnitude;
  return true;
}

bool SignedWordWrite(Chip chip, uint16_t address, const std::vector<std::vector<int>>& matrix, int column,
                     int row) {
  if (!Usable(chip) || row < 0 || column < 0 || static_cast<size_t>(row) >= matrix.size() ||
      static_cast<size_t>(column) >= matrix[row].size())
    return false;
  int v = matrix[row][column];
  // Nine bits are kept, so entries from -511 to 511 survive a round trip.
  int magnitude = (v < 0 ? -v : v) & 0x1FF;
  return WritePair(*chip, address, static_cast<uint8_t>((v < 0 ? 2 : 0) | (magnitude >> 8)),
                   static_cast<uint8_t>(magnitude & 0xFF));
}

bool ByteRead(Chip chip, uint16_t address, std::vector<uint16_t>& values, size_t index) {
  uint8_t v;
  // The index is tested before the read, so an invalid one causes no exchange.
  if (!Usable(chip) || index >= values.size() || !chip->RegisterRead(address, v)) return false;
  values[index] = v;
  return true;
}

bool ByteWrite(Chip chip, uint16_t address, const std::vector<uint16_t>& values, size_t index) {
  if (!Usable(chip) || index >= values.size()) return false;
  return chip->RegisterWrite(address, static_cast<uint8_t>(values[index] & 0xFF));
}

bool ColorTemperatureRead(Chip chip, int& kelvin) {
  if (!Usable(chip)) return false;
  uint8_t high, low;
  if (!ReadPair(*chip, 0xC03A, high, low)) return false;
  int v = ((high & 7) << 8) | low;
  // A falling straight line over the 11-bit reading, cut to a whole number: 0 gives 10732 and 300
  // gives 5409.
  kelvin = static_cast<int>(v * -17.7424 + 10732.4);
  return true;
}

// Adds nothing to the register access but the Usable check; the write below does the same.
bool RawRegisterRead(Chip chip, uint16_t address, uint8_t& value) {
  return Usable(chip) && chip->RegisterRead(address, value);
}

bool RawRegisterWrite(Chip chip, uint16_t address, uint8_t value) {
  return Usable(chip) && chip->RegisterWrite(address, value);
}

bool ParamStringRead(Chip chip, int offset, std::string& text) {
  if (offset != 64 && offset != 128 && offset != 192 && offset != 320) return false;
  return InLibrary(chip, [&] {
    char buffer[128] = {};
    // One byte less than the buffer is offered, so its last zero stays in place as a terminator.
    if (!chip_get_param_string(buffer, sizeof buffer - 1, offset)) return false;
    text.assign(buffer, strnlen(buffer, sizeof buffer));
    return true;
  });
}

bool FlashBytesRead(Chip chip, uint32_t address, int length, std::string& out) {
  if (length < 0) return false;
  return InLibrary(chip, [&] {
    std::vector<uint8_t> buffer(static_cast<size_t>(length), 0);
    if (!chip_flash_read(address, buffer.data(), length)) return false;
    // Appends all `length` bytes, zeros included, and does so only after the read succeeded.
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size());
    return true;
  });
}

bool FlashBytesWrite(Chip chip, uint32_t address, int length, const std::string& data) {
  if (length < 0 || data.size() < static_cast<size_t>(length)) return false;
  return InLibrary(chip, [&] {
    int type = 0;
    // The flash type is needed by the write call, so it is queried first, under the same guard; a
    // type of 0 is then passed on as 1.
    if (!chip_get_flash_type(&type, 1)) return false;
    if (type == 0) type = 1;
    // Data beyond `length` is left out.
    std::vector<uint8_t> bytes(data.begin(), data.begin() + length);
    return chip_flash_write(address, bytes.data(), length, type) == 1;
  });
}

bool Restart(Chip chip) {
  return InLibrary(chip, [] { return chip_restart() == 1; });
}

}  // namespace sonix
