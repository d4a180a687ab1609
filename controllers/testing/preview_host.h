// Test support for the live preview's end-to-end tests: the host side of the
// bus as a program runs it (the Qt service on "qt_app", the backend's link to
// the services-library stand-in under its loop thread, the hub started), the
// stand-in's log lines by tag, and the number drawn in a delivered frame.
// One per process, made and ended on the GUI thread.
#pragma once

#include <QString>
#include <QStringList>
#include <QVideoFrame>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>

#include "bus/event.h"
#include "bus/qt/pubsub_service.h"
#include "bus/svclink.h"
#include "platform/capture/synthetic/frame_number.h"
#include "platform/vandrel/vandrel_testapi.h"

namespace Tessik::Controls::testing {

class PreviewHost {
 public:
  // Empties the stand-in's records, then builds and starts the bus.
  PreviewHost() {
    platform::vandrel::testing::reset();
    qt_ = Event::Endpoint::create("qt_app");
    backend_ = std::make_shared<svclink::Subscriber>(Event::Endpoint::create("backend"));
    rpc_ = std::make_shared<svclink::RPC>(backend_);
    service_ = std::make_unique<Tessik::Pubsub::Service>(qt_, nullptr);
    auto center = Event::Center::instance();
    center->started.store(true);
    center->dispatch();
    svclink::start_run_thread(*backend_, loop_, rpc_);
  }
  // Quits the backend loop and waits for it, then lets the service go.
  ~PreviewHost() {
    Event::publish("signal", "ui", "quit_app", nullptr);
    loop_.join();
    service_.reset();
    Event::Center::instance()->started.store(false);
  }
  PreviewHost(const PreviewHost&) = delete;
  PreviewHost& operator=(const PreviewHost&) = delete;

  Tessik::Pubsub::Service* service() { return service_.get(); }

  // What the program logged through the stand-in under `tag`, oldest first.
  static QStringList lines(const char* tag) {
    QStringList out;
    for (const auto& line : platform::vandrel::testing::logged())
      if (line.tag == tag) out << QString::fromStdString(line.message);
    return out;
  }

  // The frame number drawn in the luma plane of `frame`, read at its own
  // bytes per line; none when it cannot be mapped or read.
  static std::optional<uint32_t> numberOf(QVideoFrame frame) {
    if (!frame.map(QVideoFrame::ReadOnly)) return std::nullopt;
    auto n = platform::capture::synthetic::DecodeFrameNumberFromLuma(frame.bits(0), frame.width(), frame.height(),
                                                                      frame.bytesPerLine(0));
    frame.unmap();
    return n;
  }

 private:
  std::shared_ptr<Event::Endpoint> qt_;
  std::shared_ptr<svclink::Subscriber> backend_;
  std::shared_ptr<svclink::RPC> rpc_;
  std::thread loop_;
  std::unique_ptr<Tessik::Pubsub::Service> service_;
};

}  // namespace Tessik::Controls::testing
