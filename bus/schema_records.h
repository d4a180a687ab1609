// Bus records of colour correction and camera controls, with their schemas.
#pragma once

#include <optional>

#include "bus/schema.h"

namespace math {

// One colour of three channels; over unsigned char it travels as {"r","g","b"}.
template <typename T>
struct Color {
  T r{};
  T g{};
  T b{};
};

}  // namespace math

namespace schema {

enum class ColorCorrectionTuner {
  all = 0,
  all_no_reset = 1,
  white_balance = 2,
  green = 3,
  warmth = 4,
  exposure = 5,
  skin_tone = 6,
};

struct ColorCorrectionStatus {
  std::optional<bool> enabled;
  std::optional<bool> started;
  std::optional<double> progress;
};

struct ColorCorrectionOptions {
  std::optional<bool> debug;
  std::optional<bool> card_scan;
  std::optional<ColorCorrectionTuner> tuner_type;
};

// A camera-control value that is either "auto" or an integer.
struct UvcHasAutoInt {
  bool is_auto = false;
  int value = 0;
};

}  // namespace schema

namespace schema::json {

template <>
struct EnumNames<ColorCorrectionTuner> {
  static constexpr EnumName<ColorCorrectionTuner> entries[] = {
      {"all", ColorCorrectionTuner::all},
      {"all_no_reset", ColorCorrectionTuner::all_no_reset},
      {"white_balance", ColorCorrectionTuner::white_balance},
      {"green", ColorCorrectionTuner::green},
      {"warmth", ColorCorrectionTuner::warmth},
      {"exposure", ColorCorrectionTuner::exposure},
      {"skin_tone", ColorCorrectionTuner::skin_tone},
  };
};

template <>
class SchemaOf<ColorCorrectionStatus> final : public ObjectSchema {
 public:
  explicit SchemaOf(ColorCorrectionStatus& target) {
    add_field("enabled", target.enabled);
    add_field("started", target.started);
    add_field("progress", target.progress);
  }
};

template <>
class SchemaOf<ColorCorrectionOptions> final : public ObjectSchema {
 public:
  explicit SchemaOf(ColorCorrectionOptions& target) {
    add_field("debug", target.debug);
    add_field("card_scan", target.card_scan);
    add_field("tuner_type", target.tuner_type);
  }
};

template <>
class SchemaOf<math::Color<unsigned char>> final : public ObjectSchema {
 public:
  explicit SchemaOf(math::Color<unsigned char>& target) {
    add_field("r", target.r);
    add_field("g", target.g);
    add_field("b", target.b);
  }
};

// "auto" sets the flag and keeps the integer; a number clears the flag.
template <>
class SchemaOf<UvcHasAutoInt> final : public Schema {
 public:
  explicit SchemaOf(UvcHasAutoInt& target) : target_(&target) {}
  absl::Status parse(const Json& value) override;
  absl::Status dump(Json& out) override;

 private:
  UvcHasAutoInt* target_;
};

}  // namespace schema::json
