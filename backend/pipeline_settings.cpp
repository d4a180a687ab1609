// The pipeline's setting events and range records.
#include "backend/pipeline_settings.h"

#include <cmath>
#include <limits>
#include <string>

#include "backend/pipeline.h"
#include "bus/json_number.h"
#include "pipeline/blur_node.h"
#include "pipeline/cameraman_filter.h"
#include "pipeline/color_grading_node.h"
#include "pipeline/overlay_node.h"

namespace backend {

using Json = nlohmann::json;

// An empty result tells the caller to leave its field alone. For example 2.9 gives 2, 1e12 gives
// the largest int32_t, and the text "5" gives nothing.
std::optional<int32_t> SettingInt32(const Json& value) { return numbers::JsonToInt32(value); }

// Every kind of JSON number is read through double, so one range check serves them all. Booleans
// and strings are not numbers here and yield nothing.
std::optional<float> SettingFloat(const Json& value) {
  if (!value.is_number()) return std::nullopt;
  const double v = value.get<double>();
  // NaN must go first: it compares false with both bounds and would otherwise pass on to the cast.
  if (std::isnan(v)) return std::nullopt;
  // The limit is held as a double, which represents it exactly, so the comparison happens before
  // any narrowing. A value of 1e39 lies above about 3.4e38 and becomes that limit.
  constexpr double kMax = std::numeric_limits<float>::max();
  if (v > kMax) return std::numeric_limits<float>::max();
  // The lower bound is the negated maximum, because numeric_limits<float>::min() is the smallest
  // positive normal value.
  if (v < -kMax) return -std::numeric_limits<float>::max();
  return static_cast<float>(v);
}

namespace {

// Takes each part as Json, so integers stay integers and fractions stay fractions in the published
// record.
Json Range(Json current, Json min, Json max, Json step) {
  return Json{{"current", std::move(current)}, {"min", std::move(min)}, {"max", std::move(max)},
              {"step", std::move(step)}};
}

// A string member as text; any other value counts as the empty string.
std::string Text(const Json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }

}  // namespace

// Members of a JSON object come in ascending byte order of their keys (the
// default object keeps them sorted), so "toggle" is applied before "zoom".

bool Pipeline::on_set_blur(const Event::EventPtr& event) {
  // Only data that is no object counts as unhandled. Unknown keys and values of the wrong type are
  // skipped and the rest still applies, so {"iteration": "5"} returns true and changes nothing.
  if (!event->data.is_object()) return false;
  for (const auto& [key, value] : event->data.items()) {
    if (key == "toggle") {
      if (value.is_boolean()) blur->set_enabled(value.get<bool>());
    } else if (key == "iteration") {
      // Passed on without clamping to the published range: 50 is stored although the record names
      // 8 as the maximum.
      if (auto v = SettingInt32(value)) blur->set_iteration(*v);
    } else if (key == "edge_strength") {
      if (auto v = SettingInt32(value)) blur->set_edge_strength(*v);
    } else if (key == "ratio") {
      if (auto v = SettingFloat(value)) blur->set_ratio(*v);
    } else if (key == "mask_padding") {
      if (auto v = SettingInt32(value)) blur->set_mask_padding(*v);
    }
  }
  return true;
}

bool Pipeline::on_set_cameraman(const Event::EventPtr& event) {
  if (!event->data.is_object()) return false;
  // The key order matters here: with {"toggle": true, "zoom": 3} the filter is switched on first,
  // so the zoom is what activates it and resets the framing.
  for (const auto& [key, value] : event->data.items()) {
    if (key == "toggle") {
      if (value.is_boolean()) cameraman->set_enabled(value.get<bool>());
    } else if (key == "zoom") {
      if (auto v = SettingFloat(value)) cameraman->set_zoom(*v);
    } else if (key == "speed") {
      if (auto v = SettingFloat(value)) cameraman->set_speed(*v);
    } else if (key == "offset_x") {
      if (auto v = SettingFloat(value)) cameraman->set_offset_x(*v);
    } else if (key == "offset_y") {
      if (auto v = SettingFloat(value)) cameraman->set_offset_y(*v);
    }
  }
  return true;
}

bool Pipeline::on_set_sharpen(const Event::EventPtr& event) {
  if (!event->data.is_object()) return false;
  for (const auto& [key, value] : event->data.items()) {
    if (key == "ratio") {
      // The sharpen ratio lives in the blur node, next to that node's own, separate ratio.
      if (auto v = SettingFloat(value)) blur->set_sharpen_ratio(*v);
    }
  }
  return true;
}

bool Pipeline::on_set_color_grading(const Event::EventPtr& event) {
  if (!event->data.is_object()) return false;
  for (const auto& [key, value] : event->data.items()) {
    // Converted before the key is looked at, so a value that is no number is skipped whatever its
    // key.
    const std::optional<float> v = SettingFloat(value);
    if (!v) continue;
    // The event counts in hundredths of what the node stores: 50 becomes 0.5.
    const float scaled = *v / 100.0f;
    if (key == "curve_lift") {
      color_grading->set_curve_lift(scaled);
    } else if (key == "curve_gamma") {
      color_grading->set_curve_gamma(scaled);
    } else if (key == "curve_gain") {
      color_grading->set_curve_gain(scaled);
    } else if (key == "curve_offset") {
      color_grading->set_curve_offset(scaled);
    }
  }
  return true;
}

bool Pipeline::on_set_custom_frame(const Event::EventPtr& event) {
  // The data is the bare path, not an object holding it. An empty path removes the frame.
  if (!event->data.is_string()) return false;
  overlay->set_custom_frame(event->data.get<std::string>());
  return true;
}

bool Pipeline::on_name_overlay(const Event::EventPtr& event) {
  if (!event->data.is_object()) return false;
  OverlayNode::Badge& badge = overlay->badge();
  for (const auto& [key, value] : event->data.items()) {
    if (key == "enabled") {
      // Unlike "toggle" in the handlers above, a value that is no boolean is not skipped but
      // switches the badge off, so "yes" hides it.
      badge.set_enabled(value.is_boolean() && value.get<bool>());
    } else if (key == "logo_path") {
      // Decoded off this thread, which serves the whole bus; a refusal is
      // told when the decode ends.
      overlay->load_logo(Text(value), [source = endpoint ? endpoint->name() : std::string()](const std::string& error) {
        // Runs after the handler may have returned, so it uses only the captured copy of the
        // endpoint name, not the event or the pipeline. This first event has the handler's own
        // topic and comes back to it with an empty path; the second carries the error text.
        Event::publish(source, "image_pipe", "name_overlay", Json{{"logo_path", ""}});
        Event::publish(source, "image_pipe", "name_overlay_logo_error", error);
      });
    } else if (key == "name") {
      badge.set_name(Text(value));
    } else if (key == "position") {
      badge.set_position(Text(value));
    } else if (key == "subtitle") {
      badge.set_subtitle(Text(value));
    }
  }
  return true;
}

// The bounds and steps are what the record advertises; the setters' callers do not enforce them,
// so current can lie outside.
void Pipeline::publish_blur_info() {
  publish("image_pipe", "blur_info",
          Json{{"iteration", Range(blur->iteration(), 0, 8, 1)},
               {"edge_strength", Range(blur->edge_strength(), 0, 10, 1)},
               {"ratio", Range(static_cast<double>(blur->ratio()), 0, 1, 0.01)}});
}

// The zoom is sent as stored. A new filter reports -70, which is below the advertised minimum of
// 0.
void Pipeline::publish_cameraman_info() {
  publish("image_pipe", "cameraman_info",
          Json{{"zoom", Range(cameraman->zoom(), 0, 6, 0.05)},
               {"speed", Range(cameraman->speed(), 0.1, 5, 0.05)},
               {"offset_x", Range(cameraman->offset_x(), -10, 10, 0.05)},
               {"offset_y", Range(cameraman->offset_y(), -10, 10, 0.05)}});
}

void Pipeline::publish_sharpen_info() {
  // Widening the float shows its rounding: a ratio of 0.6 is published as 0.6000000238418579.
  publish("image_pipe", "sharpen_info",
          Json{{"ratio", Range(static_cast<double>(blur->sharpen_ratio()), 0, 10, 0.01)}});
}

void Pipeline::publish_color_grading_info() {
  // The bounds are in the units of the set_color_grading event, so the 20 allowed for curve_lift
  // reaches the node as 0.2.
  publish("image_pipe", "color_grading_info",
          Json{{"curve_lift", Range(0, -20, 20, 1)},
               {"curve_gamma", Range(0, -30, 30, 1)},
               {"curve_gain", Range(0, 0, 100, 1)},
               {"curve_offset", Range(0, -10, 10, 1)}});
}

}  // namespace backend
