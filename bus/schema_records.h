// Bus records of colour correction and camera controls, with their schemas:
// colours and card geometry, the run modes, the colour-correction options,
// status and card, the UVC ranges and values, and the chip's AWB gains.
//
// Every member is value-initialised: a record parsed from outside input that
// leaves keys out holds zeros there, never stale memory.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "bus/schema.h"

namespace math {

// One colour of three channels; over unsigned char it travels as {"r","g","b"}.
template <typename T>
struct Color {
  T r{};
  T g{};
  T b{};
};

// A point in the plane; over double it travels as {"x","y"}.
template <typename T>
struct Point2 {
  T x{};
  T y{};

  Point2 operator+(const Point2& other) const { return {x + other.x, y + other.y}; }
  // n is taken as a double first, so integer points divide exactly too.
  Point2 operator/(int32_t n) const {
    const double d = static_cast<double>(n);
    return {static_cast<T>(x / d), static_cast<T>(y / d)};
  }
};

// A quadrilateral, corners clockwise from the top-left.
template <typename T>
struct RectPlane2 {
  Point2<T> tl{};
  Point2<T> tr{};
  Point2<T> br{};
  Point2<T> bl{};
};

}  // namespace math

namespace schema {

// The mode of a colour-correction run; on the bus it travels as its name.
enum class ColorCorrectionTuner : int32_t {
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

// The seventeen patch colours, in the card's reference order.
struct ColorCorrectionCardColors {
  math::Color<unsigned char> coral_tree{};
  math::Color<unsigned char> cameo{};
  math::Color<unsigned char> japonica{};
  math::Color<unsigned char> picton_blue{};
  math::Color<unsigned char> gigas{};
  math::Color<unsigned char> chateau_green{};
  math::Color<unsigned char> cranberry{};
  math::Color<unsigned char> victoria{};
  math::Color<unsigned char> danube{};
  math::Color<unsigned char> aqua_forest{};
  math::Color<unsigned char> hibiscus{};
  math::Color<unsigned char> confetti{};
  math::Color<unsigned char> slate_gray{};
  math::Color<unsigned char> heather{};
  math::Color<unsigned char> periwinkle_gray{};
  math::Color<unsigned char> mako{};
  math::Color<unsigned char> tuna{};
};

// One colour-card detection as the bus carries it.
struct ColorCorrectionCard {
  // Declared outside, so that the colours are complete (and constructible)
  // wherever the card is.
  using Colors = ColorCorrectionCardColors;

