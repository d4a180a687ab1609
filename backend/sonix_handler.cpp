/*
 * Turns JSON requests from the bus into commands for the controller chip, and the chip's answers
 * back into JSON. The constructor binds the method and event names to member functions, and attach
 * supplies the chip they share through chip_. A chip request checks its parameters and the chip's
 * presence, runs its command, and settles its promise: rejected with a short text at the first
 * failure, resolved only once the command has succeeded. burn_fw leaves the answer to the burner
 * instead. The free functions read and check the identity texts from which
 * publish_sonix_info_after builds its event.
 */
#include "backend/sonix_handler.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "bus/json_number.h"
#include "platform/log/logger.h"
#include "sonix/commands.h"
#include "sonix/transport_gate.h"

namespace backend {

namespace {

using Json = nlohmann::json;

constexpr char kTag[] = "sonix";
// Bounds the loops in read_fw_version and read_serial_number: a text that fails its check is read
// again until the tries are used up.
constexpr int kAttempts = 3;
// With samples of 0 and 1, three entries cannot tie; a tie arises only while the history holds
// two.
constexpr size_t kHistoryLength = 3;

// A JSON number as the chip's 16-bit field: integers keep their low 16 bits,
// floating values are truncated to 32 bits first (NaN gives 0).
std::optional<uint16_t> Word(const Json& value) {
  // Large values wrap instead of being refused: 70000 becomes 4464 and 65536 becomes 0. The
  // unsigned test comes first because is_number_integer is true for unsigned values too.
  if (value.is_number_unsigned()) return static_cast<uint16_t>(value.get<uint64_t>() & 0xFFFF);
  // Going through uint64_t makes the wrap of negative numbers well defined: -1 ends as 65535.
  if (value.is_number_integer()) return static_cast<uint16_t>(static_cast<uint64_t>(value.get<int64_t>()) & 0xFFFF);
  if (value.is_number_float())
    return static_cast<uint16_t>(static_cast<uint32_t>(numbers::TruncateToInt32(value.get<double>())) & 0xFFFF);
  return std::nullopt;
}

// The caller has checked that it is a number; NaN gives 0.
int32_t Int32Of(const Json& value) { return numbers::JsonToInt32(value).value_or(0); }

// Returns void, so a method can settle its promise and leave in a single return statement.
void Reject(const rpc::PromisePtr& promise, const std::string& text) { promise->reject(Json(text)); }

}  // namespace

// Accepts exactly 35 characters: the first 25 must equal the reference text and the last 10 must
// be ASCII digits, so every build number of the family passes. The length test has to stay first,
// because it guarantees that the iterator 10 before the end lies inside the text.
bool is_fw_version_valid(const std::string& text) {
  constexpr size_t kLength = sizeof kReferenceFirmwareText - 1;
  if (text.size() != kLength) return false;
  if (text.compare(0, kFirmwarePrefixLength, kReferenceFirmwareText, kFirmwarePrefixLength) != 0) return false;
  return std::all_of(text.begin() + kLength - 10, text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Requires 16 characters in all, the 4 of the prefix and 12 more ASCII letters or digits. The
// explicit ranges keep the result independent of the locale and refuse bytes above 0x7F.
bool is_serial_number_valid(const std::string& text) {
  constexpr size_t kPrefixLength = sizeof kSerialNumberPrefix - 1;
  if (text.size() != 16) return false;
  if (text.compare(0, kPrefixLength, kSerialNumberPrefix) != 0) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  });
}

bool is_utf8(const std::string& text) {
  size_t i = 0;
  const size_t n = text.size();
  while (i < n) {
    const auto lead = static_cast<uint8_t>(text[i]);
    // Bytes behind a zero go unchecked, so a true result does not promise that the whole string
    // can be written as JSON; publish_sonix_info_after handles that case.
    if (lead == 0) return true;
    int follow;
    if (lead < 0x80) {
      follow = 0;
    } else if (lead >= 0xC0 && lead <= 0xDF) {
      follow = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      follow = 2;
    } else if (lead >= 0xF0 && lead <= 0xF7) {
      follow = 3;
    } else {
      // 0x80 to 0xBF may only continue a sequence, and 0xF8 and above start none of one to four
      // bytes.
      return false;
    }
    ++i;
    for (int k = 0; k < follow; ++k, ++i) {
      // A sequence cut off by the end of the text fails, such as a lone 0xC3.
      if (i >= n) return false;
      const auto c = static_cast<uint8_t>(text[i]);
      if (c < 0x80 || c > 0xBF) return false;
    }
  }
  return true;
}

std::string url_encode(const std::string& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 3);
  for (char ch : bytes) {
    // The unsigned copy keeps both hex digits within 0 to 15; a negative char shifted right would
    // index outside kHex. 0xFF becomes "%ff".
    const auto c = static_cast<uint8_t>(ch);
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(ch);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

Json read_fw_version(const std::shared_ptr<sonix::Interface>& chip) {
  if (!chip) return nullptr;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string text;
    // A failed read ends the loop at once with null, even after an earlier invalid text. Only a
    // text that was read but fails the check leads to another try.
    if (!sonix::FirmwareVersionRead(chip, text)) return nullptr;
    if (is_fw_version_valid(text)) return text;
  }
  return "Invalid";
}

std::string read_serial_number(const std::shared_ptr<sonix::Interface>& chip) {
  if (!chip) return "Invalid - camera_is_not_detected";
  std::string fallback;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string serial;
    // Unlike in read_fw_version, a failed read merely uses up one try, and an invalid text from an
    // earlier try stays in fallback.
    if (!sonix::SerialNumberRead(chip, serial)) continue;
    if (is_serial_number_valid(serial)) return serial;
    // Bytes that are not UTF-8 are percent-encoded as a whole, so that the text can be put into a
    // JSON string.
    fallback = "Invalid - " + (is_utf8(serial) ? serial : url_encode(serial));
  }
  return fallback;
}

