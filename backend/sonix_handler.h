// The backend's surface for the camera's controller chip: the face
// auto-exposure window, the white-balance gains, the microphone gain and the
// camera and microphone in-use status as RPC methods, the chip-information
// event, the half reset, and the firmware burn with its progress event
// (firmware_burn.h). Attaching a chip publishes its information and
// the white-balance limits.
//
// Threads: every method, event handler and attach runs on the backend loop
// thread, one at a time; the handler has no lock of its own. Only the burn's
// worker runs elsewhere, on its own chip reference; the chip information
// ("get_sonix_info", attach) waits for a running burn to end.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "backend/firmware_burn.h"
#include "bus/rpc.h"
#include "bus/subscriber.h"
#include "sonix/interface.h"

namespace backend {

// The supported camera family's identity: the firmware-identity text (its
// first 25 characters are what a valid firmware version must start with; the
// last 10 are the build number) and the prefix of every serial number.
inline constexpr char kReferenceFirmwareText[] = "02.06TC-0601-SM2026-11-021123456789";
inline constexpr size_t kFirmwarePrefixLength = 25;
inline constexpr char kSerialNumberPrefix[] = "TSK0";

// The chip-information checks and encodings.
bool is_fw_version_valid(const std::string& text);
bool is_serial_number_valid(const std::string& text);
// Up to the first zero byte; overlong forms and surrogates pass.
bool is_utf8(const std::string& text);
// Letters, digits and "-._~" as they are, space as "+", every other byte "%xx".
std::string url_encode(const std::string& bytes);

// The firmware version (null without a chip or when a read fails, "Invalid"
// after three texts that fail the check) and the serial number ("Invalid -
// camera_is_not_detected" without a chip, else the valid serial or the last
// invalid one as "Invalid - ..." or empty when every read failed).
nlohmann::json read_fw_version(const std::shared_ptr<sonix::Interface>& chip);
std::string read_serial_number(const std::shared_ptr<sonix::Interface>& chip);

class SonixHandler : public virtual rpc::LookupHandler, public virtual Event::Subscriber {
 public:
  // `endpoint` builds the shared subscriber when this is the most-derived object.
  explicit SonixHandler(std::shared_ptr<Event::Endpoint> endpoint);
  ~SonixHandler() override;

  // Replaces the chip (empty detaches). With a chip: reads its information,
  // pulses the control flag, publishes ("sonix", "awb_gain_info") and then
  // ("sonix", "sonix_info"). Without one nothing is published.
  void attach(std::shared_ptr<sonix::Interface> chip);

 protected:
  // The attached chip; empty while none is. A worker that outlives a request
  // takes its own reference.
  const std::shared_ptr<sonix::Interface>& chip() const { return chip_; }

 private:
  void face_auto_exposure_read(const rpc::PromisePtr& promise);
  void face_auto_exposure_write(const rpc::PromisePtr& promise, const nlohmann::json& params);
  void awb_gain(const rpc::PromisePtr& promise, const nlohmann::json& params);
  void mic_gain_read(const rpc::PromisePtr& promise);
  void mic_gain_write(const rpc::PromisePtr& promise, const nlohmann::json& params);
  void read_cam_mic_status(const rpc::PromisePtr& promise, const nlohmann::json& params);
  // "sonix.burn_fw": hands the request and its own reference to the chip to
  // the burner and returns; the burner's worker answers.
  void burn_fw(const rpc::PromisePtr& promise, const nlohmann::json& params);
  // Publishes ("system", "fw_update_progress") with the burn's progress.
  bool on_burn_fw_progress_req();
  bool on_hard_half_reset();
  bool on_get_sonix_info();
  // Reads the chip information, runs `between` (when set), then publishes it.
  // During a firmware burn it first waits for the burn to end.
  void publish_sonix_info_after(const std::function<void()>& between);

  std::shared_ptr<sonix::Interface> chip_;
  // The last raw camera-in-use samples, oldest first; at most 3.
  std::deque<uint8_t> cam_history_;
  // Where "sonix.cam_mic_stat" reads from: the in-use status registers (true)
  // or the sensor and microphone state registers (false).
  bool status_source_ = false;
  // The handlers end before the state they use goes.
  bus::Subscriptions subscriptions_;
  // Last, so that it is destroyed first: a running burn ends before the
  // handler goes.
  FirmwareBurner burner_;
};

}  // namespace backend
