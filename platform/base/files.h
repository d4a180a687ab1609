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

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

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

// Replaces `path` with `contents` so that a reader sees the old file or the new
// one, never a part: a temporary file beside it (path + ".XXXXXX"), flushed to
// the disk, renamed over it, then the folder flushed. Nothing is left behind
// on failure.
absl::Status ReplaceFile(const std::string& path, std::string_view contents, mode_t mode = 0600);

// Moves a damaged file aside to the first free name of path + ".bad",
// ".bad.1", ".bad.2", ...; an earlier copy is never replaced. Returns the name.
absl::StatusOr<std::string> KeepAside(const std::string& path);

// Removes what a writer killed inside ReplaceFile left beside `path` (names of
// path + "." + six letters or digits), and path + each of `older_suffixes`.
// Only for a caller that holds the lock every writer of `path` holds, so that
// no writer's file in progress is taken.
void RemoveTemporaries(const std::string& path, std::initializer_list<std::string_view> older_suffixes = {});

// An exclusive flock(2) on the lock file `path` (created 0600 when missing),
// held until the descriptor is closed.
absl::StatusOr<UniqueFd> LockFile(const std::string& path);

// Creates `folder` and the folders above it that are missing, each 0700.
absl::Status MakeFolders(const std::string& folder);

}  // namespace platform::base
