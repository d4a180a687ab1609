// What the Windows test hosts share: the camera's class identifier and name,
// COM set-up, reference holders, and finding the camera as a video program
// does (the system device enumerator's video input category).
#pragma once

#include <windows.h>
#include <dshow.h>

#include <string>

#include "components/TessikCamera/hosts/host_check.h"

namespace host {

// {202B41FE-15DC-442A-8E5B-901CAB720066}
inline const CLSID kCameraClsid = {0x202b41fe, 0x15dc, 0x442a, {0x8e, 0x5b, 0x90, 0x1c, 0xab, 0x72, 0x00, 0x66}};
inline constexpr wchar_t kCameraName[] = L"Tessik Camera - Plus";
inline constexpr wchar_t kCameraKey[] = L"CLSID\\{202B41FE-15DC-442A-8E5B-901CAB720066}";

// A counted COM reference released at scope end.
template <typename T>
class Ref {
 public:
  Ref() = default;
  explicit Ref(T* p) : p_(p) {}
  ~Ref() { reset(); }
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  T** out() {
    reset();
    return &p_;
  }
  void** out_void() { return reinterpret_cast<void**>(out()); }
  T* release() {
    T* p = p_;
    p_ = nullptr;
    return p;
  }
  void reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

struct ComScope {
  ComScope() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
  ~ComScope() { CoUninitialize(); }
};

inline void FreeType(AM_MEDIA_TYPE* type) {
  if (!type) return;
  if (type->pbFormat) CoTaskMemFree(type->pbFormat);
  if (type->pUnk) type->pUnk->Release();
  CoTaskMemFree(type);
}

// FOURCC-based video subtype.
inline GUID FourCCGuid(DWORD fourcc) {
  return GUID{fourcc, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
}
inline constexpr DWORD FourCC(const char (&s)[5]) {
  return static_cast<DWORD>(static_cast<unsigned char>(s[0])) | (static_cast<DWORD>(static_cast<unsigned char>(s[1])) << 8) |
         (static_cast<DWORD>(static_cast<unsigned char>(s[2])) << 16) | (static_cast<DWORD>(static_cast<unsigned char>(s[3])) << 24);
}

// The camera as listed in the video input category; null when it is not there.
// found_name tells whether the name was listed at all.
inline IBaseFilter* FindCamera(bool* found_name) {
  *found_name = false;
  Ref<ICreateDevEnum> devenum;
  if (FAILED(CoCreateInstance(CLSID_SystemDeviceEnum, nullptr, CLSCTX_INPROC_SERVER, IID_ICreateDevEnum,
                              devenum.out_void())))
    return nullptr;
  Ref<IEnumMoniker> monikers;
  if (devenum->CreateClassEnumerator(CLSID_VideoInputDeviceCategory, monikers.out(), 0) != S_OK) return nullptr;
  IMoniker* raw = nullptr;
  while (monikers->Next(1, &raw, nullptr) == S_OK) {
    Ref<IMoniker> moniker(raw);
    Ref<IPropertyBag> bag;
    if (FAILED(moniker->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.out_void()))) continue;
    VARIANT name;
    VariantInit(&name);
    const bool ours = SUCCEEDED(bag->Read(L"FriendlyName", &name, nullptr)) && name.vt == VT_BSTR &&
                      std::wstring(name.bstrVal) == kCameraName;
    VariantClear(&name);
    if (!ours) continue;
    *found_name = true;
    IBaseFilter* filter = nullptr;
    if (SUCCEEDED(moniker->BindToObject(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&filter))))
      return filter;
  }
  return nullptr;
}

inline IPin* FirstPin(IBaseFilter* filter) {
  Ref<IEnumPins> pins;
  if (FAILED(filter->EnumPins(pins.out()))) return nullptr;
  IPin* pin = nullptr;
  if (pins->Next(1, &pin, nullptr) != S_OK) return nullptr;
  return pin;
}

inline std::string Narrow(const std::wstring& w) {
  std::string out;
  for (wchar_t c : w) out += c < 128 ? static_cast<char>(c) : '?';
  return out;
}

}  // namespace host