  std::optional<bool> detected;
  std::optional<Colors> colors;
  // Corners as fractions of the frame's width and height.
  std::optional<math::RectPlane2<double>> plane;
};

// The range of one camera control. "def" and "default" are two keys of one
// member: both are written, either is read ("default" wins when both come).
struct UvcInfoParameter {
  std::optional<int32_t> min;
  std::optional<int32_t> max;
  std::optional<int32_t> def;
  std::optional<int32_t> step;
  std::optional<bool> has_auto;
};

// A camera-control value that is either "auto" or an integer. A fresh one is
// automatic; value means something only when is_auto is false.
struct UvcHasAutoInt {
  bool is_auto = true;
  int32_t value = 0;
};

// The ranges of the controls the opened camera has.
struct UvcInfo {
  std::optional<UvcInfoParameter> exposure;
  std::optional<UvcInfoParameter> whitebalance;
  std::optional<UvcInfoParameter> saturation;
  std::optional<UvcInfoParameter> hue;
  std::optional<UvcInfoParameter> zoom;
  std::optional<UvcInfoParameter> gain;
  std::optional<UvcInfoParameter> powerline;
  std::optional<UvcInfoParameter> backlight;
  std::optional<UvcInfoParameter> brightness;
  std::optional<UvcInfoParameter> contrast;
  std::optional<UvcInfoParameter> sharpness;
  std::optional<UvcInfoParameter> gamma;
  std::optional<UvcInfoParameter> roll;
  std::optional<UvcInfoParameter> pan;
  std::optional<UvcInfoParameter> tilt;
};

// Control values someone wants set (or that were set).
struct Uvc {
  std::optional<UvcHasAutoInt> exposure;
  std::optional<UvcHasAutoInt> whitebalance;
  std::optional<int32_t> saturation;
  std::optional<int32_t> hue;
  std::optional<int32_t> zoom;
  std::optional<int32_t> gain;
  std::optional<int32_t> powerline;
  std::optional<int32_t> backlight;
  std::optional<int32_t> brightness;
  std::optional<int32_t> contrast;
  std::optional<int32_t> sharpness;
  std::optional<int32_t> gamma;
  std::optional<int32_t> roll;
  std::optional<int32_t> pan;
  std::optional<int32_t> tilt;
};

// The camera chip's white-balance gains. All three keys are required: a record
// lacking one is refused rather than handing the chip a made-up gain.
struct AwbGain {
  int32_t r_gain{};
  int32_t g_gain{};
  int32_t b_gain{};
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

}  // namespace schema::json

namespace schema {

// The seven (name, mode) pairs in table order: the one source of the names.
inline std::span<const json::EnumName<ColorCorrectionTuner>> color_correction_tuner_names() {
  return json::EnumNames<ColorCorrectionTuner>::entries;
}

}  // namespace schema

namespace schema::json {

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

template <>
class SchemaOf<math::Point2<double>> final : public ObjectSchema {
 public:
  explicit SchemaOf(math::Point2<double>& target) {
    add_field("x", target.x);
    add_field("y", target.y);
  }
};

template <>
class SchemaOf<math::RectPlane2<double>> final : public ObjectSchema {
 public:
  explicit SchemaOf(math::RectPlane2<double>& target) {
    add_field("tl", target.tl);
    add_field("tr", target.tr);
    add_field("br", target.br);
    add_field("bl", target.bl);
  }
};

template <>
class SchemaOf<ColorCorrectionCard::Colors> final : public ObjectSchema {
 public:
  explicit SchemaOf(ColorCorrectionCard::Colors& target) {
    add_field("coral_tree", target.coral_tree);
    add_field("cameo", target.cameo);
    add_field("japonica", target.japonica);
    add_field("picton_blue", target.picton_blue);
    add_field("gigas", target.gigas);
    add_field("chateau_green", target.chateau_green);
    add_field("cranberry", target.cranberry);
    add_field("victoria", target.victoria);
    add_field("danube", target.danube);
    add_field("aqua_forest", target.aqua_forest);
    add_field("hibiscus", target.hibiscus);
    add_field("confetti", target.confetti);
    add_field("slate_gray", target.slate_gray);
    add_field("heather", target.heather);
    add_field("periwinkle_gray", target.periwinkle_gray);
    add_field("mako", target.mako);
    add_field("tuna", target.tuna);
  }
};

template <>
class SchemaOf<ColorCorrectionCard> final : public ObjectSchema {
 public:
  explicit SchemaOf(ColorCorrectionCard& target) {
    add_field("detected", target.detected);
    add_field("colors", target.colors);
    add_field("plane", target.plane);
  }
};

template <>
class SchemaOf<UvcInfoParameter> final : public ObjectSchema {
 public:
  explicit SchemaOf(UvcInfoParameter& target) {
    add_field("min", target.min);
    add_field("max", target.max);
    add_field("def", target.def);
    add_field("default", target.def);
    add_field("step", target.step);
    add_field("has_auto", target.has_auto);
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

template <>
class SchemaOf<UvcInfo> final : public ObjectSchema {
 public:
  explicit SchemaOf(UvcInfo& target) {
    add_field("exposure", target.exposure);
    add_field("whitebalance", target.whitebalance);
    add_field("saturation", target.saturation);
    add_field("hue", target.hue);
    add_field("zoom", target.zoom);
    add_field("gain", target.gain);
    add_field("powerline", target.powerline);
    add_field("backlight", target.backlight);
    add_field("brightness", target.brightness);
    add_field("contrast", target.contrast);
    add_field("sharpness", target.sharpness);
    add_field("gamma", target.gamma);
    add_field("roll", target.roll);
    add_field("pan", target.pan);
    add_field("tilt", target.tilt);
  }
};

template <>
class SchemaOf<Uvc> final : public ObjectSchema {
 public:
  explicit SchemaOf(Uvc& target) {
    add_field("exposure", target.exposure);
    add_field("whitebalance", target.whitebalance);
    add_field("saturation", target.saturation);
    add_field("hue", target.hue);
    add_field("zoom", target.zoom);
    add_field("gain", target.gain);
    add_field("powerline", target.powerline);
    add_field("backlight", target.backlight);
    add_field("brightness", target.brightness);
    add_field("contrast", target.contrast);
    add_field("sharpness", target.sharpness);
    add_field("gamma", target.gamma);
    add_field("roll", target.roll);
    add_field("pan", target.pan);
    add_field("tilt", target.tilt);
  }
};

// An object lacking one of the three gains fails with "missing key '<key>' in
// json!" (the first missing in r, g, b order) before any member is written.
template <>
class SchemaOf<AwbGain> final : public ObjectSchema {
 public:
  explicit SchemaOf(AwbGain& target) {
    add_field("r_gain", target.r_gain);
    add_field("g_gain", target.g_gain);
    add_field("b_gain", target.b_gain);
  }
  absl::Status parse(const Json& value) override;
};

}  // namespace schema::json
