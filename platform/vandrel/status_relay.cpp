// The device side of the services-library stand-in: what the companion service
// does on this system when the interface asks for a device action.
//  - "sonix.hard_reset" becomes the backend's ("sonix", "hard_half_reset"),
//    followed by "sonix.hard_reset_finished".
//  - "image_pipe.set_gpu_id" (an event of the interface) becomes the request
//    of that name; its answer stays here.
//  - "system.fw_update_trigger" burns the image last named by
//    "ui.fw_file_selected" (none named: the offered image, firmware_offer.h,
//    with its digest; a file named by hand has none, and the backend refuses
//    what it cannot check) through the request "sonix.burn_fw", asks for the progress every 250 ms
//    while it runs and once when it ends, then reports "sonix.fw_update_info"
//    ({"status": "success"} or {"status": "failed", "reason": ...}) and asks
//    for the chip's new facts with ("sonix", "get_sonix_info").
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/vandrel/firmware_offer.h"
#include "platform/vandrel/request_table.h"
#include "platform/vandrel/service_list.h"

namespace platform::vandrel {
namespace {

class StatusRelay : public Router {
 public:
  using Router::Router;

  void on_publish(const Event& event) override {
    if (event.topic == "sonix" && event.event == "hard_reset") {
      host().queue_event("sonix", "hard_half_reset", "null");
      host().queue_event("sonix", "hard_reset_finished", "null");
    } else if (event.topic == "image_pipe" && event.event == "set_gpu_id") {
      request("image_pipe.set_gpu_id", event.data.empty() ? "null" : event.data, Kind::kGpu);
    } else if (event.topic == "ui" && event.event == "fw_file_selected") {
      const Json data = parse_or_null(event.data);
      std::lock_guard lock(mutex_);
      selected_ = data.is_object() && data.contains("fw_path") && data["fw_path"].is_string()
                      ? data["fw_path"].get<std::string>()
                      : std::string();
    } else if (event.topic == "system" && event.event == "fw_update_trigger") {
      trigger();
    }
  }

  bool on_send_rpc(const Rpc& message) override {
    const std::optional<Kind> kind = requests_.take(message);
    if (!kind) return false;
    if (*kind == Kind::kBurn) finish_burn(parse_or_null(message.error));
    return true;
  }

 private:
  enum class Kind { kGpu, kBurn };

  void request(const std::string& method, const std::string& params, Kind kind) {
    requests_.send(method, params, kind);
  }

  void trigger() {
    std::string path;
    std::thread previous;
    {
      std::lock_guard lock(mutex_);
      // One burn at a time: the chip cannot take a second image mid-flash.
      if (burn_ && !*burn_) return;
      burn_ = std::make_shared<bool>(false);  // true once the burn has answered
      path = selected_;
      previous = std::move(progress_);
      progress_ = std::thread([this, done = burn_] { ask_progress(done); });
    }
    if (previous.joinable()) previous.join();  // long done: its burn answered
    Json params = {{"path", path}};
    if (path.empty()) {
      if (const std::optional<FirmwareOffer> offer = offered_firmware())
        params = {{"path", offer->path}, {"sha256", offer->sha256}};
    }
    request("sonix.burn_fw", text_of(params), Kind::kBurn);
  }

  void ask_progress(const std::shared_ptr<bool>& done) {
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, std::chrono::milliseconds(250), [&] { return *done; })) {
      lock.unlock();
      host().queue_event("sonix", "burn_fw_progress_req", "null");
      lock.lock();
    }
  }

  void finish_burn(const Json& error) {
    {
      std::lock_guard lock(mutex_);
      if (burn_) *burn_ = true;
    }
    wake_.notify_all();
    // The progress thread ends as soon as it sees the flag; join it here so no
    // finished thread is left behind at exit.
    std::thread progress;
    {
      std::lock_guard lock(mutex_);
      progress = std::move(progress_);
    }
    if (progress.joinable()) progress.join();
    // One last question, so the interface sees where the burn ended even when
    // it ended before the first 250 ms were up.
    host().queue_event("sonix", "burn_fw_progress_req", "null");
    Json outcome = {{"status", "success"}};
    if (!error.is_null()) outcome = {{"status", "failed"}, {"reason", error.is_string() ? error.get<std::string>() : text_of(error)}};
    host().queue_event("sonix", "fw_update_info", text_of(outcome));
    host().queue_event("sonix", "get_sonix_info", "null");
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  RequestTable<Kind> requests_{host()};
  std::string selected_;
  std::shared_ptr<bool> burn_;  // the latest burn's end flag
  // Joined when its burn answers (or, at the latest, before the next burn).
  std::thread progress_;
};

}  // namespace

std::shared_ptr<Router> make_status_relay(Host& host) {
  return std::make_shared<StatusRelay>(host);
}

}  // namespace platform::vandrel
