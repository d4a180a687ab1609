#include "backend/raw_selection.h"

#include <optional>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "bus/json_number.h"
#include "platform/log/logger.h"

namespace backend {

std::shared_ptr<capture::Device> current_device;

namespace internal {

namespace {

using Json = nlohmann::json;

// A JSON array of numbers as 32-bit integers (fractions dropped, values beyond
// the range saturated); empty when an element is not a number or is NaN.
std::optional<std::vector<int32_t>> Int32List(const Json& data) {
  std::vector<int32_t> out;
  out.reserve(data.size());
  for (const Json& v : data) {
    const std::optional<int32_t> n = numbers::JsonToInt32(v);
    if (!n) return std::nullopt;
    out.push_back(*n);
  }
  return out;
}

// The pair [width, height] of a resolution event; empty for anything else.
std::optional<capture::Resolution> ResolutionOf(const Json& data) {
  if (!data.is_array()) return std::nullopt;
  std::optional<std::vector<int32_t>> values = Int32List(data);
  if (!values || values->size() != 2) return std::nullopt;
  return capture::Resolution{(*values)[0], (*values)[1]};
}

}  // namespace

void raw_selection::set(std::shared_ptr<capture::Session> session) {
  session_ = std::move(session);
  Event::publish(source_, "raw", "raw_capture", false);
}

bool raw_selection::on_resolution(const Event::EventPtr& event) {
  if (!source_.empty() && event->source == source_) return true;
  if (!event->data.is_array() || !session_) return false;
  std::optional<capture::Resolution> size = ResolutionOf(event->data);
  if (!size) return false;
  session_->SetResolution(*size);
  return true;
}

bool raw_selection::on_resolution_stat(const Event::EventPtr& event) {
  std::optional<capture::Resolution> chosen = ResolutionOf(event->data);
  if (!chosen || !session_) return false;
  capture::Resolution actual;
  if (!session_->GetResolution(actual)) {
    log_error("backend", "failed to get current resolution");
    return true;
  }
  if (actual == *chosen) {
    Event::publish(source_, "raw", "resolution_real", Json::array({actual.first, actual.second}));
    return false;
  }
  Event::publish(source_, "ui", "resolution_changed_externally", Json::array({actual.first, actual.second}));
  if (!session_->SetResolution(*chosen)) log_error("backend", "failed to set current resolution");
  return true;
}

}  // namespace internal
}  // namespace backend
