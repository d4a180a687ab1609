/*
 * Translates between layout codes and the AM_MEDIA_TYPE records that DirectShow exchanges. A
 * record owns its format block, allocated with CoTaskMemAlloc, and one reference on pUnk;
 * FreeMediaType gives up both, and DeleteMediaType also frees the record itself. Records are built
 * from the numbers in the core tables. Reading goes the other way, trying the subtype first and
 * then the FOURCC in the format block.
 */
#include "components/TessikCamera/dll/dshow_media.h"

#include <dvdmedia.h>

#include <cstring>

namespace DShow {

GUID ToGUID(const Guid& g) {
  GUID out;
  out.Data1 = g.data1;
  out.Data2 = g.data2;
  out.Data3 = g.data3;
  std::memcpy(out.Data4, g.data4, 8);
  return out;
}

Guid FromGUID(const GUID& g) {
  Guid out{static_cast<uint32_t>(g.Data1), g.Data2, g.Data3, {}};
  std::memcpy(out.data4, g.Data4, 8);
  return out;
}

bool MakeVideoMediaType(int32_t code, int32_t width, int32_t height, int64_t interval_ticks,
                        AM_MEDIA_TYPE* out) {
  // Done before the allocation, so a failed call leaves a record that FreeMediaType can take.
  std::memset(out, 0, sizeof *out);
  const VideoFormatInfo info = LookupVideoFormat(code);
  const VideoInfoNumbers numbers = ComputeVideoInfo(code, width, height, interval_ticks);
  auto* vih = static_cast<VIDEOINFOHEADER*>(CoTaskMemAlloc(sizeof(VIDEOINFOHEADER)));
  if (!vih) return false;
  std::memset(vih, 0, sizeof *vih);
  SetRect(&vih->rcSource, 0, 0, width, height);
  vih->rcTarget = vih->rcSource;
  vih->dwBitRate = numbers.bit_rate;
  vih->dwBitErrorRate = 0;
  vih->AvgTimePerFrame = interval_ticks;
  vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih->bmiHeader.biWidth = width;
  vih->bmiHeader.biHeight = height;
  vih->bmiHeader.biPlanes = static_cast<WORD>(info.planes);
  vih->bmiHeader.biBitCount = static_cast<WORD>(info.bits_per_pixel);
  vih->bmiHeader.biCompression = info.fourcc;
  // The 64-bit size is narrowed here; the largest offered type needs 12441600 bytes and fits.
  vih->bmiHeader.biSizeImage = static_cast<DWORD>(numbers.image_size);
  out->majortype = MEDIATYPE_Video;
  out->subtype = ToGUID(info.subtype);
  out->bFixedSizeSamples = TRUE;
  out->bTemporalCompression = FALSE;
  out->lSampleSize = static_cast<ULONG>(numbers.image_size);
  out->formattype = FORMAT_VideoInfo;
  out->pUnk = nullptr;
  // Size and pointer belong together: VideoInfoOf checks both before it reads the block.
  out->cbFormat = sizeof(VIDEOINFOHEADER);
  out->pbFormat = reinterpret_cast<BYTE*>(vih);
  return true;
}

// The target is overwritten without being freed, so it must not own anything on entry.
HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source) {
  // S_FALSE passes a SUCCEEDED test, so callers have to compare with S_OK.
  if (!target || !source) return S_FALSE;
  *target = *source;
  if (source->cbFormat != 0 && source->pbFormat) {
    target->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(source->cbFormat));
    if (!target->pbFormat) {
      target->cbFormat = 0;
      // The member copy brought over the source's pointer without counting it. Clearing it keeps a
      // later FreeMediaType from releasing a reference the target never took.
      target->pUnk = nullptr;
      return E_OUTOFMEMORY;
    }
    std::memcpy(target->pbFormat, source->pbFormat, source->cbFormat);
  } else {
    // A size without a pointer, or a pointer without a size, becomes no block at all.
    target->cbFormat = 0;
    target->pbFormat = nullptr;
  }
  if (target->pUnk) target->pUnk->AddRef();
  return S_OK;
}

void FreeMediaType(AM_MEDIA_TYPE* type) {
  if (!type) return;
  if (type->cbFormat != 0 || type->pbFormat) CoTaskMemFree(type->pbFormat);
  // Clearing the members makes a second call on the same record harmless.
  type->cbFormat = 0;
  type->pbFormat = nullptr;
  if (type->pUnk) {
    type->pUnk->Release();
    type->pUnk = nullptr;
  }
}

AM_MEDIA_TYPE* CreateMediaTypeCopy(const AM_MEDIA_TYPE& source) {
  auto* out = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
  if (!out) return nullptr;
  std::memset(out, 0, sizeof *out);
  if (CopyMediaType(out, &source) != S_OK) {
    // A failed copy owns neither block nor reference, so freeing the record is enough.
    CoTaskMemFree(out);
    return nullptr;
  }
  return out;
}

void DeleteMediaType(AM_MEDIA_TYPE* type) {
  if (!type) return;
  FreeMediaType(type);
  CoTaskMemFree(type);
}

const VIDEOINFOHEADER* VideoInfoOf(const AM_MEDIA_TYPE& type) {
  // The size test keeps a short block from being read past its end. The result points into the
  // record and lasts as long as its block.
  if (type.formattype != FORMAT_VideoInfo || !type.pbFormat || type.cbFormat < sizeof(VIDEOINFOHEADER))
    return nullptr;
  return reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat);
}

bool VideoFormatFromMediaType(const AM_MEDIA_TYPE& type, int32_t* code) {
  if (type.majortype != MEDIATYPE_Video) return false;
  *code = kUnknown;
  // A known subtype decides, whatever the format block says. HDYC has no subtype row and is found
  // through biCompression below.
  if (VideoFormatFromSubtype(FromGUID(type.subtype), code)) return true;
  const BITMAPINFOHEADER* bmi = nullptr;
  if (const VIDEOINFOHEADER* vih = VideoInfoOf(type)) {
    bmi = &vih->bmiHeader;
  } else if (type.formattype == FORMAT_VideoInfo2 && type.pbFormat &&
             type.cbFormat >= sizeof(VIDEOINFOHEADER2)) {
    // The bitmap header lies at a different offset in this larger structure, so it needs its own
    // cast.
    bmi = &reinterpret_cast<const VIDEOINFOHEADER2*>(type.pbFormat)->bmiHeader;
  }
  if (!bmi) return false;
  if (VideoFormatFromFourCC(bmi->biCompression, code)) return true;
  *code = kUnknown;
  return false;
}

}  // namespace DShow
