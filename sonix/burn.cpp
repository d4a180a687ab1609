// Firmware images: the burn (erase sparing the serial-number sector, blank
// check, 8-byte writes with a few header bytes deferred to the end, verify),
// writing without erase, reading back, and the parameter table.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <vector>

#include "platform/log/logger.h"
#include "sonix/chip_internal.h"
#include "sonix/transport_gate.h"

namespace sonix {
namespace internal {
namespace {

// Moves firmware images and parameter strings into the camera chip's flash. The entry points that
// write check Ready and their arguments, take the transport with a BurnScope and identify the chip
// before they touch the flash. The two burns and chip_write_image pad the image into a working
// copy and end in WriteAndVerify; the parameter-table update rewrites single sectors instead. They
// share the state behind lib(): device, chip id and last error. Results are 1 or 0, and some
// failures set no error code here.
constexpr uint32_t kProtectedStart = 0x3E000;
constexpr uint32_t kProtectedEnd = 0x3F000;
constexpr uint32_t kSerialNumber = 0x3E070;
// Unlock value of register 0x05FF on chip 0x85; the chip's documentation fixes it.
constexpr uint8_t kChip85FlashUnlock = 0x5A;

// Testing the first address of a group or sector is enough, because both bounds are multiples of
// 0x1000 and no 8-byte group or 4 KiB sector straddles them.
bool Protected(uint32_t address) { return address >= kProtectedStart && address < kProtectedEnd; }

void Report(ProgressCallback callback, void* context, float fraction) {
  if (callback) callback(context, fraction);
}

struct Deferred {
  uint32_t offset;
  int length;
};

// Header bytes that make the image bootable go in last, in this order, so a
// cut-off burn never leaves a half-written image marked valid.
std::vector<Deferred> DeferredGroups(bool chip16) {
  std::vector<Deferred> deferred = {{kImageHeaderOffset, 8}};
  if (chip16) {
    deferred.insert(deferred.end(), {{0x6702, 8}, {0x670A, 8}, {0x6712, 5}, {0x0000, 2}, {0x6700, 2}});
  }
  return deferred;
}

// The shortest image that holds every deferred group of the chip.
int MinimumImageLength(bool chip16) {
  uint32_t end = 0;
  // For chip 0x16 the furthest group is 0x6712 + 5, so 0x6717 bytes are needed; for the others it
  // is the header group, kImageHeaderOffset + 8.
  for (const Deferred& d : DeferredGroups(chip16)) end = std::max(end, d.offset + d.length);
  return static_cast<int>(end);
}

// Refuses, before anything is written, an image that ends before the chip's
// fixed offsets: the deferred groups are read and written at those offsets.
bool LongEnoughForChip(int length) {
  bool chip16 = lib().chip_id == 0x16;
  int needed = MinimumImageLength(chip16);
  if (length >= needed) return true;
  log_error("sonix", "firmware image of %d bytes is too short for chip 0x%02x, which needs at least %d bytes",
            length, lib().chip_id, needed);
  lib().error = kErrorImageTooShort;
  return false;
}

// Images are written only with the chip's transport to themselves.
bool HoldsTheChip(const BurnScope& scope) {
  if (scope.held()) return true;
  log_error("sonix", "the camera chip did not fall quiet: another request is still inside it; the flash is left alone");
  return false;
}

// Writes `copy` (padded to whole 8-byte groups with 0xFF, at least as long as
// the chip's deferred groups reach): the main pass with the deferred groups
// blanked, then those groups, then the verify.
int WriteAndVerify(std::vector<uint8_t>& copy, int length, ProgressCallback callback, void* context,
                   int verify_mode, bool spare_protected, bool chip16) {
  Library& L = lib();
  auto& device = *L.device;
  const std::vector<Deferred> deferred = DeferredGroups(chip16);
  std::vector<uint8_t> saved(copy);
  // Programming flash can turn bits from 1 to 0 but not back, so writing 0xFF leaves an erased
  // byte free for the later write of its real value.
  std::memset(copy.data() + kImageHeaderOffset, 0xFF, kImageHeaderMarkBytes);
  if (chip16) {
    std::memset(copy.data(), 0xFF, 2);
    // The 0x17 bytes are four deferred groups side by side: 2 at 0x6700, 8 at 0x6702, 8 at 0x670A
    // and 5 at 0x6712, ending at 0x6716.
    std::memset(copy.data() + 0x6700, 0xFF, 0x17);
  }
  bool full = verify_mode != 0;
  for (int offset = 0; offset < length; offset += 8) {
    // A full verify takes the second half of the progress range, so halfway through the image this
    // reports 0.25 instead of 0.5. It comes before the protected test to keep progress moving
    // across the spared sector.
    if (offset % 512 == 0) Report(callback, context, full ? offset / float(length) * 0.5f : offset / float(length));
    if (spare_protected && Protected(offset)) continue;
    if (!device.FlashWrite(offset, copy.data() + offset, 8)) return 0;
  }
  copy = saved;
  for (const Deferred& d : deferred) {
    if (!device.FlashWrite(d.offset, copy.data() + d.offset, d.length)) return 0;
  }
  Report(callback, context, full ? 0.5f : 1.0f);
  // Without a full verify only the first 8 bytes of a kilobyte are compared: a wrong byte at
  // 0x8400 is found, one at 0x8408 is not.
  int step = full ? 8 : 1024;
  for (int offset = 0; offset < length; offset += step) {
    if (spare_protected && Protected(offset)) continue;
    uint8_t back[8];
    if (!device.FlashRead(offset, back, 8)) return 0;
    if (std::memcmp(back, copy.data() + offset, 8) != 0) {
      L.error = kErrorVerify;
      return 0;
    }
    if (full && offset % 512 == 0) Report(callback, context, offset / float(length) * 0.5f + 0.5f);
  }
  if (full) Report(callback, context, 1.0f);
  return 1;
}

bool PaddedCopy(const uint8_t* image, int length, std::vector<uint8_t>* copy) {
  try {
    // Rounds up to a multiple of 8: 1001 bytes become 1008, and 1008 stay 1008. The 0xFF fill
    // matches erased flash, so the padded tail reads back equal.
    size_t padded = (static_cast<size_t>(length) + 7) / 8 * 8;
    copy->assign(padded, 0xFF);
    std::memcpy(copy->data(), image, length);
    return true;
  } catch (const std::bad_alloc&) {
    lib().error = kErrorOutOfMemory;
    return false;
  }
}

// Samples 8 bytes per kilobyte and stops short of the last 1024 bytes: for 262144 bytes the last
// offset read is 260096. With spare_protected the serial-number sector is skipped, since its data
// would look like a failed erase.
bool BlankCheck(int length, bool spare_protected) {
  if (length < 1025) return true;
  for (int offset = 0; offset < length - 1024; offset += 1024) {
    if (spare_protected && Protected(offset)) continue;
    uint8_t b[8];
    if (!lib().device->FlashRead(offset, b, 8)) return false;
    for (uint8_t v : b) {
      if (v != 0xFF) {
        lib().error = kErrorErase;
        return false;
      }
    }
  }
  return true;
}

uint16_t Crc16Modbus(const uint8_t* data, size_t length) {
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    for (int b = 0; b < 8; ++b) crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
  }
  return crc;
}

bool ApplyStrings(std::vector<uint8_t>& copy, const ParamStrings& strings, uint32_t start, uint32_t end,
                  uint32_t crc) {
  // The table starts with six 64-byte slots, 6 * 64 = 384: the value sits in the first, the five
  // strings in the others. The CRC occupies crc + 20 and crc + 21, hence 22.
  if (start + 384 > copy.size() || end > copy.size() || end < start || crc + 22 > copy.size()) return false;
  if (strings.has_value) std::memcpy(copy.data() + start + 6, &strings.value, 4);
  for (int i = 0; i < 5; ++i) {
    if (!strings.text[i]) continue;
    if (!chip_build_string_descriptor(copy.data(), static_cast<int>(start) + 64 * (i + 1), strings.text[i],
                                      strings.length[i]))
      return false;
  }
  // Comes last because the sum has to cover the strings and the value just written.
  return chip_param_crc(copy.data(), start, end - start, crc) == 1;
}

}  // namespace
}  // namespace internal

