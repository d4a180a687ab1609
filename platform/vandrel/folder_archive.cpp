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
// Far above a per-user folder's logs and reports, and below what one deflate
// call takes in (its counts are 32-bit).
constexpr size_t kMaxTarBytes = size_t{1} << 30;
constexpr int kMaxDepth = 16;

// One ustar number field of `width` bytes: octal digits, then a NUL.
void octal(char* field, size_t width, uint64_t value) {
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
  std::memcpy(&h[0], name.data(), name.size());
  octal(&h[100], 8, mode & 07777);
  octal(&h[108], 8, 0);  // owner and group: whoever unpacks it
  octal(&h[116], 8, 0);
  octal(&h[124], 12, size);
  octal(&h[136], 12, static_cast<uint64_t>(std::max<time_t>(mtime, 0)));
  h[156] = type;
  std::memcpy(&h[257], "ustar", 6);
  std::memcpy(&h[263], "00", 2);
  std::memcpy(&h[345], prefix.data(), prefix.size());
  // The checksum counts its own field as eight blanks.
  std::memset(&h[148], ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  std::snprintf(&h[148], 7, "%06o", sum);
  h[155] = ' ';
  return h;
}

class Packer {
 public:
  Packer(int64_t max_file_bytes, FolderArchive& out) : max_file_bytes_(max_file_bytes), out_(out) {}

  absl::Status folder(const std::string& path, const std::string& name, int depth) {
    platform::base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) return platform::base::ErrnoStatus(errno, "open the folder", path);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return platform::base::ErrnoStatus(errno, "fstat", path);
    if (absl::Status added = entry(name + "/", '5', st.st_mode, 0, st.st_mtime, {}); !added.ok()) return added;
    DIR* dir = ::fdopendir(fd.get());
    if (!dir) return platform::base::ErrnoStatus(errno, "read the folder", path);
    const int dir_fd = fd.release();  // the DIR owns it now
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir)) {
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    }
    std::sort(names.begin(), names.end());
    absl::Status status = absl::OkStatus();
    for (const std::string& child : names) {
      const std::string child_path = path + "/" + child;
      const std::string child_name = name + "/" + child;
      struct stat cs {};
      if (::fstatat(dir_fd, child.c_str(), &cs, AT_SYMLINK_NOFOLLOW) != 0) {
        out_.left_out.push_back(child_name + " (" + std::strerror(errno) + ")");
      } else if (S_ISDIR(cs.st_mode)) {
        if (depth < kMaxDepth) {
          status = folder(child_path, child_name, depth + 1);
        } else {
          out_.left_out.push_back(child_name + " (folders nested too deep)");
        }
      } else if (S_ISREG(cs.st_mode)) {
        status = file(child_path, child_name, cs);
      } else {
        out_.left_out.push_back(child_name + " (not a regular file)");
      }
      if (!status.ok()) break;
    }
    ::closedir(dir);
    return status;
  }

  std::string finish() {
    tar_.append(2 * kBlock, '\0');
    return std::move(tar_);
  }

 private:
  absl::Status file(const std::string& path, const std::string& name, const struct stat& st) {
    if (st.st_size > max_file_bytes_) {
      out_.left_out.push_back(name + " (" + std::to_string(st.st_size) + " bytes, too large)");
      return absl::OkStatus();
    }
    // Opened without blocking and checked on the handle: it may have been
    // replaced since it was listed.
    const absl::StatusOr<std::string> data = platform::base::ReadRegularFile(path, max_file_bytes_);
    if (!data.ok()) {
      out_.left_out.push_back(name + " (" + std::string(data.status().message()) + ")");
      return absl::OkStatus();
    }
    return entry(name, '0', st.st_mode, data->size(), st.st_mtime, *data);
  }

  absl::Status entry(const std::string& name, char type, mode_t mode, uint64_t size, time_t mtime,
                     std::string_view data) {
    std::string prefix, base;
    if (!split_name(name, prefix, base)) {
      out_.left_out.push_back(name + " (name too long)");
      return absl::OkStatus();
    }
    if (tar_.size() + kBlock + data.size() + 3 * kBlock > kMaxTarBytes) {
      return absl::ResourceExhaustedError("the folder holds more than an archive of 1 GiB");
    }
    tar_ += header(prefix, base, type, mode, size, mtime);
    tar_.append(data);
    tar_.append((kBlock - data.size() % kBlock) % kBlock, '\0');
    return absl::OkStatus();
  }

  const int64_t max_file_bytes_;
  FolderArchive& out_;
  std::string tar_;
};

absl::StatusOr<std::string> gzip(const std::string& data) {
  z_stream z{};
  if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return absl::InternalError("zlib cannot start a gzip stream");
  }
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (result != Z_STREAM_END) return absl::InternalError("zlib could not compress the archive");
  return out;
}

}  // namespace

absl::StatusOr<FolderArchive> PackFolder(const std::string& folder, const std::string& root,
                                         int64_t max_file_bytes) {
  FolderArchive archive;
  Packer packer(max_file_bytes, archive);
  if (absl::Status packed = packer.folder(folder, root, 0); !packed.ok()) return packed;
  absl::StatusOr<std::string> compressed = gzip(packer.finish());
  if (!compressed.ok()) return compressed.status();
  archive.data = *std::move(compressed);
  return archive;
}

}  // namespace platform::vandrel