// The callbacks capture this, so they must not run after the handler is gone. The bool an event
// handler returns comes back from dispatch: false for a half reset without a chip, for example.
SonixHandler::SonixHandler(std::shared_ptr<Event::Endpoint> endpoint) : Event::Subscriber(std::move(endpoint)) {
  assign("face_auto_exposure_read",
         [this](const rpc::PromisePtr& p, const std::string&, const Json&) { face_auto_exposure_read(p); });
  assign("face_auto_exposure_write",
         [this](const rpc::PromisePtr& p, const std::string&, const Json& v) { face_auto_exposure_write(p, v); });
  assign("sonix.awb_gain", [this](const rpc::PromisePtr& p, const std::string&, const Json& v) { awb_gain(p, v); });
  assign("sonix.mic_gain_read",
         [this](const rpc::PromisePtr& p, const std::string&, const Json&) { mic_gain_read(p); });
  assign("sonix.mic_gain_write",
         [this](const rpc::PromisePtr& p, const std::string&, const Json& v) { mic_gain_write(p, v); });
  assign("sonix.cam_mic_stat",
         [this](const rpc::PromisePtr& p, const std::string&, const Json& v) { read_cam_mic_status(p, v); });
  assign("sonix.burn_fw", [this](const rpc::PromisePtr& p, const std::string&, const Json& v) { burn_fw(p, v); });
  subscriptions_ +=
      subscribe("sonix", "hard_half_reset", [this](const Event::EventPtr&) { return on_hard_half_reset(); });
  subscriptions_ +=
      subscribe("sonix", "burn_fw_progress_req", [this](const Event::EventPtr&) { return on_burn_fw_progress_req(); });
  subscriptions_ +=
      subscribe("sonix", "get_sonix_info", [this](const Event::EventPtr&) { return on_get_sonix_info(); });
}

SonixHandler::~SonixHandler() = default;

void SonixHandler::attach(std::shared_ptr<sonix::Interface> chip) {
  chip_ = std::move(chip);
  if (!chip_) return;
  // The lambda runs after the chip has been read and before the result is published, which puts
  // "awb_gain_info" ahead of "sonix_info".
  publish_sonix_info_after([this] {
    // The order makes the pulse: false first, then true, so the flag is left at true whatever it
    // held before.
    sonix::ControlFlagWrite(chip_, false);
    sonix::ControlFlagWrite(chip_, true);
    publish("sonix", "awb_gain_info",
            Json{{"min", 88}, {"max", 168}, {"step", 1}, {"default", 128}, {"has_auto", false}});
  });
}

