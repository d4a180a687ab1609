/*
 * Serves "audio.set_input_volume": one number sets both the mute switch and the level of the first
 * active capture endpoint whose name contains kMicrophoneName. The handler checks and clamps the
 * number, then Apply works on the device and hands back an error text and a level. The promise is
 * rejected with the first error or resolved with the level read from the device.
 */
#include "backend/audio_handler.h"

#include <algorithm>
#include <cfloat>
#include <utility>

namespace backend {
namespace {

using Json = nlohmann::json;

constexpr double kMuteBelow = 0.01;

// Finds the microphone among the endpoints and applies the level to it; the
// returned text is empty on success.
std::string Apply(platform::audio::EnumeratorFactory& make, float target, bool mute, float& level) {
  auto enumerator = make ? make() : nullptr;
  if (!enumerator) return "failed to create device enumerator";
  auto endpoints = enumerator->ActiveCaptureEndpoints();
  if (!endpoints) return "failed to enumerate input devices";
  uint32_t count = 0;
  if (!endpoints->Count(count)) return "failed to count input devices";
  for (uint32_t i = 0; i < count; ++i) {
    auto endpoint = endpoints->Item(i);
    std::string name;
    if (!endpoint || !endpoint->FriendlyName(name)) continue;
    if (name.find(kMicrophoneName) == std::string::npos) continue;

    // The first match decides: a failure from here on is returned without trying later endpoints.
    auto volume = endpoint->Activate();
    if (!volume) return "failed to get input volume interface";

    bool muted = false;
    bool ok = volume->GetMute(muted);
    // Written only when different, then read back, so a write without effect counts as an error. A
    // later failure on the level leaves the new mute state in place.
    if (ok && muted != mute) ok = volume->SetMute(mute) && volume->GetMute(muted);
    if (!ok || muted != mute) return "failed to set input mute";

    ok = volume->GetLevel(level);
    level = std::clamp(level, 0.0f, 1.0f);
    if (ok && level != target) {
      ok = volume->SetLevel(target) && volume->GetLevel(level);
      level = std::clamp(level, 0.0f, 1.0f);
    }
    if (!ok) return "failed to set input volume";
    return "";
  }
  return "could not find tessik input device";
}

}  // namespace

AudioHandler::AudioHandler() : make_enumerator_(&platform::audio::CreateAlsaEnumerator) {
  assign("audio.set_input_volume",
         [this](const rpc::PromisePtr& p, const std::string&, const Json& v) { set_input_volume(p, v); });
}

AudioHandler::~AudioHandler() = default;

void AudioHandler::set_audio_system(platform::audio::EnumeratorFactory factory) {
  make_enumerator_ = std::move(factory);
}

void AudioHandler::set_input_volume(const rpc::PromisePtr& promise, const Json& params) {
  if (!params.is_number()) return promise->reject(Json("params must be a number"));
  // Read as a 32-bit float; numbers beyond its range saturate instead of overflowing.
  const double number = params.get<double>();
  const float v = static_cast<float>(std::clamp(number, -static_cast<double>(FLT_MAX), static_cast<double>(FLT_MAX)));
  const float target = std::clamp(v, 0.0f, 1.0f);
  // The float nearest to 0.01 lies just below the double, so a request of 0.01 mutes too, while
  // 0.02 does not.
  const bool mute = static_cast<double>(v) < kMuteBelow;
  float level = 0.0f;
  const std::string error = Apply(make_enumerator_, target, mute, level);
  if (!error.empty()) return promise->reject(Json(error));
  promise->resolve(Json(static_cast<double>(level)));
}

}  // namespace backend
