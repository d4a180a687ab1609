#include "platform/thread/thread.h"

#include <pthread.h>

namespace platform::thread {

std::string cut_name(std::string_view name) {
  if (name.size() <= kMaxNameBytes) return std::string(name);
  size_t end = kMaxNameBytes;
  // Step back over continuation bytes so the cut falls before a lead byte.
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  return std::string(name.substr(0, end));
}

void set_current_name(std::string_view name) {
  std::string cut = cut_name(name);
  (void)pthread_setname_np(pthread_self(), cut.c_str());
}

std::string current_name() {
  char buffer[kMaxNameBytes + 1] = {};
  if (pthread_getname_np(pthread_self(), buffer, sizeof buffer) != 0) return {};
  return buffer;
}

}  // namespace platform::thread
