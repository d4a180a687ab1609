// How the capture layer's factories report: a shared value or an error text.
#pragma once

#include <cstddef>
#include <memory>
#include <ostream>
#include <string_view>

namespace capture {

// An optional error text, shared and never changed; copies share one buffer.
// Every success carries the empty error.
class Error {
 public:
  // The empty error ("no error").
  Error();
  // A copy of `length` bytes of `text`.
  Error(const char* text, size_t length);
  explicit Error(std::string_view text) : Error(text.data(), text.size()) {}
  // `pattern` with `argument` in the place of "{}" (the capture layer passes an
  // HRESULT name), e.g. "failed to create a sample grabber: {}" and "E_FAIL".
  static Error Format(std::string_view pattern, std::string_view argument);

  // The text, or "no error" when empty.
  const char* text() const;
  size_t length() const;
  bool has_error() const;

 private:
  struct Text;
  std::shared_ptr<const Text> text_;
};

// Writes "error: " and the text.
std::ostream& operator<<(std::ostream& out, const Error& error);

// A shared value or, failing that, an error.
template <typename T>
struct Result {
  Result(std::shared_ptr<T> v) : value(std::move(v)) {}
  Result(Error e) : error(std::move(e)) {}
  std::shared_ptr<T> value;
  Error error;
};

}  // namespace capture
