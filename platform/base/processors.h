// How many processors this process may run on: the count that thread pools,
// decoders and the OpenCL CPU device are sized by.
#pragma once

namespace platform::base {

// The processors of this process's affinity mask (what `taskset` or a
// container allows, not the machine's count); 0 when it cannot be read.
int AllowedCpus();

}  // namespace platform::base
