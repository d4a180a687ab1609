// The backend aggregate: every backend subscriber and handler over one shared
// Event::Subscriber (endpoint "backend", handler table, running flag) and one
// shared rpc::LookupHandler (method table). Built once by the process entry,
// shared, handed to svclink::RPC as its handler; destroyed after the backend
// loop thread has been joined.
#pragma once

#include <memory>

#include "backend/handler.h"
#include "backend/libusb_subscriber.h"
#include "backend/qt_subscriber.h"
#include "backend/sentry_subscriber.h"
#include "bus/rpc.h"
#include "bus/subscriber.h"
#include "bus/svclink.h"

namespace event {

// A subscriber with no handlers of its own.
class Media : public virtual Event::Subscriber {
 public:
  explicit Media(std::shared_ptr<Event::Endpoint> endpoint);
};

}  // namespace event

// Components are built in base order and destroyed in reverse. The shared
// bases come first so that the method table and the handler table exist
// before any component registers.
class AllSubs final : public virtual rpc::LookupHandler,
                      public virtual Event::Subscriber,
                      public libusb::Subscriber,
                      public sentry::Subscriber,
                      public svclink::Subscriber,
                      public event::Media,
                      public qt::Subscriber,
                      // Last: the device handlers (audio, pipeline, raw camera, camera chip, UVC) and
                      // "raw.*", "uvc.*", ("backend", "crash_backend"), ("backend", "break_event").
                      public backend::Handler {
 public:
  // Builds the shared bases and then every component over the endpoint; an
  // exception undoes what was built and reaches the caller.
  explicit AllSubs(std::shared_ptr<Event::Endpoint> endpoint, backend::HandlerOptions options = {});
  ~AllSubs() override;
};
