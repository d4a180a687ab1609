// The companion service's side of the camera, as the services library runs it:
//  - the start-up: "raw.scan", "raw.set" of the camera named "Tessik Camera -
//    Raw", "uvc.connect", "raw.capture" true; the answer to "uvc.connect" is
//    announced to the other services (the store then applies the current
//    profile, before the stream starts). Once the camera is opened the
//    program hears "raw.raw_permission" true, once it streams
//    "raw.raw_available" true, then the microphone gain is read
//    ("sonix.mic_gain_read", handed over as "sonix.mic_gain"). A step that
//    fails is logged (a repeat of the same failure is not), "raw.raw_available"
//    false is sent, and the start-up runs again 5 s later (a camera plugged in
//    late is found then).
//  - while the camera streams, "sonix.cam_mic_stat" every 2 s (the first 2 s
//    after the stream starts), one call at a time; "sonix.cam_used" and
//    "sonix.mic_used" are handed over on change. With each, and when the
//    stream starts, ("raw", "resolution_stat") with the size the interface
//    last chose ("ui.resolution"; 1280 x 720 until then), so the backend
//    reports the real size or puts the camera back to the chosen one. The
//    chosen size outlives the program, as the user's other settings do: it is
//    kept in camera_size.json in the per-user folder and read at start.
//  - a loss of a streaming camera (the capture watchdog's "capture_stuck"
//    true, or "raw_capture_failed") sends "raw.raw_available" false and
//    "raw.disconnect" with the day's count of losses; frames again
//    ("capture_stuck" false) send "raw.raw_available" true and the camera's
//    id again ("raw.raw_id"), so the interface counts it connected again.
//  - the backend's reset of the camera ("sonix.hard_reset", when the camera
//    went away while streaming) starts the start-up again 5 s later
//    ("raw.raw_available" false first while it streamed), so a camera that
//    comes back, or is plugged in again, streams again.
//  - each chip report ("sonix.sonix_info") with a firmware version, while an
//    image is offered (firmware_offer.h: only with the synthetic camera open),
//    is answered with
//    "system.fw_update_available" {"current", "new", "enable": true}.
// Its own work runs on the program's polls, only while the companion is on.
#include <ctime>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/base/files.h"
#include "platform/base/mutex.h"
#include "platform/base/user_folder.h"
#include "platform/vandrel/firmware_offer.h"
#include "platform/vandrel/request_table.h"
#include "platform/vandrel/service_list.h"

namespace platform::vandrel {
namespace {

constexpr const char* kCameraName = "Tessik Camera - Raw";
constexpr int64_t kRetryMs = 5000;
constexpr int64_t kStatusIntervalMs = 2000;
// What the synthetic camera's device path carries (the capture layer's
// synthetic backing); a real camera's never does.
constexpr const char* kSyntheticMark = "#synthetic-";

// The local calendar day of a time, as a number that changes at midnight.
int64_t local_day(int64_t ms) {
  const time_t seconds = static_cast<time_t>(ms / 1000);
  tm local{};
  localtime_r(&seconds, &local);
  return (local.tm_year + 1900) * 1000 + local.tm_yday;
}

// A size the camera can be asked for: two positive integers.
bool is_size(const Json& size) {
  return size.is_array() && size.size() == 2 && size[0].is_number_integer() && size[1].is_number_integer() &&
         size[0].get<int64_t>() > 0 && size[1].get<int64_t>() > 0;
}

std::string size_file() {
  const std::string folder = platform::base::UserFolder();
  return folder.empty() ? std::string() : folder + "/camera_size.json";
}

// The size kept by an earlier run; null when there is none or it is not a size.
Json stored_size() {
  // Two numbers need a few bytes; a bigger file is not ours.
  const absl::StatusOr<std::string> data = platform::base::ReadRegularFile(size_file(), 64);
  if (!data.ok()) {
    if (!absl::IsNotFound(data.status())) log(1, "the chosen camera size is not read: " + std::string(data.status().message()));
    return nullptr;
  }
  const Json size = parse_or_null(*data);
  return is_size(size) ? size : Json(nullptr);
}

// Written whole beside the old file and renamed over it, so a reader never
// sees half a size.
void store_size(const Json& size) {
  const std::string file = size_file();
  if (file.empty()) return;
  absl::Status status = platform::base::MakeFolders(platform::base::UserFolder());
  if (status.ok()) status = platform::base::ReplaceFile(file, text_of(size));
  if (!status.ok()) log(2, "cannot keep the chosen camera size in " + file + ": " + std::string(status.message()));
}

class CameraService : public Router {
 public:
  using Router::Router;

