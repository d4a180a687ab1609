#include "backend/all_subs.h"

#include <utility>

#include "platform/crashreport/sentry.h"

namespace event {
Media::Media(std::shared_ptr<Event::Endpoint> endpoint) : Event::Subscriber(std::move(endpoint)) {}
}  // namespace event

namespace {

// The crash report of a failed bus event.
void send_crash_report(const std::string& topic, const std::string& event, const std::string& source,
                       const std::string& data) {
  sentry_value_t info = sentry_value_new_object();
  sentry_value_set_by_key(info, "topic", sentry_value_new_string(topic.c_str()));
  sentry_value_set_by_key(info, "event", sentry_value_new_string(event.c_str()));
  sentry_value_set_by_key(info, "source", sentry_value_new_string(source.c_str()));
  sentry_value_set_by_key(info, "data", sentry_value_new_string(data.c_str()));
  sentry_value_t contexts = sentry_value_new_object();
  sentry_value_set_by_key(contexts, "event_info", info);
  sentry_value_t report = sentry_value_new_event();
  sentry_value_set_by_key(report, "message", sentry_value_new_string("event handler failed"));
  sentry_value_set_by_key(report, "contexts", contexts);
  sentry_capture_event(report);
}

}  // namespace

AllSubs::AllSubs(std::shared_ptr<Event::Endpoint> endpoint)
    : rpc::LookupHandler(),
      Event::Subscriber(endpoint),
      svclink::Subscriber(endpoint),
      event::Media(endpoint) {
  Event::set_failure_reporter(&send_crash_report);
}

AllSubs::~AllSubs() = default;
