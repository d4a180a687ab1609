// The lock file "TessikStudio.lock" in the per-user folder exists while the
// program runs; finding it at start means the last run did not end in order.
#pragma once

#include <functional>
#include <string>

// The per-user folder with a trailing "/", created (0700) when missing; empty
// when there is no home (the lock file then lies in the working directory).
std::string userConfigDir();

// Runs `onStale` when the file exists, then creates (or empties) it. Returns
// the path. A symbolic link of that name is neither taken for the lock nor
// followed: it is logged, and its target left as it is.
std::string touchLockFile(const std::string& path, const std::function<void()>& onStale);

// Removes the lock file; anything but a regular file of that name (a link) stays.
void removeLockFile(const std::string& path);
