// The codes live with the plain containers, which the virtual camera DLL
// shares; this name stays for the program's many users.
#pragma once

#include "image/plain/pixel_format.h"
