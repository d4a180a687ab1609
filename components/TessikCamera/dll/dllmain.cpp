// The DLL's exported entry points, its class factory and its self-registration
// as a video input device.
#include <windows.h>
#include <dshow.h>
#include <initguid.h>

#include <cwchar>
#include <new>
#include <string>

#include "components/TessikCamera/dll/module.h"
#include "components/TessikCamera/dll/ref_counted.h"
#include "components/TessikCamera/dll/vcam_filter.h"

// {202B41FE-15DC-442A-8E5B-901CAB720066}
DEFINE_GUID(CLSID_TessikCamera, 0x202b41fe, 0x15dc, 0x442a, 0x8e, 0x5b, 0x90, 0x1c, 0xab, 0x72, 0x00, 0x66);

namespace {

// Used twice: as the default value of the class key and as the name given to the filter mapper.
constexpr wchar_t kFilterName[] = L"Tessik Camera - Plus";
constexpr DWORD kMerit = 0x00200000;  // never inserted by the graph builder on its own

class VCamFactory final : public DShow::RefCounted<VCamFactory, IClassFactory> {
 public:
  // Starts with a count of 1, the reference DllGetClassObject hands to its caller without a
  // further AddRef.
  explicit VCamFactory(REFCLSID clsid) : RefCounted(1), clsid_(clsid) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *ppv = static_cast<IClassFactory*>(this);
      // The pointer handed out carries its own reference, which the caller must release.
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    VCamFilter* filter = nullptr;
    const HRESULT created = VCamFilter::Create(&filter);
    if (FAILED(created)) return created;
    // The host gets its own reference from QueryInterface, and the one from Create is then
    // dropped. If riid is refused, that Release gives up the filter.
    const HRESULT hr = filter->QueryInterface(riid, ppv);
    filter->Release();
    return hr;
  }

  STDMETHODIMP LockServer(BOOL lock) override {
    // Locks share one counter with live objects, so either keeps DllCanUnloadNow at S_FALSE.
    if (lock) ModuleAddObject();
    else ModuleRemoveObject();
    return S_OK;
  }

 private:
  CLSID clsid_;
};

// Taking the array by reference fixes its size at compile time, so a shorter buffer does not
// compile.
bool ClassKeyName(wchar_t (&key)[MAX_PATH]) {
  // 38 characters and the terminator need 39 places.
  wchar_t clsid[40];
  if (StringFromGUID2(CLSID_TessikCamera, clsid, 40) == 0) return false;
  // "CLSID\" followed by the 38-character text form.
  std::wstring name = std::wstring(L"CLSID\\") + clsid;
  if (name.size() >= MAX_PATH) return false;
  // The extra character is the terminator: 6 + 38 characters, so 45 are copied.
  std::wmemcpy(key, name.c_str(), name.size() + 1);
  return true;
}

void DeleteClassKeys() {
  wchar_t key[MAX_PATH];
  // Without a complete key name nothing is deleted, since the call removes a whole subtree.
  if (ClassKeyName(key)) RegDeleteTreeW(HKEY_CLASSES_ROOT, key);
}

bool SetString(HKEY key, const wchar_t* name, const wchar_t* value) {
  // REG_SZ sizes are in bytes and include the terminator: "Both" takes (4 + 1) x 2 = 10.
  const DWORD bytes = static_cast<DWORD>((wcslen(value) + 1) * sizeof(wchar_t));
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value), bytes) == ERROR_SUCCESS;
}

bool WriteClassKeys() {
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(ModuleInstance(), path, MAX_PATH);
  // A result of MAX_PATH means the path was cut off, and COM could not load the DLL from it.
  if (n == 0 || n >= MAX_PATH) return false;
  wchar_t key_name[MAX_PATH];
  if (!ClassKeyName(key_name)) return false;
  HKEY key = nullptr, server = nullptr;
  if (RegCreateKeyExW(HKEY_CLASSES_ROOT, key_name, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS) {
    DeleteClassKeys();
    return false;
  }
  SetString(key, nullptr, kFilterName);
  const bool ok = RegCreateKeyExW(key, L"InprocServer32", 0, nullptr, 0, KEY_WRITE, nullptr, &server,
                                  nullptr) == ERROR_SUCCESS;
  if (ok) {
    // A null name writes the key's default value, which is where COM looks for the DLL to load.
    SetString(server, nullptr, path);
    // Lets COM create the object directly in the caller's apartment, single-threaded or
    // multithreaded.
    SetString(server, L"ThreadingModel", L"Both");
    RegCloseKey(server);
  }
  RegCloseKey(key);
  // Removes the half-written class, after both handles are closed.
  if (!ok) DeleteClassKeys();
  return ok;
}

// COM must be initialised on the calling thread. The caller owns the returned reference.
IFilterMapper2* CreateMapper() {
  IFilterMapper2* mapper = nullptr;
  if (FAILED(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                              reinterpret_cast<void**>(&mapper))))
    return nullptr;
  return mapper;
}

