// The camera features built on the chip interface: white-balance gains, the
// face auto-exposure window, microphone gain and status, resets, serial number,
// firmware version and burn, and the image-tuning register groups. Each command
// takes the chip by shared pointer, returns true when done, and refuses while a
// firmware burn runs on another thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sonix/chip_lib.h"
#include "sonix/interface.h"

namespace sonix {

using Chip = std::shared_ptr<Interface>;

struct AwbGains {
  float r = 0, g = 0, b = 0;
};
struct FaceAutoExposure {
  uint8_t enable = 0;
  uint16_t start_x = 0, start_y = 0, width_x = 0, width_y = 0, check = 0;
};
struct MicGain {
  float gain = 0;
  bool gain_ena = false;
  bool dc_comp_ena = false;
};
struct CamMicStatus {
  uint8_t cam_used = 0, mic_used = 0;
};
using ColorMatrix = std::array<std::array<float, 3>, 3>;

constexpr uint32_t kSerialNumberAddress = 0x3E070;
constexpr int kSerialNumberLength = 16;

bool AwbGainRead(Chip chip, AwbGains& gains);
bool AwbGainWrite(Chip chip, const AwbGains& gains);
bool FaceAutoExposureRead(Chip chip, FaceAutoExposure& window);
bool FaceAutoExposureWrite(Chip chip, const FaceAutoExposure& window);
bool SerialNumberRead(Chip chip, std::string& serial);
bool SerialNumberWrite(Chip chip, const std::string& serial);
bool HardHalfReset(Chip chip);
bool ControlFlagWrite(Chip chip, bool flag);
bool ControlFlagRead(Chip chip, bool& flag);
bool CamMicStatusRead(Chip chip, CamMicStatus& status);
bool MicGainRead(Chip chip, MicGain& gain);
bool MicGainWrite(Chip chip, MicGain gain);
bool FirmwareVersionRead(Chip chip, std::string& version);
bool FirmwareBurn(Chip chip, const uint8_t* image, int length, ProgressCallback callback, void* context);
// An image as this chip will read it once burnt, for a check before anything
// is erased: the version FirmwareVersionRead will then report, read from the
// image (false when the chip is not identified or the image ends before the
// fields), and whether its boot header is marked (kImageHeaderOffset).
bool FirmwareImageVersionRead(Chip chip, const uint8_t* image, int length, std::string& version);
bool FirmwareImageHeaderMarked(const uint8_t* image, int length);

bool ColorMatrixRead(Chip chip, ColorMatrix& matrix);
bool ColorMatrixWrite(Chip chip, const ColorMatrix& matrix);
bool GpioOutputEnable(Chip chip, const int* pins, int count);
bool GpioWrite(Chip chip, int pin, bool level);
bool GpioWriteAll(Chip chip, uint8_t levels);
bool LimitedWordWrite(Chip chip, uint16_t value);
bool ResetStateRead(Chip chip, bool& reset);
bool CamStatusWrite(Chip chip, uint8_t value);
bool CamStatusRead(Chip chip, bool& used);
bool MicStatusWrite(Chip chip, uint8_t value);
bool MicStatusRead(Chip chip, bool& used);
bool QuadRead(Chip chip, std::array<float, 4>& values);
bool QuadWrite(Chip chip, const std::array<float, 4>& values);
bool TripleRead(Chip chip, std::array<float, 3>& values);
bool TripleWrite(Chip chip, const std::array<float, 3>& values);
bool BankedTableRead(Chip chip, std::array<uint16_t, 30>& values);
bool BankedTableWrite(Chip chip, const std::array<uint16_t, 30>& values);
bool RegisterBitsWrite(Chip chip, uint16_t address, int low_bit, int high_bit, uint8_t value);
bool RegisterFieldWrite(Chip chip, uint16_t first, int width_bits, uint32_t value);
bool TuningRecordRead(Chip chip, std::array<uint8_t, 13>& record);
bool TuningRecordWrite(Chip chip, const std::array<uint8_t, 13>& record);
bool SignedPairRead(Chip chip, int& value, uint8_t& byte);
bool SignedPairWrite(Chip chip, int value, uint8_t byte);
bool Block18Read(Chip chip, std::array<uint8_t, 19>& block);  // byte 18: mode flag
bool Block18Write(Chip chip, const std::array<uint8_t, 19>& block);
bool SignedWordRead(Chip chip, uint16_t address, std::vector<std::vector<int>>& matrix, int column, int row);
bool SignedWordWrite(Chip chip, uint16_t address, const std::vector<std::vector<int>>& matrix, int column, int row);
bool ByteRead(Chip chip, uint16_t address, std::vector<uint16_t>& values, size_t index);
bool ByteWrite(Chip chip, uint16_t address, const std::vector<uint16_t>& values, size_t index);
bool ColorTemperatureRead(Chip chip, int& kelvin);
bool RawRegisterRead(Chip chip, uint16_t address, uint8_t& value);
bool RawRegisterWrite(Chip chip, uint16_t address, uint8_t value);
// The parameter table's string at offset 64, 128, 192 or 320.
bool ParamStringRead(Chip chip, int offset, std::string& text);
bool FlashBytesRead(Chip chip, uint32_t address, int length, std::string& out);
bool FlashBytesWrite(Chip chip, uint32_t address, int length, const std::string& data);
bool Restart(Chip chip);

}  // namespace sonix
