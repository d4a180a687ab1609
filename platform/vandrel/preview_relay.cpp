// The services library's side of the live preview: it writes each
// "app.preview_active" the program publishes to its log, and it is what tells
// the program that another program uses the virtual camera
// ("image_pipe.vcam_used"), which tests trigger through send_vcam_used.
#include <memory>
#include <string>

#include "platform/vandrel/router.h"

namespace platform::vandrel {

namespace testing {
void send_vcam_used(bool used) { queue_event("image_pipe", "vcam_used", used ? "true" : "false"); }
}  // namespace testing

namespace {

class PreviewRelay : public Router {
 public:
  void on_publish(const testing::Event& event) override {
    if (event.topic != "app" || event.event != "preview_active") return;
    const std::string line = "app.preview_active " + (event.data.empty() ? std::string("null") : event.data);
    vandrel_log(0, "vandrel", line.c_str());
  }
};

const bool registered = [] {
  add_router(std::make_shared<PreviewRelay>());
  return true;
}();

}  // namespace
}  // namespace platform::vandrel
