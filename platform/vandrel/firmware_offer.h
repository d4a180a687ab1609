// The firmware image the companion service offers for the camera: the file
// named by $TESSIK_FIRMWARE_IMAGE, else "firmware/tessik_camera.bin" under the
// working folder (the program's own folder), where the build's image tool puts
// it. Inside the services-library stand-in only.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/vandrel/vandrel.h"

namespace platform::vandrel {

// The chip's flash is this size, and an offered image fills it.
inline constexpr size_t kFirmwareImageBytes = 262144;

struct FirmwareOffer {
  std::string path;
  std::string version;  // as the chip reports it once the image is burnt
  // The lower-case hex SHA-256 of the image as offered: the burn checks every
  // byte it writes against it, as it would a download's published digest.
  std::string sha256;
};

// The version text an image carries where the camera family keeps it; nothing
// for an image of another size or with unprintable version fields.
// Exported for the tests of this folder only.
VANDREL_API std::optional<std::string> image_version(const std::vector<uint8_t>& image);

// The image is made up by the build for the synthetic camera's simulated chip
// and must never reach a real camera's flash: it is offered only while the
// camera the companion opened is the synthetic one. The camera start-up says so.
void set_simulated_camera_open(bool open);

// The offered image, read afresh each call; nothing while no synthetic camera
// is open, or when the file is missing, not a regular file or not an image of
// the camera family.
VANDREL_API std::optional<FirmwareOffer> offered_firmware();

}  // namespace platform::vandrel
