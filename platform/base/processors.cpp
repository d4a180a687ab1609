/*
 * Counts the processors in the calling thread's affinity mask, 0 on failure.
 */
#include "platform/base/processors.h"

#include <sched.h>

namespace platform::base {

int AllowedCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  return CPU_COUNT(&set);
}

}  // namespace platform::base
