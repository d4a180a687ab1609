// The recording endpoints of the machine and their volume, one step per call so
// that a caller can tell which step failed: create the enumerator, list the
// active capture endpoints, count them, take one, read its name, activate its
// volume control, read and set its mute state and its level.
//
// CreateAlsaEnumerator() is the ALSA mixer: the capture endpoints are the sound
// cards that have a capture element (a simple mixer element with a capture
// volume), in card order; an endpoint's name is the card's name; mute is the
// element's capture switch off; the level is the capture volume mapped linearly
// from its range onto 0..1. Tests use FakeAudio (fake_endpoints.h).
//
// Objects are used on one thread at a time and hold their ALSA handles until
// they are destroyed; nothing is cached between enumerations.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform::audio {

class EndpointVolume {
 public:
  virtual ~EndpointVolume() = default;
  // Each is true when the call succeeded.
  virtual bool GetMute(bool& muted) = 0;
  virtual bool SetMute(bool muted) = 0;
  // The scalar level, 0 (silent) to 1 (full). A set may be quantised to the
  // device's steps: read it back to learn what it took.
  virtual bool GetLevel(float& level) = 0;
  virtual bool SetLevel(float level) = 0;
};

class Endpoint {
 public:
  virtual ~Endpoint() = default;
  // False when the name cannot be read.
  virtual bool FriendlyName(std::string& name) = 0;
  // Null when the volume control cannot be obtained.
  virtual std::unique_ptr<EndpointVolume> Activate() = 0;
};

class EndpointCollection {
 public:
  virtual ~EndpointCollection() = default;
  virtual bool Count(uint32_t& count) = 0;
  // Null when that entry cannot be taken.
  virtual std::unique_ptr<Endpoint> Item(uint32_t index) = 0;
};

class DeviceEnumerator {
 public:
  virtual ~DeviceEnumerator() = default;
  // The active capture endpoints in the system's order; null when they cannot
  // be listed.
  virtual std::unique_ptr<EndpointCollection> ActiveCaptureEndpoints() = 0;
};

// Makes an enumerator; null when none can be created.
using EnumeratorFactory = std::function<std::unique_ptr<DeviceEnumerator>()>;

std::unique_ptr<DeviceEnumerator> CreateAlsaEnumerator();

// The linear map between the scalar level and a raw volume range [min, max]
// (max > min): the level is clamped to 0..1 and rounded to the nearest step;
// a raw value outside the range reads as its nearer end.
long LevelToRaw(float level, long min, long max);
float RawToLevel(long raw, long min, long max);

}  // namespace platform::audio
