// JSON schemas of bus records: a schema binds to one value in memory and
// parses JSON into it or dumps it back, reporting failure as a status.
//
// A schema never owns its target, lives for one call and is made shared
// through its concrete type. Records get a full specialisation of SchemaOf
// whose constructor names their keys with add_field; enumerations carried by
// name specialise EnumNames. Only json_fwd is needed here: every operation on
// a JSON value goes through the out-of-line helpers in schema.cpp.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "platform/base/status_macros.h"

namespace schema::json {

using Json = nlohmann::json;

// The family's abstract base. No virtual destructor on purpose: every schema
// is created through make_shared of its concrete type, which deletes it as such.
class Schema {
 public:
  virtual absl::Status parse(const Json& value) = 0;
  // Writes the JSON form of the bound value into out (which it replaces).
  virtual absl::Status dump(Json& out) = 0;

 protected:
  Schema() = default;
  ~Schema() = default;
};

// Chooses the schema of a member type; specialised below by kind and by each
// record type's owner.
template <typename T, typename Enable = void>
class SchemaOf;

template <typename T>
std::shared_ptr<SchemaOf<T>> make_schema(T& target) {
  return std::make_shared<SchemaOf<T>>(target);
}

namespace detail {
// Out-of-line JSON operations, so templates here never need the full type.
bool is_empty(const Json& v);  // null, empty array or empty object
bool is_array(const Json& v);
std::size_t array_size(const Json& v);
const Json& array_at(const Json& v, std::size_t i);
void set_null(Json& out);
void set_array(Json& out);
Json& append_null(Json& array);
// Compact text of a value for messages; never throws (bad UTF-8 is replaced).
std::string text_of(const Json& v);
const std::string* as_string(const Json& v);  // nullptr when not a string
void set_string(Json& out, const std::string& s);
}  // namespace detail

// Base of the scalar schemas: check is the type test of one value.
template <typename T>
class BasicSchema : public Schema {
 public:
  explicit BasicSchema(T& target) : target_(&target) {}
  absl::Status parse(const Json& value) override;
  absl::Status dump(Json& out) override;
  virtual absl::Status check(const Json& value) = 0;

 protected:
  ~BasicSchema() = default;
  T* target_;
};

template <>
absl::Status BasicSchema<bool>::parse(const Json& value);
template <>
absl::Status BasicSchema<bool>::dump(Json& out);
template <>
absl::Status BasicSchema<int>::parse(const Json& value);
template <>
absl::Status BasicSchema<int>::dump(Json& out);
template <>
absl::Status BasicSchema<unsigned char>::parse(const Json& value);
template <>
absl::Status BasicSchema<unsigned char>::dump(Json& out);
template <>
absl::Status BasicSchema<double>::parse(const Json& value);
template <>
absl::Status BasicSchema<double>::dump(Json& out);

template <>
class SchemaOf<bool> final : public BasicSchema<bool> {
 public:
  using BasicSchema::BasicSchema;
  absl::Status check(const Json& value) override;
};

template <>
class SchemaOf<int> final : public BasicSchema<int> {
 public:
  using BasicSchema::BasicSchema;
  absl::Status check(const Json& value) override;
};

template <>
class SchemaOf<unsigned char> final : public BasicSchema<unsigned char> {
 public:
  using BasicSchema::BasicSchema;
  absl::Status check(const Json& value) override;
};

template <>
class SchemaOf<double> final : public BasicSchema<double> {
 public:
  using BasicSchema::BasicSchema;
  absl::Status check(const Json& value) override;
};

// Number conversions of the scalar schemas, shared with hand-written schemas.
// Floating values are truncated toward zero and saturate at the int range
// (NaN gives 0), so no input is undefined behaviour.
int number_to_int(const Json& number);
unsigned char number_to_uchar(const Json& number);
bool is_number(const Json& value);

template <typename T>
class SchemaOf<std::optional<T>> final : public Schema {
 public:
  explicit SchemaOf(std::optional<T>& target) : target_(&target) {}

  absl::Status parse(const Json& value) override {
    if (detail::is_empty(value)) {
      target_->reset();
      return absl::OkStatus();
    }
    T fresh{};
    TESSIK_RETURN_IF_ERROR(make_schema(fresh)->parse(value));
    *target_ = std::move(fresh);
    return absl::OkStatus();
  }

  absl::Status dump(Json& out) override {
    if (!target_->has_value()) {
      detail::set_null(out);
      return absl::OkStatus();
    }
    return make_schema(**target_)->dump(out);
  }

