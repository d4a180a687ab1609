#include "platform/thread/thread.h"

#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>

namespace platform::thread {

namespace {

// The calling thread's own signal stack: mapped on first need below a guard
// page (an overflow of the handler itself ends in a fault, not in other
// memory), and unmapped at the thread's end, once it is no longer in use.
struct SignalStack {
  void* memory = nullptr;
  size_t bytes = 0;
  size_t guard = 0;
  ~SignalStack() {
    if (memory == nullptr) return;
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && current.ss_sp == static_cast<char*>(memory) + guard) {
      stack_t off{};
      off.ss_flags = SS_DISABLE;
      sigaltstack(&off, nullptr);
    }
    munmap(memory, bytes);
  }
};

thread_local SignalStack t_signal_stack;

// Room for the crash handler's report writing and unwinding.
constexpr size_t kSignalStackBytes = 64 * 1024;

}  // namespace

bool ensure_signal_stack() {
  stack_t current{};
  if (sigaltstack(nullptr, &current) != 0) return false;
  if ((current.ss_flags & SS_DISABLE) == 0) return true;
  SignalStack& own = t_signal_stack;
  if (own.memory == nullptr) {
    const long page = sysconf(_SC_PAGESIZE);
    const long minimum = sysconf(_SC_MINSIGSTKSZ);
    own.guard = page > 0 ? static_cast<size_t>(page) : 4096;
    const size_t usable = std::max(kSignalStackBytes, minimum > 0 ? 4 * static_cast<size_t>(minimum) : 0);
    void* memory = mmap(nullptr, own.guard + usable, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (memory == MAP_FAILED) return false;
    if (mprotect(memory, own.guard, PROT_NONE) != 0) {
      munmap(memory, own.guard + usable);
      return false;
    }
    own.memory = memory;
    own.bytes = own.guard + usable;
  }
  stack_t ss{};
  ss.ss_sp = static_cast<char*>(own.memory) + own.guard;
  ss.ss_size = own.bytes - own.guard;
  return sigaltstack(&ss, nullptr) == 0;
}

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
  (void)ensure_signal_stack();
}

std::string current_name() {
  char buffer[kMaxNameBytes + 1] = {};
  if (pthread_getname_np(pthread_self(), buffer, sizeof buffer) != 0) return {};
  return buffer;
}

}  // namespace platform::thread
