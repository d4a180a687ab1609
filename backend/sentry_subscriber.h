// Crash-report context from the backend bus: ("sentry", "user") sets or clears
// the reports' user, ("sentry", "tag") adds tags; and the crash report of a bus
// event whose handling failed.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "bus/subscriber.h"
#include "platform/crashreport/sentry.h"

namespace sentry {

class Subscriber : public virtual Event::Subscriber {
 public:
  explicit Subscriber(std::shared_ptr<Event::Endpoint> endpoint);
  // An object becomes the user, null removes it; anything else fails.
  bool on_user(const Event::EventPtr& event);
  // An object of texts: one tag per member, in key order, up to the first
  // member that is no text (which fails the event).
  bool on_tag(const Event::EventPtr& event);
};

// JSON to a report value: every number becomes a double; null and anything
// without a counterpart become null.
sentry_value_t to_value(const nlohmann::json& value);

// The report "event handler failed" with the event in contexts.event_info.
void report_failed_event(const std::string& topic, const std::string& event, const std::string& source,
                         const std::string& data);

}  // namespace sentry
