#include "platform/base/files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>

namespace platform::base {
namespace {

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

absl::Status NotRegular(const std::string& path) {
  return absl::FailedPreconditionError(path + " is not a regular file");
}

// The folder's entry of a renamed or created file reaches the disk too.
void SyncFolder(const std::string& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) ::fsync(fd.get());
}

// What marks our temporary files: path + kTemporaryMark + what mkstemp puts
// in place of "XXXXXX". Earlier versions used path + "." + six characters,
// which cannot be told from a user's own "registry.json.backup".
constexpr std::string_view kTemporaryMark = ".tessik-tmp.";

// The suffix mkstemp puts in place of "XXXXXX".
bool IsTemporarySuffix(std::string_view suffix) {
  if (suffix.size() != 6) return false;
  for (char c : suffix) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

}  // namespace

absl::Status ErrnoStatus(int error, std::string_view step, std::string_view path) {
  std::string message = std::string(step) + " " + std::string(path) + ": " + std::strerror(error);
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return absl::NotFoundError(message);
    case EACCES:
    case EPERM:
    case EROFS:
      return absl::PermissionDeniedError(message);
    case ENOSPC:
    case EDQUOT:
      return absl::ResourceExhaustedError(message);
    default:
      return absl::UnavailableError(message);
  }
}

absl::StatusOr<UniqueFd> OpenRegularFile(const std::string& path, int flags, mode_t mode) {
  // A name with a zero byte would open the file named by its first part.
  if (path.empty() || path.find('\0') != std::string::npos) return absl::NotFoundError("no file name");
  UniqueFd fd(::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode));
  if (fd.get() < 0) {
    const int error = errno;
    // A FIFO without a reader (or a device without its device) opened for writing.
    if (error == ENXIO) return NotRegular(path);
    // O_NOFOLLOW's answer for a link in the file's place.
    if (error == ELOOP && (flags & O_NOFOLLOW) != 0) {
      return absl::FailedPreconditionError(path + " is a symbolic link; it is not followed");
    }
    return ErrnoStatus(error, "open", path);
  }
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return ErrnoStatus(errno, "fstat", path);
  if (!S_ISREG(status.st_mode)) return NotRegular(path);
  return fd;
}

absl::StatusOr<UniqueFd> OpenOwnFile(const std::string& path, int flags, mode_t mode) {
  return OpenRegularFile(path, flags | O_NOFOLLOW, mode);
}

absl::StatusOr<std::string> ReadRegularFile(const std::string& path, int64_t max_bytes) {
  absl::StatusOr<UniqueFd> fd = OpenRegularFile(path, O_RDONLY);
  if (!fd.ok()) return fd.status();
  const auto too_large = [&] {
    return absl::FailedPreconditionError(path + " is larger than " + std::to_string(max_bytes) + " bytes");
  };
  struct stat status {};
  if (::fstat(fd->get(), &status) != 0) return ErrnoStatus(errno, "fstat", path);
  if (status.st_size > max_bytes) return too_large();
  std::string data;
  data.reserve(static_cast<size_t>(status.st_size));
  char buffer[16384];
  for (;;) {
    absl::StatusOr<size_t> n = ReadFull(fd->get(), buffer, sizeof buffer, path);
    if (!n.ok()) return n.status();
    // The file may grow while it is read: the bound holds for what is read.
    if (static_cast<int64_t>(data.size() + *n) > max_bytes) return too_large();
    data.append(buffer, *n);
    if (*n < sizeof buffer) return data;
  }
}

absl::StatusOr<size_t> ReadFull(int fd, void* buffer, size_t size, std::string_view name) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, static_cast<char*>(buffer) + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return ErrnoStatus(errno, "read", name);
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

absl::Status WriteAll(int fd, std::string_view data, std::string_view name) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return ErrnoStatus(n < 0 ? errno : EIO, "write", name);
    data.remove_prefix(static_cast<size_t>(n));
  }
  return absl::OkStatus();
}

