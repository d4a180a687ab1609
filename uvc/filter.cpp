// UVC access from a session's capture filter.
#include "platform/capture/controls/attach/attach.h"
#include "platform/capture/controls/properties.h"
#include "uvc/uvc.h"

namespace uvc {

std::shared_ptr<InterfaceHigh> Create(const std::shared_ptr<platform::capture::Filter>& filter,
                                      WriteLimits limits) {
  return Create(platform::capture::controls::ControlsOf(filter), limits);
}

}  // namespace uvc
