// Test host: the camera DLL's COM rules, registration and pin surface, as a
// video program sees them.
//   vcam_com_host <dll> com          class object, instances, unloading (DLL loaded directly)
//   vcam_com_host <dll> registered   registry values and the device-category entry
//   vcam_com_host <dll> pin          filter, pin and enumerators of the listed camera
//   vcam_com_host <dll> connect      the pin against a downstream pin of our own
//   vcam_com_host <dll> waits        Stop, Disconnect and SetFormat against a slow Receive
//   vcam_com_host <dll> unregistered after unregistration: nothing left behind
#include <windows.h>
#include <dshow.h>
#include <dvdmedia.h>

#include <cstring>
#include <cwchar>
#include <string>

#include "components/TessikCamera/hosts/com_common.h"
#include "components/TessikCamera/hosts/fake_sink.h"

using host::Ref;

namespace {

using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
using SimpleFn = HRESULT(STDAPICALLTYPE*)();

// Loads the DLL straight from its path, without the registry, so the commands that use it work on
// an unregistered DLL. The module is never freed here: the function pointers stay callable until
// the process ends.
struct Dll {
  HMODULE module = nullptr;
  GetClassObjectFn get_class_object = nullptr;
  SimpleFn can_unload = nullptr;
  SimpleFn unregister = nullptr;
  HRESULT(STDAPICALLTYPE* install)(BOOL, LPCWSTR) = nullptr;
  explicit Dll(const wchar_t* path) {
    module = LoadLibraryW(path);
    if (!module) return;
    get_class_object = reinterpret_cast<GetClassObjectFn>((void*)GetProcAddress(module, "DllGetClassObject"));
    can_unload = reinterpret_cast<SimpleFn>((void*)GetProcAddress(module, "DllCanUnloadNow"));
    unregister = reinterpret_cast<SimpleFn>((void*)GetProcAddress(module, "DllUnregisterServer"));
    install = reinterpret_cast<decltype(install)>((void*)GetProcAddress(module, "DllInstall"));
  }
  bool ok() const { return get_class_object && can_unload && unregister && install; }
};

const GUID kOtherClsid = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};

