/*
 * Builds the default multi-register transfers from the single-register calls, so after a failure
 * the registers or output bytes already handled keep their new values.
 */
#include "sonix/interface.h"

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

}  // namespace sonix
