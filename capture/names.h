// Names of HRESULT codes and media subtypes for the capture layer's log lines
// and error texts. The texts are static: the same code or subtype always gives
// the same pointer.
#pragma once

#include "platform/capture/media_type.h"

namespace capture {

// "E_INVALIDARG", "VFW_E_NOT_CONNECTED" ...; "UNKNOWN" for codes not listed.
const char* HResultName(platform::capture::HRESULT hr);
// "MEDIASUBTYPE_MJPG" ...; "UNKNOWN" for identifiers not listed (all 16 bytes compared).
const char* SubtypeName(const platform::capture::Guid& subtype);

}  // namespace capture
