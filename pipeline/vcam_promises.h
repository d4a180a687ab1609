// The shared frame memory's reader and writer in the program's promise form:
// what the preview and the "vcam.lastfetch" request use.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "bus/promise.h"

namespace image {
class Image;
}

namespace vcam {

class Client;
class Server;

using TimePromise = promise::Promise<std::chrono::system_clock::time_point, std::string>;
using FramePromise = promise::Promise<std::shared_ptr<image::Image>, std::string>;

// Resolves with the newest complete frame (an image that owns a copy of the
// frame's bytes, so it stays valid after the callback), or with an empty
// pointer when there is none; rejects with "cant open file mapping" or "cant
// view file mapping".
void GetFrame(Client& client, const std::shared_ptr<FramePromise>& promise);
// The same for a reader that holds frame number `*shown` already: resolves
// with an empty pointer, copying nothing, while that frame is still the
// newest; a frame it resolves with becomes `*shown`.
void GetNewFrame(Client& client, const std::shared_ptr<FramePromise>& promise, int32_t* shown);
// Resolves with the writer's last commit time; rejects as GetFrame.
void LastUpdate(Client& client, const std::shared_ptr<TimePromise>& promise);
// Resolves with the time any reader last fetched a frame. Never rejects.
void LastUpdate(Server& server, const std::shared_ptr<TimePromise>& promise);

}  // namespace vcam
