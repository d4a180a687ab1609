// The ALSA mixer behind the endpoint seam. Each activation opens the card's
// mixer afresh, so a level read is the card's state at that moment.
#include <alsa/asoundlib.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/audio/endpoint_volume.h"

namespace platform::audio {
namespace {

struct MixerCloser {
  void operator()(snd_mixer_t* mixer) const { snd_mixer_close(mixer); }
};
using Mixer = std::unique_ptr<snd_mixer_t, MixerCloser>;

// The card's mixer with its simple elements loaded; null when it cannot be opened.
Mixer OpenMixer(int card) {
  snd_mixer_t* raw = nullptr;
  if (snd_mixer_open(&raw, 0) < 0) return nullptr;
  // Owned from here on, so a failed attach, register or load below closes the mixer on return.
  Mixer mixer(raw);
  const std::string name = "hw:" + std::to_string(card);
  if (snd_mixer_attach(raw, name.c_str()) < 0 || snd_mixer_selem_register(raw, nullptr, nullptr) < 0 ||
      snd_mixer_load(raw) < 0)
    return nullptr;
  return mixer;
}

// The first active element with a capture volume: the card's recording control.
snd_mixer_elem_t* CaptureElement(snd_mixer_t* mixer) {
  for (snd_mixer_elem_t* e = snd_mixer_first_elem(mixer); e; e = snd_mixer_elem_next(e)) {
    if (snd_mixer_selem_is_active(e) && snd_mixer_selem_has_capture_volume(e)) return e;
  }
  return nullptr;
}

// The channel whose state stands for the element's: the first it has.
snd_mixer_selem_channel_id_t FirstChannel(snd_mixer_elem_t* e) {
  for (int ch = 0; ch <= SND_MIXER_SCHN_LAST; ++ch) {
    auto id = static_cast<snd_mixer_selem_channel_id_t>(ch);
    if (snd_mixer_selem_has_capture_channel(e, id)) return id;
  }
  // Reached only when the element reports no capture channel at all.
  return SND_MIXER_SCHN_MONO;
}

// Mute and level of one capture element, with the mixer kept open for as long as the object lives.
// Reads look at channel_ alone while writes set all channels, so differences between channels do
// not show in a read and are evened out by a write.
class AlsaVolume final : public EndpointVolume {
 public:
  AlsaVolume(Mixer mixer, snd_mixer_elem_t* element)
      : mixer_(std::move(mixer)), element_(element), channel_(FirstChannel(element)) {}

  // An element without a capture switch cannot be muted; it reads as unmuted.
  bool GetMute(bool& muted) override {
    if (!snd_mixer_selem_has_capture_switch(element_)) {
      muted = false;
      return true;
    }
    int on = 0;
    if (snd_mixer_selem_get_capture_switch(element_, channel_, &on) < 0) return false;
    // The capture switch is on while the element records, so muted is its opposite.
    muted = on == 0;
    return true;
  }
  bool SetMute(bool muted) override {
    // Without a switch, a request to unmute already holds and succeeds; a request to mute fails.
    if (!snd_mixer_selem_has_capture_switch(element_)) return !muted;
    return snd_mixer_selem_set_capture_switch_all(element_, muted ? 0 : 1) >= 0;
  }
  bool GetLevel(float& level) override {
    long min = 0, max = 0, raw = 0;
    if (!Range(min, max) || snd_mixer_selem_get_capture_volume(element_, channel_, &raw) < 0) return false;
    level = RawToLevel(raw, min, max);
    return true;
  }
  bool SetLevel(float level) override {
    long min = 0, max = 0;
    if (!Range(min, max)) return false;
    return snd_mixer_selem_set_capture_volume_all(element_, LevelToRaw(level, min, max)) >= 0;
  }

 private:
  bool Range(long& min, long& max) {
    // RawToLevel divides by max - min, so an element with an empty range fails both level calls
    // here.
    return snd_mixer_selem_get_capture_volume_range(element_, &min, &max) >= 0 && max > min;
  }

  Mixer mixer_;
  snd_mixer_elem_t* element_;  // owned by mixer_
  snd_mixer_selem_channel_id_t channel_;
};

class AlsaEndpoint final : public Endpoint {
 public:
  explicit AlsaEndpoint(int card) : card_(card) {}
  bool FriendlyName(std::string& name) override {
    char* text = nullptr;
    if (snd_card_get_name(card_, &text) < 0 || !text) return false;
    name = text;
    // ALSA allocates the name and leaves it to the caller to free, hence the copy into `name`
    // first.
    std::free(text);
    return true;
  }
  std::unique_ptr<EndpointVolume> Activate() override {
    Mixer mixer = OpenMixer(card_);
    if (!mixer) return nullptr;
    snd_mixer_elem_t* element = CaptureElement(mixer.get());
    // Null also when the card no longer has a recording control; the mixer is closed on the way
    // out.
    if (!element) return nullptr;
    // Moving the Mixer passes on the handle without reopening it, so `element` stays valid.
    return std::make_unique<AlsaVolume>(std::move(mixer), element);
  }

 private:
  int card_;
};

// A fixed list of card numbers taken at enumeration; a card plugged in or removed later does not
// change it.
class AlsaCollection final : public EndpointCollection {
 public:
  explicit AlsaCollection(std::vector<int> cards) : cards_(std::move(cards)) {}
  bool Count(uint32_t& count) override {
    count = static_cast<uint32_t>(cards_.size());
    return true;
  }
  std::unique_ptr<Endpoint> Item(uint32_t index) override {
    if (index >= cards_.size()) return nullptr;
    return std::make_unique<AlsaEndpoint>(cards_[index]);
  }

 private:
  std::vector<int> cards_;
};

class AlsaEnumerator final : public DeviceEnumerator {
 public:
  std::unique_ptr<EndpointCollection> ActiveCaptureEndpoints() override {
    std::vector<int> cards;
    // snd_card_next takes -1 as a request for the first card and sets -1 again after the last.
    int card = -1;
    for (;;) {
      // An error while listing gives up the whole list, whereas a card without a usable mixer or
      // recording control is just skipped.
      if (snd_card_next(&card) < 0) return nullptr;
      if (card < 0) break;
      // Opened only to look for a recording control and closed at the end of each pass; Activate
      // opens the mixer again.
      Mixer mixer = OpenMixer(card);
      if (mixer && CaptureElement(mixer.get())) cards.push_back(card);
    }
    return std::make_unique<AlsaCollection>(std::move(cards));
  }
};

}  // namespace

std::unique_ptr<DeviceEnumerator> CreateAlsaEnumerator() { return std::make_unique<AlsaEnumerator>(); }

long LevelToRaw(float level, long min, long max) {
  // NaN is caught first, because clamp would let it through and lround has no meaningful result
  // for it.
  const double clamped = std::isnan(level) ? 0.0 : std::clamp(static_cast<double>(level), 0.0, 1.0);
  return min + std::lround(clamped * static_cast<double>(max - min));
}

// Needs max > min. On a range of 0 to 63, raw 32 reads as about 0.508, so a level set to 0.5 comes
// back as its nearest step.
float RawToLevel(long raw, long min, long max) {
  // A raw value outside the range is taken as the nearer end, which keeps the result within 0..1.
  const long bounded = std::clamp(raw, min, max);
  return static_cast<float>(static_cast<double>(bounded - min) / static_cast<double>(max - min));
}

}  // namespace platform::audio