// Walks from the exports over class objects and instances to lifetimes. The DLL-wide object count
// is compared again and again, so a block has to give back the references it took; one leak would
// make the later can_unload checks fail too.
void CheckComRules(const Dll& dll) {
  // Exported by name and as ordinals 1 to 6, in this order.
  const char* exports[] = {"DllCanUnloadNow", "DllGetClassObject", "DllInstall",
                           "DllMain", "DllRegisterServer", "DllUnregisterServer"};
  for (int i = 0; i < 6; ++i) {
    FARPROC by_name = GetProcAddress(dll.module, exports[i]);
    // Ordinals start at 1, so DllCanUnloadNow is 1 and DllUnregisterServer 6. by_name is tested
    // first because two missing exports would compare equal as nulls.
    CHECK(by_name && by_name == GetProcAddress(dll.module, MAKEINTRESOURCEA(i + 1)), exports[i]);
  }

  struct ClassObjectCase {
    const char* what;
    const CLSID* clsid;
    const IID* iid;
    bool null_out;
    HRESULT expected;
  } class_cases[] = {
      {"factory", &host::kCameraClsid, &IID_IClassFactory, false, S_OK},
      {"unknown", &host::kCameraClsid, &IID_IUnknown, false, S_OK},
      {"other interface", &host::kCameraClsid, &IID_IBaseFilter, false, E_NOINTERFACE},
      {"other class", &kOtherClsid, &IID_IClassFactory, false, CLASS_E_CLASSNOTAVAILABLE},
      {"null out", &host::kCameraClsid, &IID_IClassFactory, true, E_POINTER},
  };
  for (const auto& c : class_cases) {
    // Starts as a non-null dummy so that a failing call has to write null itself; a pointer left
    // alone would show as a mismatch with the failed result.
    void* out = reinterpret_cast<void*>(1);
    const HRESULT hr = dll.get_class_object(*c.clsid, *c.iid, c.null_out ? nullptr : &out);
    CHECK(hr == c.expected, c.what);
    if (c.null_out) continue;
    CHECK((out != nullptr) == SUCCEEDED(hr), c.what);
    if (SUCCEEDED(hr)) static_cast<IUnknown*>(out)->Release();
  }
  CHECK_HR(dll.can_unload(), S_OK);  // factories do not keep the DLL

  Ref<IClassFactory> factory;
  CHECK_HR(dll.get_class_object(host::kCameraClsid, IID_IClassFactory, factory.out_void()), S_OK);
  if (!factory) return;
  struct InstanceCase {
    const char* what;
    bool outer;
    const IID* iid;
    bool null_out;
    HRESULT expected;
  } instance_cases[] = {
      {"base filter", false, &IID_IBaseFilter, false, S_OK},
      {"unknown", false, &IID_IUnknown, false, S_OK},
      {"media filter", false, &IID_IMediaFilter, false, S_OK},
      {"aggregation", true, &IID_IUnknown, false, CLASS_E_NOAGGREGATION},
      {"interface it lacks", false, &IID_IPin, false, E_NOINTERFACE},
      {"null out", false, &IID_IBaseFilter, true, E_POINTER},
  };
  for (const auto& c : instance_cases) {
    void* out = reinterpret_cast<void*>(1);
    // Any non-null outer will do, as the class is expected to refuse aggregation whatever it is;
    // the factory is simply an IUnknown at hand.
    IUnknown* outer = c.outer ? static_cast<IUnknown*>(factory.get()) : nullptr;
    const HRESULT hr = factory->CreateInstance(outer, *c.iid, c.null_out ? nullptr : &out);
    CHECK(hr == c.expected, c.what);
    if (!c.null_out) CHECK((out != nullptr) == SUCCEEDED(hr), c.what);
    // A fresh instance blocks unloading and holds one reference: AddRef gives 2, the first Release
    // brings it back to 1 and the second to 0, which deletes it.
    if (SUCCEEDED(hr)) {
      auto* unknown = static_cast<IUnknown*>(out);
      CHECK_HR(dll.can_unload(), S_FALSE);
      CHECK_EQ(unknown->AddRef(), 2);  // created with the caller's one reference
      unknown->Release();
      CHECK_EQ(unknown->Release(), 0);
    }
    // Checked after refused creations as well: an object made on the way to E_NOINTERFACE must be
    // gone again.
    CHECK(dll.can_unload() == S_OK, c.what);  // nothing left alive
  }

  // A lock keeps the DLL loaded with no object alive. The two calls must balance, or the S_OK
  // expected further down would never come.
  CHECK_HR(factory->LockServer(TRUE), S_OK);
  CHECK_HR(dll.can_unload(), S_FALSE);
  CHECK_HR(factory->LockServer(FALSE), S_OK);
  CHECK_HR(dll.can_unload(), S_OK);

  // The pin and a media-type enumerator keep the filter alive after the host
  // let go of the filter itself.
  Ref<IBaseFilter> filter;
  CHECK_HR(factory->CreateInstance(nullptr, IID_IBaseFilter, filter.out_void()), S_OK);
  if (!filter) return;
  Ref<IPin> pin;
  CHECK_HR(filter->FindPin(L"Output Pin", pin.out()), S_OK);
  Ref<IEnumMediaTypes> types;
  if (pin) CHECK_HR(pin->EnumMediaTypes(types.out()), S_OK);
  // From here the pin and the enumerator hold the filter. The pin leads back to it through
  // QueryPinInfo; then the pin goes and the enumerator alone must keep the DLL in use, until its
  // release lets can_unload return S_OK.
  filter.reset();
  CHECK_HR(dll.can_unload(), S_FALSE);
  if (pin) {
    PIN_INFO info{};
    CHECK_HR(pin->QueryPinInfo(&info), S_OK);
    if (info.pFilter) {
      FILTER_INFO finfo{};
      CHECK_HR(info.pFilter->QueryFilterInfo(&finfo), S_OK);
      CHECK(std::wcscmp(finfo.achName, host::kCameraName) == 0);
      info.pFilter->Release();
    }
  }
  pin.reset();
  CHECK_HR(dll.can_unload(), S_FALSE);
  types.reset();
  CHECK_HR(dll.can_unload(), S_OK);
}

// A null value name reads the key's default value. An empty result stands for a missing value, a
// value of another type or one too long for the 1024 characters, so callers compare against
// non-empty text.
std::wstring ReadString(const wchar_t* key, const wchar_t* value) {
  wchar_t data[1024];
  DWORD bytes = sizeof data;
  if (RegGetValueW(HKEY_CLASSES_ROOT, key, value, RRF_RT_REG_SZ, nullptr, data, &bytes) != ERROR_SUCCESS) return L"";
  return data;
}

// Takes the DLL path to compare with the registry and never loads it itself; that happens through
// COM when FindCamera binds the listed moniker.
void CheckRegistered(const wchar_t* dll_path) {
  CHECK(ReadString(host::kCameraKey, nullptr) == host::kCameraName);
  const std::wstring server_key = std::wstring(host::kCameraKey) + L"\\InprocServer32";
  wchar_t full[MAX_PATH];
  // The argument may be relative, while the registry is expected to hold an absolute path, hence
  // the expansion. The comparison ignores case as Windows file names do.
  GetFullPathNameW(dll_path, MAX_PATH, full, nullptr);
  const std::wstring registered = ReadString(server_key.c_str(), nullptr);
  CHECK(_wcsicmp(registered.c_str(), full) == 0, "InprocServer32 is the DLL's full path");
  if (_wcsicmp(registered.c_str(), full) != 0)
    std::fprintf(stderr, "  registered '%s', expected '%s'\n", host::Narrow(registered).c_str(),
                 host::Narrow(full).c_str());
  CHECK(ReadString(server_key.c_str(), L"ThreadingModel") == L"Both");
  bool listed = false;
  Ref<IBaseFilter> filter(host::FindCamera(&listed));
  CHECK(listed, "the video input category lists the camera");
  CHECK(filter, "its moniker binds to a filter");
}

