#include "capture/error.h"

#include <fmt/format.h>

#include <cstring>
#include <string>

namespace capture {

struct Error::Text {
  explicit Text(const char* text, size_t n) : length(n), bytes(new char[n + 1]) {
    if (n) std::memcpy(bytes.get(), text, n);
    bytes[n] = '\0';
  }
  size_t length;
  std::unique_ptr<char[]> bytes;
};

// The empty error holds no text at all, so every success shares the same
// (null) state and costs no allocation.
Error::Error() = default;

Error::Error(const char* text, size_t length) : text_(std::make_shared<const Text>(text ? text : "", text ? length : 0)) {}

Error Error::Format(std::string_view pattern, std::string_view argument) {
  std::string out;
  try {
    out = fmt::format(fmt::runtime(pattern), argument);
  } catch (const fmt::format_error&) {
    out.assign(pattern);  // a pattern of our own that fmt rejects: keep its words
  }
  return Error(out);
}

const char* Error::text() const { return text_ ? text_->bytes.get() : "no error"; }
size_t Error::length() const { return text_ ? text_->length : 8; }
bool Error::has_error() const { return text_ != nullptr; }

std::ostream& operator<<(std::ostream& out, const Error& error) {
  return out << "error: " << std::string_view(error.text(), error.length());
}

}  // namespace capture