void UnregisterFilter() {
  if (IFilterMapper2* mapper = CreateMapper()) {
    // Category and null instance name must match those in RegisterFilter, or the entry is not
    // found.
    mapper->UnregisterFilter(&CLSID_VideoInputDeviceCategory, nullptr, CLSID_TessikCamera);
    mapper->Release();
  }
}

bool RegisterFilter() {
  IFilterMapper2* mapper = CreateMapper();
  if (!mapper) return false;
  REGPINTYPES type{&MEDIATYPE_Video, &MEDIASUBTYPE_NV12};
  REGFILTERPINS pin{};
  pin.strName = nullptr;
  pin.bRendered = FALSE;
  pin.bOutput = TRUE;
  pin.bZero = FALSE;
  pin.bMany = FALSE;
  pin.clsConnectsToFilter = &CLSID_NULL;
  pin.strConnectsToPin = nullptr;
  pin.nMediaTypes = 1;
  pin.lpMediaType = &type;
  REGFILTER2 filter{};
  // Version 1 selects the cPins and rgPins members of the record's union.
  filter.dwVersion = 1;
  filter.dwMerit = kMerit;
  filter.cPins = 1;
  filter.rgPins = &pin;
  IMoniker* moniker = nullptr;
  const HRESULT hr = mapper->RegisterFilter(CLSID_TessikCamera, kFilterName, &moniker,
                                            &CLSID_VideoInputDeviceCategory, nullptr, &filter);
  // The mapper may return a moniker for the new entry; it is not needed here, so its reference is
  // given back.
  if (moniker) moniker->Release();
  mapper->Release();
  return SUCCEEDED(hr);
}

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  // Runs under the loader lock, so it does no more than store the handle.
  if (reason == DLL_PROCESS_ATTACH) SetModuleHandleOnAttach(instance);
  return TRUE;
}

HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (riid != IID_IClassFactory && riid != IID_IUnknown) return E_NOINTERFACE;
  if (rclsid != CLSID_TessikCamera) return CLASS_E_CLASSNOTAVAILABLE;
  // The nothrow form turns lack of memory into an HRESULT instead of an exception crossing the COM
  // boundary.
  auto* factory = new (std::nothrow) VCamFactory(rclsid);
  if (!factory) return E_OUTOFMEMORY;
  *ppv = static_cast<IClassFactory*>(factory);
  return S_OK;
}

HRESULT STDAPICALLTYPE DllCanUnloadNow() { return ModuleObjectCount() == 0 ? S_OK : S_FALSE; }

HRESULT STDAPICALLTYPE DllRegisterServer() {
  if (!WriteClassKeys()) return E_FAIL;
  // S_FALSE, meaning COM was already initialised on this thread, also counts as success and needs
  // its CoUninitialize. A failure, such as a different apartment mode, must not be balanced.
  const HRESULT init = CoInitialize(nullptr);
  const bool ok = RegisterFilter();
  // Rolls back both steps, so a failed registration does not leave class keys pointing at a filter
  // that is not listed.
  if (!ok) {
    UnregisterFilter();
    DeleteClassKeys();
  }
  if (SUCCEEDED(init)) CoUninitialize();
  return ok ? S_OK : E_FAIL;
}

HRESULT STDAPICALLTYPE DllUnregisterServer() {
  const HRESULT init = CoInitialize(nullptr);
  UnregisterFilter();
  DeleteClassKeys();
  if (SUCCEEDED(init)) CoUninitialize();
  // Reports success even if nothing was registered, so it can be repeated.
  return S_OK;
}

HRESULT STDAPICALLTYPE DllInstall(BOOL install, LPCWSTR) {
  if (install) return DllRegisterServer();
  DllUnregisterServer();
  return S_OK;
}

}  // extern "C"
