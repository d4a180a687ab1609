// firmware_image OUT.bin [BUILD]: writes the 256 KiB firmware image the
// companion offers for the synthetic camera's simulated chip. It is made up
// here: filler bytes from a fixed seed, and the identity fields where the
// camera family keeps them, with the build number BUILD (10 digits; by default
// one above the simulated chip's factory build), so the offer is newer than
// what the chip holds. Never meant for a real camera.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: firmware_image OUT.bin [BUILD]\n");
    return 2;
  }
  const std::string build = argc > 2 ? argv[2] : "1123456790";
  if (build.size() != 10 || build.find_first_not_of("0123456789") != std::string::npos) {
    std::fprintf(stderr, "firmware_image: BUILD must be 10 digits\n");
    return 2;
  }
  std::vector<uint8_t> image(262144);
  uint32_t state = 0x7E551C0Du;  // xorshift32: the same image on every build
  for (auto& byte : image) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<uint8_t>(state >> 24);
  }
  auto put = [&](size_t at, const std::string& text) { std::memcpy(image.data() + at, text.data(), text.size()); };
  put(0x2000, "2026-11-02");
  put(0x200A, "02.06");
  put(0x2012, "TC-0601-SM");
  put(0x201C, build);
  // The sector that holds the camera's serial number is never written by a
  // burn; left erased here.
  std::memset(image.data() + 0x3E000, 0xFF, 0x1000);

  FILE* out = std::fopen(argv[1], "wb");
  if (!out) {
    std::perror(argv[1]);
    return 1;
  }
  const bool written = std::fwrite(image.data(), 1, image.size(), out) == image.size();
  return std::fclose(out) == 0 && written ? 0 : 1;
}
