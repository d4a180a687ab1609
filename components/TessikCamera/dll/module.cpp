/*
 * Holds the DLL's handle and its count of objects and locks, and wraps the Windows clocks, sleep
 * and file reading. The handle must be stored on process attach before ModuleSiblingPath is used.
 * SleepUntil measures its deadline with NowIn100ns, while SystemTicks follows the wall clock, so
 * values of the two must not be mixed.
 */
#include "components/TessikCamera/dll/module.h"

#include <atomic>
#include <limits>

#include "components/TessikCamera/core/frame_pacing.h"

namespace {

// While this is null, GetModuleFileNameW would return the path of the host program.
HINSTANCE g_instance = nullptr;
// Atomic because COM objects may be created and released on different threads.
std::atomic<LONG> g_objects{0};

class WinSleep final : public SleepOps {
 public:
  uint64_t Now() override { return NowIn100ns(); }
  void Sleep(uint32_t ms) override { ::Sleep(ms); }
};

}  // namespace

void SetModuleHandleOnAttach(HINSTANCE instance) { g_instance = instance; }
HINSTANCE ModuleInstance() { return g_instance; }

void ModuleAddObject() { ++g_objects; }
void ModuleRemoveObject() { --g_objects; }
LONG ModuleObjectCount() { return g_objects.load(); }

uint64_t NowIn100ns() {
  static const double frequency = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<double>(f.QuadPart);
  }();
  LARGE_INTEGER counter;
  QueryPerformanceCounter(&counter);
  // Uses double because a signed 64-bit product would overflow beyond about 9.2e11 counts, roughly
  // a day at 10 MHz.
  return static_cast<uint64_t>(static_cast<double>(counter.QuadPart) * 10'000'000.0 / frequency);
}

void SleepUntil(uint64_t deadline) {
  WinSleep ops;
  ::SleepUntil(deadline, ops);
}

int64_t SystemTicks() {
  FILETIME ft;
  GetSystemTimePreciseAsFileTime(&ft);
  const uint64_t t = (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  // FILETIME counts from 1601; the constant is the distance to 1970 in the same ticks.
  return static_cast<int64_t>(t - 116'444'736'000'000'000ull);
}

bool ModuleSiblingPath(const std::wstring& file_name, std::wstring* path) {
  wchar_t buffer[MAX_PATH];
  const DWORD n = GetModuleFileNameW(g_instance, buffer, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return false;
  std::wstring full(buffer, n);
  const size_t slash = full.find_last_of(L'\\');
  if (slash == std::wstring::npos) return false;
  *path = full.substr(0, slash + 1) + file_name;
  return true;
}

bool ReadWholeFile(const std::wstring& path, std::vector<uint8_t>* bytes) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool ok = false;
  LARGE_INTEGER size;
  // Empty files are refused, and the upper limit keeps the size within the DWORD that ReadFile
  // takes.
  if (GetFileType(file) == FILE_TYPE_DISK && GetFileSizeEx(file, &size) && size.QuadPart > 0 &&
      size.QuadPart <= std::numeric_limits<int>::max()) {
    bytes->resize(static_cast<size_t>(size.QuadPart));
    DWORD read = 0;
    // A short read counts as failure, though the vector has been resized by then.
    ok = ReadFile(file, bytes->data(), static_cast<DWORD>(bytes->size()), &read, nullptr) &&
         read == bytes->size();
  }
  CloseHandle(file);
  return ok;
}
