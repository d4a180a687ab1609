// The camera microphone's handler: its RPC methods join the backend's one
// method table. It holds no state of its own and needs no bus endpoint.
#pragma once

#include "bus/rpc.h"

namespace backend {

class AudioHandler : public virtual rpc::LookupHandler {
 public:
  AudioHandler() = default;
  ~AudioHandler() override = default;
};

}  // namespace backend