absl::Status ReplaceFileWith(const std::string& path, mode_t mode, const TemporaryWriter& write,
                             std::string_view suffix) {
  std::string temp = path + std::string(kTemporaryMark) + "XXXXXX" + std::string(suffix);
  UniqueFd fd(::mkostemps(temp.data(), static_cast<int>(suffix.size()), O_CLOEXEC));
  if (fd.get() < 0) return ErrnoStatus(errno, "create a temporary file beside", path);
  // Whatever way this ends short of the rename (a throw from `write` too),
  // the temporary file goes.
  struct Leftover {
    const std::string& name;
    bool renamed = false;
    ~Leftover() {
      if (!renamed) ::unlink(name.c_str());
    }
  } leftover{temp};
  if (::fchmod(fd.get(), mode) != 0) return ErrnoStatus(errno, "fchmod", temp);
  if (absl::Status written = write(fd.get(), temp); !written.ok()) return written;
  // A writer that went by the name must have written the file we made; one
  // put in its place since is not what we rename over `path`.
  struct stat held {}, named {};
  if (::fstat(fd.get(), &held) != 0) return ErrnoStatus(errno, "fstat", temp);
  if (::lstat(temp.c_str(), &named) != 0) return ErrnoStatus(errno, "lstat", temp);
  if (held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
    return absl::AbortedError(temp + " was replaced while it was written");
  }
  if (::fsync(fd.get()) != 0) return ErrnoStatus(errno, "fsync", temp);
  // close reports what a delayed write (NFS, a full disk) could not do.
  if (::close(fd.release()) != 0) return ErrnoStatus(errno, "close", temp);
  if (::rename(temp.c_str(), path.c_str()) != 0) return ErrnoStatus(errno, "rename to", path);
  leftover.renamed = true;
  SyncFolder(FolderOf(path));
  return absl::OkStatus();
}

absl::Status ReplaceFile(const std::string& path, std::string_view contents, mode_t mode) {
  return ReplaceFileWith(path, mode, [&](int fd, const std::string& temp) { return WriteAll(fd, contents, temp); });
}

absl::StatusOr<std::string> KeepAside(const std::string& path) {
  constexpr int kMaxCopies = 1000;
  for (int n = 0; n < kMaxCopies; ++n) {
    const std::string aside = path + ".bad" + (n == 0 ? std::string() : "." + std::to_string(n));
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, aside.c_str(), RENAME_NOREPLACE) == 0) {
      SyncFolder(FolderOf(path));
      return aside;
    }
    int error = errno;
    if (error == EINVAL || error == ENOSYS) {
      // A file system without RENAME_NOREPLACE: a hard link fails the same way
      // on a name that is taken.
      if (::link(path.c_str(), aside.c_str()) == 0) {
        ::unlink(path.c_str());
        SyncFolder(FolderOf(path));
        return aside;
      }
      error = errno;
    }
    if (error != EEXIST) return ErrnoStatus(error, "move aside", path);
  }
  return absl::ResourceExhaustedError("no free name to keep " + path + " aside");
}

std::vector<std::string> RemoveTemporaries(const std::string& path,
                                           std::initializer_list<std::string_view> older_suffixes) {
  const std::filesystem::path file(path);
  const std::string base = file.filename().string();
  std::vector<std::string> removed;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(file.parent_path(), error)) {
    const std::string name = entry.path().filename().string();
    if (name.size() <= base.size() || name.compare(0, base.size(), base) != 0) continue;
    const std::string_view suffix = std::string_view(name).substr(base.size());
    bool ours = suffix.size() == kTemporaryMark.size() + 6 && suffix.substr(0, kTemporaryMark.size()) == kTemporaryMark &&
                IsTemporarySuffix(suffix.substr(kTemporaryMark.size()));
    for (std::string_view older : older_suffixes) ours = ours || suffix == older;
    if (ours && ::unlink(entry.path().c_str()) == 0) removed.push_back(entry.path().string());
  }
  return removed;
}

absl::StatusOr<UniqueFd> LockFile(const std::string& path, std::chrono::milliseconds wait) {
  absl::StatusOr<UniqueFd> fd = OpenOwnFile(path, O_RDWR | O_CREAT, 0600);
  if (!fd.ok()) return fd.status();
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::chrono::milliseconds pause(1);
  for (;;) {
    if (::flock(fd->get(), LOCK_EX | LOCK_NB) == 0) return fd;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) return ErrnoStatus(errno, "flock", path);
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      return absl::DeadlineExceededError(path + " is locked by another process (waited " +
                                         std::to_string(wait.count()) + " ms)");
    }
    // Polled: a blocking flock could not be given a bound.
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

absl::Status MakeFolders(const std::string& folder) {
  for (size_t at = 1; at <= folder.size(); ++at) {
    if (at != folder.size() && folder[at] != '/') continue;
    const std::string part = folder.substr(0, at);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return ErrnoStatus(errno, "mkdir", part);
  }
  struct stat status {};
  if (::stat(folder.c_str(), &status) != 0) return ErrnoStatus(errno, "stat", folder);
  if (!S_ISDIR(status.st_mode)) return ErrnoStatus(ENOTDIR, "mkdir", folder);
  return absl::OkStatus();
}

}  // namespace platform::base
