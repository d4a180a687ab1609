/*
 * Turns HRESULT codes and media subtype GUIDs into fixed text for logs and errors. Codes go
 * through a switch; subtypes go through a linear search of a table whose GUIDs are built from a
 * four-character code, from a shared tail, or written out in full. Both lookups return string
 * literals and fall back to "UNKNOWN", so a caller never gets null and has nothing to free.
 */
#include "capture/names.h"

#include <cstdint>

namespace capture {
namespace {

using platform::capture::FourccGuid;
using platform::capture::Guid;

// Subtypes that are not four-character codes.
constexpr Guid Classic(uint32_t data1) {
  // Only the first field differs within this family. Classic(0xe436eb7d) gives
  // e436eb7d-524f-11ce-9f53-0020af0ba770, the RGB24 entry.
  return Guid{data1, 0x524f, 0x11ce, {0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
}
// Taking an array of exactly five characters, four plus the terminating zero, makes a code of
// another length fail to compile. Shorter codes are therefore padded with a space, as in "rle ".
constexpr Guid Fourcc(const char (&code)[5]) {
  return FourccGuid(platform::capture::Fourcc(code[0], code[1], code[2], code[3]));
}

struct SubtypeEntry {
  Guid guid;
  const char* name;
};

// The first match wins, so an entry repeating an earlier GUID would never be reached. Letter case
// is part of a code: "jpeg" and "JPEG" are different keys. RGB555 and RGB565 stand out of numeric
// order, with 7c for 555 and 7b for 565.
const SubtypeEntry kSubtypes[] = {
    {Fourcc("H264"), "MEDIASUBTYPE_H264"},
    {Classic(0xe436eb78), "MEDIASUBTYPE_RGB1"},
    {Classic(0xe436eb79), "MEDIASUBTYPE_RGB4"},
    {Classic(0xe436eb7a), "MEDIASUBTYPE_RGB8"},
    {Classic(0xe436eb7c), "MEDIASUBTYPE_RGB555"},
    {Classic(0xe436eb7b), "MEDIASUBTYPE_RGB565"},
    {Classic(0xe436eb7d), "MEDIASUBTYPE_RGB24"},
    {Classic(0xe436eb7e), "MEDIASUBTYPE_RGB32"},
    {Guid{0x297c55af, 0xe209, 0x4cb3, {0xb7, 0x57, 0xc7, 0x6d, 0x6b, 0x9c, 0x88, 0xa8}}, "MEDIASUBTYPE_ARGB1555"},
    {Guid{0x773c9ac0, 0x3274, 0x11d0, {0xb7, 0x24, 0x00, 0xaa, 0x00, 0x6c, 0x1a, 0x01}}, "MEDIASUBTYPE_ARGB32"},
    {Guid{0x6e6415e6, 0x5c24, 0x425f, {0x93, 0xcd, 0x80, 0x10, 0x2b, 0x3d, 0x1c, 0xca}}, "MEDIASUBTYPE_ARGB4444"},
    {Guid{0x2f8bb76d, 0xb644, 0x4550, {0xac, 0xf3, 0xd3, 0x0c, 0xaa, 0x65, 0xd5, 0xc5}}, "MEDIASUBTYPE_A2R10G10B10"},
    {Guid{0x576f7893, 0xbdf6, 0x48c4, {0x87, 0x5f, 0xae, 0x7b, 0x81, 0x83, 0x45, 0x67}}, "MEDIASUBTYPE_A2B10G10R10"},
    {Fourcc("AYUV"), "MEDIASUBTYPE_AYUV"},
    {Fourcc("YUY2"), "MEDIASUBTYPE_YUY2"},
    {Fourcc("UYVY"), "MEDIASUBTYPE_UYVY"},
    {Fourcc("IMC1"), "MEDIASUBTYPE_IMC1"},
    {Fourcc("IMC3"), "MEDIASUBTYPE_IMC3"},
    {Fourcc("IMC2"), "MEDIASUBTYPE_IMC2"},
    {Fourcc("IMC4"), "MEDIASUBTYPE_IMC4"},
    {Fourcc("YV12"), "MEDIASUBTYPE_YV12"},
    {Fourcc("NV12"), "MEDIASUBTYPE_NV12"},
    {Fourcc("IF09"), "MEDIASUBTYPE_IF09"},
    {Fourcc("IYUV"), "MEDIASUBTYPE_IYUV"},
    {Fourcc("Y211"), "MEDIASUBTYPE_Y211"},
    {Fourcc("Y411"), "MEDIASUBTYPE_Y411"},
    {Fourcc("Y41P"), "MEDIASUBTYPE_Y41P"},
    {Fourcc("YVU9"), "MEDIASUBTYPE_YVU9"},
    {Fourcc("YVYU"), "MEDIASUBTYPE_YVYU"},
    {Fourcc("CFCC"), "MEDIASUBTYPE_CFCC"},
    {Fourcc("CLJR"), "MEDIASUBTYPE_CLJR"},
    {Fourcc("CPLA"), "MEDIASUBTYPE_CPLA"},
    {Fourcc("CLPL"), "MEDIASUBTYPE_CLPL"},
    {Fourcc("IJPG"), "MEDIASUBTYPE_IJPG"},
    {Fourcc("MDVF"), "MEDIASUBTYPE_MDVF"},
    {Fourcc("MJPG"), "MEDIASUBTYPE_MJPG"},
    {Classic(0xe436eb7f), "MEDIASUBTYPE_Overlay"},
    {Fourcc("Plum"), "MEDIASUBTYPE_Plum"},
    {Fourcc("jpeg"), "MEDIASUBTYPE_QTJpeg"},
    {Classic(0xe436eb89), "MEDIASUBTYPE_QTMovie"},
    {Fourcc("rle "), "MEDIASUBTYPE_QTRle"},
    {Fourcc("rpza"), "MEDIASUBTYPE_QTRpza"},
    {Fourcc("smc "), "MEDIASUBTYPE_QTSmc"},
    {Fourcc("TVMJ"), "MEDIASUBTYPE_TVMJ"},
    {Guid{0x5a9b6a41, 0x1a22, 0x11d1, {0xba, 0xd9, 0x00, 0x60, 0x97, 0x44, 0x11, 0x1a}}, "MEDIASUBTYPE_VPVBI"},
    {Guid{0x5a9b6a40, 0x1a22, 0x11d1, {0xba, 0xd9, 0x00, 0x60, 0x97, 0x44, 0x11, 0x1a}}, "MEDIASUBTYPE_VPVideo"},
    {Fourcc("WAKE"), "MEDIASUBTYPE_WAKE"},
};

}  // namespace

const char* HResultName(platform::capture::HRESULT hr) {
  // Failure codes have the top bit set and are negative in a signed 32-bit HRESULT. The cast lets
  // the labels be written in the usual hexadecimal form: -2147467259 becomes 0x80004005, E_FAIL.
  switch (static_cast<uint32_t>(hr)) {
    case 0x00000000: return "S_OK";
    case 0x00000001: return "S_FALSE";
    case 0x0004022D: return "VFW_S_DUPLICATE_NAME";
    case 0x00040237: return "VFW_S_STATE_INTERMEDIATE";
    case 0x00040268: return "VFW_S_CANT_CUE";
    case 0x0004027E: return "VFW_S_NOPREVIEWPIN";
    case 0x80004002: return "E_NOINTERFACE";
    case 0x80004003: return "E_POINTER";
    case 0x80004005: return "E_FAIL";
    case 0x80040110: return "CLASS_E_NOAGGREGATION";
    case 0x80040154: return "REGDB_E_CLASSNOTREG";
    case 0x80040200: return "VFW_E_INVALIDMEDIATYPE";
    case 0x80040209: return "VFW_E_NOT_CONNECTED";
    case 0x80040224: return "VFW_E_NOT_STOPPED";
    case 0x80040227: return "VFW_E_WRONG_STATE";
    case 0x80040231: return "VFW_E_CIRCULAR_GRAPH";
    case 0x8004025F: return "VFW_E_NOT_IN_GRAPH";
    case 0x80040295: return "VFW_E_CERTIFICATION_FAILURE";
    case 0x8007000E: return "E_OUTOFMEMORY";
    case 0x80070057: return "E_INVALIDARG";
    // Success codes that are not listed end here too, for example 2, so "UNKNOWN" alone does not
    // say that a call failed.
    default: return "UNKNOWN";
  }
}

// Compares whole GUIDs from the top of the table. A major type such as MEDIATYPE_Video is a valid
// GUID but no entry, so it comes out as "UNKNOWN".
const char* SubtypeName(const platform::capture::Guid& subtype) {
  for (const SubtypeEntry& e : kSubtypes)
    if (e.guid == subtype) return e.name;
  return "UNKNOWN";
}

}  // namespace capture
