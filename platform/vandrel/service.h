// Inside the services-library stand-in: what a built-in service is (a router
// of what the program hands over, such as the relay that turns the program's
// "rpc" events into requests), the host it is given to reach the queues and
// the clocks, and the small helpers every service uses. Not exported from
// libvandrel.so; only files of this folder include it.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/base/clock.h"
#include "platform/base/outside_json.h"
#include "platform/vandrel/wire.h"

namespace platform::vandrel {

// The library's side that every service is given: the queues to the
// program's polls, the ids of the stand-in's own requests and its clocks.
// Lives as long as the process; any thread may call it.
class Host {
 public:
  virtual ~Host() = default;

  // Hands an event or an RPC message to the program's next poll.
  virtual void queue_event(const std::string& topic, const std::string& event,
                           const std::string& data) = 0;
  virtual void queue_rpc(const Rpc& message) = 0;

  // Ids for requests the stand-in itself sends to the program; they count
  // down from the top of the range so they never meet ids a test injects.
  virtual uint64_t next_request_id() = 0;

  // Runs every service's on_camera_connected, on the caller's thread.
  virtual void announce_camera_connected() = 0;

  // Whether the companion service does work of its own (the camera start-up,
  // the polls of the chip's in-use status and of the virtual camera's
  // readers, the host report at start). A real run has it on;
  // testing::reset() turns it off, so tests of other parts see only what they
  // inject, and tests of the companion turn it on again.
  virtual bool companion_on() const = 0;

  // The steady time the services pace themselves by (the face-colour
  // poller): the real clock, or the time a test set.
  virtual std::shared_ptr<const platform::base::Clock> clock() const = 0;
  // The time of day the companion keeps (its calendar days and the virtual
  // camera's fetch times, which other processes stamp): a clock whose epoch
  // is 1970-01-01 UTC, the wall clock or the time a test set.
  virtual std::shared_ptr<const platform::base::Clock> wall_clock() const = 0;
};

// Sees what the program hands over. Routers run on the caller's thread,
// outside the stand-in's lock, so they may queue events and requests.
class Router {
 public:
  explicit Router(Host& host) : host_(host) {}
  virtual ~Router() = default;
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  // Every event the program publishes (it is recorded either way).
  virtual void on_publish(const Event& event) { (void)event; }
  // Every RPC message the program sends; true when it answered one of this
  // router's own requests (it is then not recorded as sent).
  virtual bool on_send_rpc(const Rpc& message) {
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

 protected:
  Host& host() const { return host_; }

 private:
  Host& host_;
};

using Json = nlohmann::json;

// The value of a JSON text; null for a text that is not JSON or nests too deep
// (platform/base/outside_json.h: the stored files are anyone's to rewrite).
inline Json parse_or_null(const std::string& text) {
  absl::StatusOr<Json> value = platform::base::ParseOutsideJson(text);
  return value.ok() ? *std::move(value) : Json(nullptr);
}

// The compact text of a value; invalid UTF-8 in its strings is replaced.
inline std::string text_of(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// One log line of the stand-in's own (tag "vandrel"), through vandrel_log as
// the program's lines go. Levels as vandrel_log's: 0 info, 1 warn, 2 error.
void log(int32_t level, const std::string& message);

// A clock's present time in whole milliseconds since its epoch.
int64_t milliseconds_of(const platform::base::Clock& clock);

// The wall clock as a Clock: std::chrono::system_clock's time since
// 1970-01-01 UTC; its pauses are the real clock's.
std::shared_ptr<const platform::base::Clock> real_wall_clock();

}  // namespace platform::vandrel
