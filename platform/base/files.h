// Files that the user or another program can replace with anything (a FIFO, a
// device, a folder, a huge file): the per-user folder's saved data and logs, and
// the paths the program is handed. Each is opened once, without blocking, and
// checked on the open handle; saved data is replaced whole, never rewritten in
// place, and a damaged copy is kept aside rather than overwritten.
//
// Statuses: NotFound when the file (or a folder on its path) does not exist;
// FailedPrecondition when it exists but is no regular file or is larger than
// the caller's bound; any other code for a failed system call, with the step,
// the path and the system's reason in the message.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "platform/base/unique_fd.h"

namespace platform::base {

// What the program reads whole of its own saved data (a settings file, a
// store); far above what the program writes there.
inline constexpr int64_t kMaxSavedFileBytes = int64_t{4} << 20;

// The system call `step` on `path` failed with `error` (an errno value).
absl::Status ErrnoStatus(int error, std::string_view step, std::string_view path);

// open(2) with O_NONBLOCK, O_CLOEXEC and O_NOCTTY added to `flags`, so that a
// FIFO never blocks the caller, then refused unless fstat of the handle shows a
// regular file. `mode` applies when O_CREAT creates it.
absl::StatusOr<UniqueFd> OpenRegularFile(const std::string& path, int flags, mode_t mode = 0600);

// OpenRegularFile for the files the program keeps in the per-user folder and
// writes to (logs, lock files): O_NOFOLLOW is added, so a symbolic link put
// in the file's place is refused (FailedPrecondition, "is a symbolic link")
// instead of being followed to whatever it names, which would then be
// created, truncated or written.
absl::StatusOr<UniqueFd> OpenOwnFile(const std::string& path, int flags, mode_t mode = 0600);

// The whole of a regular file of at most `max_bytes` bytes. A file that grows
// past the bound while it is read is refused like one that was larger.
absl::StatusOr<std::string> ReadRegularFile(const std::string& path, int64_t max_bytes = kMaxSavedFileBytes);

// read(2) into `buffer` until `size` bytes are in or the file ends, retrying
// when a signal interrupts. Returns how many bytes were read, fewer than
// `size` only at the end of the file; what a short read means is the
// caller's to say. `name` names the file in an error.
absl::StatusOr<size_t> ReadFull(int fd, void* buffer, size_t size, std::string_view name);

// write(2) until all of `data` is written; `name` names the file in an error.
absl::Status WriteAll(int fd, std::string_view data, std::string_view name);

// Fills the temporary file of ReplaceFileWith: `fd` is open for writing on
// it and `temp` is its name (for a writer that can only take a name, such as
// an image encoder; it must write the file of that name and nothing else).
using TemporaryWriter = std::function<absl::Status(int fd, const std::string& temp)>;

// Replaces `path` with what `write` puts into a temporary file beside it, so
// that a reader sees the old file or the new one, never a part. The temporary
// file is named path + ".tessik-tmp." + six letters or digits + `suffix` (a
// writer that picks its format by the name's ending gets that ending); it is
// given `mode`, filled, flushed to the disk and renamed over `path`, then the
// folder is flushed. Every failure (of `write` too, or a throw from it)
// removes the temporary file and is returned with the step that failed.
absl::Status ReplaceFileWith(const std::string& path, mode_t mode, const TemporaryWriter& write,
                             std::string_view suffix = {});

// ReplaceFileWith writing `contents`.
absl::Status ReplaceFile(const std::string& path, std::string_view contents, mode_t mode = 0600);

// Moves a damaged file aside to the first free name of path + ".bad",
// ".bad.1", ".bad.2", ...; an earlier copy is never replaced. Returns the name.
absl::StatusOr<std::string> KeepAside(const std::string& path);

// Removes what a writer killed inside ReplaceFileWith left beside `path`
// (the temporary names it makes, with no suffix), and path + each of
// `older_suffixes` (fixed names that earlier versions used). Nothing else is
// touched: a user's own "registry.json.backup" stays. Returns the names
// removed, for the caller to log. Only for a caller that holds the lock every
// writer of `path` holds, so that no writer's file in progress is taken.
std::vector<std::string> RemoveTemporaries(const std::string& path,
                                           std::initializer_list<std::string_view> older_suffixes = {});

// How long LockFile waits, by default, for a lock another process holds: long
// enough for any save of ours, short enough that a start goes on.
inline constexpr std::chrono::milliseconds kLockWait{3000};

// An exclusive flock(2) on the lock file `path` (created 0600 when missing, a
// symbolic link refused as OpenOwnFile does), held until the descriptor is
// closed. DeadlineExceeded when another holder keeps it past `wait`.
absl::StatusOr<UniqueFd> LockFile(const std::string& path, std::chrono::milliseconds wait = kLockWait);

// Creates `folder` and the folders above it that are missing, each 0700.
absl::Status MakeFolders(const std::string& folder);

}  // namespace platform::base
