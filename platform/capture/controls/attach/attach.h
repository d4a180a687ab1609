// Puts a camera's control backends into the control slots of its capture
// source: the synthetic camera gets its control table (which its picture
// follows from then on) and simulated chip, a V4L2
// camera its node's controls and extension units (found from its USB
// descriptors). Called where UVC and chip access are connected to a session.
#pragma once

#include <memory>

namespace platform::capture {
class Filter;
class SourceDevice;
}
namespace chipsim {
class Chip;
}

namespace platform::capture::controls {

class ControlProvider;
class SyntheticControls;
class XuTransport;

// Fills the empty slots of `source` once; the slots of a source that already
// holds backends are left as they are. False when nothing could be attached
// (an unknown source, a V4L2 node that cannot be opened).
bool Attach(const std::shared_ptr<platform::capture::SourceDevice>& source);

// The backends of the camera behind a capture filter, attached on first use;
// null for a filter that is not a camera's or a camera without them.
std::shared_ptr<ControlProvider> ControlsOf(const std::shared_ptr<platform::capture::Filter>& filter);
std::shared_ptr<XuTransport> ExtensionUnitOf(const std::shared_ptr<platform::capture::Filter>& filter);

// The synthetic camera's simulated chip and control table (process-wide, like
// hardware), seeded with a factory state: chip id, ROM record, firmware version
// fields, serial number, white-balance gains.
std::shared_ptr<chipsim::Chip> SyntheticChip();
std::shared_ptr<SyntheticControls> SyntheticCameraControls();

}  // namespace platform::capture::controls

// The former spelling, kept until its last callers (the chip layer and the chip
// benchmark) move to platform::capture::controls.
namespace controls = platform::capture::controls;