// Any failure to open counts as absent, not just a missing key.
bool ClassKeyExists() {
  HKEY key = nullptr;
  const LONG open = RegOpenKeyExW(HKEY_CLASSES_ROOT, host::kCameraKey, 0, KEY_READ, &key);
  if (open == ERROR_SUCCESS) RegCloseKey(key);
  return open == ERROR_SUCCESS;
}

// True for a listed name even if binding fails. When it binds, a filter is made and released again
// before this returns.
bool Listed() {
  bool listed = false;
  Ref<IBaseFilter> filter(host::FindCamera(&listed));
  return listed;
}

// Expects the camera to be unregistered already, so that the first call tests a repeated removal.
// The DllInstall pair then registers and removes it again, leaving the registry without the camera
// at the end.
void CheckUnregistered(const Dll& dll) {
  CHECK_HR(dll.unregister(), S_OK);  // a second unregistration is no error
  CHECK(!ClassKeyExists(), "the class key is gone");
  CHECK(!Listed(), "the video input category no longer lists the camera");
  // DllInstall registers and unregisters as the two entry points do.
  CHECK_HR(dll.install(TRUE, L"any text"), S_OK);
  CHECK(ClassKeyExists() && Listed(), "DllInstall(TRUE) registers");
  CHECK_HR(dll.install(FALSE, L"any text"), S_OK);
  CHECK(!ClassKeyExists() && !Listed(), "DllInstall(FALSE) unregisters");
}

struct ExpectedType {
  // The figures follow from the size. 1280x720 in 4:2:0 takes 1280 * 720 * 3 / 2 = 1382400 bytes.
  // At an interval of 333333 units of 100 ns that is 41472041 whole bytes a second, and times 8
  // gives 331776328, a little above the 331776000 of an exact 30 frames.
  DWORD fourcc;
  LONG width, height;
  DWORD sample_bytes, bit_rate;
  WORD planes;
};
// In the order the enumerator and GetStreamCaps must follow, since both are compared with this
// table by index.
constexpr ExpectedType kSixTypes[] = {
    {host::FourCC("NV12"), 1280, 720, 1382400, 331776328u, 2},
    {host::FourCC("I420"), 1280, 720, 1382400, 331776328u, 3},
    {host::FourCC("NV12"), 1920, 1080, 3110400, 746496744u, 2},
    {host::FourCC("I420"), 1920, 1080, 3110400, 746496744u, 3},
    {host::FourCC("NV12"), 3840, 2160, 12441600, 2985986984u, 2},
    {host::FourCC("I420"), 3840, 2160, 12441600, 2985986984u, 3},
};

// Used for types from the enumerator and from GetStreamCaps alike, which must describe a format in
// the same way. The caller keeps ownership and frees the type.
void CheckType(const AM_MEDIA_TYPE* type, const ExpectedType& e, int index) {
  CHECK(type->majortype == MEDIATYPE_Video);
  CHECK(type->subtype == host::FourCCGuid(e.fourcc), "subtype");
  CHECK(type->formattype == FORMAT_VideoInfo && type->cbFormat >= sizeof(VIDEOINFOHEADER) && type->pbFormat);
  CHECK_EQ(type->lSampleSize, e.sample_bytes);
  if (type->formattype != FORMAT_VideoInfo || !type->pbFormat) return;
  const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(type->pbFormat);
  if (vih->bmiHeader.biWidth != e.width || vih->bmiHeader.biHeight != e.height)
    host::Fail(__FILE__, __LINE__, "type %d is %ldx%ld", index, vih->bmiHeader.biWidth, vih->bmiHeader.biHeight);
  // 10000000 units of 100 ns divided by 30 frames, rounded down.
  CHECK_EQ(vih->AvgTimePerFrame, 333333);
  CHECK_EQ(vih->dwBitRate, e.bit_rate);
  CHECK_EQ(vih->bmiHeader.biCompression, e.fourcc);
  CHECK_EQ(vih->bmiHeader.biBitCount, 12);
  CHECK_EQ(vih->bmiHeader.biPlanes, e.planes);
  CHECK_EQ(vih->bmiHeader.biSizeImage, e.sample_bytes);
  CHECK_EQ(vih->rcSource.right, e.width);
  CHECK_EQ(vih->rcTarget.bottom, e.height);
}

// A VIDEOINFOHEADER type for SetFormat; the caller frees nothing (stack block).
struct TypeWithBlock {
  AM_MEDIA_TYPE type{};
  VIDEOINFOHEADER vih{};
  // pbFormat points into the same object, so a copy would still refer to the original's vih.
  // Sample size, plane count and rectangles stay zero, and the accepted SetFormat cases expect
  // that to be enough.
  TypeWithBlock(DWORD fourcc, LONG w, LONG h, REFERENCE_TIME interval) {
    type.majortype = MEDIATYPE_Video;
    type.subtype = host::FourCCGuid(fourcc);
    type.formattype = FORMAT_VideoInfo;
    type.cbFormat = sizeof vih;
    type.pbFormat = reinterpret_cast<BYTE*>(&vih);
    vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih.bmiHeader.biWidth = w;
    vih.bmiHeader.biHeight = h;
    vih.bmiHeader.biCompression = fourcc;
    vih.bmiHeader.biBitCount = 12;
    vih.AvgTimePerFrame = interval;
  }
};

