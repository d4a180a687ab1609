// Module-wide state of the DLL: its own handle, the count of live objects and
// locks that decides when COM may unload it, and the Windows clock, sleep and
// file helpers of the frame thread.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

void SetModuleHandleOnAttach(HINSTANCE instance);
HINSTANCE ModuleInstance();

void ModuleAddObject();
void ModuleRemoveObject();
LONG ModuleObjectCount();

// The performance counter in 100-ns units (arbitrary origin, never decreasing).
uint64_t NowIn100ns();
// Returns no earlier than NowIn100ns() reaching the deadline.
void SleepUntil(uint64_t deadline);
// The system wall clock in 100-ns ticks since 1970 (the shared memory's clock).
int64_t SystemTicks();

// The full path of file_name in the folder of this DLL; false when the DLL's
// path cannot be read or has no folder.
bool ModuleSiblingPath(const std::wstring& file_name, std::wstring* path);
// The bytes of a regular file (opened once, size read from the open handle).
bool ReadWholeFile(const std::wstring& path, std::vector<uint8_t>* bytes);
