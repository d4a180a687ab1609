// Minimal checking for the Windows test hosts (no test framework there): each
// failed check prints what was expected and marks the run failed; the host's
// exit code says whether every check passed.
#pragma once

#include <windows.h>

#include <cstdarg>
#include <cstdio>

namespace host {

// The function-local static in an inline function gives the whole program one counter, however
// many source files include this header.
inline int& Failures() {
  static int failures = 0;
  return failures;
}

// The attribute lets the compiler check arguments from the fourth on against the format in the
// third. It sits on a separate declaration because GCC rejects it on a definition.
inline void Fail(const char* file, int line, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
inline void Fail(const char* file, int line, const char* fmt, ...) {
  std::fprintf(stderr, "%s:%d: FAILED: ", file, line);
  va_list args;
  va_start(args, fmt);
  std::vfprintf(stderr, fmt, args);
  va_end(args);
  std::fprintf(stderr, "\n");
  std::fflush(stderr);
  ++Failures();
}

// Two overloads let CHECK take an optional message: with no extra argument the call becomes
// Context() and prints an empty prefix.
inline const char* Context() { return ""; }
inline const char* Context(const char* what) { return what; }

inline int Finish(const char* name) {
  if (Failures() == 0) std::printf("%s: all checks passed\n", name);
  else std::printf("%s: %d check(s) failed\n", name, Failures());
  std::fflush(stdout);
  return Failures() == 0 ? 0 : 1;
}

}  // namespace host

// The condition's text is passed as a %s argument, so a percent sign in it is harmless. Execution
// continues after a failure.
#define CHECK(cond, ...)                                                      \
  do {                                                                        \
    if (!(cond)) host::Fail(__FILE__, __LINE__, "%s: %s", host::Context(__VA_ARGS__), #cond); \
  } while (0)

// The match is exact: S_FALSE fails where S_OK is expected, although both are success codes.
#define CHECK_HR(expr, expected)                                                                    \
  do {                                                                                              \
    const HRESULT hr_ = (expr);                                                                     \
    if (hr_ != (expected))                                                                          \
      host::Fail(__FILE__, __LINE__, "%s gave 0x%08lX, expected 0x%08lX", #expr,                    \
                 static_cast<unsigned long>(hr_), static_cast<unsigned long>(expected));           \
  } while (0)

#define CHECK_EQ(a, b)                                                                                \
  do {                                                                                                \
    const long long a_ = static_cast<long long>(a), b_ = static_cast<long long>(b);                   \
    if (a_ != b_) host::Fail(__FILE__, __LINE__, "%s == %s: %lld vs %lld", #a, #b, a_, b_);           \
  } while (0)
