// Inside the services-library stand-in: how a built-in service (such as a relay
// that turns the program's "rpc" events into requests) plugs into the queues.
// Not exported from libvandrel.so; only files of this folder include it.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/vandrel/vandrel_testapi.h"

namespace platform::vandrel {

// Sees what the program hands over. Routers run on the caller's thread, outside
// the stand-in's lock, so they may call queue_event/queue_rpc.
class Router {
 public:
  virtual ~Router() = default;
  // Every event the program publishes (it is recorded either way).
  virtual void on_publish(const testing::Event& event) { (void)event; }
  // Every RPC message the program sends; true when it answered one of this
  // router's own requests (it is then not recorded as sent).
  virtual bool on_send_rpc(const testing::Rpc& message) {
    (void)message;
    return false;
  }
  // Each time the program polls for RPC messages, before the queue is read,
  // so a router may queue a request of its own on the program's rhythm.
  virtual void on_poll() {}
  // testing::reset(): forget what earlier tests left.
  virtual void on_reset() {}
  // vandrel_start(): what the services library tells the program first.
  virtual void on_start() {}
  // The companion's camera start-up has had its "uvc.connect" answered: from
  // now on device settings reach an open camera (or fail as they would for
  // any later change, when the controls could not be connected).
  virtual void on_camera_connected() {}
};

// Registers a router for the life of the process (typically at static initialisation).
void add_router(std::shared_ptr<Router> router);

// Runs every router's on_camera_connected, on the caller's thread.
void announce_camera_connected();

// Hands an event or an RPC message to the program's next poll.
void queue_event(const std::string& topic, const std::string& event, const std::string& data);
void queue_rpc(const testing::Rpc& message);

// Sends a device setting ("uvc.uvc_set", "audio.set_audio", "sonix.awb_gain")
// on to the backend as the device relay does with the user interface's own.
void relay_device_setting(const std::string& topic, const std::string& event, const std::string& data);

// Ids for requests the stand-in itself sends to the program; they count down from
// the top of the range so they never meet ids a test injects.
uint64_t next_request_id();

}  // namespace platform::vandrel