// Confirms subtype and size, not the interval. vih stays null for any other format block, which
// fails the check instead of reading foreign bytes. GetFormat gives the caller a type of its own,
// freed at the end.
void CheckCurrentFormat(IAMStreamConfig* config, DWORD fourcc, LONG w, LONG h, const char* what) {
  AM_MEDIA_TYPE* current = nullptr;
  CHECK_HR(config->GetFormat(&current), S_OK);
  if (!current) return;
  const auto* vih = current->formattype == FORMAT_VideoInfo && current->pbFormat
                        ? reinterpret_cast<const VIDEOINFOHEADER*>(current->pbFormat)
                        : nullptr;
  CHECK(current->subtype == host::FourCCGuid(fourcc), what);
  CHECK(vih && vih->bmiHeader.biWidth == w && vih->bmiHeader.biHeight == h, what);
  host::FreeType(current);
}

// Needs a registered camera, found as a video program would find it, and leaves the pin
// unconnected throughout. Type lists and capabilities are looked at before SetFormat changes the
// current format.
void CheckPin() {
  bool listed = false;
  Ref<IBaseFilter> filter(host::FindCamera(&listed));
  CHECK(filter, "the camera is listed and binds");
  if (!filter) return;

  // Filter surface.
  FILTER_INFO finfo{};
  CHECK_HR(filter->QueryFilterInfo(&finfo), S_OK);
  CHECK(std::wcscmp(finfo.achName, host::kCameraName) == 0);
  if (finfo.pGraph) finfo.pGraph->Release();
  CLSID clsid;
  CHECK_HR(filter->GetClassID(&clsid), E_NOTIMPL);
  LPWSTR vendor = nullptr;
  CHECK_HR(filter->QueryVendorInfo(&vendor), E_NOTIMPL);
  Ref<IAMFilterMiscFlags> flags;
  CHECK_HR(filter->QueryInterface(IID_IAMFilterMiscFlags, flags.out_void()), S_OK);
  if (flags) CHECK_EQ(flags->GetMiscFlags(), AM_FILTER_MISC_FLAGS_IS_SOURCE);

  // Pins: one, found by its exact id only.
  Ref<IEnumPins> pins;
  CHECK_HR(filter->EnumPins(pins.out()), S_OK);
  IPin* got[2] = {};
  // Starts at 9 so that Next has to write the count itself, both the 1 here and the 0 at the end.
  ULONG fetched = 9;
  CHECK_HR(pins->Next(1, got, &fetched), S_OK);
  CHECK_EQ(fetched, 1);
  Ref<IPin> pin(got[0]);
  CHECK_HR(pins->Next(1, got, &fetched), S_FALSE);
  CHECK_EQ(fetched, 0);
  CHECK_HR(pins->Reset(), S_OK);
  CHECK_HR(pins->Skip(1), S_OK);
  CHECK_HR(pins->Reset(), S_OK);
  CHECK_HR(pins->Skip(2), S_FALSE);
  struct {
    const wchar_t* id;
    HRESULT expected;
  } find_cases[] = {{L"Output Pin", S_OK}, {L"output pin", VFW_E_NOT_FOUND}, {L"", VFW_E_NOT_FOUND}, {nullptr, E_POINTER}};
  for (const auto& c : find_cases) {
    IPin* found = nullptr;
    CHECK_HR(filter->FindPin(c.id, &found), c.expected);
    CHECK((found == pin.get()) == (c.expected == S_OK));
    if (found) found->Release();
  }
  if (!pin) return;
  LPWSTR id = nullptr;
  CHECK_HR(pin->QueryId(&id), S_OK);
  CHECK(id && std::wcscmp(id, L"Output Pin") == 0);
  CoTaskMemFree(id);
  PIN_INFO info{};
  CHECK_HR(pin->QueryPinInfo(&info), S_OK);
  CHECK(info.dir == PINDIR_OUTPUT && std::wcscmp(info.achName, L"Video Output") == 0);
  if (info.pFilter) info.pFilter->Release();
  IPin* connected = reinterpret_cast<IPin*>(1);
  CHECK_HR(pin->ConnectedTo(&connected), VFW_E_NOT_CONNECTED);
  CHECK(connected == nullptr);
  CHECK_HR(pin->Disconnect(), S_FALSE);
  Ref<IMemInputPin> mem;
  CHECK_HR(pin->QueryInterface(IID_IMemInputPin, mem.out_void()), E_NOINTERFACE);

  // The six media types in order, and the enumerator's position rules.
  Ref<IEnumMediaTypes> types;
  CHECK_HR(pin->EnumMediaTypes(types.out()), S_OK);
  AM_MEDIA_TYPE* list[10] = {};
  // Ten are asked for and six exist, so S_FALSE comes together with six valid types, which still
  // have to be freed.
  CHECK_HR(types->Next(10, list, &fetched), S_FALSE);
  CHECK_EQ(fetched, 6);
  for (ULONG i = 0; i < fetched && i < 6; ++i) {
    CheckType(list[i], kSixTypes[i], static_cast<int>(i));
    host::FreeType(list[i]);
  }
  CHECK_HR(types->Next(1, list, &fetched), S_FALSE);
  CHECK_EQ(fetched, 0);
  CHECK_HR(types->Reset(), S_OK);
  // Skipping all six reaches the end without passing it, hence S_OK; one more goes past and gives
  // S_FALSE.
  CHECK_HR(types->Skip(6), S_OK);
  CHECK_HR(types->Skip(1), S_FALSE);
  CHECK_HR(types->Reset(), S_OK);
  CHECK_HR(types->Next(2, list, &fetched), S_OK);
  host::FreeType(list[0]);
  host::FreeType(list[1]);
  Ref<IEnumMediaTypes> clone;
  // Cloned after two types were taken, so the clone must go on at index 2, the NV12 type of
  // 1920x1080.
  CHECK_HR(types->Clone(clone.out()), S_OK);
  if (clone) {
    CHECK_HR(clone->Next(1, list, &fetched), S_OK);
    if (fetched == 1) {
      CheckType(list[0], kSixTypes[2], 2);
      host::FreeType(list[0]);
    }
  }

  // Stream capabilities.
  Ref<IAMStreamConfig> config;
  CHECK_HR(pin->QueryInterface(IID_IAMStreamConfig, config.out_void()), S_OK);
  if (config) {
    int count = 0, size = 0;
    CHECK_HR(config->GetNumberOfCapabilities(&count, &size), S_OK);
    CHECK_EQ(count, 6);
    CHECK_EQ(size, 128);
    AM_MEDIA_TYPE* type = nullptr;
    VIDEO_STREAM_CONFIG_CAPS caps{};
    CHECK_HR(config->GetStreamCaps(6, &type, reinterpret_cast<BYTE*>(&caps)), S_FALSE);
    CHECK_HR(config->GetStreamCaps(-1, &type, reinterpret_cast<BYTE*>(&caps)), E_INVALIDARG);
    CHECK_HR(config->GetStreamCaps(0, nullptr, reinterpret_cast<BYTE*>(&caps)), E_POINTER);
    for (int i = 0; i < 6; ++i) {
      CHECK_HR(config->GetStreamCaps(i, &type, reinterpret_cast<BYTE*>(&caps)), S_OK);
      if (!type) continue;
      CheckType(type, kSixTypes[i], i);
      host::FreeType(type);
      type = nullptr;
      const ExpectedType& e = kSixTypes[i];
      CHECK(caps.guid == FORMAT_VideoInfo);
      // The input, cropping and output sizes tested here equal the type's own size, and the
      // shortest interval equals the longest: a capability describes one fixed picture size and
      // rate.
      CHECK(caps.InputSize.cx == e.width && caps.MaxCroppingSize.cy == e.height && caps.MinOutputSize.cx == e.width);
      CHECK_EQ(caps.CropGranularityX, e.width);
      CHECK_EQ(caps.CropGranularityY, e.height);
      CHECK_EQ(caps.MinFrameInterval, 333333);
      CHECK_EQ(caps.MaxFrameInterval, 333333);
      // The field is a signed LONG, so the 3840x2160 rate of 2985986984 is expected as the same
      // bits read as -1308980312.
      CHECK_EQ(caps.MaxBitsPerSecond, static_cast<LONG>(e.bit_rate));
    }

    // SetFormat: what a host may choose, and that a refusal changes nothing.
    struct FormatCase {
      const char* what;
      DWORD fourcc;
      LONG w, h;
      REFERENCE_TIME interval;
      HRESULT expected;
    } format_cases[] = {
        {"odd width for 4:2:0", host::FourCC("NV12"), 1279, 720, 333333, VFW_E_INVALIDMEDIATYPE},
        {"odd height for 4:2:0", host::FourCC("I420"), 1280, 719, 333333, VFW_E_INVALIDMEDIATYPE},
        {"wider than offered", host::FourCC("NV12"), 3842, 2160, 333333, VFW_E_INVALIDMEDIATYPE},
        {"size whose bytes overflow 32 bits", host::FourCC("NV12"), 65536, 65536, 333333, VFW_E_INVALIDMEDIATYPE},
        {"zero interval", host::FourCC("NV12"), 1280, 720, 0, VFW_E_INVALIDMEDIATYPE},
        {"negative interval", host::FourCC("I420"), 1280, 720, -333333, VFW_E_INVALIDMEDIATYPE},
        {"zero height", host::FourCC("NV12"), 1280, 0, 333333, VFW_E_INVALIDMEDIATYPE},
        // Layouts the camera does not write: their samples would go out unwritten.
        {"YUY2", host::FourCC("YUY2"), 1280, 720, 333333, VFW_E_INVALIDMEDIATYPE},
        {"YV12", host::FourCC("YV12"), 1280, 720, 333333, VFW_E_INVALIDMEDIATYPE},
        {"RGB32", host::FourCC("RGB4"), 1280, 720, 333333, VFW_E_INVALIDMEDIATYPE},
        {"MJPG", host::FourCC("MJPG"), 1280, 720, 333333, VFW_E_INVALIDMEDIATYPE},
        {"unknown FOURCC", host::FourCC("XXXX"), 1280, 720, 333333, VFW_E_INVALIDMEDIATYPE},
        {"I420 1080p", host::FourCC("I420"), 1920, 1080, 333333, S_OK},
        {"NV12 of a smaller even size", host::FourCC("NV12"), 640, 360, 333333, S_OK},
    };
    // What GetFormat must report between the rows: the default at first, then the last accepted
    // choice. A refused row is thus checked against the format before it. In the overflow row
    // 65536 * 65536 is 2 to the power 32, which a 32-bit product would reduce to 0 bytes.
    DWORD cur_fourcc = host::FourCC("NV12");
    LONG cur_w = 1280, cur_h = 720;
    for (const auto& c : format_cases) {
      TypeWithBlock t(c.fourcc, c.w, c.h, c.interval);
      const HRESULT hr = config->SetFormat(&t.type);
      CHECK(hr == c.expected, c.what);
      if (hr == S_OK) {
        cur_fourcc = c.fourcc;
        cur_w = c.w;
        cur_h = c.h;
      }
      CheckCurrentFormat(config.get(), cur_fourcc, cur_w, cur_h, c.what);
    }
    CHECK_HR(config->SetFormat(nullptr), VFW_E_INVALIDMEDIATYPE);
    TypeWithBlock short_block(host::FourCC("NV12"), 1280, 720, 333333);
    // One byte short of the header, so the block must be refused by its length although its
    // contents are valid.
    short_block.type.cbFormat = sizeof(VIDEOINFOHEADER) - 1;
    CHECK_HR(config->SetFormat(&short_block.type), VFW_E_INVALIDMEDIATYPE);
    TypeWithBlock info2(host::FourCC("NV12"), 1280, 720, 333333);
    info2.type.formattype = FORMAT_VideoInfo2;
    CHECK_HR(config->SetFormat(&info2.type), VFW_E_INVALIDMEDIATYPE);
    CheckCurrentFormat(config.get(), cur_fourcc, cur_w, cur_h, "after refused blocks");
  }

  // Pin category.
  Ref<IKsPropertySet> props;
  CHECK_HR(pin->QueryInterface(IID_IKsPropertySet, props.out_void()), S_OK);
  if (props) {
    GUID category{};
    DWORD returned = 0;
    CHECK_HR(props->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category, sizeof category, &returned),
             S_OK);
    CHECK(category == PIN_CATEGORY_CAPTURE);
    CHECK_EQ(returned, 16);
    // Eight bytes cannot take the 16-byte GUID. The call fails yet reports the size needed;
    // returned is set back to 0 so the earlier 16 cannot pass for it.
    returned = 0;
    char small[8];
    CHECK_HR(props->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, small, sizeof small, &returned),
             E_UNEXPECTED);
    CHECK_EQ(returned, 16);
    CHECK_HR(props->Get(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, nullptr, 0, nullptr), E_POINTER);
    // A wrong property in the right set, and next a category GUID in place of the set, get errors
    // of their own.
    CHECK_HR(props->Get(AMPROPSETID_Pin, 1, nullptr, 0, &category, sizeof category, &returned), E_PROP_ID_UNSUPPORTED);
    CHECK_HR(props->Get(PIN_CATEGORY_CAPTURE, 0, nullptr, 0, &category, sizeof category, &returned),
             E_PROP_SET_UNSUPPORTED);
    DWORD support = 0;
    CHECK_HR(props->QuerySupported(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, &support), S_OK);
    CHECK_EQ(support, KSPROPERTY_SUPPORT_GET);
    CHECK_HR(props->Set(AMPROPSETID_Pin, AMPROPERTY_PIN_CATEGORY, nullptr, 0, &category, sizeof category), E_NOTIMPL);
  }

  // States; a running filter takes no connection.
  FILTER_STATE state = State_Running;
  CHECK_HR(filter->Pause(), S_OK);
  CHECK_HR(filter->GetState(0, &state), S_OK);
  CHECK(state == State_Paused);
  CHECK_HR(filter->Run(0), S_OK);
  // The pin is offered to itself; the state must be refused before the peer matters.
  CHECK_HR(pin->Connect(pin.get(), nullptr), VFW_E_NOT_STOPPED);
  CHECK_HR(filter->Stop(), S_OK);
  CHECK_HR(filter->GetState(0, &state), S_OK);
  CHECK(state == State_Stopped);
}

