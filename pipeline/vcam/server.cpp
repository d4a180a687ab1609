#include "pipeline/vcam/server.h"

#include "platform/mapping/mapping.h"

namespace dshow {

namespace {

std::unique_ptr<platform::mapping::SharedMemory> create(const std::string& name,
                                                        std::string* error) {
  platform::mapping::Error e = platform::mapping::Error::kNone;
  auto memory = platform::mapping::SharedMemory::Create(name, vcam::kMappingBytes, &e);
  if (memory == nullptr) {
    *error = e == platform::mapping::Error::kView ? "cant view file mapping"
                                                  : "cant create file mapping";
  }
  return memory;
}

}  // namespace

Server::Server(const std::string& name) : name_(name) {
  // What a killed program left of its frame memory goes before ours is made.
  platform::mapping::RemoveAbandoned(vcam::kFrameMappingName);
  memory_ = create(name_, &error_);
  if (memory_ == nullptr) return;
  view_ = static_cast<vcam::FrameMapping*>(memory_->data());
  vcam::init_header(view_->header);
}

Server::~Server() = default;

bool Server::usable() {
  if (view_ == nullptr) return false;
  if (memory_->Intact()) return true;
  renew();
  return view_ != nullptr;
}

void Server::renew() {
  ++renewals_;
  // The new mapping is made before the old one goes, so that the old one,
  // when it is the same object cut short, does not take the name with it.
  auto fresh = create(name_, &error_);
  std::unique_ptr<platform::mapping::SharedMemory> old;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    old = std::move(memory_);
    memory_ = std::move(fresh);
    view_ = memory_ == nullptr ? nullptr : static_cast<vcam::FrameMapping*>(memory_->data());
  }
  old.reset();
  if (view_ == nullptr) return;
  error_.clear();
  vcam::init_header(view_->header);
}

std::chrono::system_clock::time_point Server::LastUpdate() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (view_ == nullptr) return vcam::ticks_to_time(0);
  const int64_t last_fetch = vcam::load_field(view_->header.last_fetch);
  // Checked after the read: the memory may be cut short under it.
  if (!memory_->Intact()) return vcam::ticks_to_time(0);
  return vcam::ticks_to_time(last_fetch);
}

vcam::BufferView Server::GetBuffer(uint32_t format, int32_t width, int32_t height) {
  taken_ = false;
  if (vcam::frame_bytes(format, width, height) == 0 || !usable()) return {};
  FrameMappingSlot& slot = vcam::begin_slot(*view_, format, width, height);
  taken_ = true;
  return vcam::BufferView{slot.pixels, format, width, height, vcam::view_stride(format, width)};
}

void Server::Commit() {
  // Only a slot handed out by GetBuffer is published; a refused frame never is.
  if (!taken_) return;
  taken_ = false;
  if (view_ == nullptr) return;
  // The pixels went into a mapping that changed meanwhile: they are lost.
  if (!memory_->Intact()) {
    renew();
    return;
  }
  // Cut short from here on, the commit lands in private pages; the next
  // GetBuffer finds that out and makes the mapping anew.
  vcam::commit_slot(*view_, vcam::now_ticks());
}

}  // namespace dshow
