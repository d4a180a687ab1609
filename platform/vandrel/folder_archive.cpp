/*
 * Walks a folder tree depth first and streams it as tar entries through zlib into an open
 * descriptor. The packer turns each folder or file into a 512-byte header, its data and zero
 * padding, and hands these to the gzip writer, which sends compressed output on as its buffer
 * fills. The gzip stream must be started before the first entry and finished after the tar end
 * mark. Items that cannot be packed are collected by name while the walk goes on; a failed write
 * or a full archive ends it.
 */
#include "platform/vandrel/folder_archive.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/base/files.h"

namespace platform::vandrel {
namespace {

constexpr size_t kBlock = 512;
// Far above a per-user folder's logs and reports.
constexpr size_t kMaxTarBytes = size_t{1} << 30;
// The top folder is depth 0, so folders at depth 16 are still packed with their files, and only
// folders below those are left out. Each open level holds one descriptor, so this also bounds how
// many are open.
constexpr int kMaxDepth = 16;

// One ustar number field of `width` bytes: octal digits, then a NUL.
void octal(char* field, size_t width, uint64_t value) {
  // Width 8 and value 0644 give "0000644" and a NUL. Eleven digits hold values below 8 GiB, well
  // above the archive limit.
  std::snprintf(field, width, "%0*llo", static_cast<int>(width - 1), static_cast<unsigned long long>(value));
}

// ustar keeps a name of up to 100 bytes, and a folder part of up to 155 bytes
// before it; false when the name cannot be cut so.
bool split_name(const std::string& name, std::string& prefix, std::string& base) {
  if (name.size() <= 100) {
    prefix.clear();
    base = name;
    return true;
  }
  for (size_t at = name.find('/'); at != std::string::npos && at <= 155; at = name.find('/', at + 1)) {
    // The slash at the cut is not stored. A 60-byte folder, a slash and an 80-byte file name make
    // 141 bytes, cut into 60 and 80. The second test refuses a cut at a folder entry's trailing
    // slash, which would leave an empty base.
    if (name.size() - at - 1 <= 100 && at + 1 < name.size()) {
      prefix = name.substr(0, at);
      base = name.substr(at + 1);
      return true;
    }
  }
  return false;
}

std::string header(const std::string& prefix, const std::string& name, char type, mode_t mode, uint64_t size,
                   time_t mtime) {
  std::string h(kBlock, '\0');
  // Relies on the limits of split_name: a longer name would run into the fields behind it. A name
  // of exactly 100 bytes has no NUL, which ustar allows.
  std::memcpy(&h[0], name.data(), name.size());
  octal(&h[100], 8, mode & 07777);
  octal(&h[108], 8, 0);  // owner and group: whoever unpacks it
  octal(&h[116], 8, 0);
  octal(&h[124], 12, size);
  // A time before 1970 becomes 0, since a negative one would turn into a huge unsigned number.
  octal(&h[136], 12, static_cast<uint64_t>(std::max<time_t>(mtime, 0)));
  h[156] = type;
  // Six bytes take in the literal's NUL; the version after it has none.
  std::memcpy(&h[257], "ustar", 6);
  std::memcpy(&h[263], "00", 2);
  std::memcpy(&h[345], prefix.data(), prefix.size());
  // The checksum counts its own field as eight blanks.
  std::memset(&h[148], ' ', 8);
  unsigned sum = 0;
  // Summed as unsigned, so that name bytes above 127 count as positive. The largest possible sum,
  // 512 * 255, is 377000 in octal and fits the six digits.
  for (unsigned char c : h) sum += c;
  std::snprintf(&h[148], 7, "%06o", sum);
  h[155] = ' ';
  return h;
}

// A gzip stream into a file descriptor.
class GzipOut {
 public:
  GzipOut(int fd, const std::string& name) : fd_(fd), name_(name) {}
  ~GzipOut() {
    if (started_) deflateEnd(&z_);
  }
  GzipOut(const GzipOut&) = delete;
  GzipOut& operator=(const GzipOut&) = delete;

  absl::Status start() {
    // 15 is the largest window; adding 16 asks zlib for a gzip wrapper instead of its own.
    if (deflateInit2(&z_, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      return absl::InternalError("zlib cannot start a gzip stream");
    }
    started_ = true;
    return absl::OkStatus();
  }
  absl::Status write(std::string_view data) { return deflate_all(data, Z_NO_FLUSH); }
  absl::Status finish() { return deflate_all({}, Z_FINISH); }

 private:
  absl::Status deflate_all(std::string_view data, int flush) {
    // Fed in pieces: one deflate call counts its input in 32 bits.
    constexpr size_t kPiece = size_t{1} << 20;
    // Runs once even for empty data, which is how finish() reaches deflate with Z_FINISH.
    do {
      const size_t piece = std::min(data.size(), kPiece);
      z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
      z_.avail_in = static_cast<uInt>(piece);
      // Only the last piece carries the caller's flush: 2.5 MiB goes in as 1, 1 and 0.5 MiB, and a
      // Z_FINISH any earlier would end the stream too soon.
      const int mode = piece == data.size() ? flush : Z_NO_FLUSH;
      int result = Z_OK;
      do {
        z_.next_out = reinterpret_cast<Bytef*>(buffer_);
        z_.avail_out = sizeof buffer_;
        result = deflate(&z_, mode);
        // Z_BUF_ERROR is let through: it only says there was nothing to do, as with empty data or
        // padding.
        if (result == Z_STREAM_ERROR) return absl::InternalError("zlib could not compress the archive");
        const size_t out = sizeof buffer_ - z_.avail_out;
        if (absl::Status written = platform::base::WriteAll(fd_, std::string_view(buffer_, out), name_);
            !written.ok()) {
          return written;
        }
      } while (z_.avail_out == 0 || (mode == Z_FINISH && result != Z_STREAM_END));
      data.remove_prefix(piece);
    } while (!data.empty());
    return absl::OkStatus();
  }

  const int fd_;
  const std::string& name_;
  z_stream z_{};
  bool started_ = false;
  char buffer_[65536];
};

class Packer {
 public:
  Packer(int64_t max_file_bytes, GzipOut& out) : max_file_bytes_(max_file_bytes), out_(out) {}

