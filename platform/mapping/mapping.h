// A named shared-memory object mapped into this process: the one way frames
// leave TessikStudio for other processes. POSIX shared memory per user here,
// a named file mapping on Windows.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace platform::mapping {

enum class Error {
  kNone,
  kOpen,  // the object is missing, not ours, or cannot be created
  kView,  // the object exists but is too small or cannot be mapped
};

// Owns the view (and, for the writer, the name) of one named object.
// Not thread-safe itself; the bytes it maps are shared with other processes.
class SharedMemory {
 public:
  // Writer side: creates the object, or opens the existing one of that name,
  // sizes it to size_bytes and maps all of it read/write. The name goes away
  // again when this object is destroyed, so readers that come later find none.
  static std::unique_ptr<SharedMemory> Create(const std::string& name, size_t size_bytes,
                                              Error* error = nullptr);

  // Reader side: opens an existing object read/write and maps its first
  // size_bytes. Refuses an object owned by another user (kOpen) and one
  // smaller than size_bytes (kView), so a view never reaches past the object.
  static std::unique_ptr<SharedMemory> Open(const std::string& name, size_t size_bytes,
                                            Error* error = nullptr);

  ~SharedMemory();
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;

  void* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  struct Handle;
  SharedMemory(std::unique_ptr<Handle> handle, void* data, size_t size);

  std::unique_ptr<Handle> handle_;
  void* data_ = nullptr;
  size_t size_ = 0;
};

// The system's name for a mapping name: "/<name>-<uid>" for POSIX shared
// memory, the name unchanged on Windows.
std::string SystemName(const std::string& name);

}  // namespace platform::mapping
