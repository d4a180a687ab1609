// Test helper: points HOME at a fresh temporary folder for one test, so nothing
// touches the real per-user folder. Header-only, for the tests of every layer.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <string>

#include <pwd.h>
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

// Test helper: unsets HOME for one scope, where the per-user folder falls back
// to the passwd entry's home. That is the real folder: check paths, write nothing.
class WithoutHome {
 public:
  WithoutHome() {
    const char* old = std::getenv("HOME");
    if (old) old_ = old, had_ = true;
    unsetenv("HOME");
  }
  ~WithoutHome() {
    if (had_) setenv("HOME", old_.c_str(), 1);
  }
  // The home folder of this user's passwd entry; empty when there is none.
  static std::string PasswdHome() {
    const passwd* pw = getpwuid(getuid());
    return pw && pw->pw_dir ? pw->pw_dir : "";
  }

 private:
  std::string old_;
  bool had_ = false;
};

}  // namespace platform::testing

// The former spellings, kept until their last callers move to platform::testing.
using TempHome = platform::testing::TempHome;
using WithoutHome = platform::testing::WithoutHome;

