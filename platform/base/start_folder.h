// The folder the process was started in. The program moves to its own folder
// early, so paths the user gave relative to where they started it (a picture
// named in the environment, say) resolve against this, and a copy of the
// program that replaces this one starts here too.
#pragma once

#include <filesystem>

namespace platform::base {

// Taken once, before main runs (and again by main's first call, which is then
// the same); empty when the working directory could not be read.
const std::filesystem::path& StartFolder();

}  // namespace platform::base
