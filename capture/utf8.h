// Device names and paths become JSON texts on the bus, and JSON refuses bytes
// that are not UTF-8: such bytes are replaced before a text leaves the capture
// layer.
#pragma once

#include <string>
#include <string_view>

namespace capture {

// `text` with every byte that does not start a valid UTF-8 sequence (overlong
// forms, surrogates and code points above U+10FFFF included) replaced by U+FFFD.
std::string CleanUtf8(std::string_view text);

}  // namespace capture