using namespace internal;

int chip_burn_firmware(const uint8_t* image, int length, ProgressCallback callback, void* context,
                       int flash_type, int verify_mode) {
  if (!Ready()) return 0;
  Library& L = lib();
  if (flash_type == 0) {
    L.error = kErrorFlashTypeZero;
    return 0;
  }
  if (length > kMaxFirmwareLength) {
    log_error("sonix", "Got lFwLength > MAX_FW_LEN, lFwLength :%ld, MAX_FW_LEN:%ld", static_cast<long>(length),
              static_cast<long>(kMaxFirmwareLength));
    return 0;
  }
  if (length <= 0 || !image) return 0;
  // Keeps other requests out of the chip until the function returns, on failures too.
  BurnScope burning;
  if (!HoldsTheChip(burning)) return 0;
  if (!IdentifyClass()) return 0;
  if (!LongEnoughForChip(length)) return 0;
  if (L.chip_id == 0x85 && !Write(0x05FF, kChip85FlashUnlock)) return 0;
  if (!FlashUnprotect(flash_type)) {
    L.error = kErrorUnprotect;
    return 0;
  }
  PrintSerialNumber(kSerialNumber, 128);
  log_info("sonix", "[Erasing...]");
  // Three 64 KiB blocks cover 0x00000 to 0x2FFFF. The last 64 KiB goes sector by sector, 15 of its
  // 16, because a block erase there would take the serial number with it. The image length plays
  // no part, and the pauses add up to 3 * 1000 + 15 * 250 = 6750 ms.
  for (uint32_t block : {0x00000u, 0x10000u, 0x20000u}) {
    if (!FlashErase(BlockEraseCommand(flash_type), block, false)) {
      L.error = kErrorErase;
      return 0;
    }
    SleepMs(1000);
  }
  for (uint32_t sector = 0x30000; sector < 0x40000; sector += 0x1000) {
    if (Protected(sector)) continue;
    if (!FlashErase(SectorEraseCommand(flash_type), sector, false)) {
      L.error = kErrorErase;
      return 0;
    }
    SleepMs(250);
  }
  if (!BlankCheck(length, true)) return 0;
  log_info("sonix", "[Burn Fw]");
  SleepMs(1000);
  std::vector<uint8_t> copy;
  if (!PaddedCopy(image, length, &copy)) return 0;
  if (!WriteAndVerify(copy, length, callback, context, verify_mode, true, L.chip_id == 0x16)) return 0;
  PrintSerialNumber(kSerialNumber, 128);
  std::fflush(stdout);
  return 1;
}

