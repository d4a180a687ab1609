#include "pipeline/vcam/client.h"

#include "platform/mapping/mapping.h"

namespace dshow {

namespace {

std::unique_ptr<platform::mapping::SharedMemory> open_view(const std::string& name, std::string* error) {
  platform::mapping::Error e = platform::mapping::Error::kNone;
  auto memory = platform::mapping::SharedMemory::Open(name, vcam::kMappingBytes, &e);
  if (memory == nullptr) {
    *error = e == platform::mapping::Error::kView ? "cant view file mapping" : "cant open file mapping";
  }
  return memory;
}

}  // namespace

vcam::Result<std::chrono::system_clock::time_point> Client::LastUpdate() {
  vcam::Result<std::chrono::system_clock::time_point> result;
  auto memory = open_view(name_, &result.error);
  if (memory == nullptr) return result;
  const auto* m = static_cast<const vcam::FrameMapping*>(memory->data());
  result.value = vcam::ticks_to_time(vcam::load_field(m->header.last_publish));
  // Cut short under the read: the value came from no writer.
  if (!memory->Intact()) {
    result.value = {};
    result.error = "cant view file mapping";
  }
  return result;
}

vcam::Result<std::shared_ptr<const vcam::Frame>> Client::GetNewFrame(int32_t shown) {
  vcam::Result<std::shared_ptr<const vcam::Frame>> result;
  auto memory = open_view(name_, &result.error);
  if (memory == nullptr) return result;
  auto* m = static_cast<vcam::FrameMapping*>(memory->data());
  vcam::store_field(m->header.last_fetch, vcam::now_ticks());

  vcam::SlotInfo info;
  if (vcam::check_newest(*m, memory->size(), &info) != vcam::SlotCheck::kReady) return result;
  if (info.number == shown) return result;
  if (spare_ == nullptr || spare_.use_count() > 1) spare_ = std::make_shared<vcam::Frame>();
  std::shared_ptr<vcam::Frame> frame = spare_;
  frame->number = info.number;
  frame->width = info.width;
  frame->height = info.height;
  frame->format = info.format;
  frame->stride = vcam::view_stride(info.format, info.width);
  frame->time_ticks = info.time;
  frame->pixels.resize(info.bytes);
  // Another process may cut the object short while the pixels are copied;
  // through the descriptor that is a short read. The fields above and the
  // sequence word below are read through the view, which then holds private
  // pages: the last check, after every touch of the view, tells.
  const auto* base = static_cast<const uint8_t*>(memory->data());
  const size_t offset = static_cast<size_t>(info.slot->pixels - base);
  if (!memory->ReadAt(offset, frame->pixels.data(), info.bytes)) return result;
  if (vcam::slot_unchanged(info) && memory->Intact()) result.value = std::move(frame);
  return result;
}

}  // namespace dshow

namespace vcam {

std::shared_ptr<Client> CreateClient(const std::string& name) {
  return std::make_shared<dshow::Client>(name);
}

}  // namespace vcam
