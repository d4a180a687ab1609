/*
 * Delivers queued events to their handlers and reports events that failed. dispatch_all pops
 * events and passes them to dispatch, which runs the hook, then the handlers under the topic, then
 * those under topic::event; a false from one of these ends the run. report_failed is a separate
 * step that dispatch does not call. It writes to standard error and then to a process-wide
 * reporter shared by all subscribers.
 */
#include "bus/subscriber.h"

#include <cstdio>
#include <exception>
#include <utility>

#include "platform/log/logger.h"
#include "platform/base/mutex.h"
#include "platform/base/personal_data.h"

namespace Event {

namespace {

const char kTag[] = "Subscriber";

struct Reporter {
  platform::Mutex mutex;
  FailureReporter send ABSL_GUARDED_BY(mutex);
};
// Never destroyed: a failure may be reported while static destructors run.
Reporter& reporter() {
  static Reporter* installed = new Reporter;
  return *installed;
}

// For these events report_failed neither prints nor sends. A false for ui::quit_app is normal, as
// the constructor's own handler returns it to stop the loop.
bool is_exempt(const Event& e) {
  return (e.topic == "raw" && e.event == "resolution_stat") || (e.topic == "sonix" && e.event == "cam_mic_stat") ||
         (e.topic == "ui" && e.event == "quit_app");
}

}  // namespace

void set_failure_reporter(FailureReporter r) {
  Reporter& installed = reporter();
  platform::MutexLock lock(installed.mutex);
  installed.send = std::move(r);
}

// dump() throws on invalid UTF-8; the second attempt has the same compact layout but puts
// replacement characters for the bad bytes.
std::string data_text(const nlohmann::json& data) {
  try {
    return data.dump();
  } catch (const nlohmann::json::exception&) {
    log_error(kTag, "event data is not valid UTF-8; invalid bytes are replaced");
    return data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
}

Subscriber::Subscriber(std::shared_ptr<Endpoint> ep) : endpoint(std::move(ep)) {
  // The handler captures this, so the object must stay at its address while subscribed.
  quit_ = subscribe("ui", "quit_app", [this](const EventPtr&) {
    running = false;
    return false;
  });
}

Subscriber::~Subscriber() = default;

bus::Subscription Subscriber::subscribe(const std::string& topic, const std::string& event, Handler handler) {
  return handlers_.add(topic + "::" + event, std::move(handler));
}

bool Subscriber::dispatch(const EventPtr& event) {
  try {
    if (hook && !hook(event)) return false;
    for (const std::string& key : {event->topic, event->topic + "::" + event->event}) {
      if (!handlers_.each(key, [&event](const Handler& handler) { return handler(event); })) return false;
    }
    return true;
  } catch (const std::exception& e) {
    log_error(kTag, "event handler threw: %s. topic: %s, event: %s", e.what(), event->topic.c_str(),
              event->event.c_str());
  } catch (...) {
    log_error(kTag, "event handler threw a non-standard exception. topic: %s, event: %s", event->topic.c_str(),
              event->event.c_str());
  }
  // A handler that throws counts as one that returned false, so dispatch_all stops as well.
  return false;
}

bool Subscriber::dispatch_all() {
  if (!endpoint || !endpoint->queue()) return true;
  EventPtr event;
  while (endpoint->queue()->pop(event)) {
    // The refused event has already been popped and is not put back; later ones stay queued.
    if (!dispatch(event)) return false;
  }
  return true;
}

void Subscriber::report_failed(const EventPtr& event) {
  if (is_exempt(*event)) return;
  const std::string data = data_text(event->data);
  // Standard error is a log: the data's personal members show as present only.
  std::string line = "ERROR failed to handle event. topic: " + event->topic + ", event: " + event->event +
                     ", data: " + platform::base::WithoutPersonalData(data) + "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);

  FailureReporter send;
  {
    Reporter& installed = reporter();
    platform::MutexLock lock(installed.mutex);
    // Copied under the lock but called after its release, so a slow reporter holds up nobody and
    // may itself call set_failure_reporter.
    send = installed.send;
  }
  if (!send) return;
  try {
    send(event->topic, event->event, event->source, data);
  } catch (const std::exception& e) {
    log_error(kTag, "failed to send the crash report: %s", e.what());
  }
}

// The qualified call reaches the free function, as the plain name would find this member. Without
// an endpoint the source name is empty.
void Subscriber::publish(const std::string& topic, const std::string& event, const nlohmann::json& data) {
  ::Event::publish(endpoint ? endpoint->name() : std::string(), topic, event, data);
}

}  // namespace Event