// Neither unprotects nor erases, so the caller must have done both for the range. An image that
// reaches the serial-number sector is written there too.
int chip_write_image(const uint8_t* image, int length, ProgressCallback callback, void* context,
                     int verify_mode) {
  if (!Ready()) return 0;
  if (length <= 0 || !image || length > kMaxFirmwareLength) return 0;
  BurnScope burning;
  if (!HoldsTheChip(burning)) return 0;
  if (!IdentifyClass()) return 0;
  if (!LongEnoughForChip(length)) return 0;
  if (lib().chip_id == 0x85 && !Write(0x05FF, kChip85FlashUnlock)) return 0;
  std::vector<uint8_t> copy;
  if (!PaddedCopy(image, length, &copy)) return 0;
  return WriteAndVerify(copy, length, callback, context, verify_mode, false, lib().chip_id == 0x16);
}

int chip_read_image(uint8_t* buffer, int length) {
  if (!Ready()) return 0;
  // Whole 8-byte groups are read, so the buffer must hold length rounded up to a multiple of 8:
  // 4092 needs 4096.
  for (int offset = 0; offset < length; offset += 8) {
    if (!lib().device->FlashRead(offset, buffer + offset, 8)) return 0;
  }
  return 1;
}

// Fills a 64-byte slot with a USB string descriptor: total size, type 3, then UTF-16 characters
// low byte first. "Tessik" gives 2 + 2 * 6 = 14 in the first byte, and 31 characters fill the
// slot, 2 + 62 = 64. The caller must guarantee 64 bytes from offset.
int chip_build_string_descriptor(uint8_t* image, int offset, const char* text, int length) {
  if (!image || offset < 0 || length < 0 || length > 31) return 0;
  std::memset(image + offset + 2, 0xFF, 62);
  image[offset] = static_cast<uint8_t>(2 + 2 * length);
  image[offset + 1] = 3;
  for (int i = 0; i < length; ++i) {
    image[offset + 2 + 2 * i] = static_cast<uint8_t>(text[i]);
    image[offset + 3 + 2 * i] = 0;
  }
  return 1;
}