// The pin's connection, allocator and delivery against a downstream pin of
// our own, including a host that changes the format while connected, one
// that stalls, an allocator that grants less than a frame and one that
// cannot serve a new format.
void CheckConnection() {
  host::FakeSink sink;  // outlives the filter, which points at it
  bool listed = false;
  Ref<IBaseFilter> filter(host::FindCamera(&listed));
  CHECK(filter, "the camera is listed and binds");
  if (!filter) return;
  Ref<IPin> pin(host::FirstPin(filter.get()));
  if (!pin) return;
  CHECK_HR(pin->Connect(&sink, nullptr), S_OK);
  CHECK(sink.connection_subtype == host::FourCCGuid(host::FourCC("NV12")), "the default NV12 720p type is proposed");
  ALLOCATOR_PROPERTIES props{};
  CHECK(sink.AllocatorProperties(&props), "the sink was told the allocator");
  CHECK_EQ(props.cBuffers, 4);
  CHECK_EQ(props.cbBuffer, 1382400);
  CHECK_EQ(props.cbAlign, 32);
  CHECK_HR(pin->Connect(&sink, nullptr), VFW_E_ALREADY_CONNECTED);

  CHECK_HR(filter->Pause(), S_OK);
  CHECK(sink.WaitFor(3, 5000), "samples flow once paused");

  // A new format while connected: the next sample carries the type and size.
  Ref<IAMStreamConfig> config;
  CHECK_HR(pin->QueryInterface(IID_IAMStreamConfig, config.out_void()), S_OK);
  TypeWithBlock i420(host::FourCC("I420"), 1920, 1080, 333333);
  // Counted before SetFormat, so the samples below this index are certainly of the old format.
  const size_t before = sink.Count();
  if (config) CHECK_HR(config->SetFormat(&i420.type), S_OK);
  CHECK(sink.WaitFor(before + 4, 5000), "samples keep flowing after the change");
  const auto got = sink.Take();
  // got.size() means no change seen yet; the first announced type moves it to that index. If that
  // is 6, samples 0 to 5 must hold 1382400 bytes and those from 6 on 3110400.
  size_t changed = got.size();
  for (size_t i = 0; i < got.size(); ++i) {
    if (got[i].new_type && changed == got.size()) {
      changed = i;
      CHECK(got[i].subtype == host::FourCCGuid(host::FourCC("I420")) && got[i].width == 1920 &&
                got[i].height == 1080,
            "the first sample of the new format carries its type");
    }
    const long want = i < changed ? 1382400 : 3110400;
    CHECK_EQ(got[i].actual_bytes, want);
    CHECK(got[i].size_bytes >= got[i].actual_bytes, "no sample is filled past its size");
    // No clock is set here, so the stamps are tick times. A skipped tick may leave a gap of
    // 666666, but never a fraction of an interval.
    if (i > 0) CHECK_EQ((got[i].start - got[0].start) % 333333, 0);
  }
  CHECK(changed >= before && changed < got.size(), "a sample announced the new format");

  // A stalled host keeps every sample: the frame thread waits for a buffer,
  // and a disconnect (which decommits) still ends that wait.
  sink.keep_samples = true;
  // Half a second is about 15 intervals, ample to use up the buffers; the next 300 ms must then
  // bring nothing new.
  Sleep(500);
  const size_t stalled = sink.Count();
  Sleep(300);
  CHECK_EQ(sink.Count(), stalled);
  CHECK_HR(filter->Stop(), S_OK);
  DWORD t0 = GetTickCount();
  CHECK_HR(pin->Disconnect(), S_OK);
  // The pin's Disconnect ends its own side; the sink's end is closed by the host, as a filter
  // graph does for both pins.
  sink.Disconnect();
  CHECK(GetTickCount() - t0 < 1000, "Disconnect returns while the frame thread waits");
  sink.ReleaseKept();
  t0 = GetTickCount();
  // The last reference runs the filter's destructor, which joins the frame thread, so the time
  // measured includes that join.
  pin.reset();
  filter.reset();
  CHECK(GetTickCount() - t0 < 2000, "the last release ends the frame thread");

  // An allocator that grants less than a frame: no connection, and the
  // receiving pin is disconnected again.
  host::FakeSink shrinking;
  shrinking.shrink_allocator = true;
  Ref<IBaseFilter> second(host::FindCamera(&listed));
  Ref<IPin> pin2(second ? host::FirstPin(second.get()) : nullptr);
  if (!pin2) return;
  CHECK_HR(pin2->Connect(&shrinking, nullptr), E_FAIL);
  CHECK_EQ(shrinking.disconnects, 1);
  IPin* connected = nullptr;
  CHECK_HR(pin2->ConnectedTo(&connected), VFW_E_NOT_CONNECTED);
  CHECK_HR(shrinking.ConnectedTo(&connected), VFW_E_NOT_CONNECTED);

  // An allocator that cannot hold the new format's frames: SetFormat gives
  // its failure, and the pin goes on with the format it had.
  host::FakeSink limited;
  // Exactly one 1280x720 frame: the first connection fits, a 1920x1080 frame of 3110400 bytes does
  // not.
  limited.refuse_above = 1382400;
  Ref<IBaseFilter> third(host::FindCamera(&listed));
  Ref<IPin> pin3(third ? host::FirstPin(third.get()) : nullptr);
  Ref<IAMStreamConfig> config3;
  if (!pin3 || FAILED(pin3->QueryInterface(IID_IAMStreamConfig, config3.out_void()))) {
    CHECK(false, "a third camera with IAMStreamConfig");
    return;
  }
  CHECK_HR(pin3->Connect(&limited, nullptr), S_OK);
  CHECK_HR(third->Pause(), S_OK);
  CHECK(limited.WaitFor(2, 5000), "samples flow");
  TypeWithBlock large(host::FourCC("I420"), 1920, 1080, 333333);
  CHECK_HR(config3->SetFormat(&large.type), E_OUTOFMEMORY);
  CheckCurrentFormat(config3.get(), host::FourCC("NV12"), 1280, 720, "a format that cannot be served changes nothing");
  // Counted after the refusal, so the three further samples prove that the stream survived it. The
  // sizes are then checked over all recorded samples, in which not one of the larger kind may
  // appear.
  const size_t before_refusal = limited.Count();
  CHECK(limited.WaitFor(before_refusal + 3, 5000), "samples keep flowing in the format the pin had");
  for (const auto& r : limited.Take()) CHECK_EQ(r.actual_bytes, 1382400);
  CHECK_HR(third->Stop(), S_OK);
  CHECK_HR(pin3->Disconnect(), S_OK);
  limited.Disconnect();
}

