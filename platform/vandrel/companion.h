// Inside the services-library stand-in: whether the companion service does
// work of its own (the camera start-up, the polls of the chip's in-use status
// and of the virtual camera's readers, the host report at start), and the one
// clock it keeps time with. A real run has it on; testing::reset() turns it
// off, so tests of other parts see only what they inject, and tests of the
// companion turn it on again.
#pragma once
#include <cstdint>

namespace platform::vandrel {

bool companion_on();
// Milliseconds since 1970-01-01 UTC: the wall clock, or a test's time.
int64_t companion_now_ms();

}  // namespace platform::vandrel