int chip_param_crc(uint8_t* image, uint32_t start, uint32_t length, uint32_t crc_position) {
  if (!image) return 0;
  uint16_t crc = Crc16Modbus(image + start, length);
  image[crc_position + 20] = static_cast<uint8_t>(crc >> 8);
  image[crc_position + 21] = static_cast<uint8_t>(crc & 0xFF);
  return 1;
}

// Unlike chip_burn_firmware this erases the whole chip, the serial-number sector included, so what
// lies there afterwards comes from the image or is blank.
int chip_burn_firmware_with_params(const uint8_t* image, int length, const ParamStrings& strings,
                                   int flash_type, ProgressCallback callback, void* context,
                                   int verify_mode) {
  if (!Ready()) return 0;
  Library& L = lib();
  if (flash_type == 0) {
    L.error = kErrorFlashTypeZero;
    return 0;
  }
  if (length <= 0 || !image || length > kMaxFirmwareLength) return 0;
  BurnScope burning;
  if (!HoldsTheChip(burning)) return 0;
  // The length check comes before the kind's variant probing, which writes registers.
  if (!IdentifyClass() || !LongEnoughForChip(length) || !IdentifyKind()) return 0;
  std::vector<uint8_t> copy;
  if (!PaddedCopy(image, length, &copy)) return 0;
  uint32_t start, end, crc;
  auto read_image = [&copy](uint32_t a, uint8_t* b, int n) {
    if (a + n > copy.size()) return false;
    std::memcpy(b, copy.data() + a, n);
    return true;
  };
  // Done before the unlock and the erase, so a missing table or a text over 31 characters leaves
  // the flash as it was.
  if (!LocateParamTable(read_image, &start, &end, &crc) || !ApplyStrings(copy, strings, start, end, crc)) return 0;
  if (L.chip_id == 0x85 && !Write(0x05FF, kChip85FlashUnlock)) return 0;
  if (!FlashUnprotect(flash_type)) {
    L.error = kErrorUnprotect;
    return 0;
  }
  uint8_t chip_erase = (flash_type == 2 || flash_type == 7 || flash_type == 8 || flash_type == 10) ? 0xC7 : 0x60;
  if (!FlashErase(chip_erase, 0, true)) {
    L.error = kErrorErase;
    return 0;
  }
  SleepMs(1000);
  if (!BlankCheck(length, false)) return 0;
  return WriteAndVerify(copy, length, callback, context, verify_mode, false, L.chip_id == 0x16);
}

