#include "sonix/interface.h"

#include <atomic>
#include <thread>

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
std::atomic<bool> g_burning{false};
std::atomic<std::thread::id> g_burner{};
}  // namespace

bool BurnActiveElsewhere() {
  return g_burning.load(std::memory_order_acquire) &&
         g_burner.load(std::memory_order_acquire) != std::this_thread::get_id();
}

BurnScope::BurnScope() {
  g_burner.store(std::this_thread::get_id(), std::memory_order_release);
  g_burning.store(true, std::memory_order_release);
}

BurnScope::~BurnScope() {
  g_burning.store(false, std::memory_order_release);
  g_burner.store(std::thread::id{}, std::memory_order_release);
}

}  // namespace internal
}  // namespace sonix