void SonixHandler::publish_sonix_info_after(const std::function<void()>& between) {
  // The chip answers nothing else while its flash is written: the record is
  // read once the burn has ended (the backend loop waits with it), so it tells
  // what the chip holds then, not a refusal.
  if (sonix::BurnRequestUnderWay()) {
    log_info(kTag, "the chip information is read once the firmware burn has ended");
    sonix::WaitForBurnRequest();
  }
  // Both texts are read before `between` runs, so they show the chip as it was before attach
  // pulses the control flag.
  Json info = {{"fw_version", read_fw_version(chip_)}, {"serial_number", read_serial_number(chip_)}};
  if (between) between();
  try {
    (void)info.dump();
  } catch (const Json::type_error&) {
    // dump throws on a string that is not valid UTF-8, as with a serial number holding 0xFF behind
    // a zero byte. Both fields are then replaced, even if only one was bad, so the published
    // record can be serialized.
    info = {{"fw_version", "Invalid - fw_or_sn_not_utf8"}, {"serial_number", "Invalid - fw_or_sn_not_utf8"}};
  }
  publish("sonix", "sonix_info", info);
}

bool SonixHandler::on_get_sonix_info() {
  publish_sonix_info_after(nullptr);
  return true;
}

void SonixHandler::burn_fw(const rpc::PromisePtr& promise, const Json& params) {
  burner_.burn_fw(promise, params, chip_);
}

bool SonixHandler::on_burn_fw_progress_req() {
  // The progress is static and needs no chip, so the event goes out whether or not one is
  // attached.
  publish("system", "fw_update_progress", FirmwareBurner::progress());
  return true;
}

// False means that no chip is attached. The command's own outcome is not looked at, so true says
// only that the reset was requested.
bool SonixHandler::on_hard_half_reset() {
  if (!chip_) return false;
  sonix::HardHalfReset(chip_);
  return true;
}

void SonixHandler::face_auto_exposure_read(const rpc::PromisePtr& promise) {
  if (!chip_) return Reject(promise, "sonix isnt available");
  sonix::FaceAutoExposure window;
  if (!sonix::FaceAutoExposureRead(chip_, window)) return Reject(promise, "failed");
  // The check word is the sum of the five fields modulo 65536, with any nonzero enable counted as
  // 1. This must stay in step with the sum in face_auto_exposure_write, or windows written there
  // would be refused here.
  const uint16_t sum = static_cast<uint16_t>((window.enable ? 1 : 0) + window.start_x + window.start_y +
                                             window.width_x + window.width_y);
  if (sum != window.check) return Reject(promise, "invalid checksum");
  promise->resolve(Json{{"enable", window.enable != 0},
                        {"start_x", window.start_x},
                        {"start_y", window.start_y},
                        {"width_x", window.width_x},
                        {"width_y", window.width_y}});
}

void SonixHandler::face_auto_exposure_write(const rpc::PromisePtr& promise, const Json& params) {
  if (!chip_) return Reject(promise, "sonix isnt available");
  if (!params.is_object()) return Reject(promise, "invalid input: not an abject");
  // The window's members in ascending byte order of their keys; the first
  // that is missing or of the wrong kind rejects the whole write.
  sonix::FaceAutoExposure window;
  // Pairs each key with the field it fills, so one loop can convert, check and report all four
  // words. The order of the rows decides which error is reported when several are wrong.
  static const std::array<std::pair<const char*, uint16_t sonix::FaceAutoExposure::*>, 4> kWords = {{
      {"start_x", &sonix::FaceAutoExposure::start_x},
      {"start_y", &sonix::FaceAutoExposure::start_y},
      {"width_x", &sonix::FaceAutoExposure::width_x},
      {"width_y", &sonix::FaceAutoExposure::width_y},
  }};
  auto enable = params.find("enable");
  if (enable == params.end()) return Reject(promise, "invalid input: enable");
  if (enable->is_boolean()) {
    window.enable = enable->get<bool>() ? 1 : 0;
  } else if (std::optional<uint16_t> w = Word(*enable)) {
    // The test is on the 16-bit word, not on the number itself: 65536 disables because its low
    // bits are 0, and 2.5 enables because it truncates to 2.
    window.enable = *w != 0 ? 1 : 0;
  } else {
    return Reject(promise, "invalid input: enable");
  }
  for (const auto& [key, member] : kWords) {
    auto it = params.find(key);
    std::optional<uint16_t> w = it == params.end() ? std::nullopt : Word(*it);
    if (!w) return Reject(promise, std::string("invalid input: ") + key);
    window.*member = *w;
  }
  // Computed after all fields are set. For 1, 4464, 12, 100 and 100 it is 4677; larger sums wrap
  // at 65536.
  window.check = static_cast<uint16_t>(window.enable + window.start_x + window.start_y + window.width_x +
                                       window.width_y);
  if (!sonix::FaceAutoExposureWrite(chip_, window)) return Reject(promise, "failed");
  promise->resolve(true);
}

