// Test helper: points HOME at a fresh temporary folder for one test, so nothing
// touches the real per-user folder. Header-only, for the tests of every layer.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

namespace platform::testing {

class TempHome {
 public:
  TempHome() {
    const char* old = std::getenv("HOME");
    if (old) old_ = old, had_ = true;
    std::string pattern = (std::filesystem::temp_directory_path() / "tessik-test.XXXXXX").string();
    path_ = mkdtemp(pattern.data()) ? pattern : std::string();
    setenv("HOME", path_.c_str(), 1);
  }
  ~TempHome() {
    if (had_) setenv("HOME", old_.c_str(), 1); else unsetenv("HOME");
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string folder() const { return path_ + "/.config/Tessik"; }

 private:
  std::string path_, old_;
  bool had_ = false;
};

}  // namespace platform::testing

// The former spelling, kept until its last callers (the OpenCL tests) move to
// platform::testing.
using TempHome = platform::testing::TempHome;