// A downstream pin whose Receive takes 300 ms: a format change, Stop and
// Disconnect, each made while a sample is being received, return only once
// that sample is through, and nothing of what was before follows them.
void CheckWaits() {
  host::FakeSink sink;  // outlives the filter, which points at it
  // About nine frame intervals, so a call that returned early would very likely find the sample
  // still inside Receive.
  sink.receive_ms = 300;
  bool listed = false;
  Ref<IBaseFilter> filter(host::FindCamera(&listed));
  Ref<IPin> pin(filter ? host::FirstPin(filter.get()) : nullptr);
  Ref<IAMStreamConfig> config;
  if (!pin || FAILED(pin->QueryInterface(IID_IAMStreamConfig, config.out_void()))) {
    CHECK(false, "the camera with its pin and IAMStreamConfig");
    return;
  }
  CHECK_HR(pin->Connect(&sink, nullptr), S_OK);
  CHECK_HR(filter->Pause(), S_OK);

  TypeWithBlock i420(host::FourCC("I420"), 1920, 1080, 333333);
  CHECK(sink.WaitForReceiving(0, 5000), "a sample is being received");
  CHECK_HR(config->SetFormat(&i420.type), S_OK);
  CHECK_EQ(sink.in_receive.load(), 0);
  // Taken once SetFormat is back; samples from this index on must have the new size, with no
  // leftover of the old one.
  const size_t changed_at = sink.Count();
  CHECK(sink.WaitFor(changed_at + 2, 5000), "samples flow after the format change");
  const auto got = sink.Take();
  for (size_t i = changed_at; i < got.size(); ++i) CHECK_EQ(got[i].actual_bytes, 3110400);

  CHECK(sink.WaitForReceiving(sink.receive_starts.load(), 5000), "a sample is being received");
  CHECK_HR(filter->Stop(), S_OK);
  CHECK_EQ(sink.in_receive.load(), 0);
  const int after_stop = sink.receive_starts.load();
  // Longer than a whole Receive plus an interval, so a delivery that slipped past Stop would show
  // in receive_starts.
  Sleep(400);
  CHECK_EQ(sink.receive_starts.load(), after_stop);

  CHECK_HR(filter->Pause(), S_OK);
  CHECK(sink.WaitForReceiving(after_stop, 5000), "a sample is being received");
  // Made while paused: the frame thread still ticks as active, yet must find nowhere to deliver.
  CHECK_HR(pin->Disconnect(), S_OK);
  CHECK_EQ(sink.in_receive.load(), 0);
  const int after_disconnect = sink.receive_starts.load();
  Sleep(400);
  CHECK_EQ(sink.receive_starts.load(), after_disconnect);
  sink.Disconnect();
  CHECK_HR(filter->Stop(), S_OK);
}

}  // namespace

// Every command takes the DLL path, though pin, connect and waits reach the camera through its
// registration and ignore it. Exit code 2 means a usage error; otherwise Finish supplies the code.
int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: vcam_com_host <dll> com|registered|pin|connect|waits|unregistered\n");
    return 2;
  }
  host::ComScope com;
  const std::wstring command = argv[2];
  // Two commands load the DLL themselves: com calls its entry points directly to follow the object
  // count, and unregistered has no registry entry to go by.
  if (command == L"com" || command == L"unregistered") {
    Dll dll(argv[1]);
    CHECK(dll.ok(), "the DLL loads and exports its entry points");
    if (!dll.ok()) return host::Finish("com");
    if (command == L"com") CheckComRules(dll);
    else CheckUnregistered(dll);
  } else if (command == L"registered") {
    CheckRegistered(argv[1]);
  } else if (command == L"pin") {
    CheckPin();
  } else if (command == L"connect") {
    CheckConnection();
  } else if (command == L"waits") {
    CheckWaits();
  } else {
    std::fprintf(stderr, "unknown command\n");
    return 2;
  }
  return host::Finish(host::Narrow(command).c_str());
}
