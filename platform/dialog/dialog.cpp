/*
 * Printing to standard error comes first and is flushed, then the icon picks the log level: None
 * and Information both fall to the default branch and are logged as info.
 */
#include "platform/dialog/dialog.h"

#include <cstdio>

#include "platform/log/logger.h"

namespace platform::dialog {

Result ShowMessage(const std::string& title, const std::string& text, Icon icon) {
  std::fprintf(stderr, "[%s] %s\n", title.c_str(), text.c_str());
  std::fflush(stderr);
  switch (icon) {
    case Icon::Error:
      log_error("dialog", "%s: %s", title.c_str(), text.c_str());
      break;
    case Icon::Warning:
      log_warn("dialog", "%s: %s", title.c_str(), text.c_str());
      break;
    default:
      log_info("dialog", "%s: %s", title.c_str(), text.c_str());
      break;
  }
  return Result::Ok;
}

}  // namespace platform::dialog
