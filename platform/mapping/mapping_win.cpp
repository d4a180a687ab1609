// Named file mapping backing on Windows: a page-file section in the session's
// local namespace.
#ifdef _WIN32

#include <windows.h>

#include <cstring>

#include "platform/mapping/mapping.h"

namespace platform::mapping {

// Creates or opens a named section, maps one view of it and hands both to a SharedMemory, whose
// reads are bounds-checked copies out of that view. Create and Open record the stage about to be
// tried before trying it, so a null return leaves the failing stage in the caller's error and
// success leaves kNone. This struct holds the section from the moment it exists, so an early
// return closes it.
struct SharedMemory::Handle {
  HANDLE section = nullptr;
  ~Handle() {
    if (section != nullptr) CloseHandle(section);
  }
};

SharedMemory::SharedMemory(std::unique_ptr<Handle> handle, void* data, size_t size)
    : handle_(std::move(handle)), data_(data), size_(size) {}

// The body runs before the members are destroyed, so the view is unmapped first and the section
// handle closed after it.
SharedMemory::~SharedMemory() {
  if (data_ != nullptr) UnmapViewOfFile(data_);
}

std::string SystemName(const std::string& name) { return name; }

// Nothing to do here: the system drops a section once its last handle and view are gone, even when
// the process was killed.
void RemoveAbandoned(const std::string&) {}

namespace {

std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  // The first call only measures. With an explicit length the count has no terminator; the wide
  // string supplies its own.
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) {
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  }
  return out;
}

void set(Error* out, Error e) {
  if (out != nullptr) *out = e;
}

}  // namespace

std::unique_ptr<SharedMemory> SharedMemory::Create(const std::string& name, size_t size_bytes,
                                                   Error* error) {
  set(error, Error::kOpen);
  auto handle = std::make_unique<Handle>();
  // Widened to 64 bits because shifting a 32-bit size_t by 32 is undefined. 5 GiB, 0x140000000,
  // splits into high 1 and low 0x40000000.
  const unsigned long long size = size_bytes;
  handle->section = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE,
                                       static_cast<DWORD>(size >> 32),
                                       static_cast<DWORD>(size & 0xFFFFFFFFull),
                                       widen(name).c_str());
  if (handle->section == nullptr) return nullptr;
  set(error, Error::kView);
  void* data = MapViewOfFile(handle->section, FILE_MAP_ALL_ACCESS, 0, 0, size_bytes);
  if (data == nullptr) return nullptr;
  set(error, Error::kNone);
  return std::unique_ptr<SharedMemory>(new SharedMemory(std::move(handle), data, size_bytes));
}

std::unique_ptr<SharedMemory> SharedMemory::Open(const std::string& name, size_t size_bytes,
                                                 Error* error) {
  set(error, Error::kOpen);
  auto handle = std::make_unique<Handle>();
  handle->section = OpenFileMappingW(FILE_MAP_WRITE, TRUE, widen(name).c_str());
  if (handle->section == nullptr) return nullptr;
  // Mapping an explicit length fails when the section is smaller.
  set(error, Error::kView);
  void* data = MapViewOfFile(handle->section, FILE_MAP_WRITE, 0, 0, size_bytes);
  if (data == nullptr) return nullptr;
  set(error, Error::kNone);
  return std::unique_ptr<SharedMemory>(new SharedMemory(std::move(handle), data, size_bytes));
}

// A section neither shrinks nor loses its name while a handle to it is open.
bool SharedMemory::Intact() const { return data_ != nullptr; }

bool SharedMemory::ReadAt(size_t offset, void* out, size_t n) const {
  // Subtracting after the offset check cannot wrap, whereas offset + n could. With size 16 and
  // offset 12, n = 4 passes and n = 5 fails.
  if (data_ == nullptr || offset > size_ || n > size_ - offset) return false;
  std::memcpy(out, static_cast<const char*>(data_) + offset, n);
  return true;
}

}  // namespace platform::mapping

#endif  // _WIN32
