/*
 * Turns bus events into context for crash reports, and writes a throttled report when the handling
 * of an event failed. The subscriber's handlers check the shape of the JSON and hand it to the
 * reporter, through to_value() where a whole tree is needed. The failure path is separate:
 * report_failed_event() uses one process-wide table of last report times, and its lock is released
 * before the report is built.
 */
#include "backend/sentry_subscriber.h"

#include <utility>

namespace sentry {

Subscriber::Subscriber(std::shared_ptr<Event::Endpoint> endpoint) : Event::Subscriber(std::move(endpoint)) {
  subscriptions_ += subscribe("sentry", "user", [this](const Event::EventPtr& e) { return on_user(e); });
  subscriptions_ += subscribe("sentry", "tag", [this](const Event::EventPtr& e) { return on_tag(e); });
}

bool Subscriber::on_user(const Event::EventPtr& event) {
  if (event->data.is_object()) {
    sentry_set_user(to_value(event->data));
    return true;
  }
  if (event->data.is_null()) {
    sentry_remove_user();
    return true;
  }
  return false;
}

bool Subscriber::on_tag(const Event::EventPtr& event) {
  if (!event->data.is_object()) return false;
  for (const auto& [key, value] : event->data.items()) {
    // Returning here undoes nothing: tags already set for earlier keys stay set although the event
    // fails.
    if (!value.is_string()) return false;
    sentry_set_tag(key.c_str(), value.get_ref<const std::string&>().c_str());
  }
  return true;
}

sentry_value_t to_value(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::object: {
      sentry_value_t out = sentry_value_new_object();
      for (const auto& [k, v] : value.items()) sentry_value_set_by_key(out, k.c_str(), to_value(v));
      return out;
    }
    case nlohmann::json::value_t::array: {
      sentry_value_t out = sentry_value_new_list();
      for (const auto& v : value) sentry_value_append(out, to_value(v));
      return out;
    }
    case nlohmann::json::value_t::string:
      return sentry_value_new_string(value.get_ref<const std::string&>().c_str());
    case nlohmann::json::value_t::boolean:
      return sentry_value_new_bool(value.get<bool>() ? 1 : 0);
    // An integer 5 arrives as 5.0; integers beyond 2^53 may be rounded.
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      return sentry_value_new_double(value.get<double>());
    default:
      return sentry_value_new_null();
  }
}

FailureReports::FailureReports(std::shared_ptr<platform::base::Clock> clock) : clock_(std::move(clock)) {}

bool FailureReports::report(const std::string& topic, const std::string& event, const std::string& source,
                            const std::string& data) {
  // Topic and event come from bus peers: the table of them stays bounded.
  constexpr size_t kMaxKinds = 1024;
  // Read before the lock is taken, so a thread that had to wait may find a later time stored than
  // its own. The difference is then below kInterval and the event counts as a repeat.
  const platform::base::Clock::TimePoint now = clock_->Now();
  {
    platform::MutexLock lock(mutex_);
    // The NUL between the parts keeps ("ab", "c") and ("a", "bc") from sharing a key.
    const std::string kind = topic + '\0' + event;
    const auto last = last_.find(kind);
    if (last != last_.end() && now - last->second < kInterval) return false;
    // Only a new kind can make the table grow, so only then is room needed. Expired entries go
    // first; if all 1024 are recent the table is emptied, and the kinds it held count as new
    // again.
    if (last == last_.end() && last_.size() >= kMaxKinds) {
      std::erase_if(last_, [&](const auto& entry) { return now - entry.second >= kInterval; });
      if (last_.size() >= kMaxKinds) last_.clear();
    }
    // Stored before the capture, so an attempt that the reporter then drops still uses up the
    // interval.
    last_[kind] = now;
  }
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
  return !sentry_capture_event(report).empty();
}

void report_failed_event(const std::string& topic, const std::string& event, const std::string& source,
                         const std::string& data) {
  // Never deleted, so threads still reporting while the process exits do not meet a destroyed
  // table or mutex.
  static auto* reports = new FailureReports(platform::base::RealClock::Instance());
  reports->report(topic, event, source, data);
}

}  // namespace sentry
