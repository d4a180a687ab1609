// The services library's side of the live preview: it writes each
// "app.preview_active" the program publishes to its log. (That another
// program uses the virtual camera, "image_pipe.vcam_used", is told by the
// test API's send_vcam_used.)
#include <memory>
#include <string>

#include "platform/vandrel/service_list.h"

namespace platform::vandrel {
namespace {

class PreviewRelay : public Router {
 public:
  using Router::Router;

  void on_publish(const Event& event) override {
    if (event.topic != "app" || event.event != "preview_active") return;
    const std::string line = "app.preview_active " + (event.data.empty() ? std::string("null") : event.data);
    log(0, line);
  }
};

}  // namespace

std::shared_ptr<Router> make_preview_relay(Host& host) {
  return std::make_shared<PreviewRelay>(host);
}

}  // namespace platform::vandrel
