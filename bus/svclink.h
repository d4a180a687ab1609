// The bridge to the services library: svclink::Subscriber forwards every event
// that reaches the endpoint "backend" to it and publishes what it hands over
// (source "svclink"); svclink::RPC is the backend's RPC endpoint over its RPC
// operations; the thread "svclink-run" runs the backend loop.
//
// Thread rules: the constructor runs on the main thread before the hub starts;
// forward, drain, tick, run and the RPC's poll/receive run on "svclink-run"
// only; the RPC's send also runs on workers that settle queued requests.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "bus/rpc.h"
#include "bus/subscriber.h"
#include "platform/base/clock.h"

namespace svclink {

class RPC;

inline constexpr std::chrono::milliseconds kIdleInterval{30};

// Inside the backend aggregate the shared bases are built by the aggregate;
// built on its own it builds them itself (C++ virtual-base rules).
class Subscriber : public virtual Event::Subscriber, public virtual rpc::LookupHandler {
 public:
  // Installs forward as the shared hook, starts the services library and
  // publishes the events it already holds.
  explicit Subscriber(std::shared_ptr<Event::Endpoint> endpoint);
  ~Subscriber() override;

  // The hook: sends the event to the services library, drains, returns true.
  bool forward(const Event::EventPtr& event);
  // Publishes every event the services library holds. Data that is not JSON
  // is dropped with an error line.
  void drain();
  // The backend loop, until running turns false; idle time is measured and
  // paused on `clock` (tests inject a simulated one).
  void run(std::shared_ptr<RPC> rpc, platform::base::Clock& clock = *platform::base::RealClock::Instance());
};

// One idle tick: ("", "master", "run", "null"), then a drain.
void tick();

// Starts "svclink-run" running subscriber.run(rpc); a thread that cannot be
// created raises std::system_error. The caller joins the thread.
void start_run_thread(Subscriber& subscriber, std::thread& thread, std::shared_ptr<RPC> rpc);

// The backend's RPC endpoint over the services library; create it shared.
class RPC : public rpc::RPCPoll {
 public:
  explicit RPC(std::shared_ptr<rpc::Handler> handler);
  void send(const rpc::MessagePtr& message) override;
  // A request whose params are not JSON is answered with an error at once; a
  // response whose texts are not JSON settles its call with an error.
  bool receive(rpc::MessagePtr& message) override;
};

}  // namespace svclink
