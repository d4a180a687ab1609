/*
 * Converts GUID text to the byte order of USB descriptors and collects the extension units from
 * raw descriptors, so that the two can be compared byte for byte.
 */
#include "platform/capture/controls/xu.h"

#include <cctype>

namespace platform::capture::controls {

// Braces and dashes are skipped wherever they stand. Text that begins 28F03370 gives the bytes 70
// 33 F0 28.
std::optional<Guid> ParseGuid(const std::string& text) {
  std::string hex;
  for (char c : text) {
    if (c == '{' || c == '}' || c == '-') continue;
    if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    hex.push_back(c);
  }
  if (hex.size() != 32) return std::nullopt;
  uint8_t b[16];
  for (int i = 0; i < 16; ++i) b[i] = static_cast<uint8_t>(std::stoi(hex.substr(i * 2, 2), nullptr, 16));
  // Text order is Data1 (4 bytes), Data2, Data3 (2 each) big-endian, then Data4.
  return Guid{b[3], b[2], b[1], b[0], b[5], b[4], b[7], b[6],
              b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]};
}

std::vector<ExtensionUnit> ParseExtensionUnits(const std::vector<uint8_t>& d) {
  constexpr uint8_t kInterface = 0x04, kCsInterface = 0x24, kExtensionUnit = 0x06;
  std::vector<ExtensionUnit> units;
  bool in_video_control = false;
  size_t pos = 0;
  while (pos + 2 <= d.size()) {
    size_t len = d[pos];
    // A length of 0 would keep the walk in place forever, and one past the end would read outside
    // the buffer.
    if (len < 2 || pos + len > d.size()) break;
    uint8_t type = d[pos + 1];
    if (type == kInterface && len >= 9) {
      // Subtype codes are reused by other interfaces, so 0x06 counts only until the next interface
      // descriptor that is not VideoControl.
      in_video_control = d[pos + 5] == 0x0E && d[pos + 6] == 0x01;
    } else if (in_video_control && type == kCsInterface && len >= 24 &&
               d[pos + 2] == kExtensionUnit) {
      ExtensionUnit u;
      u.unit_id = d[pos + 3];
      for (int i = 0; i < 16; ++i) u.guid[i] = d[pos + 4 + i];
      units.push_back(u);
    }
    pos += len;
  }
  return units;
}

}  // namespace platform::capture::controls
