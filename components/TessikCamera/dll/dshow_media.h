// Media-type records of the virtual camera's pin: building the video types it
// offers, copying and freeing AM_MEDIA_TYPE records, reading a layout code
// back from a host's type.
#pragma once

#include <windows.h>
#include <dshow.h>

#include <cstdint>

#include "components/TessikCamera/core/video_format.h"

namespace DShow {

GUID ToGUID(const Guid& g);
Guid FromGUID(const GUID& g);

// A VIDEOINFOHEADER type of that layout, size and interval; false (and an
// empty record) when the format block cannot be allocated.
bool MakeVideoMediaType(int32_t code, int32_t width, int32_t height, int64_t interval_ticks,
                        AM_MEDIA_TYPE* out);
// Copies every member, the format block into new memory, and counts pUnk.
// S_FALSE when a record is missing; E_OUTOFMEMORY leaves the target blockless.
HRESULT CopyMediaType(AM_MEDIA_TYPE* target, const AM_MEDIA_TYPE* source);
void FreeMediaType(AM_MEDIA_TYPE* type);
// A record from CoTaskMemAlloc holding a copy; null when memory runs out.
AM_MEDIA_TYPE* CreateMediaTypeCopy(const AM_MEDIA_TYPE& source);
void DeleteMediaType(AM_MEDIA_TYPE* type);

// The layout code of a video type; false for another major type or an
// unknown subtype and FOURCC (the code is then 1).
bool VideoFormatFromMediaType(const AM_MEDIA_TYPE& type, int32_t* code);
// The VIDEOINFOHEADER of a type, or null when its block is not one.
const VIDEOINFOHEADER* VideoInfoOf(const AM_MEDIA_TYPE& type);

}  // namespace DShow
