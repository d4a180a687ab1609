// Extension-unit access on one camera: the units its descriptors list (id and
// GUID) and raw UVC requests to them. Backed by UVCIOC_CTRL_QUERY on a V4L2
// device or by the simulated chip of the synthetic camera.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform::capture::controls {

// A GUID in the byte order of USB descriptors (the first three fields little-endian).
using Guid = std::array<uint8_t, 16>;

// Parses "{28F03370-6311-4A2E-BA2C-6890EB334016}" (braces optional).
std::optional<Guid> ParseGuid(const std::string& text);

struct ExtensionUnit {
  uint8_t unit_id = 0;
  Guid guid{};
};

// The extension units of the VideoControl interfaces in raw configuration
// descriptors; malformed descriptors end the walk (what was found so far stays).
std::vector<ExtensionUnit> ParseExtensionUnits(const std::vector<uint8_t>& descriptors);

enum class XuQuery : uint8_t {
  kSetCur = 0x01,
  kGetCur = 0x81,
  kGetLen = 0x85,
  kGetInfo = 0x86,
};

class XuTransport {
 public:
  virtual ~XuTransport() = default;
  // The extension units the camera describes.
  virtual std::vector<ExtensionUnit> Units() = 0;
  // One request; 0 on success, else an errno value. May block when the device
  // hangs: callers bound it in time. Safe to call from any thread.
  virtual int Query(uint8_t unit_id, uint8_t selector, XuQuery query, uint8_t* data,
                    uint16_t length) = 0;
};

}  // namespace platform::capture::controls

// The former spelling, kept until its last callers (the chip layer and the chip
// benchmark) move to platform::capture::controls.
namespace controls = platform::capture::controls;