void SonixHandler::awb_gain(const rpc::PromisePtr& promise, const Json& params) {
  // The shape is checked before the chip here, so a non-object gets "invalid param" even without a
  // chip; the other methods test the chip first.
  if (!params.is_object()) return Reject(promise, "invalid param");
  if (!chip_) return Reject(promise, "not available");
  std::array<int32_t, 3> gains{};
  const char* keys[3] = {"r_gain", "g_gain", "b_gain"};
  for (int i = 0; i < 3; ++i) {
    auto it = params.find(keys[i]);
    if (it == params.end() || !it->is_number()) return Reject(promise, "invalid param");
    // Fractions are dropped before the conversion to float: 100.7 is written as 100.
    gains[i] = Int32Of(*it);
  }
  sonix::AwbGains awb{static_cast<float>(gains[0]), static_cast<float>(gains[1]), static_cast<float>(gains[2])};
  if (!sonix::AwbGainWrite(chip_, awb)) return Reject(promise, "failed");
  promise->resolve(true);
}

void SonixHandler::mic_gain_read(const rpc::PromisePtr& promise) {
  if (!chip_) return Reject(promise, "not available");
  sonix::MicGain gain;
  if (!sonix::MicGainRead(chip_, gain)) return Reject(promise, "failed");
  promise->resolve(
      Json{{"gain", static_cast<double>(gain.gain)}, {"gain_ena", gain.gain_ena}, {"dc_comp_ena", gain.dc_comp_ena}});
}

void SonixHandler::mic_gain_write(const rpc::PromisePtr& promise, const Json& params) {
  if (!chip_) return Reject(promise, "not available");
  if (!params.is_object()) return Reject(promise, "invalid param");
  double values[3] = {};
  const char* keys[3] = {"gain", "gain_ena", "dc_comp_ena"};
  // Any of the three may be a boolean or a number, with true as 1 and false as 0. Nothing is
  // written until all three have passed.
  for (int i = 0; i < 3; ++i) {
    auto it = params.find(keys[i]);
    if (it == params.end()) return Reject(promise, "invalid param");
    if (it->is_boolean()) {
      values[i] = it->get<bool>() ? 1 : 0;
    } else if (it->is_number()) {
      values[i] = it->get<double>();
    } else {
      return Reject(promise, "invalid param");
    }
  }
  sonix::MicGain gain{static_cast<float>(values[0]), values[1] != 0, values[2] != 0};
  if (!sonix::MicGainWrite(chip_, gain)) return Reject(promise, "failed");
  promise->resolve(true);
}

void SonixHandler::read_cam_mic_status(const rpc::PromisePtr& promise, const Json& params) {
  if (!chip_) return Reject(promise, "not available");
  if (!params.is_boolean()) return Reject(promise, "invalid param");
  status_source_ = params.get<bool>();
  uint8_t cam = 0;
  bool mic = false;
  if (status_source_) {
    sonix::CamMicStatus status;
    if (!sonix::CamMicStatusRead(chip_, status)) return Reject(promise, "failed");
    cam = status.cam_used;
    mic = status.mic_used != 0;
  } else {
    uint8_t byte = 0;
    if (!chip_->RegisterRead(0xA302, byte)) return Reject(promise, "failed");
    log_debug(kTag, "cam stat data=0x%x", byte);
    // Only the lowest bit tells camera use: 0xF1 gives 1 and 0xF0 gives 0.
    cam = byte & 1;
    if (!chip_->RegisterRead(0x9220, byte)) return Reject(promise, "failed");
    log_debug(kTag, "mic stat data=0x%x", byte);
    mic = byte == 0x0D;
  }

  // Reached only after successful reads, so a failed request leaves the history as it was. Both
  // sources feed the same history, while the microphone state is reported without any vote.
  cam_history_.push_back(cam);
  if (cam_history_.size() > kHistoryLength) cam_history_.pop_front();
  // The value seen most often; on a tie the one that entered first.
  uint8_t reported = cam_history_.front();
  size_t best = 0;
  for (uint8_t candidate : cam_history_) {
    const auto n = static_cast<size_t>(std::count(cam_history_.begin(), cam_history_.end(), candidate));
    // The strict comparison lets the older value win a tie: [1, 0] reports 1, and [1, 0, 0]
    // reports 0.
    if (n > best) {
      best = n;
      reported = candidate;
    }
  }
  if (reported != cam) log_debug(kTag, "cam used is %d, actually %d", reported, cam);
  promise->resolve(Json{{"cam_used", reported != 0}, {"mic_used", mic}});
}

}  // namespace backend
