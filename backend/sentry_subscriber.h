// Crash-report context from the backend bus: ("sentry", "user") sets or clears
// the reports' user, ("sentry", "tag") adds tags; and the crash report of a bus
// event whose handling failed.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "bus/subscriber.h"
#include "platform/base/clock.h"
#include "platform/base/mutex.h"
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

 private:
  bus::Subscriptions subscriptions_;
};

// JSON to a report value: every number becomes a double; null and anything
// without a counterpart become null.
sentry_value_t to_value(const nlohmann::json& value);

// The crash reports "event handler failed", with the event in
// contexts.event_info, at most one a minute for the same topic and event: a
// peer that keeps sending what a handler refuses must not fill the disk with
// copies of one report. Thread-safe.
class FailureReports {
 public:
  static constexpr std::chrono::seconds kInterval{60};

  explicit FailureReports(std::shared_ptr<platform::base::Clock> clock);

  // True when the report was written; false when the same topic and event
  // were reported less than kInterval ago, or the reporter is not running.
  bool report(const std::string& topic, const std::string& event, const std::string& source,
              const std::string& data);

 private:
  std::shared_ptr<platform::base::Clock> clock_;
  platform::Mutex mutex_;
  // When each (topic, event) was last reported.
  std::map<std::string, platform::base::Clock::TimePoint> last_ ABSL_GUARDED_BY(mutex_);
};

// The process's FailureReports on the real clock; the failure reporter of the
// backend bus.
void report_failed_event(const std::string& topic, const std::string& event, const std::string& source,
                         const std::string& data);

}  // namespace sentry
