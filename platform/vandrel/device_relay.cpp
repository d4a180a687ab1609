// The device relay: what the services library does with the user interface's
// device settings. Every member of "uvc.uvc_set" from "qt_app" or "backend"
// (colour correction) becomes one "uvc.set" [key, value] request to the
// backend, "sonix.awb_gain" from either the request of that name with the
// gains; from "qt_app" alone, "audio.set_audio" becomes
// "audio.set_input_volume" with the fraction and "uvc.uvc_report" is only logged. After a
// "uvc.uvc_info" report with members it reads those controls ("uvc.get") and,
// once every answer is in, hands the program one "uvc.uvc_set" of the values
// it could read. A failed request is logged with its error; after a failed
// "uvc.set" the control is read back and its value handed to the program, so
// that what the interface shows is what the camera holds.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/base/mutex.h"
#include "platform/vandrel/request_table.h"
#include "platform/vandrel/service_list.h"

namespace platform::vandrel {
namespace {

class DeviceRelayService final : public DeviceRelay {
 public:
  using DeviceRelay::DeviceRelay;

  void on_publish(const Event& event) override {
    if (event.topic == "uvc" && event.event == "uvc_info") {
      read_controls(parse_or_null(event.data));
      return;
    }
    // The camera values and chip gains come from the interface and from the
    // backend's colour correction; never from what this stand-in hands over
    // itself (the read-back below), which would set what was just read.
    if (event.source != "qt_app" && event.source != "backend") return;
    relay(event);
  }

  void relay_setting(const std::string& topic, const std::string& event,
                     const std::string& data) override {
    relay(Event{"", topic, event, data});
  }

  // Answers may come from worker threads of the program.
  bool on_send_rpc(const Rpc& message) override {
    std::optional<Request> done = requests_.take(message);
    if (!done) return false;
    bool publish = false;
    bool read_back = false;
    Json values;
    {
      platform::MutexLock lock(mutex_);
      const bool current_read = done->read > 0 && done->read == read_round_;
      const Json error = parse_or_null(message.error);
      if (!error.is_null()) {
        log(2, done->method + " failed: " + text_of(error));
        read_back = done->method == "uvc.set" && !done->key.empty();
      } else if (current_read) {
        read_values_[done->key] = parse_or_null(message.result);
      } else if (done->resync) {
        publish = true;
        values = Json{{done->key, parse_or_null(message.result)}};
      }
      if (current_read && --reads_left_ == 0) {
        publish = !read_values_.empty();
        values = std::move(read_values_);
        read_values_ = Json::object();
      }
    }
    if (publish) host().queue_event("uvc", "uvc_set", text_of(values));
    if (read_back) request("uvc.get", done->key, done->key, 0, /*resync=*/true);
    return true;
  }

 private:
  // The backend sends only camera values and chip gains; the interface and
  // the store's profile replays send every device setting.
  void relay(const Event& event) {
    const bool from_ui = event.source != "backend";
    const Json data = parse_or_null(event.data);
    if (event.topic == "uvc" && event.event == "uvc_set") {
      if (!data.is_object()) return;
      for (auto it = data.begin(); it != data.end(); ++it)
        request("uvc.set", Json::array({it.key(), it.value()}), it.key());
    } else if (!from_ui) {
      if (event.topic == "sonix" && event.event == "awb_gain") request("sonix.awb_gain", data);
    } else if (event.topic == "uvc" && event.event == "uvc_report") {
      log(0, "uvc report: " + event.data);
    } else if (event.topic == "audio" && event.event == "set_audio") {
      if (data.is_object() && data.contains("input_volume"))
        request("audio.set_input_volume", data["input_volume"]);
    } else if (event.topic == "sonix" && event.event == "awb_gain") {
      request("sonix.awb_gain", data);
    }
  }

  struct Request {
    std::string method;
    std::string key;   // the control a read asks for, or a setting sets
    uint64_t read = 0;  // the read round it belongs to; 0 for a setting
    bool resync = false;  // a read after a failed setting: its answer goes to the program
  };

  void request(const std::string& method, const Json& params, const std::string& key = "", uint64_t read = 0,
               bool resync = false) {
    requests_.send(method, text_of(params), Request{method, key, read, resync});
  }

  // A newer report starts a new round; answers of an older one no longer count.
  void read_controls(const Json& report) {
    if (!report.is_object() || report.empty()) return;
    uint64_t round;
    {
      platform::MutexLock lock(mutex_);
      round = ++read_round_;
      reads_left_ = report.size();
      read_values_ = Json::object();
    }
    for (auto it = report.begin(); it != report.end(); ++it) request("uvc.get", it.key(), it.key(), round);
  }

  RequestTable<Request> requests_{host()};
  platform::Mutex mutex_;
  uint64_t read_round_ ABSL_GUARDED_BY(mutex_) = 0;
  size_t reads_left_ ABSL_GUARDED_BY(mutex_) = 0;
  Json read_values_ ABSL_GUARDED_BY(mutex_) = Json::object();
};

}  // namespace

std::shared_ptr<DeviceRelay> make_device_relay(Host& host) {
  return std::make_shared<DeviceRelayService>(host);
}

}  // namespace platform::vandrel
