// The camera microphone's handler: "audio.set_input_volume" sets the recording
// level of the capture endpoint whose name holds "Tessik Camera - Raw", muting
// it for a level below 0.01. Its methods join the backend's one method table; it
// holds no state between calls and needs no bus endpoint.
//
// Threads: the method runs on the backend loop thread and blocks it for the
// mixer calls.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "bus/rpc.h"
#include "platform/audio/endpoint_volume.h"

namespace backend {

// The text a capture endpoint's name must contain to be the camera's microphone.
inline constexpr char kMicrophoneName[] = "Tessik Camera - Raw";

class AudioHandler : public virtual rpc::LookupHandler {
 public:
  // Registers "audio.set_input_volume", served by the machine's mixer.
  AudioHandler();
  ~AudioHandler() override;

  // params: a JSON number, the wanted level (clamped to 0..1). Resolves with
  // the level read back from the endpoint, or rejects with the failing step's text.
  void set_input_volume(const rpc::PromisePtr& promise, const nlohmann::json& params);

  // Where the endpoints come from (tests hand in a fake).
  void set_audio_system(platform::audio::EnumeratorFactory factory);

 private:
  platform::audio::EnumeratorFactory make_enumerator_;
};

}  // namespace backend