 private:
  std::optional<T>* target_;
};

absl::Status not_a_list(const Json& value);

template <typename T>
class SchemaOf<std::vector<T>> final : public Schema {
 public:
  explicit SchemaOf(std::vector<T>& target) : target_(&target) {}

  absl::Status parse(const Json& value) override {
    if (!detail::is_array(value)) return not_a_list(value);
    const std::size_t n = detail::array_size(value);
    target_->resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      TESSIK_RETURN_IF_ERROR(make_schema((*target_)[i])->parse(detail::array_at(value, i)));
    }
    return absl::OkStatus();
  }

  absl::Status dump(Json& out) override {
    detail::set_array(out);
    for (T& element : *target_) {
      TESSIK_RETURN_IF_ERROR(make_schema(element)->dump(detail::append_null(out)));
    }
    return absl::OkStatus();
  }

 private:
  std::vector<T>* target_;
};

// Name table of an enumeration carried by name; specialise with
//   static constexpr EnumName<E> entries[] = {{"a", E::a}, ...};
template <typename E>
struct EnumName {
  const char* name;
  E value;
};
template <typename E>
struct EnumNames;

absl::Status enum_not_a_string();
absl::Status enum_unknown_name(const std::string& name);
absl::Status enum_unknown_value();

template <typename E>
class EnumSchema : public Schema {
 public:
  explicit EnumSchema(E& target) : target_(&target) {}

  absl::Status parse(const Json& value) override {
    const std::string* name = detail::as_string(value);
    if (name == nullptr) return enum_not_a_string();
    const auto& by_name = tables().by_name;
    auto it = by_name.find(*name);
    if (it == by_name.end()) return enum_unknown_name(*name);
    *target_ = it->second;
    return absl::OkStatus();
  }

  absl::Status dump(Json& out) override {
    const auto& by_value = tables().by_value;
    auto it = by_value.find(static_cast<Underlying>(*target_));
    if (it == by_value.end()) return enum_unknown_value();
    detail::set_string(out, it->second);
    return absl::OkStatus();
  }

 protected:
  ~EnumSchema() = default;

 private:
  using Underlying = std::underlying_type_t<E>;
  struct Tables {
    std::unordered_map<std::string, E> by_name;
    std::unordered_map<Underlying, std::string> by_value;
  };
  // Built once from the name table, on first use (thread-safe), read-only after.
  static const Tables& tables() {
    static const Tables built = [] {
      Tables t;
      for (const auto& entry : EnumNames<E>::entries) {
        t.by_name.emplace(entry.name, entry.value);
        t.by_value.emplace(static_cast<Underlying>(entry.value), entry.name);
      }
      return t;
    }();
    return built;
  }

  E* target_;
};

template <typename E>
class SchemaOf<E, std::enable_if_t<std::is_enum_v<E>>> final : public EnumSchema<E> {
 public:
  using EnumSchema<E>::EnumSchema;
};

// Base of every record schema: one member schema per declared key.
class ObjectSchema : public Schema {
 public:
  absl::Status parse(const Json& value) override;
  absl::Status dump(Json& out) override;

  // The first schema added under a key stays; later ones are ignored.
  template <typename M>
  void add_field(const std::string& key, M& member) {
    if (fields_.count(key) != 0) return;
    insert(key, make_schema(member));
  }

 protected:
  ObjectSchema() = default;
  ~ObjectSchema() = default;

 private:
  void insert(const std::string& key, std::shared_ptr<Schema> schema);

  std::unordered_map<std::string, std::shared_ptr<Schema>> fields_;
  std::vector<std::string> order_;  // dump visits members in declaration order
};

// Parses into an existing value; the target keeps what was written before a failure.
template <typename T>
absl::Status parse(T& target, const Json& value) {
  return make_schema(target)->parse(value);
}

// Parses into a fresh, value-initialised T: all or nothing for the caller.
template <typename T>
absl::StatusOr<T> parse(const Json& value) {
  T fresh{};
  TESSIK_RETURN_IF_ERROR(make_schema(fresh)->parse(value));
  return fresh;
}

// J only defers the need for the complete JSON type to the caller's file.
template <typename T, typename J = Json>
absl::StatusOr<J> dump(const T& value) {
  J out;
  // A dump only reads its target.
  TESSIK_RETURN_IF_ERROR(make_schema(const_cast<T&>(value))->dump(out));
  return out;
}

}  // namespace schema::json
