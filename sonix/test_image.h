// Firmware images for tests: what the simulated chip (chip id 0x90, the
// synthetic camera's) boots, made up from filler bytes and the version fields.
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "sonix/chip_lib.h"

namespace sonix::testing {

// Puts the 35 characters of a raw version text (as FirmwareVersionRead returns
// it) where a 0x90 chip keeps its fields, through `put(address, characters)`:
// into a chip's flash or an image.
inline void PutFirmwareVersion(const std::string& text, const std::function<void(uint32_t, const std::string&)>& put) {
  put(0x200A, text.substr(0, 5));
  put(0x2012, text.substr(5, 10));
  put(0x2000, text.substr(15, 10));
  put(0x201C, text.substr(25, 10));
}

// A whole image carrying `version`: filler from `seed`, the boot header marked,
// and the serial-number sector erased (the burn never writes it, so a flash
// that holds the image reads the same there).
inline std::vector<uint8_t> FirmwareImage(const std::string& version, unsigned seed = 5) {
  std::vector<uint8_t> image(kMaxFirmwareLength);
  std::mt19937 rng(seed);
  for (auto& b : image) b = static_cast<uint8_t>(rng());
  image[kImageHeaderOffset] = 0x01;
  for (uint32_t a = 0x3E000; a < 0x3F000; ++a) image[a] = 0xFF;
  PutFirmwareVersion(version, [&](uint32_t at, const std::string& t) {
    for (size_t i = 0; i < t.size(); ++i) image[at + i] = static_cast<uint8_t>(t[i]);
  });
  return image;
}

}  // namespace sonix::testing
