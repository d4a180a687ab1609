// POSIX shared memory backing of the named mapping: one object per user in
// /dev/shm, mode 0600, checked for owner and size by every opener.
//
// A named file mapping lives while anyone holds it; a POSIX name lives until
// someone unlinks it. Writers make up the difference with flock(2): each one
// holds a shared lock on the object for as long as it maps it, and one that
// goes removes the name only when it can take the exclusive lock (no other
// writer left) and the name still leads to its own object.
#ifndef _WIN32

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/mapping/mapping.h"
#include "platform/base/unique_fd.h"

namespace platform::mapping {

namespace {

using Fd = platform::base::UniqueFd;

void set(Error* out, Error e) {
  if (out != nullptr) *out = e;
}

void* map_all(int fd, size_t size) {
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return p == MAP_FAILED ? nullptr : p;
}

bool same_object(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether the system name leads to the object `own` describes right now.
bool name_leads_to(const std::string& sys, const struct stat& own) {
  Fd fd(shm_open(sys.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0));
  struct stat st {};
  return fd.get() >= 0 && fstat(fd.get(), &st) == 0 && same_object(st, own);
}

int lock(int fd, int operation) {
  int r;
  do {
    r = flock(fd, operation);
  } while (r != 0 && errno == EINTR);
  return r;
}

}  // namespace

struct SharedMemory::Handle {
  Handle(int descriptor, std::string name) : fd(descriptor), sys_name(std::move(name)) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (fd < 0) return;
    struct stat own {};
    // A failed upgrade drops the shared lock too, so of writers going at once
    // one always gets the exclusive lock. Closing the descriptor releases it.
    if (writer && lock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &own) == 0 &&
        name_leads_to(sys_name, own)) {
      shm_unlink(sys_name.c_str());
    }
    close(fd);
  }

  const int fd;  // kept open: size and identity checks, reads that cannot fault
  const std::string sys_name;
  bool writer = false;  // holds the shared lock and may remove the name
};

SharedMemory::SharedMemory(std::unique_ptr<Handle> handle, void* data, size_t size)
    : handle_(std::move(handle)), data_(data), size_(size) {}

SharedMemory::~SharedMemory() {
  if (data_ != nullptr) munmap(data_, size_);
}

std::string SystemName(const std::string& name) {
  return "/" + name + "-" + std::to_string(static_cast<unsigned long>(geteuid()));
}

std::unique_ptr<SharedMemory> SharedMemory::Create(const std::string& name, size_t size_bytes,
                                                   Error* error) {
  const std::string sys = SystemName(name);
  // A writer that is going may remove the name between our open and our
  // lock; the object we then hold is nobody's, so we start over.
  for (int attempt = 0; attempt < 100; ++attempt) {
    set(error, Error::kOpen);
    auto handle = std::make_unique<Handle>(
        shm_open(sys.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600), sys);
    const int fd = handle->fd;
    if (fd < 0) return nullptr;
    struct stat st {};
    // An object of this name planted by another user is never written into.
    if (fstat(fd, &st) != 0 || st.st_uid != geteuid()) return nullptr;
    // Blocks only while a going writer holds the exclusive lock to remove the name.
    if (lock(fd, LOCK_SH) != 0) return nullptr;
    if (!name_leads_to(sys, st)) continue;
    handle->writer = true;  // from here on the handle may remove the name again
    // Shrinking would pull pages from under the views of other holders.
    if (fstat(fd, &st) != 0) return nullptr;
    if (st.st_size < 0 || static_cast<size_t>(st.st_size) < size_bytes) {
      if (ftruncate(fd, static_cast<off_t>(size_bytes)) != 0) return nullptr;
    }
    set(error, Error::kView);
    void* data = map_all(fd, size_bytes);
    if (data == nullptr) return nullptr;
    set(error, Error::kNone);
    return std::unique_ptr<SharedMemory>(new SharedMemory(std::move(handle), data, size_bytes));
  }
  return nullptr;
}

std::unique_ptr<SharedMemory> SharedMemory::Open(const std::string& name, size_t size_bytes,
                                                 Error* error) {
  set(error, Error::kOpen);
  const std::string sys = SystemName(name);
  auto handle =
      std::make_unique<Handle>(shm_open(sys.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0), sys);
  const int fd = handle->fd;
  if (fd < 0) return nullptr;
  struct stat st {};
  if (fstat(fd, &st) != 0 || st.st_uid != geteuid()) return nullptr;
  set(error, Error::kView);
  if (st.st_size < 0 || static_cast<size_t>(st.st_size) < size_bytes) return nullptr;
  void* data = map_all(fd, size_bytes);
  if (data == nullptr) return nullptr;
  set(error, Error::kNone);
  return std::unique_ptr<SharedMemory>(new SharedMemory(std::move(handle), data, size_bytes));
}

bool SharedMemory::Intact() const {
  struct stat own {};
  if (fstat(handle_->fd, &own) != 0) return false;
  if (own.st_size < 0 || static_cast<size_t>(own.st_size) < size_) return false;
  return name_leads_to(handle_->sys_name, own);
}

bool SharedMemory::ReadAt(size_t offset, void* out, size_t n) const {
  if (offset > size_ || n > size_ - offset) return false;
  // Reading through the descriptor: past the object's end it stops short
  // instead of raising SIGBUS as the view would.
  auto* dst = static_cast<char*>(out);
  while (n > 0) {
    const ssize_t got = pread(handle_->fd, dst, n, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    dst += got;
    offset += static_cast<size_t>(got);
    n -= static_cast<size_t>(got);
  }
  return true;
}

}  // namespace platform::mapping

#endif  // !_WIN32
