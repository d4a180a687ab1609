// Test helper: capture endpoints made of plain state, behind the endpoint seam.
// Every step can be made to fail, the level can be quantised like a device's
// and the calls that change an endpoint are counted. Header-only.
#pragma once

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/endpoint_volume.h"

namespace platform::audio::testing {

struct FakeEndpoint {
  std::string name;
  bool muted = false;
  float level = 0.0f;
  // Levels the device can hold: 0 takes any value, n rounds to multiples of 1/n.
  int steps = 0;
  // Faults.
  bool item_fails = false, name_fails = false, activate_fails = false;
  bool get_mute_fails = false, set_mute_fails = false;
  bool mute_ignored = false;  // SetMute succeeds but the state stays
  bool get_level_fails = false, set_level_fails = false;
  // What was asked of it.
  int set_mute_calls = 0, set_level_calls = 0;
  std::vector<float> levels_set;
};

class FakeAudio {
 public:
  bool create_fails = false, enumerate_fails = false, count_fails = false;
  // In the order the system lists them.
  std::vector<std::shared_ptr<FakeEndpoint>> endpoints;

  std::shared_ptr<FakeEndpoint> Add(const std::string& name, float level = 0.0f, bool muted = false) {
    auto e = std::make_shared<FakeEndpoint>();
    e->name = name;
    e->level = level;
    e->muted = muted;
    endpoints.push_back(e);
    return e;
  }

  // The factory a caller takes; it reads this object's state when it runs, so
  // the FakeAudio must outlive it.
  EnumeratorFactory factory() {
    return [this]() -> std::unique_ptr<DeviceEnumerator> {
      if (create_fails) return nullptr;
      return std::make_unique<Enumerator>(this);
    };
  }

 private:
  class Volume final : public EndpointVolume {
   public:
    explicit Volume(std::shared_ptr<FakeEndpoint> e) : e_(std::move(e)) {}
    bool GetMute(bool& muted) override {
      if (e_->get_mute_fails) return false;
      muted = e_->muted;
      return true;
    }
    bool SetMute(bool muted) override {
      ++e_->set_mute_calls;
      if (e_->set_mute_fails) return false;
      if (!e_->mute_ignored) e_->muted = muted;
      return true;
    }
    bool GetLevel(float& level) override {
      if (e_->get_level_fails) return false;
      level = e_->level;
      return true;
    }
    bool SetLevel(float level) override {
      ++e_->set_level_calls;
      e_->levels_set.push_back(level);
      if (e_->set_level_fails) return false;
      e_->level = e_->steps > 0 ? std::round(level * e_->steps) / e_->steps : level;
      return true;
    }

   private:
    std::shared_ptr<FakeEndpoint> e_;
  };

  class Entry final : public Endpoint {
   public:
    explicit Entry(std::shared_ptr<FakeEndpoint> e) : e_(std::move(e)) {}
    bool FriendlyName(std::string& name) override {
      if (e_->name_fails) return false;
      name = e_->name;
      return true;
    }
    std::unique_ptr<EndpointVolume> Activate() override {
      if (e_->activate_fails) return nullptr;
      return std::make_unique<Volume>(e_);
    }

   private:
    std::shared_ptr<FakeEndpoint> e_;
  };

  class Collection final : public EndpointCollection {
   public:
    explicit Collection(FakeAudio* audio) : audio_(audio) {}
    bool Count(uint32_t& count) override {
      if (audio_->count_fails) return false;
      count = static_cast<uint32_t>(audio_->endpoints.size());
      return true;
    }
    std::unique_ptr<Endpoint> Item(uint32_t index) override {
      if (index >= audio_->endpoints.size() || audio_->endpoints[index]->item_fails) return nullptr;
      return std::make_unique<Entry>(audio_->endpoints[index]);
    }

   private:
    FakeAudio* audio_;
  };

  class Enumerator final : public DeviceEnumerator {
   public:
    explicit Enumerator(FakeAudio* audio) : audio_(audio) {}
    std::unique_ptr<EndpointCollection> ActiveCaptureEndpoints() override {
      if (audio_->enumerate_fails) return nullptr;
      return std::make_unique<Collection>(audio_);
    }

   private:
    FakeAudio* audio_;
  };
};

}  // namespace platform::audio::testing
