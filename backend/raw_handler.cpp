/*
 * Routes the raw camera's bus requests and events to the selection, which holds the session, and
 * to the delegate, which receives frames and queues snapshots. A start that fails is answered
 * first and dealt with after: either a hard reset is asked for and the session kept, or the
 * session is reopened on the same delegate. At teardown the session is stopped before the delegate
 * is closed.
 */
#include "backend/raw_handler.h"

#include <utility>

#include "backend/raw_capture.h"
#include "backend/raw_recovery.h"

namespace backend {

using Json = nlohmann::json;

// The virtual Subscriber base is built before the members, so source() can already read the
// endpoint's name in the initialisers, although the parameter itself has been moved from.
RawHandler::RawHandler(std::shared_ptr<Event::Endpoint> endpoint, std::shared_ptr<platform::base::Clock> clock)
    : Event::Subscriber(std::move(endpoint)),
      selection_(source()),
      delegate_(std::make_shared<internal::raw_event_delegate>(source(), std::move(clock))) {
  assign("raw.capture", [this](const rpc::PromisePtr& p, const std::string&, const Json& v) { raw_capture(p, v); });
  assign("snapshot", [this](const rpc::PromisePtr& p, const std::string&, const Json& v) { snapshot(p, v); });
  subscriptions_ += subscribe("raw", "snapshot", [this](const Event::EventPtr& e) { return on_snapshot(e); });
  subscriptions_ +=
      subscribe("raw", "resolution", [this](const Event::EventPtr& e) { return selection_.on_resolution(e); });
  subscriptions_ += subscribe("raw", "resolution_stat",
                              [this](const Event::EventPtr& e) { return selection_.on_resolution_stat(e); });
}

RawHandler::~RawHandler() = default;

std::string RawHandler::source() const {
  // A handler without an endpoint has an empty name.
  return Event::Subscriber::endpoint ? Event::Subscriber::endpoint->name() : std::string();
}

void RawHandler::set_session(std::shared_ptr<capture::Session> session) { selection_.set(std::move(session)); }

void RawHandler::set_frame_delegate(const std::shared_ptr<capture::Delegate>& next) {
  delegate_->frame_delegate = next;
}

void RawHandler::set_frame_watch(Watchdog* watchdog) { delegate_->frame_watch = watchdog; }

void RawHandler::stop_frames() {
  const std::shared_ptr<capture::Session>& session = selection_.session();
  if (session && session->IsRunning()) session->Stop();
  delegate_->close();
}

void RawHandler::raw_capture(const rpc::PromisePtr& promise, const Json& params) {
  switch (internal::answer_capture(selection_.session().get(), promise, params, source())) {
    case internal::start_failure::kNone:
      return;
    case internal::start_failure::kCameraGone:
      // The session stays in place.
      internal::ask_hard_reset(source());
      return;
    case internal::start_failure::kFailed:
      internal::reopen_after_failed_start(selection_, delegate_);
      return;
  }
}

void RawHandler::snapshot(const rpc::PromisePtr& promise, const Json& params) {
  delegate_->snapshots.queue(rpc::Request{promise, "snapshot", params});
}

bool RawHandler::on_snapshot(const Event::EventPtr& event) {
  // Whatever becomes of it is reported nowhere.
  snapshot(promise::make_promise<Json, Json>(), event->data);
  // The event counts as handled even if the queue refuses the request.
  return true;
}

}  // namespace backend
