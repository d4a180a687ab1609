#include "pipeline/vcam/server.h"

#include "platform/mapping/mapping.h"

namespace dshow {

Server::Server(const std::string& name) {
  platform::mapping::Error error = platform::mapping::Error::kNone;
  memory_ = platform::mapping::SharedMemory::Create(name, vcam::kMappingBytes, &error);
  if (memory_ == nullptr) {
    error_ = error == platform::mapping::Error::kView ? "cant view file mapping" : "cant create file mapping";
    return;
  }
  view_ = static_cast<vcam::FrameMapping*>(memory_->data());
  vcam::init_header(view_->header);
}

Server::~Server() = default;

std::chrono::system_clock::time_point Server::LastUpdate() {
  if (view_ == nullptr) return vcam::ticks_to_time(0);
  return vcam::ticks_to_time(vcam::load_field(view_->header.last_fetch));
}

vcam::BufferView Server::GetBuffer(uint32_t format, int32_t width, int32_t height) {
  taken_ = false;
  if (view_ == nullptr || vcam::frame_bytes(format, width, height) == 0) return {};
  FrameMappingSlot& slot = vcam::begin_slot(*view_, format, width, height);
  taken_ = true;
  return vcam::BufferView{slot.pixels, format, width, height, vcam::view_stride(format, width)};
}

void Server::Commit() {
  // Only a slot handed out by GetBuffer is published; a refused frame never is.
  if (view_ == nullptr || !taken_) return;
  taken_ = false;
  vcam::commit_slot(*view_, vcam::now_ticks());
}

}  // namespace dshow