namespace {

// The parameter-table update works on the 16 KiB region around the table, in
// 4 KiB flash sectors, moving 8-byte groups.
constexpr uint32_t kRegionSize = 0x4000;
// Must stay a power of two, since SectorOf masks with it: 0x8040 & ~0xFFF = 0x8000.
constexpr uint32_t kSectorSize = 0x1000;
constexpr int kRegionSectors = kRegionSize / kSectorSize;
constexpr uint32_t kGroup = 8;
constexpr uint32_t kBlankScanStep = 80;
constexpr uint32_t kRegionVerifyStep = 512;

uint32_t SectorOf(uint32_t address) { return address & ~(kSectorSize - 1); }

// The CRC's sector needs its own erase when it lies outside the table's sector.
bool CrcSectorApart(uint32_t crc, uint32_t table_sector) {
  return crc < table_sector || crc > table_sector + kSectorSize;
}

// One sector erase followed by its pause.
bool EraseSector(int flash_type, uint32_t sector) {
  if (!FlashErase(SectorEraseCommand(flash_type), sector, false)) {
    lib().error = kErrorErase;
    return false;
  }
  SleepMs(1000);
  return true;
}

// The region's sectors that still hold data (they were not erased): those are kept.
bool FindKeptSectors(uint32_t base, bool kept[kRegionSectors]) {
  for (int sector = 0; sector < kRegionSectors; ++sector) {
    kept[sector] = false;
    // At most 52 samples per sector, the last at 4080, so its 8 bytes still fit. A sector that was
    // already blank before the update also counts as not kept and is written from the image.
    for (uint32_t at = 0; at < kSectorSize && !kept[sector]; at += kBlankScanStep) {
      uint8_t b[kGroup];
      if (!chip_flash_read(base + sector * kSectorSize + at, b, kGroup)) return false;
      kept[sector] = std::any_of(b, b + kGroup, [](uint8_t v) { return v != 0xFF; });
    }
  }
  return true;
}

// copy is indexed by flash address, so it must reach sector_start + 0x1000. on_group may be empty.
bool WriteSector(const std::vector<uint8_t>& copy, uint32_t sector_start, const std::function<void()>& on_group) {
  for (uint32_t at = 0; at < kSectorSize; at += kGroup) {
    uint32_t address = sector_start + at;
    if (!lib().device->FlashWrite(address, copy.data() + address, kGroup)) return false;
    if (on_group) on_group();
  }
  return true;
}

// Progress runs from 0.5 to 1 over the whole region, whichever sectors are written.
bool WriteRegion(const std::vector<uint8_t>& copy, uint32_t base, const bool kept[kRegionSectors],
                 ProgressCallback callback, void* context) {
  // Counts written groups alone, so kept sectors add nothing: one written sector of four ends at
  // 0.5 + 0.5 * 4096 / 16384 = 0.625.
  uint32_t written = 0;
  auto report = [&] {
    written += kGroup;
    Report(callback, context, 0.5f + 0.5f * (written / float(kRegionSize)));
  };
  for (int sector = 0; sector < kRegionSectors; ++sector) {
    if (!kept[sector] && !WriteSector(copy, base + sector * kSectorSize, report)) return false;
  }
  return true;
}

// Takes 32 samples of 8 bytes across the region, kept sectors included, so the caller's image must
// match what those sectors already hold or the result is kErrorVerify.
bool VerifyRegion(const std::vector<uint8_t>& copy, uint32_t base) {
  for (uint32_t at = 0; at < kRegionSize; at += kRegionVerifyStep) {
    uint8_t b[kGroup];
    if (!chip_flash_read(base + at, b, kGroup)) return false;
    if (std::memcmp(b, copy.data() + base + at, kGroup) != 0) {
      lib().error = kErrorVerify;
      return false;
    }
  }
  return true;
}

}  // namespace

// Looks for the table in the flash, but fills the rest of the erased sectors from image, so image
// has to be the firmware the camera already holds.
int chip_update_param_table(const uint8_t* image, int length, const ParamStrings& strings, int flash_type,
                            ProgressCallback callback, void* context) {
  if (!Ready()) return 0;
  Library& L = lib();
  if (length <= 0 || !image || length > kMaxFirmwareLength) return 0;
  BurnScope burning;
  if (!HoldsTheChip(burning)) return 0;
  if (!IdentifyClass() || !IdentifyKind()) return 0;
  uint32_t start, end, crc;
  auto read_flash = [](uint32_t a, uint8_t* b, int n) { return chip_flash_read(a, b, n) == 1; };
  if (!LocateParamTable(read_flash, &start, &end, &crc)) return 0;
  log_info("sonix", "dwParaTableStartAddr :%x, dwParaTableEndAddr : %x, dwCRCStartAddr: %x", start, end, crc);
  uint32_t base = start & ~(kRegionSize - 1);
  std::vector<uint8_t> copy;
  if (!PaddedCopy(image, length, &copy)) return 0;
  // WriteRegion and VerifyRegion index copy up to base + 0x4000, which a short image may not
  // reach.
  if (copy.size() < base + kRegionSize) copy.resize(base + kRegionSize, 0xFF);
  if (!ApplyStrings(copy, strings, start, end, crc)) return 0;
  if (!FlashUnprotect(flash_type)) {
    L.error = kErrorUnprotect;
    return 0;
  }
  uint32_t table_sector = SectorOf(start);
  uint32_t crc_sector = SectorOf(crc);
  bool crc_apart = CrcSectorApart(crc, table_sector);
  if (!EraseSector(flash_type, table_sector) || (crc_apart && !EraseSector(flash_type, crc_sector))) return 0;
  bool kept[kRegionSectors];
  // The scan has to follow the erases: only then does the table's sector read blank and get
  // rewritten.
  if (!FindKeptSectors(base, kept) || !WriteRegion(copy, base, kept, callback, context)) return 0;
  // WriteRegion does not reach a CRC sector outside the region, so it is written here, without
  // progress.
  if (crc_apart && crc_sector + kSectorSize <= copy.size() && !WriteSector(copy, crc_sector, nullptr)) return 0;
  return VerifyRegion(copy, base) ? 1 : 0;
}

}  // namespace sonix
