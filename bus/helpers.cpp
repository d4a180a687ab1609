/*
 * Converts between UTF-8 and UTF-16 by way of code points and builds the file and thread helpers
 * on top of that. Both directions reject malformed text through one exception, which native_path
 * catches so that the file functions report an unconvertible path as a failure; set_thread_name
 * lets it pass to the caller. The two functions that open files share open_for_reading, so they
 * agree on what counts as readable.
 */
#include "bus/helpers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "platform/base/files.h"
#include "platform/base/unique_fd.h"
#include "platform/thread/thread.h"

namespace {

[[noreturn]] void bad_conversion() { throw std::range_error("bad conversion"); }

// Strict UTF-8: no overlong forms, no encoded surrogates, nothing above U+10FFFF.
wide_string decode_utf8(const char* p, size_t n) {
  wide_string out;
  // n units always suffice: sequences of one to three bytes yield one unit, four bytes yield two.
  out.reserve(n);
  size_t i = 0;
  while (i < n) {
    const auto b0 = static_cast<unsigned char>(p[i]);
    uint32_t cp;
    size_t len;
    if (b0 < 0x80) {
      cp = b0;
      len = 1;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
      cp = b0 & 0x1F;
      len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      cp = b0 & 0x0F;
      len = 3;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      cp = b0 & 0x07;
      len = 4;
    } else {
      // Reached by a stray continuation byte, by 0xC0 and 0xC1, which could only start overlong
      // forms, and by leads above 0xF4.
      bad_conversion();
    }
    // Must precede the loop, which would otherwise read past the end for a cut-off sequence such
    // as a final 0xC3.
    if (n - i < len) bad_conversion();
    for (size_t k = 1; k < len; ++k) {
      const auto b = static_cast<unsigned char>(p[i + k]);
      if ((b & 0xC0) != 0x80) bad_conversion();
      cp = (cp << 6) | (b & 0x3F);
    }
    // Only the decoded value reveals these: E0 80 80 passes the byte checks yet gives 0, and ED A0
    // 80 gives the surrogate 0xD800.
    if ((len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      bad_conversion();
    }
    if (cp >= 0x10000) {
      // U+1F600 becomes 0xF600; its upper ten bits 0x3D give 0xD83D and its lower ten 0x200 give
      // 0xDE00.
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += len;
  }
  return out;
}

// A path the system can open; a path that cannot be converted names nothing.
bool native_path(const wide_string& path, std::string& out) {
  try {
    out = to_utf8(path);
  } catch (const std::range_error&) {
    return false;
  }
  return true;
}

// Opens a regular file for reading, without blocking on a FIFO or a device in
// its place (those are refused as unopenable); invalid when it cannot.
platform::base::UniqueFd open_for_reading(const wide_string& path) {
  std::string native;
  if (!native_path(path, native)) return platform::base::UniqueFd();
  absl::StatusOr<platform::base::UniqueFd> fd = platform::base::OpenRegularFile(native, O_RDONLY);
  if (!fd.ok()) return platform::base::UniqueFd();
  return *std::move(fd);
}

}  // namespace

wide_string to_wide(const std::string& utf8) { return decode_utf8(utf8.data(), utf8.size()); }
wide_string to_wide(const char* utf8) {
  return utf8 ? decode_utf8(utf8, std::strlen(utf8)) : wide_string();
}
wide_string to_wide(const wide_string& wide) { return wide; }
wide_string to_wide(const char16_t* wide) { return wide ? wide_string(wide) : wide_string(); }

std::string to_utf8(const wide_string& wide) {
  std::string out;
  out.reserve(wide.size());
  for (size_t i = 0; i < wide.size(); ++i) {
    uint32_t cp = wide[i];
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 1 >= wide.size() || wide[i + 1] < 0xDC00 || wide[i + 1] > 0xDFFF) bad_conversion();
      cp = 0x10000 + ((cp - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
      // Consumes the low half too, which the next pass would reject as unpaired.
      ++i;
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      bad_conversion();
    }
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      // U+20AC splits into 2, 2 and 0x2C, giving E2 82 AC.
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
  return out;
}

absl::Status check_file_exists(const wide_string& path) {
  std::string native;
  // No file call has failed here, so errno holds nothing relevant and the text for EINVAL is used.
  if (!native_path(path, native)) return absl::NotFoundError(std::strerror(EINVAL));
  struct stat st{};
  if (::stat(native.c_str(), &st) != 0) return absl::NotFoundError(std::strerror(errno));
  return absl::OkStatus();
}

bool can_open_file(const wide_string& path) { return open_for_reading(path).get() >= 0; }

absl::StatusOr<std::shared_ptr<std::vector<uint8_t>>> read_file(const wide_string& path) {
  const platform::base::UniqueFd fd = open_for_reading(path);
  if (fd.get() < 0) return absl::NotFoundError("could not open file");
  struct stat st{};
  size_t size = 0;
  // Asks the open descriptor rather than the path, so size and contents belong to the same file
  // even if the path is replaced meanwhile. A failed fstat or a size of 0 yields an OK result with
  // no bytes.
  if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) size = static_cast<size_t>(st.st_size);
  auto bytes = std::make_shared<std::vector<uint8_t>>(size, 0);
  // A file shorter than reported (changed while read), or a read that fails
  // part way, leaves the rest zero.
  (void)platform::base::ReadFull(fd.get(), bytes->data(), size, "file");
  return bytes;
}

void set_thread_name(const char* name) {
  // Validates like the other conversions; the system takes the UTF-8 bytes.
  std::string utf8 = to_utf8(to_wide(name));
  platform::thread::set_current_name(utf8);
}
