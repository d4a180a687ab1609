#include "bus/pubsub.h"

#include <cxxabi.h>

#include <cstdlib>

namespace pubsub {

Json select_keys(const Json& value, const std::vector<std::string>& keys) {
  if (!value.is_object()) return value;
  Json selected = nullptr;
  for (const std::string& key : keys) {
    auto it = value.find(key);
    if (it != value.end()) selected[key] = *it;
  }
  return selected;
}

std::string type_name(const std::type_info& type) {
  int status = 0;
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
      card(std::make_shared<Event<std::vector<math::Color<unsigned char>>>>(bus, "color_correction", "card")),
      set_options(std::make_shared<Rpc<schema::ColorCorrectionOptions, bool>>(bus, "color_correction.set_options")),
      start(std::make_shared<Rpc<bool, bool>>(bus, "color_correction.start")),
      stop(std::make_shared<Rpc<bool, bool>>(bus, "color_correction.stop")) {}

}  // namespace pubsub
