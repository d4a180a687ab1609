/*
 * Carries each packet through a size check, GetBuffer, conversion on the device, read-back into
 * the slot, a latency sample, Commit and the output callback, in that order. A packet stopped by
 * the size check or by an empty slot reaches none of the later steps. The refused size and the
 * renewal count are kept between packets, so that repeated trouble gives few log lines.
 */
#include "pipeline/virtual_camera_node.h"

#include "platform/log/logger.h"
#include "image/image.h"
#include "image/pixel_format.h"
#include "opencl/image.h"
#include "opencl/queue.h"
#include "opencl/yuv.h"
#include "pipeline/vcam/server.h"
#include "pipeline/vcam_promises.h"

// The arguments come as minimum, maximum, average, but the line prints the average second. 25000
// ticks come out as 2500 µs; a remainder below 10 ticks is cut off.
void TimestampCounter::report(vcam::Ticks minimum, vcam::Ticks maximum, vcam::Ticks average) {
  // 100-ns ticks to microseconds; "%i" takes an int, so the values are narrowed.
  log_info("pipeline", "frame latency: min/ave/max (µs): %i/%i/%i",
           static_cast<int>(minimum.count() / 10), static_cast<int>(average.count() / 10),
           static_cast<int>(maximum.count() / 10));
}

VirtualCameraNode::VirtualCameraNode(std::shared_ptr<opencl::Context> context,
                                     std::shared_ptr<opencl::Allocator> allocator,
                                     const std::string& mapping_name,
                                     std::shared_ptr<platform::base::Clock> clock)
    : BufferNode(std::move(context), std::move(allocator), 1, "VirtualCameraNode"),
      clock_(std::move(clock)) {
  auto server = std::make_shared<dshow::Server>(mapping_name);
  // The server is kept even without a view, so the other methods can use server_ without a null
  // check.
  if (!server->has_view()) {
    log_error("pipeline", "virtual camera output is off: %s", server->error().c_str());
  }
  server_ = std::move(server);
}

VirtualCameraNode::~VirtualCameraNode() {
  log_info("pipeline", "VirtualCameraNode is destroyed");
  stop_workers();  // no packet reaches the server once it is released
  // Cleared only after the workers have stopped, since process reads on_output_ without a lock.
  on_output_ = nullptr;
  server_.reset();
}

bool VirtualCameraNode::start() { return server_->Start(); }
bool VirtualCameraNode::stop() { return server_->Stop(); }

void VirtualCameraNode::last_update(
    const std::shared_ptr<promise::Promise<std::chrono::system_clock::time_point, std::string>>&
        promise) {
  vcam::LastUpdate(*server_, promise);
}

void VirtualCameraNode::set_on_output(std::function<void()> callback) {
  on_output_ = std::move(callback);
}

void VirtualCameraNode::process(const Ticket&, opencl::Queue& queue,
                                std::shared_ptr<pipeline::Packet> packet) {
  const std::shared_ptr<opencl::Image> rgb = packet->image;
  const int32_t w = static_cast<int32_t>(rgb->width());
  const int32_t h = static_cast<int32_t>(rgb->height());
  // A frame that NV12 cannot carry in a slot (too large, or odd sizes) is
  // never written; one line per run of such frames.
  if (vcam::frame_bytes(vcam::kFormatNV12, w, h) == 0) {
    // Refusals of the same size in a row log once; a different refused size logs again at once.
    if (w != refused_width_ || h != refused_height_) {
      log_error("pipeline", "frame of %dx%d does not fit the virtual camera; dropped", w, h);
      refused_width_ = w;
      refused_height_ = h;
    }
    return;
  }
  // An accepted size ends the run, so the same refused size is logged anew if it comes back.
  refused_width_ = refused_height_ = 0;

  const vcam::BufferView slot = server_->GetBuffer(vcam::kFormatNV12, w, h);
  // Checked before the empty slot returns, so that renewals are logged even while no frame gets
  // through.
  report_renewals();
  if (!slot) return;
  image::NV12 view(slot.data, static_cast<uint32_t>(w), static_cast<uint32_t>(h));

  auto planes = opencl::ColorConvertRGBToYUV420(queue, rgb);
  const std::shared_ptr<opencl::Image> luma = planes->plane(PixelFormat_Mono);
  const std::shared_ptr<opencl::Image> chroma = planes->plane(PixelFormat_UV);
  // The view's luma plane carries the NV12 luma code; the read-back wants
  // equal codes, so the device plane is relabelled (same memory).
  opencl::Image luma_y(luma->memory(), PixelFormat_Y, luma->stride(), luma->width(),
                       luma->height());
  luma_y.Read(queue, *view.plane(PixelFormat_Y));
  chroma->Read(queue, *view.plane(PixelFormat_UV));

  packet->stamp("vcam", packet->image);
  // Sampled just before Commit, so the commit's own time is not counted, nor are packets that
  // returned early above.
  latency_.add(vcam::Ticks(pipeline::Packet::now_ticks() - packet->start));
  // The slot becomes the newest frame here, so both planes have to be in it by now; committing
  // sooner could show readers a half-filled picture.
  server_->Commit();
  report_renewals();
  if (on_output_) on_output_();
}

void VirtualCameraNode::report_renewals() {
  const uint64_t renewals = server_->renewals();
  if (renewals == renewals_reported_) return;
  const auto now = clock_->Now();
  // The reported count is left as it is here, so changes held back add up in the next line: one
  // reported, two held back and one more after the minute give "3 times".
  if (last_renewal_line_ && now - *last_renewal_line_ < std::chrono::minutes(1)) return;
  log_warn("pipeline",
           "virtual camera memory changed by another process (%llu times since the last "
           "report); made anew, frames caught by it dropped",
           static_cast<unsigned long long>(renewals - renewals_reported_));
  renewals_reported_ = renewals;
  last_renewal_line_ = now;
}
