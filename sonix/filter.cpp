// Chip access from a session's capture filter.
#include "platform/capture/controls/attach/attach.h"
#include "sonix/dshow.h"

namespace sonix {

std::shared_ptr<Interface> Create(const std::shared_ptr<platform::capture::Filter>& filter) {
  return Create(controls::ExtensionUnitOf(filter));
}

}  // namespace sonix
