#include "backend/all_subs.h"

#include <utility>


namespace event {
Media::Media(std::shared_ptr<Event::Endpoint> endpoint) : Event::Subscriber(std::move(endpoint)) {}
}  // namespace event


AllSubs::AllSubs(std::shared_ptr<Event::Endpoint> endpoint)
    : rpc::LookupHandler(),
      Event::Subscriber(endpoint),
      libusb::Subscriber(endpoint),
      sentry::Subscriber(endpoint),
      svclink::Subscriber(endpoint),
      event::Media(endpoint),
      qt::Subscriber(endpoint),
      backend::Handler(endpoint) {
  Event::set_failure_reporter(&sentry::report_failed_event);
}

AllSubs::~AllSubs() = default;
