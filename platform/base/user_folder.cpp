/*
 * Finds the home folder from the environment or else from the passwd database, and derives the
 * program's folder from it. An empty string is passed along as the sign that there is no home.
 */
#include "platform/base/user_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace platform::base {
namespace {

// getpwuid_r, as callers may ask from any thread.
std::string PasswdHome() {
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(hint > 0 ? static_cast<size_t>(hint) : 4096);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int err = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found);
    // The buffer doubles until the entry fits; once it holds 1 MiB or more, ERANGE counts as a
    // failure too.
    if (err == ERANGE && buffer.size() < (size_t{1} << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (err != 0 || found == nullptr || found->pw_dir == nullptr) return {};
    return found->pw_dir;
  }
}

}  // namespace

std::string UserHome() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return home;
  return PasswdHome();
}

std::string UserFolder() {
  const std::string home = UserHome();
  return home.empty() ? std::string() : home + "/.config/Tessik";
}

}  // namespace platform::base
