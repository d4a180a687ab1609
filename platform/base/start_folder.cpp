#include "platform/base/start_folder.h"

#include <system_error>

namespace platform::base {

const std::filesystem::path& StartFolder() {
  static const std::filesystem::path folder = [] {
    std::error_code ec;
    return std::filesystem::current_path(ec);
  }();
  return folder;
}

namespace {
// Any program that links this file has it taken before its main moves anywhere.
[[maybe_unused]] const bool kStartFolderTaken = !StartFolder().empty();
}  // namespace

}  // namespace platform::base
