#include "components/TessikCamera/core/frame_fetch.h"

#include "pipeline/vcam/frame_mapping.h"

bool ReadNewestFrame(void* view, size_t mapped_bytes, int64_t now_ticks, FrameSink& sink) {
  // A smaller object of that name is not the writer's: neither read nor write it.
  if (!view || mapped_bytes < vcam::kMappingBytes) return false;
  auto& m = *static_cast<vcam::FrameMapping*>(view);
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int32_t state = vcam::load_field(m.header.state);
    vcam::SlotInfo info;
    const vcam::SlotCheck check = vcam::check_newest(m, mapped_bytes, &info);
    if (attempt == 0) {
      vcam::store_field(m.header.last_fetch, now_ticks);
      vcam::store_field(m.header.wanted_format, vcam::kFormatNV12);
    }
    if (state != vcam::kMappingState || check != vcam::SlotCheck::kReady) return false;
    if (info.format != vcam::kFormatNV12) return false;
    // now - time < limit + 1, written so that no field value can overflow it.
    if (info.time < now_ticks && static_cast<uint64_t>(now_ticks) - static_cast<uint64_t>(info.time) >
                                     static_cast<uint64_t>(kMaxFrameAgeTicks))
      return false;
    sink.Fill(info.slot->pixels, info.width, info.height);
    if (vcam::slot_unchanged(info)) return true;
  }
  return false;
}
