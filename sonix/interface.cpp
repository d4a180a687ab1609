#include "sonix/interface.h"

#include <chrono>

#include "sonix/transport_gate.h"

namespace sonix {

bool Interface::RegisterReadN(uint16_t first, uint8_t* out, int count) {
  for (int i = 0; i < count; ++i) {
    if (!RegisterRead(static_cast<uint16_t>(first + i), out[i])) return false;
  }
  return true;
}

bool Interface::RegisterWriteN(uint16_t first, const uint8_t* data, int count) {
  for (int i = 0; i < count; ++i) {
    if (!RegisterWrite(static_cast<uint16_t>(first + i), data[i])) return false;
  }
  return true;
}

namespace internal {
namespace {
// Long enough for operations already running to end within their own limits
// (start and finish of two exchanges); a request still inside the device after
// that is stuck, and a burn must not start beside it.
constexpr std::chrono::milliseconds kQuietLimit{3000};
}  // namespace

bool BurnActiveElsewhere() { return TransportGate::Instance()->HeldElsewhere(); }

BurnScope::BurnScope() : held_(TransportGate::Instance()->Hold(kQuietLimit)) {}

BurnScope::~BurnScope() {
  if (held_) TransportGate::Instance()->Release();
}

}  // namespace internal
}  // namespace sonix
