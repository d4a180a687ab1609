/*
 * Implements the JSON side of the schemas: helpers that the header's templates call, number
 * conversions, scalar parsing and dumping, and the walk over a record's keys. A record's parse
 * hands each member to the schema registered under its key, which recurses until a scalar checks
 * the type and writes its target. Failures travel back as statuses, gaining the key at each record
 * level. Dumping takes the same path in declaration order and leaves out empty members.
 */
#include "bus/schema.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include <nlohmann/json.hpp>

#include "bus/json_number.h"

namespace schema::json {

namespace detail {

// Scalars, including false, 0 and strings of any length, are never empty here, so an optional
// member holding 0 is still dumped.
bool is_empty(const Json& v) { return v.empty(); }
bool is_array(const Json& v) { return v.is_array(); }
std::size_t array_size(const Json& v) { return v.size(); }
// Does no range check: i must be below array_size(v).
const Json& array_at(const Json& v, std::size_t i) { return v[i]; }
void set_null(Json& out) { out = nullptr; }
void set_array(Json& out) { out = Json::array(); }
// The reference is good only until the next append, which may move the elements; fill it before
// appending again.
Json& append_null(Json& array) {
  array.push_back(nullptr);
  return array.back();
}

std::string text_of(const Json& v) {
  // Messages carry the compact text; a string that is not valid UTF-8 must
  // not turn a rejection into an exception.
  return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The pointer refers into v and must not outlive it or a change to it.
const std::string* as_string(const Json& v) { return v.is_string() ? &v.get_ref<const std::string&>() : nullptr; }
void set_string(Json& out, const std::string& s) { out = s; }

}  // namespace detail

bool is_number(const Json& value) { return value.is_number(); }

namespace {

// Truncation toward zero that saturates at the int range; NaN gives 0.
int32_t saturating_trunc(double d) { return numbers::TruncateToInt32(d); }

absl::Status not_a_number(const Json& value) {
  return absl::InvalidArgumentError("json is not a number! " + detail::text_of(value));
}

}  // namespace

// Floats saturate while integers wrap: 1e10 gives 2147483647, -2.7 gives -2, but the integer
// 4294967295 gives -1.
int number_to_int(const Json& number) {
  if (number.is_number_float()) return saturating_trunc(number.get<double>());
  // Integers keep their low 32 bits (two's complement), both signed and unsigned.
  uint64_t bits = number.is_number_unsigned() ? number.get<uint64_t>()
                                              : static_cast<uint64_t>(number.get<int64_t>());
  return static_cast<int32_t>(static_cast<uint32_t>(bits));
}

// Keeps the low byte rather than clamping to 255: 300 and 300.9 both give 44, and -1 gives 255.
// Floats pass through the int range first, so 1e10 also gives 255.
unsigned char number_to_uchar(const Json& number) {
  if (number.is_number_float())
    return static_cast<unsigned char>(static_cast<uint32_t>(saturating_trunc(number.get<double>())) & 0xFFu);
  uint64_t bits = number.is_number_unsigned() ? number.get<uint64_t>()
                                              : static_cast<uint64_t>(number.get<int64_t>());
  return static_cast<unsigned char>(bits & 0xFFu);
}

template <>
absl::Status BasicSchema<bool>::parse(const Json& value) {
  // Checking first leaves the target untouched on a wrong type and keeps get from throwing.
  TESSIK_RETURN_IF_ERROR(check(value));
  *target_ = value.get<bool>();
  return absl::OkStatus();
}
template <>
absl::Status BasicSchema<bool>::dump(Json& out) {
  out = *target_;
  return absl::OkStatus();
}

template <>
absl::Status BasicSchema<int>::parse(const Json& value) {
  TESSIK_RETURN_IF_ERROR(check(value));
  *target_ = number_to_int(value);
  return absl::OkStatus();
}
template <>
absl::Status BasicSchema<int>::dump(Json& out) {
  out = static_cast<int64_t>(*target_);
  return absl::OkStatus();
}

template <>
absl::Status BasicSchema<unsigned char>::parse(const Json& value) {
  TESSIK_RETURN_IF_ERROR(check(value));
  *target_ = number_to_uchar(value);
  return absl::OkStatus();
}
template <>
absl::Status BasicSchema<unsigned char>::dump(Json& out) {
  out = static_cast<uint64_t>(*target_);
  return absl::OkStatus();
}

template <>
absl::Status BasicSchema<double>::parse(const Json& value) {
  TESSIK_RETURN_IF_ERROR(check(value));
  *target_ = value.get<double>();
  return absl::OkStatus();
}
template <>
absl::Status BasicSchema<double>::dump(Json& out) {
  out = *target_;
  return absl::OkStatus();
}

absl::Status SchemaOf<bool>::check(const Json& value) {
  if (value.is_boolean()) return absl::OkStatus();
  return absl::InvalidArgumentError("json is not a boolean! " + detail::text_of(value));
}
// Accepts fractions as well, so 2.9 passes and is stored as 2.
absl::Status SchemaOf<int>::check(const Json& value) {
  return value.is_number() ? absl::OkStatus() : not_a_number(value);
}
absl::Status SchemaOf<unsigned char>::check(const Json& value) {
  return value.is_number() ? absl::OkStatus() : not_a_number(value);
}
absl::Status SchemaOf<double>::check(const Json& value) {
  return value.is_number() ? absl::OkStatus() : not_a_number(value);
}

absl::Status not_a_list(const Json& value) {
  return absl::InvalidArgumentError("json is not a list! " + detail::text_of(value));
}

absl::Status enum_not_a_string() { return absl::InvalidArgumentError("json must be a string!"); }
absl::Status enum_unknown_name(const std::string& name) {
  return absl::InvalidArgumentError("unknown value for key '" + name + "'!");
}
absl::Status enum_unknown_value() { return absl::InvalidArgumentError("unknown key for current value!"); }

// Expects a key not yet present, as add_field ensures; a repeat would be ignored by the map yet
// listed twice in order_.
void ObjectSchema::insert(const std::string& key, std::shared_ptr<Schema> schema) {
  fields_.emplace(key, std::move(schema));
  order_.push_back(key);
}

// Unknown keys fail, while absent keys leave their members as they were. Members parsed before a
// failure stay written. Key order also settles aliases: "def" sorts before "default", so the
// latter is written last.
absl::Status ObjectSchema::parse(const Json& value) {
  if (!value.is_object())
    return absl::InvalidArgumentError("json is not an object! " + detail::text_of(value));
  // Objects iterate in ascending key order, so the first failure is the one whose key sorts first.
  for (const auto& [key, member] : value.items()) {
    auto it = fields_.find(key);
    if (it == fields_.end()) return absl::InvalidArgumentError("invalid key '" + key + "' in json!");
    absl::Status status = it->second->parse(member);
    // Prefixes nest from the outside in: a card with {"plane":{"tl":{"x":true}}} reports key
    // 'plane', then 'tl', then 'x', then "json is not a number! true".
    if (!status.ok())
      return absl::Status(status.code(), "failed to parse key '" + key + "': " + std::string(status.message()));
  }
  return absl::OkStatus();
}

absl::Status ObjectSchema::dump(Json& out) {
  out = Json::object();
  for (const std::string& key : order_) {
    Json member;
    TESSIK_RETURN_IF_ERROR(fields_.at(key)->dump(member));
    // Omits unset optionals, empty lists and records with nothing set: a status holding only
    // progress 0.5 dumps as {"progress":0.5}.
    if (!member.empty()) out[key] = std::move(member);
  }
  return absl::OkStatus();
}

}  // namespace schema::json
