#include "app/lock_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/base/files.h"
#include "platform/base/user_folder.h"
#include "platform/log/logger.h"

namespace {
constexpr const char* kTag = "lock";

// mkdir -p with 0700 for each folder made; the ones that exist are left as they are.
bool makeFolders(const std::string& folder) {
  for (size_t at = 1; at <= folder.size(); ++at) {
    if (at != folder.size() && folder[at] != '/') continue;
    const std::string part = folder.substr(0, at);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}
}  // namespace

std::string userConfigDir() {
  std::string folder = platform::base::UserFolder();
  if (!folder.empty()) {
    // Without the folder no lock is made and a crash on a fresh profile would go unnoticed.
    if (!makeFolders(folder)) {
      log_error(kTag, "cannot create %s: %s", folder.c_str(), std::strerror(errno));
    }
    folder += '/';
  }
  log_info(kTag, "user config dir %s", folder.c_str());
  return folder;
}

std::string touchLockFile(const std::string& path, const std::function<void()>& onStale) {
  // Opened without blocking and without following a link, as every file of
  // the per-user folder we write: a FIFO of that name is refused, never waited
  // on, and a link is never taken for our lock nor its target emptied.
  if (platform::base::OpenOwnFile(path, O_RDONLY).ok()) {
    log_info(kTag, "previous lock detected");
    if (onStale) onStale();
  }
  const absl::StatusOr<platform::base::UniqueFd> made = platform::base::OpenOwnFile(path, O_WRONLY | O_CREAT | O_TRUNC);
  if (!made.ok()) {
    log_error(kTag, "touch fail");
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
      log_error(kTag, "%s is a symbolic link: it is neither followed nor removed", path.c_str());
    }
  }
  return path;
}

void removeLockFile(const std::string& path) {
  // Only the file we made goes: a link or anything else in its place stays.
  struct stat status {};
  if (::lstat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
    log_error(kTag, "failed to remove lock: %s is no file of ours; it is left as it is", path.c_str());
    return;
  }
  if (std::remove(path.c_str()) == 0) {
    log_info(kTag, "lock removed");
  } else {
    log_error(kTag, "failed to remove lock");
  }
}
