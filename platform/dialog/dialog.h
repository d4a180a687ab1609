// Stand-in for the system's modal message box: the same title and text go to
// standard error and to the log, and the call returns at once (never blocks,
// with or without a display), as if the user had pressed OK.
#pragma once

#include <string>

namespace platform::dialog {

enum class Icon { None, Information, Warning, Error };

// What the user chose; only OK exists here.
enum class Result { Ok };

Result ShowMessage(const std::string& title, const std::string& text, Icon icon);

}  // namespace platform::dialog

// The former spelling, kept until its last caller (the OpenCL context's error
// box) moves to platform::dialog.
namespace dialog = platform::dialog;
