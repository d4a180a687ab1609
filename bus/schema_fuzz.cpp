// Fuzz target: arbitrary JSON through every schema kind. A parse may fail but
// must never crash or throw, and what a successful parse dumps must parse back
// to the same dump.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "bus/schema.h"
#include "bus/schema_records.h"
#include "platform/base/outside_json.h"

namespace {

struct Everything {
  std::optional<bool> b;
  int i = 0;
  unsigned char u = 0;
  std::optional<double> d;
  std::vector<std::optional<int>> list;
  std::optional<schema::ColorCorrectionOptions> options;
  std::vector<math::Color<unsigned char>> colors;
  std::optional<schema::UvcHasAutoInt> control;
  std::optional<std::vector<Everything>> nested;
};

}  // namespace

namespace schema::json {
template <>
class SchemaOf<Everything> final : public ObjectSchema {
 public:
  explicit SchemaOf(Everything& t) {
    add_field("b", t.b);
    add_field("i", t.i);
    add_field("u", t.u);
    add_field("d", t.d);
    add_field("list", t.list);
    add_field("options", t.options);
    add_field("colors", t.colors);
    add_field("control", t.control);
    add_field("nested", t.nested);
  }
};
}  // namespace schema::json

namespace {

template <typename T>
void round_trip(const nlohmann::json& input) {
  absl::StatusOr<T> parsed = schema::json::parse<T>(input);
  if (!parsed.ok()) return;
  absl::StatusOr<nlohmann::json> dumped = schema::json::dump(*parsed);
  if (!dumped.ok()) return;
  absl::StatusOr<T> again = schema::json::parse<T>(*dumped);
  if (!again.ok()) std::abort();
  absl::StatusOr<nlohmann::json> redumped = schema::json::dump(*again);
  // Floats may print differently only through NaN, which JSON text cannot carry.
  if (!redumped.ok() || *redumped != *dumped) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // As every bus record reaches the schemas: parsed at the edge, nesting limited.
  absl::StatusOr<nlohmann::json> parsed =
      platform::base::ParseOutsideJson(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parsed.ok()) return 0;
  const nlohmann::json& input = *parsed;
  round_trip<Everything>(input);
  round_trip<schema::ColorCorrectionStatus>(input);
  round_trip<std::vector<schema::ColorCorrectionTuner>>(input);
  round_trip<schema::UvcHasAutoInt>(input);
  round_trip<schema::ColorCorrectionCard>(input);
  round_trip<schema::UvcInfo>(input);
  round_trip<schema::Uvc>(input);
  round_trip<schema::AwbGain>(input);
  round_trip<std::vector<math::Color<unsigned char>>>(input);
  round_trip<int>(input);
  round_trip<unsigned char>(input);
  return 0;
}
