/*
 * Builds the backend components over one endpoint; AllSubs, as the most derived class, itself
 * initialises the virtual bases they share.
 */
#include "backend/all_subs.h"

#include <utility>


namespace event {
Media::Media(std::shared_ptr<Event::Endpoint> endpoint) : Event::Subscriber(std::move(endpoint)) {}
}  // namespace event


AllSubs::AllSubs(std::shared_ptr<Event::Endpoint> endpoint, backend::HandlerOptions options)
    : rpc::LookupHandler(),
      Event::Subscriber(endpoint),
      libusb::Subscriber(endpoint),
      sentry::Subscriber(endpoint),
      svclink::Subscriber(endpoint),
      event::Media(endpoint),
      qt::Subscriber(endpoint),
      backend::Handler(endpoint, std::move(options)) {
  // Not reached if a component's constructor throws.
  Event::set_failure_reporter(&sentry::report_failed_event);
}

AllSubs::~AllSubs() = default;
