#include "platform/vandrel/firmware_offer.h"

#include <atomic>
#include <cstdlib>

#include "platform/base/digest.h"
#include "platform/base/files.h"

namespace platform::vandrel {
namespace {

// Where the camera family's firmware keeps its identity, in the order the chip
// strings it together: version, model, build date, build number.
struct Field {
  size_t offset, length;
};
constexpr Field kVersionFields[] = {{0x200A, 5}, {0x2012, 10}, {0x2000, 10}, {0x201C, 10}};

std::atomic<bool> simulated_open{false};

std::string image_path() {
  const char* path = std::getenv("TESSIK_FIRMWARE_IMAGE");
  return path && *path ? std::string(path) : std::string("firmware/tessik_camera.bin");
}

// The whole file, opened once (without blocking on a FIFO) and checked on the
// open handle; only an image of the family's exact size.
std::optional<std::vector<uint8_t>> read_image(const std::string& path) {
  const absl::StatusOr<std::string> data = platform::base::ReadRegularFile(path, kFirmwareImageBytes);
  if (!data.ok() || data->size() != kFirmwareImageBytes) return std::nullopt;
  return std::vector<uint8_t>(data->begin(), data->end());
}

}  // namespace

std::optional<std::string> image_version(const std::vector<uint8_t>& image) {
  if (image.size() != kFirmwareImageBytes) return std::nullopt;
  std::string text;
  for (const Field& field : kVersionFields) {
    for (size_t i = 0; i < field.length; ++i) {
      const uint8_t c = image[field.offset + i];
      if (c < 0x20 || c > 0x7E) return std::nullopt;
      text.push_back(static_cast<char>(c));
    }
  }
  return text;
}

void set_simulated_camera_open(bool open) { simulated_open.store(open); }

std::optional<FirmwareOffer> offered_firmware() {
  if (!simulated_open.load()) return std::nullopt;
  const std::string path = image_path();
  const auto image = read_image(path);
  if (!image) return std::nullopt;
  auto version = image_version(*image);
  if (!version) return std::nullopt;
  return FirmwareOffer{path, std::move(*version), platform::base::Sha256Hex(image->data(), image->size())};
}

}  // namespace platform::vandrel
