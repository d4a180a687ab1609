// A named shared-memory object mapped into this process: the one way frames
// leave TessikStudio for other processes. POSIX shared memory per user here,
// a named file mapping on Windows.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#ifndef _WIN32
#include <signal.h>
#endif

namespace platform::mapping {

enum class Error {
  kNone,
  kOpen,  // the object is missing, not ours, or cannot be created
  kView,  // the object exists but is too small or cannot be mapped
};

// Owns the view (and, for a writer, a share in the name) of one named object.
// Not thread-safe itself, except that Intact and ReadAt may be called from
// several threads at once; the bytes it maps are shared with other processes.
class SharedMemory {
 public:
  // Writer side: creates the object, or opens the existing one of that name
  // as a named file mapping would (growing it to size_bytes, never shrinking
  // it under the views of others), and maps size_bytes of it read/write.
  // Several writers may hold one object; the last of them to go removes the
  // name, and only while it still leads to that object, so a writer that comes
  // and goes never takes the memory from one that runs on.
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

  // False once the object no longer covers the whole view (another process of
  // the same user shrank it) or the name no longer leads to it (removed or
  // replaced). A holder checks before it touches the view and makes a new
  // SharedMemory when this fails.
  //
  // The object may still be cut short after the check. On POSIX a touch of
  // the view that then faults does not end the process: the view turns into
  // private zero pages (touching it never faults again, from any thread) and
  // this is false from then on, so a holder that checks again after its last
  // touch of the view knows whether what it read or wrote there was the
  // object's.
  bool Intact() const;

  // Copies bytes [offset, offset + n) of the object into out. Unlike a copy
  // out of the view it cannot fault: false when the object no longer holds
  // them all.
  bool ReadAt(size_t offset, void* out, size_t n) const;

 private:
  struct Handle;
  SharedMemory(std::unique_ptr<Handle> handle, void* data, size_t size);

  std::unique_ptr<Handle> handle_;
  void* data_ = nullptr;
  size_t size_ = 0;
};

// Removes the objects of this user named `family` or `family_<anything>`
// that no writer holds any more: a writer killed before it could go leaves
// its object (and its memory) behind, and no writer of another name would
// ever remove it. An object a writer still holds is left alone, whoever else
// views it. Nothing to do on Windows, where a mapping goes with its last handle.
void RemoveAbandoned(const std::string& family);

#ifndef _WIN32
// For another SIGBUS handler that may run before this layer's own (the crash
// reporter's, put on top after the first view was made): whether the fault
// `info` describes was the touch of one of our views cut short, which is then
// absorbed as described at Intact(). Async-signal-safe.
bool AbsorbFault(int sig, const siginfo_t* info);
#endif

// The system's name for a mapping name: "/<name>-<uid>" for POSIX shared
// memory, the name unchanged on Windows.
std::string SystemName(const std::string& name);

}  // namespace platform::mapping
