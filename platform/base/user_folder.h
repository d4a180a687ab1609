// Where the program keeps its per-user files (settings store, services log,
// crash reports, the user file): one rule for every one of them.
#pragma once

#include <string>

namespace platform::base {

// The user's home: $HOME when set and not empty, else the home folder of the
// user's passwd entry; empty when there is neither. Read anew on each call, so
// a test that points HOME elsewhere is followed at once.
std::string UserHome();

// The program's per-user folder, <home>/.config/Tessik; empty when there is no home.
std::string UserFolder();

}  // namespace platform::base