  void on_start() override {
    const Json size = stored_size();
    if (size.is_null()) return;
    platform::MutexLock lock(mutex_);
    chosen_size_ = size;
  }

  void on_poll() override {
    if (!host().companion_on()) return;
    const int64_t now = now_ms();
    bool scan = false, status = false;
    {
      platform::MutexLock lock(mutex_);
      if (step_ == Step::kIdle || (step_ == Step::kRetry && now >= retry_at_ms_)) {
        step_ = Step::kScan;
        scan = true;
      } else if (step_ == Step::kRunning && !status_in_flight_ &&
                 (!status_asked_ || now - last_status_ms_ >= kStatusIntervalMs || now < last_status_ms_)) {
        status_in_flight_ = status_asked_ = true;
        last_status_ms_ = now;
        status = true;
      }
    }
    if (scan) requests_.send("raw.scan", "null", Purpose::kScan);
    if (status) {
      requests_.send("sonix.cam_mic_stat", "false", Purpose::kStatus);
      check_size();
    }
  }

  bool on_send_rpc(const Rpc& message) override {
    const std::optional<Purpose> purpose = requests_.take(message);
    if (!purpose) return false;
    const Json error = parse_or_null(message.error);
    const Json result = parse_or_null(message.result);
    switch (*purpose) {
      case Purpose::kScan: return scanned(result, error);
      case Purpose::kSet: return opened(error);
      case Purpose::kConnect:
        // Without its controls the camera still streams; the chip reports tell.
        if (!error.is_null()) log(1, "uvc.connect failed: " + text_of(error));
        // Settings kept from an earlier run go to the camera before it streams.
        host().announce_camera_connected();
        requests_.send("raw.capture", "true", Purpose::kCapture);
        return true;
      case Purpose::kCapture: return started(error);
      case Purpose::kMicGain:
        if (!error.is_null()) {
          log(1, "sonix.mic_gain_read failed: " + text_of(error));
        } else if (result.is_object()) {
          host().queue_event("sonix", "mic_gain", text_of(result));
        }
        return true;
      case Purpose::kStatus: return status(result, error);
    }
    return true;
  }

  void on_publish(const Event& event) override {
    if (event.source == "qt_app") {
      if (event.topic == "ui" && event.event == "resolution") choose_size(parse_or_null(event.data));
      return;
    }
    if (event.topic == "sonix" && event.event == "sonix_info") {
      offer_firmware(parse_or_null(event.data));
    } else if (event.topic == "sonix" && event.event == "hard_reset") {
      camera_reset();
    } else if ((event.topic == "image_pipe" && event.event == "capture_stuck") ||
               (event.topic == "raw" && event.event == "raw_capture_failed")) {
      const Json data = parse_or_null(event.data);
      const bool lost = event.event == "raw_capture_failed" || (data.is_boolean() && data.get<bool>());
      if (lost) {
        camera_lost();
      } else if (data.is_boolean()) {
        camera_back();
      }
    }
  }

  void on_reset() override {
    platform::MutexLock lock(mutex_);
    step_ = Step::kIdle;
    streaming_ = status_in_flight_ = status_asked_ = false;
    last_cam_ = last_mic_ = std::nullopt;
    last_status_error_.clear();
    losses_ = 0;
    loss_day_ = -1;
    chosen_.clear();
    last_failure_.clear();
    chosen_size_ = Json::array({1280, 720});
    set_simulated_camera_open(false);
    requests_.clear();
  }

