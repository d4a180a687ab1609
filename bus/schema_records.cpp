/*
 * Hand-written parsing and dumping for two records that plain key tables can't express: a control
 * value that is "auto" or a number, and gains whose keys are all mandatory.
 */
#include "bus/schema_records.h"

#include <cstdint>

#include <nlohmann/json.hpp>

namespace schema::json {

absl::Status SchemaOf<UvcHasAutoInt>::parse(const Json& value) {
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    // The match is exact, and a refusal leaves the target unchanged.
    if (text != "auto") return absl::InvalidArgumentError("unknown value '" + text + "' in json!");
    target_->is_auto = true;
    return absl::OkStatus();
  }
  if (value.is_number()) {
    target_->is_auto = false;
    target_->value = number_to_int(value);
    return absl::OkStatus();
  }
  return absl::InvalidArgumentError("json must be a string or a number! " + detail::text_of(value));
}

absl::Status SchemaOf<UvcHasAutoInt>::dump(Json& out) {
  if (target_->is_auto)
    out = "auto";
  else
    out = static_cast<int64_t>(target_->value);
  return absl::OkStatus();
}

}  // namespace schema::json

namespace schema::json {

absl::Status SchemaOf<AwbGain>::parse(const Json& value) {
  // Other kinds of value skip the key test so that the base parse reports "json is not an object!"
  // instead of a missing key.
  if (value.is_object()) {
    for (const char* key : {"r_gain", "g_gain", "b_gain"}) {
      // Tests presence alone; a null gain passes here and then fails as not a number.
      if (!value.contains(key)) return absl::InvalidArgumentError(std::string("missing key '") + key + "' in json!");
    }
  }
  return ObjectSchema::parse(value);
}

}  // namespace schema::json
