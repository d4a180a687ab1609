#include "platform/vandrel/firmware_offer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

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

// The whole file, opened once and checked on the open handle.
std::optional<std::vector<uint8_t>> read_image(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::optional<std::vector<uint8_t>> out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) == kFirmwareImageBytes) {
    std::vector<uint8_t> bytes(kFirmwareImageBytes);
    size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    if (got == bytes.size()) out = std::move(bytes);
  }
  ::close(fd);
  return out;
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
  return FirmwareOffer{path, std::move(*version)};
}

}  // namespace platform::vandrel