 private:
  enum class Step { kIdle, kScan, kSet, kConnect, kCapture, kRunning, kRetry };
  enum class Purpose { kScan, kSet, kConnect, kCapture, kMicGain, kStatus };

  // The companion's time of day, in milliseconds since 1970-01-01 UTC.
  int64_t now_ms() const { return milliseconds_of(*host().wall_clock()); }

  // A failed step: the program hears the camera is not there; try again later.
  // The same failure again (no camera, every 5 s) is not logged again.
  bool failed(const std::string& what, const Json& error) {
    const std::string message = "camera start-up: " + what + ": " + text_of(error);
    bool repeated;
    {
      platform::MutexLock lock(mutex_);
      step_ = Step::kRetry;
      retry_at_ms_ = now_ms() + kRetryMs;
      streaming_ = false;
      repeated = message == last_failure_;
      last_failure_ = message;
    }
    if (!repeated) log(1, message);
    host().queue_event("raw", "raw_available", "false");
    return true;
  }

  bool scanned(const Json& result, const Json& error) {
    if (!error.is_null()) return failed("raw.scan failed", error);
    std::string id;
    if (result.is_object() || result.is_array()) {
      for (const Json& camera : result) {
        if (!camera.is_object() || camera.value("name", Json()) != kCameraName) continue;
        const Json found = camera.value("id", Json());
        if (found.is_string()) {
          id = found.get<std::string>();
          break;
        }
      }
    }
    if (id.empty()) return failed("no camera named", kCameraName);
    set_simulated_camera_open(false);
    {
      platform::MutexLock lock(mutex_);
      chosen_ = id;
    }
    {
      platform::MutexLock lock(mutex_);
      step_ = Step::kSet;
    }
    requests_.send("raw.set", text_of(id), Purpose::kSet);
    return true;
  }

  bool opened(const Json& error) {
    if (!error.is_null()) return failed("raw.set failed", error);
    {
      platform::MutexLock lock(mutex_);
      step_ = Step::kConnect;
      set_simulated_camera_open(chosen_.find(kSyntheticMark) != std::string::npos);
    }
    host().queue_event("raw", "raw_permission", "true");
    requests_.send("uvc.connect", "null", Purpose::kConnect);
    return true;
  }

  bool started(const Json& error) {
    if (!error.is_null()) return failed("raw.capture failed", error);
    {
      platform::MutexLock lock(mutex_);
      step_ = Step::kRunning;
      streaming_ = true;
      last_failure_.clear();
      // The first status question comes one interval after the stream starts.
      status_asked_ = true;
      last_status_ms_ = now_ms();
    }
    host().queue_event("raw", "raw_available", "true");
    requests_.send("sonix.mic_gain_read", "null", Purpose::kMicGain);
    check_size();
    return true;
  }

  // The size the user chose, as the interface last told the camera.
  void choose_size(const Json& size) {
    if (!is_size(size)) return;
    {
      platform::MutexLock lock(mutex_);
      if (chosen_size_ == size) return;
      chosen_size_ = size;
    }
    store_size(size);
  }

  // The backend compares the camera's size with the chosen one: the same
  // gives "raw.resolution_real", another is put right.
  void check_size() {
    Json size;
    {
      platform::MutexLock lock(mutex_);
      size = chosen_size_;
    }
    host().queue_event("raw", "resolution_stat", text_of(size));
  }

  // "not available" every 2 s while the chip is away would fill the log: an
  // error is logged when its text changes.
  bool status(const Json& result, const Json& error) {
    std::optional<bool> cam, mic;
    {
      platform::MutexLock lock(mutex_);
      status_in_flight_ = false;
      if (!error.is_null()) {
        const std::string text = text_of(error);
        if (text == last_status_error_) return true;
        last_status_error_ = text;
      } else {
        last_status_error_.clear();
        const Json c = result.is_object() ? result.value("cam_used", Json()) : Json();
        const Json m = result.is_object() ? result.value("mic_used", Json()) : Json();
        if (c.is_boolean() && last_cam_ != c.get<bool>()) cam = last_cam_ = c.get<bool>();
        if (m.is_boolean() && last_mic_ != m.get<bool>()) mic = last_mic_ = m.get<bool>();
      }
    }
    if (!error.is_null()) log(1, "sonix.cam_mic_stat failed: " + text_of(error));
    if (cam) host().queue_event("sonix", "cam_used", *cam ? "true" : "false");
    if (mic) host().queue_event("sonix", "mic_used", *mic ? "true" : "false");
    return true;
  }

