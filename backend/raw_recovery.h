// The raw camera's recovery: after a start that failed, after a start that
// found the camera gone, and after the camera stopped while it streamed.
// What a recovery does goes to the log and the bus only; the request that
// failed has had its answer.
#pragma once

#include <memory>
#include <string>

#include "backend/raw_selection.h"
#include "capture/capture.h"

namespace backend::internal {

// The camera crashed (at a start, or while streaming): a hard reset of the
// camera is asked for on the bus, as ("sonix", "hard_reset"), under `source`.
void ask_hard_reset(const std::string& source);

// The session did not start: the selection lets go of it and takes a new,
// unstarted session that current_device opens to deliver to `receiver`
// (which tells the bus capture is off). Without a device or a new session the
// selection stays empty. The backend loop thread only.
void reopen_after_failed_start(raw_selection& selection, const std::shared_ptr<capture::Delegate>& receiver);

// The camera stopped while streaming, for `reason`: the bus hears, under
// `source`, that capture is off (so the pipeline stops its watchdogs and a
// later start is a start), then that it failed, and a hard reset is asked for.
void camera_lost(const std::string& source, const std::string& reason);

}  // namespace backend::internal
