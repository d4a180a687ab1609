// Turns the events of one endpoint's queue into calls of handlers registered
// by "topic::event", and reports the events whose handling failed.
//
// Backend components derive from Event::Subscriber virtually, so the backend
// aggregate holds exactly one (one endpoint, one handler table, one running
// flag). Handlers, hook and running are used only on the thread that
// dispatches (the backend loop); registration happens before it starts. The
// handler table itself may be used from any thread (bus/subscription.h).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "bus/event.h"
#include "bus/subscription.h"

namespace Event {

class Subscriber {
 public:
  // Sees (hook) or handles (handlers) one event; false means not handled.
  using Handler = std::function<bool(const EventPtr&)>;

  // Registers ("ui", "quit_app"), which clears running and returns false.
  explicit Subscriber(std::shared_ptr<Endpoint> endpoint);
  Subscriber(const Subscriber&) = delete;
  Subscriber& operator=(const Subscriber&) = delete;
  ~Subscriber();

  // Adds the handler under topic + "::" + event, behind those already there;
  // it stays until the handle goes.
  bus::Subscription subscribe(const std::string& topic, const std::string& event, Handler handler);

  // The hook, then the handlers under the bare topic and under
  // "topic::event", in registration order, until one returns false. An
  // exception from the hook or a handler is logged and counts as false.
  bool dispatch(const EventPtr& event);

  // Dispatches queued events until the queue is empty (true) or one fails
  // (false; the events behind it stay queued).
  bool dispatch_all();

  // The failure line on standard error and a crash report, except for the
  // pairs whose failure is expected.
  static void report_failed(const EventPtr& event);

  // Event::publish with the endpoint's name as source.
  void publish(const std::string& topic, const std::string& event, const nlohmann::json& data);

  std::shared_ptr<Endpoint> endpoint;
  Handler hook;  // assigned directly by a derived subscriber
  bool running = true;

 private:
  bus::HandlerTable<bool(const EventPtr&)> handlers_;
  bus::Subscription quit_;
};

// Where report_failed sends its crash report (topic, event, source, data as
// compact JSON text). The crash-report layer installs it at start; until then
// failures go to standard error only.
using FailureReporter = std::function<void(const std::string& topic, const std::string& event,
                                           const std::string& source, const std::string& data)>;
void set_failure_reporter(FailureReporter reporter);

// The compact JSON text of event data for logs and reports: non-ASCII as it
// is; a string that is not valid UTF-8 is written with replacement characters.
std::string data_text(const nlohmann::json& data);

}  // namespace Event