  // The folder and what is in it. One that cannot be opened is left out and
  // named, as a file that cannot be read is; only the top one is an error.
  absl::Status folder(const std::string& path, const std::string& name, int depth) {
    platform::base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
      const absl::Status status = platform::base::ErrnoStatus(errno, "open the folder", path);
      if (depth == 0) return status;
      left_out_.push_back(name + "/ (" + std::string(status.message()) + ")");
      return absl::OkStatus();
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return platform::base::ErrnoStatus(errno, "fstat", path);
    // A folder name that does not fit drops only this entry. Its children are still tried and may
    // fit: after a 120-byte folder part, the slash is a valid cut once a child name follows.
    if (absl::Status added = entry(name + "/", '5', st.st_mode, 0, st.st_mtime, {}); !added.ok()) return added;
    DIR* dir = ::fdopendir(fd.get());
    if (!dir) return platform::base::ErrnoStatus(errno, "read the folder", path);
    // Without the release, both closedir and UniqueFd would close the descriptor. It stays usable
    // for fstatat until closedir.
    const int dir_fd = fd.release();  // the DIR owns it now
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    }
    absl::Status status = absl::OkStatus();
    // readdir gives no fixed order; sorting makes the entry order repeatable.
    std::sort(names.begin(), names.end());
    for (const std::string& child : names) {
      // Leaves the loop instead of returning, so that closedir still runs.
      if (!status.ok()) break;
      const std::string child_path = path + "/" + child;
      const std::string child_name = name + "/" + child;
      struct stat cs {};
      if (::fstatat(dir_fd, child.c_str(), &cs, AT_SYMLINK_NOFOLLOW) != 0) {
        left_out_.push_back(child_name + " (" + std::strerror(errno) + ")");
      } else if (S_ISDIR(cs.st_mode)) {
        if (depth < kMaxDepth) {
          status = folder(child_path, child_name, depth + 1);
        } else {
          left_out_.push_back(child_name + " (folders nested too deep)");
        }
      } else if (S_ISREG(cs.st_mode)) {
        status = file(child_path, child_name, cs);
      } else {
        left_out_.push_back(child_name + " (not a regular file)");
      }
    }
    ::closedir(dir);
    return status;
  }

  absl::Status finish() {
    // Two zero blocks mark the end of a tar archive and must go in before the gzip stream is
    // closed.
    if (absl::Status end = out_.write(std::string(2 * kBlock, '\0')); !end.ok()) return end;
    return out_.finish();
  }

  std::vector<std::string>& left_out() { return left_out_; }

 private:
  absl::Status file(const std::string& path, const std::string& name, const struct stat& st) {
    if (st.st_size > max_file_bytes_) {
      left_out_.push_back(name + " (" + std::to_string(st.st_size) + " bytes, too large)");
      return absl::OkStatus();
    }
    // Opened without blocking and checked on the handle: it may have been
    // replaced since it was listed.
    const absl::StatusOr<std::string> data = platform::base::ReadRegularFile(path, max_file_bytes_);
    if (!data.ok()) {
      left_out_.push_back(name + " (" + std::string(data.status().message()) + ")");
      return absl::OkStatus();
    }
    // The size comes from the bytes read, not from the listing: if the file changed in between, a
    // wrong size would put every later header out of place.
    return entry(name, '0', st.st_mode, data->size(), st.st_mtime, *data);
  }

  absl::Status entry(const std::string& name, char type, mode_t mode, uint64_t size, time_t mtime,
                     std::string_view data) {
    std::string prefix, base;
    if (!split_name(name, prefix, base)) {
      left_out_.push_back(name + " (name too long)");
      return absl::OkStatus();
    }
    // 1300 bytes need 236 more to fill three blocks; the outer remainder turns 512 into 0 for data
    // that already ends on a block.
    const size_t padding = (kBlock - data.size() % kBlock) % kBlock;
    // Counts uncompressed bytes and keeps room for the two end blocks. Checked before anything of
    // the entry is written.
    if (tar_bytes_ + kBlock + data.size() + padding + 2 * kBlock > kMaxTarBytes) {
      return absl::ResourceExhaustedError("the folder holds more than an archive of 1 GiB");
    }
    tar_bytes_ += kBlock + data.size() + padding;
    if (absl::Status written = out_.write(header(prefix, base, type, mode, size, mtime)); !written.ok()) return written;
    if (absl::Status written = out_.write(data); !written.ok()) return written;
    return out_.write(std::string(padding, '\0'));
  }

  const int64_t max_file_bytes_;
  GzipOut& out_;
  size_t tar_bytes_ = 0;
  std::vector<std::string> left_out_;
};

}  // namespace

absl::StatusOr<std::vector<std::string>> PackFolder(const std::string& folder, const std::string& root,
                                                    int64_t max_file_bytes, int fd, const std::string& name) {
  GzipOut out(fd, name);
  if (absl::Status started = out.start(); !started.ok()) return started;
  Packer packer(max_file_bytes, out);
  if (absl::Status packed = packer.folder(folder, root, 0); !packed.ok()) return packed;
  if (absl::Status finished = packer.finish(); !finished.ok()) return finished;
  // left_out() returns a reference, so without the move the list would be copied.
  return std::move(packer.left_out());
}

}  // namespace platform::vandrel
