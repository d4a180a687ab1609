// POSIX shared memory backing of the named mapping: one object per user in
// /dev/shm, mode 0600, checked for owner and size by every opener.
#ifndef _WIN32

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/mapping/mapping.h"
#include "platform/base/unique_fd.h"

namespace platform::mapping {

struct SharedMemory::Handle {
  std::string unlink_name;  // set for the writer only
  ~Handle() {
    if (!unlink_name.empty()) shm_unlink(unlink_name.c_str());
  }
};

SharedMemory::SharedMemory(std::unique_ptr<Handle> handle, void* data, size_t size)
    : handle_(std::move(handle)), data_(data), size_(size) {}

SharedMemory::~SharedMemory() {
  if (data_ != nullptr) munmap(data_, size_);
}

std::string SystemName(const std::string& name) {
  return "/" + name + "-" + std::to_string(static_cast<unsigned long>(geteuid()));
}

namespace {

using Fd = platform::base::UniqueFd;

void set(Error* out, Error e) {
  if (out != nullptr) *out = e;
}

void* map_all(int fd, size_t size) {
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  return p == MAP_FAILED ? nullptr : p;
}

}  // namespace

std::unique_ptr<SharedMemory> SharedMemory::Create(const std::string& name, size_t size_bytes,
                                                   Error* error) {
  set(error, Error::kOpen);
  const std::string sys = SystemName(name);
  Fd fd(shm_open(sys.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) return nullptr;
  struct stat st {};
  // An object of this name planted by another user is never written into.
  if (fstat(fd.get(), &st) != 0 || st.st_uid != geteuid()) return nullptr;
  if (static_cast<size_t>(st.st_size) != size_bytes &&
      ftruncate(fd.get(), static_cast<off_t>(size_bytes)) != 0) {
    return nullptr;
  }
  auto handle = std::make_unique<Handle>();
  handle->unlink_name = sys;
  set(error, Error::kView);
  void* data = map_all(fd.get(), size_bytes);
  if (data == nullptr) return nullptr;  // the handle unlinks the name again
  set(error, Error::kNone);
  return std::unique_ptr<SharedMemory>(new SharedMemory(std::move(handle), data, size_bytes));
}

std::unique_ptr<SharedMemory> SharedMemory::Open(const std::string& name, size_t size_bytes,
                                                 Error* error) {
  set(error, Error::kOpen);
  Fd fd(shm_open(SystemName(name).c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW, 0));
  if (fd.get() < 0) return nullptr;
  struct stat st {};
  if (fstat(fd.get(), &st) != 0 || st.st_uid != geteuid()) return nullptr;
  set(error, Error::kView);
  if (st.st_size < 0 || static_cast<size_t>(st.st_size) < size_bytes) return nullptr;
  void* data = map_all(fd.get(), size_bytes);
  if (data == nullptr) return nullptr;
  set(error, Error::kNone);
  return std::unique_ptr<SharedMemory>(
      new SharedMemory(std::make_unique<Handle>(), data, size_bytes));
}

}  // namespace platform::mapping

#endif  // !_WIN32
