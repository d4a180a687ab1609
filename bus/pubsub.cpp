/*
 * Picks JSON keys and words conversion errors for the typed clients, binds their members to
 * topics, events and methods, and runs the serving side of colour correction. The clients with
 * merged caches subscribe their merges in the constructor, before an owner can add a handler. The
 * service works the other way round: a publish updates its cache, sends only the given record, and
 * then recomputes the enabled flag if the record carried one of the flag's inputs.
 */
#include "bus/pubsub.h"

#include <cxxabi.h>

#include <cstdlib>

namespace pubsub {

Json select_keys(const Json& value, const std::vector<std::string>& keys) {
  if (!value.is_object()) return value;
  // Null turns into an object at the first key stored, so no match gives null and not {}. Keys hue
  // and pan over {"hue":4,"zoom":7} give {"hue":4}.
  Json selected = nullptr;
  for (const std::string& key : keys) {
    auto it = value.find(key);
    if (it != value.end()) selected[key] = *it;
  }
  return selected;
}

std::string type_name(const std::type_info& type) {
  int status = 0;
  // The demangled name comes from malloc, so std::free must release it; on failure the raw name is
  // returned.
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                   std::free);
  return status == 0 && demangled ? std::string(demangled.get()) : std::string(type.name());
}

std::string parse_message(const std::type_info& type, const absl::Status& status) {
  return "failed to parse JSON of `" + type_name(type) + "` ! " + status.ToString() + ".";
}

std::string dump_message(const std::type_info& type, const absl::Status& status) {
  return "failed to dump JSON of `" + type_name(type) + "` ! " + status.ToString() + ".";
}

ColorCorrectionClient::ColorCorrectionClient(const std::shared_ptr<Interface>& bus)
    : options(std::make_shared<Event<schema::ColorCorrectionOptions>>(bus, "color_correction", "options")),
      status(std::make_shared<Event<schema::ColorCorrectionStatus>>(bus, "color_correction", "status")),
      card(std::make_shared<Event<schema::ColorCorrectionCard>>(bus, "color_correction", "card")),
      set_options(std::make_shared<Rpc<schema::ColorCorrectionOptions, bool>>(bus, "color_correction.set_options")),
      start(std::make_shared<Rpc<bool, bool>>(bus, "color_correction.start")),
      stop(std::make_shared<Rpc<bool, bool>>(bus, "color_correction.stop")) {
  // First handlers of both events, so every later one sees the merged cache.
  merges_ += options->subscribe([this](const schema::ColorCorrectionOptions& o) { merge_record(cached_options, o); });
  merges_ += status->subscribe([this](const schema::ColorCorrectionStatus& s) { merge_record(cached_status, s); });
}

void ColorCorrectionService::publish_options(const schema::ColorCorrectionOptions& record) {
  merge_record(cached_options, record);
  options->publish(record);
  // Presence decides, not the value: debug set to false must also recompute, or enabled would stay
  // true after debug goes off.
  if (record.debug.has_value() || record.card_scan.has_value()) update_enabled();
}

void ColorCorrectionService::publish_status(const schema::ColorCorrectionStatus& record) {
  schema::ColorCorrectionStatus without_enabled = record;
  // Absent members survive a merge, so dropping enabled here keeps the computed value in the
  // cache.
  without_enabled.enabled.reset();
  merge_record(cached_status, without_enabled);
  status->publish(without_enabled);
  if (without_enabled.started.has_value()) update_enabled();
}

void ColorCorrectionService::publish_card(const schema::ColorCorrectionCard& record) {
  merge_record(cached_card, record);
  card->publish(record);
}

void ColorCorrectionService::update_enabled() {
  const bool enabled = cached_status.started.value_or(false) || cached_options.debug.value_or(false) ||
                       cached_options.card_scan.value_or(false);
  // Stored before sending, so a handler that runs during publish reads the new value. It is sent
  // even when unchanged.
  cached_status.enabled = enabled;
  schema::ColorCorrectionStatus only_enabled;
  only_enabled.enabled = enabled;
  status->publish(only_enabled);
}

UvcPubsub::UvcPubsub(const std::shared_ptr<Interface>& bus)
    : uvc_info(std::make_shared<Event<schema::UvcInfo>>(bus, "uvc", "uvc_info")),
      uvc_set(std::make_shared<Event<schema::Uvc>>(bus, "uvc", "uvc_set")) {
  merges_ += uvc_info->subscribe([this](const schema::UvcInfo& info) { merge_record(cached_info, info); });
  merges_ += uvc_set->subscribe([this](const schema::Uvc& values) { merge_record(cached_uvc, values); });
}

AwbGainPubsub::AwbGainPubsub(const std::shared_ptr<Interface>& bus)
    : awb_gain_info(std::make_shared<Event<schema::UvcInfoParameter>>(bus, "sonix", "awb_gain_info")),
      awb_gain(std::make_shared<Event<schema::AwbGain>>(bus, "sonix", "awb_gain")) {}

}  // namespace pubsub