  void camera_lost() {
    int count;
    {
      platform::MutexLock lock(mutex_);
      if (!streaming_) return;
      streaming_ = false;
      const int64_t day = local_day(now_ms());
      if (day != loss_day_) {
        loss_day_ = day;
        losses_ = 0;
      }
      count = ++losses_;
    }
    log(1, "the camera stopped delivering frames (" + std::to_string(count) + " today)");
    host().queue_event("raw", "raw_available", "false");
    host().queue_event("raw", "disconnect", text_of(Json{{"today_disconnect_number", count}}));
  }

  // The interface counts the camera connected again only when it hears the
  // camera's id again (what a new "raw.set" would make the backend say); the
  // camera was never closed, so the id it was opened with is told once more.
  void camera_back() {
    std::string id;
    {
      platform::MutexLock lock(mutex_);
      if (streaming_ || step_ != Step::kRunning) return;
      streaming_ = true;
      id = chosen_;
    }
    host().queue_event("raw", "raw_available", "true");
    host().queue_event("raw", "raw_id", text_of(id));
  }

  // The backend's reset of the camera (its answer to a camera gone while
  // streaming) leaves no stream behind: the start-up runs again once the
  // camera has had time to come back, and again every 5 s while it is not
  // there.
  void camera_reset() {
    bool was_streaming;
    {
      platform::MutexLock lock(mutex_);
      if (step_ != Step::kRunning) return;  // a start-up is under way or due
      was_streaming = streaming_;
      streaming_ = false;
      step_ = Step::kRetry;
      retry_at_ms_ = now_ms() + kRetryMs;
    }
    log(0, "the camera is reset: it is opened again in 5 s");
    if (was_streaming) host().queue_event("raw", "raw_available", "false");
  }

  void offer_firmware(const Json& info) {
    if (!host().companion_on() || !info.is_object()) return;
    const Json current = info.value("fw_version", Json());
    if (!current.is_string()) return;
    const std::optional<FirmwareOffer> offer = offered_firmware();
    if (!offer) return;
    host().queue_event(
        "system", "fw_update_available",
        text_of(Json{{"current", current}, {"new", offer->version}, {"enable", true}}));
  }

  RequestTable<Purpose> requests_{host()};
  platform::Mutex mutex_;
  Step step_ ABSL_GUARDED_BY(mutex_) = Step::kIdle;
  int64_t retry_at_ms_ ABSL_GUARDED_BY(mutex_) = 0;
  bool streaming_ ABSL_GUARDED_BY(mutex_) = false;
  bool status_in_flight_ ABSL_GUARDED_BY(mutex_) = false;
  bool status_asked_ ABSL_GUARDED_BY(mutex_) = false;
  int64_t last_status_ms_ ABSL_GUARDED_BY(mutex_) = 0;
  std::optional<bool> last_cam_ ABSL_GUARDED_BY(mutex_), last_mic_ ABSL_GUARDED_BY(mutex_);
  std::string last_status_error_ ABSL_GUARDED_BY(mutex_);
  int losses_ ABSL_GUARDED_BY(mutex_) = 0;
  int64_t loss_day_ ABSL_GUARDED_BY(mutex_) = -1;
  std::string chosen_ ABSL_GUARDED_BY(mutex_);  // the camera asked for by "raw.set"
  std::string last_failure_ ABSL_GUARDED_BY(mutex_);
  Json chosen_size_ ABSL_GUARDED_BY(mutex_) = Json::array({1280, 720});
};

}  // namespace

std::shared_ptr<Router> make_camera_service(Host& host) {
  return std::make_shared<CameraService>(host);
}

}  // namespace platform::vandrel
